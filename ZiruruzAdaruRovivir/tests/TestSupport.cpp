/*
 * Gives the tests child processes with captured output, scratch files, test pictures and a picture
 * comparison. run and Child share one path: spawn forks the program and hands back the reading
 * ends of two pipes, then finish drains both to their end and reaps the process. Child also keeps
 * text already read but not yet returned, and passes it to finish so that no output is lost. A
 * positive m_pid means the process has not been reaped yet.
 */
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

namespace lumivex::test {

namespace {

std::atomic<int> g_counter{0};

// Returns the child's pid. The caller takes over both descriptors, and finish closes them.
int spawn(const std::vector<std::string>& argv, int& out, int& err)
{
    int outPipe[2];
    int errPipe[2];
    // Close-on-exec keeps these descriptors out of every started program; a stray copy of a write
    // end would hold back end of file. The dup2 copies below do not inherit the flag, so the
    // child's stdout and stderr stay open.
    if (pipe2(outPipe, O_CLOEXEC) != 0 || pipe2(errPipe, O_CLOEXEC) != 0)
        throw std::runtime_error("pipe failed");
    const pid_t pid = fork();
    if (pid < 0)
        throw std::runtime_error("fork failed");
    if (pid == 0) {
        // The test process may have SIGPIPE ignored or signals blocked; the
        // program under test starts with the defaults.
        sigset_t none;
        sigemptyset(&none);
        sigprocmask(SIG_SETMASK, &none, nullptr);
        signal(SIGPIPE, SIG_DFL);
        dup2(outPipe[1], 1);
        dup2(errPipe[1], 2);
        std::vector<char*> args;
        for (const std::string& a : argv)
            args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        execvp(args[0], args.data());
        // Reached only when execvp fails. _exit skips the exit handlers and stream buffers copied
        // from the test process, and the caller sees exit code 127.
        _exit(127);
    }
    // While the parent holds a write end, reading that pipe never reaches end of file and finish
    // would wait forever.
    close(outPipe[1]);
    close(errPipe[1]);
    out = outPipe[0];
    err = errPipe[0];
    return pid;
}

RunResult finish(int pid, int out, int err, std::string pendingOut)
{
    RunResult result;
    result.out = std::move(pendingOut);
    // Read both pipes together so neither can fill up and stall the child.
    std::vector<pollfd> fds{{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open = 2;
    while (open > 0) {
        if (poll(fds.data(), fds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (std::size_t i = 0; i < fds.size(); ++i) {
            // A hang-up can arrive with data still in the pipe, so it leads to a read as well;
            // only a read of 0 bytes or a real error closes the pipe.
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            char buf[65536];
            const ssize_t n = read(fds[i].fd, buf, sizeof buf);
            if (n > 0) {
                (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
            } else if (n == 0 || errno != EINTR) {
                close(fds[i].fd);
                // poll skips negative descriptors. The entry stays in place, so index 0 still
                // means stdout and 1 stderr.
                fds[i].fd = -1;
                --open;
            }
        }
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    if (WIFEXITED(status)) {
        result.exitCode = WEXITSTATUS(status);
    } else if (WIFSIGNALED(status)) {
        result.signal = WTERMSIG(status);
    }
    return result;
}

} // namespace

// The pid and a counter keep names apart between processes and calls. Clearing the path first
// removes anything left by an earlier process with the same pid.
std::string makeTempDir()
{
    const char* base = std::getenv("TMPDIR");
    const std::string path = std::string(base && *base ? base : "/tmp") + "/t"
                             + std::to_string(getpid()) + "-" + std::to_string(g_counter++);
    std::filesystem::remove_all(path);
    std::filesystem::create_directories(path);
    return path;
}

std::vector<std::uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>((std::istreambuf_iterator<char>(in)),
                                     std::istreambuf_iterator<char>());
}

void writeFile(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string& path)
{
    std::error_code ec;
    // The link itself is examined, not its target, so a dangling symlink counts as existing.
    return std::filesystem::exists(std::filesystem::symlink_status(path, ec));
}

// A final newline adds no empty line, but blank lines inside the text are kept: "a\n\nb\n" gives
// "a", "" and "b", and empty text gives nothing.
std::vector<std::string> splitLines(const std::string& text)
{
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t end = text.find('\n', start);
        if (end == std::string::npos) {
            lines.push_back(text.substr(start));
            break;
        }
        lines.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return lines;
}

std::string lumivexProgram()
{
    if (const char* p = std::getenv("LUMIVEX_PROGRAM"); p && *p)
        return p;
    return LUMIVEX_PROGRAM;
}

std::string fixturesDir() { return std::string(LUMIVEX_SOURCE_DIR) + "/tests/fixtures/external"; }

RunResult run(const std::vector<std::string>& argv)
{
    int out = -1;
    int err = -1;
    const int pid = spawn(argv, out, err);
    return finish(pid, out, err, {});
}

Child::Child(const std::vector<std::string>& argv) { m_pid = spawn(argv, m_out, m_err); }

// Killing first keeps wait from blocking on a program that would not end by itself; wait then also
// closes the pipes.
Child::~Child()
{
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        wait();
    }
}

// Returns one line without its newline, or nothing on timeout, end of file or error. Text past the
// newline waits for the next call: "a\nbc" returns "a" and keeps "bc", which wait still delivers
// if no newline follows.
std::optional<std::string> Child::readLine(std::chrono::milliseconds timeout)
{
    // A fixed deadline, so output that trickles in without a newline cannot extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const std::size_t newline = m_pending.find('\n');
        if (newline != std::string::npos) {
            std::string line = m_pending.substr(0, newline);
            m_pending.erase(0, newline + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            return std::nullopt;
        pollfd fd{m_out, POLLIN, 0};
        const int ready = poll(&fd, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            return std::nullopt;
        char buf[4096];
        const ssize_t n = read(m_out, buf, sizeof buf);
        if (n <= 0)
            return std::nullopt;
        m_pending.append(buf, static_cast<std::size_t>(n));
    }
}

void Child::sendSignal(int signal)
{
    if (m_pid > 0)
        kill(m_pid, signal);
}

// The result's out holds only what readLine has not already returned. A second call gives an empty
// result, and the reset pid stops later signals from reaching an unrelated process.
RunResult Child::wait()
{
    if (m_pid <= 0)
        return {};
    RunResult result = finish(m_pid, m_out, m_err, std::move(m_pending));
    m_pid = -1;
    return result;
}

// Builds a repeatable planar 4:2:0 picture: 128x72 has 9216 luma bytes and 4608 chroma bytes. The
// pattern moves with the frame number, and eye 1 sees it shifted by 5 columns.
std::vector<std::uint8_t> syntheticFrame(int width, int height, int frame, int eye)
{
    std::vector<std::uint8_t> planes(static_cast<std::size_t>(width * height * 3 / 2));
    std::uint32_t noise = 12345u + static_cast<std::uint32_t>(frame * 7 + eye);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            noise = noise * 1103515245u + 12345u;
            // The largest value is 199 + 23 = 222, so the cast to a byte loses nothing.
            const int v = ((x + frame * 3 + eye * 5) * 4 + (y + frame) * 2) % 200
                          + static_cast<int>((noise >> 16) % 24);
            planes[static_cast<std::size_t>(y * width + x)] = static_cast<std::uint8_t>(v);
        }
    }
    for (std::size_t i = static_cast<std::size_t>(width * height); i < planes.size(); ++i)
        planes[i] = static_cast<std::uint8_t>(128 + (i + static_cast<std::size_t>(frame)) % 16);
    return planes;
}

std::vector<std::uint8_t> syntheticEye(int width, int height, int frames, int eye)
{
    std::vector<std::uint8_t> bytes;
    for (int f = 0; f < frames; ++f) {
        const std::vector<std::uint8_t> frame = syntheticFrame(width, height, f, eye);
        bytes.insert(bytes.end(), frame.begin(), frame.end());
    }
    return bytes;
}

void makeEye(const std::string& path, const std::string& source, int width, int height, int frames)
{
    const std::string size = std::to_string(width) + "x" + std::to_string(height);
    const RunResult r = run({"ffmpeg", "-nostdin", "-v", "error", "-y", "-f", "lavfi", "-i",
                             source + "=size=" + size + ":rate=24", "-frames:v",
                             std::to_string(frames), "-pix_fmt", "yuv420p", "-f", "rawvideo", path});
    if (r.exitCode != 0)
        throw std::runtime_error("ffmpeg could not make " + path + ": " + r.err);
}

// The two sources differ, so swapped eyes can be told apart.
void makeEyes(const std::string& dir, int width, int height, int frames)
{
    makeEye(dir + "/left.yuv", "testsrc2", width, height, frames);
    makeEye(dir + "/right.yuv", "smptebars", width, height, frames);
}

// Takes one mean over every byte of all frames, luma and chroma alike. A mean squared error of
// 65.025 gives 30 dB; identical files give 1000 in place of infinity.
double psnr(const std::string& a, const std::string& b, int width, int height)
{
    const std::vector<std::uint8_t> x = readFile(a);
    const std::vector<std::uint8_t> y = readFile(b);
    const std::size_t frame = static_cast<std::size_t>(width * height * 3 / 2);
    if (x.size() != y.size() || x.empty() || x.size() % frame != 0)
        throw std::runtime_error("pictures of different sizes: " + a + ", " + b);
    double squares = 0;
    for (std::size_t i = 0; i < x.size(); ++i) {
        const double d = static_cast<double>(x[i]) - static_cast<double>(y[i]);
        squares += d * d;
    }
    const double mse = squares / static_cast<double>(x.size());
    return mse == 0 ? 1000.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

} // namespace lumivex::test
