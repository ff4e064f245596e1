#include "Spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrivane {

void defaultChildSignals(sigset_t* set)
{
    sigemptyset(set);
    for (int sig : {SIGPIPE, SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD})
        sigaddset(set, sig);
}

pid_t spawnChild(const SpawnRequest& request, std::string& error)
{
    if (request.argv.empty() || request.argv[0].empty()) {
        error = "no program to start";
        return -1;
    }
    // Park every descriptor above the numbers the child will use, so that a
    // dup2 never lands on a descriptor still to be passed on.
    std::vector<int> parked;
    bool stdinGiven = false;
    for (const auto& [ours, theirs] : request.fds) {
        const int high = ::fcntl(ours, F_DUPFD_CLOEXEC, 256);
        if (high < 0) {
            error = std::strerror(errno);
            for (int fd : parked)
                ::close(fd);
            return -1;
        }
        parked.push_back(high);
        stdinGiven = stdinGiven || theirs == 0;
    }
    // Reports a failed exec: the child writes its errno here; a successful
    // exec closes the pipe without a word.
    int report[2];
    if (::pipe2(report, O_CLOEXEC) != 0) {
        error = std::strerror(errno);
        for (int fd : parked)
            ::close(fd);
        return -1;
    }

    // Everything the child needs is made before the fork: after it only
    // async-signal-safe calls are allowed.
    std::vector<char*> argv;
    for (const auto& a : request.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    std::vector<std::pair<int, int>> moves;
    for (size_t i = 0; i < request.fds.size(); ++i)
        moves.push_back({parked[i], request.fds[i].second});
    sigset_t defaults;
    defaultChildSignals(&defaults);
    const pid_t parent = ::getpid();

    // fork + exec rather than posix_spawn, which cannot ask for a death
    // signal. The death signal fires when the thread that forked ends: every
    // child is started from the main thread, which lives as long as this
    // program, so no child outlives it, even when it is killed by SIGKILL.
    const pid_t pid = ::fork();
    if (pid == 0) {
        if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != parent)
            ::_exit(127); // this program already died
        struct sigaction dfl {};
        dfl.sa_handler = SIG_DFL;
        sigemptyset(&dfl.sa_mask);
        for (int sig = 1; sig < NSIG; ++sig)
            if (sigismember(&defaults, sig) == 1)
                ::sigaction(sig, &dfl, nullptr);
        sigset_t empty;
        sigemptyset(&empty);
        ::sigprocmask(SIG_SETMASK, &empty, nullptr);
        int failure = 0;
        if (!stdinGiven) {
            const int null = ::open("/dev/null", O_RDONLY);
            if (null < 0 || (null != 0 && ::dup2(null, 0) < 0))
                failure = errno;
            if (null > 0)
                ::close(null);
        }
        // dup2 clears close-on-exec on the copy, so exactly these pass on.
        for (const auto& [from, to] : moves)
            if (failure == 0 && ::dup2(from, to) < 0)
                failure = errno;
        if (failure == 0) {
            ::execve(argv[0], argv.data(), environ);
            failure = errno;
        }
        [[maybe_unused]] const ssize_t n = ::write(report[1], &failure, sizeof failure);
        ::_exit(127);
    }
    const int forkErrno = errno;
    ::close(report[1]);
    for (int fd : parked)
        ::close(fd);
    if (pid < 0) {
        ::close(report[0]);
        error = std::strerror(forkErrno);
        return -1;
    }
    int childErrno = 0;
    ssize_t got;
    do {
        got = ::read(report[0], &childErrno, sizeof childErrno);
    } while (got < 0 && errno == EINTR);
    ::close(report[0]);
    if (got == static_cast<ssize_t>(sizeof childErrno)) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        error = std::strerror(childErrno);
        return -1;
    }
    return pid;
}

namespace {

bool (*g_interrupted)() = nullptr;

int waitStatus(pid_t pid)
{
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    if (WIFEXITED(status))
        return WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return -1;
}

// Reads both pipes to their end; false when interrupted first.
bool drain(int out, std::string& output, int err, std::string& errors)
{
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (g_interrupted && g_interrupted())
            return false;
        if (::poll(fds, 2, 200) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                continue;
            const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                fds[i].fd = -1;
                --open;
                continue;
            }
            (i == 0 ? output : errors).append(buf, static_cast<size_t>(n));
        }
    }
    return true;
}

} // namespace

void setCaptureInterrupt(bool (*interrupted)()) { g_interrupted = interrupted; }

int runAndCapture(const std::vector<std::string>& argv, std::string& output, std::string& errors)
{
    return runPipelineAndCapture({}, argv, output, errors);
}

int runPipelineAndCapture(const std::vector<std::string>& first,
                          const std::vector<std::string>& second, std::string& output,
                          std::string& errors)
{
    int out[2];
    int err[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    if (::pipe2(err, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return -1;
    }
    std::string error;
    pid_t feeder = -1;
    int link[2] = {-1, -1};
    if (!first.empty()) {
        if (::pipe2(link, O_CLOEXEC) != 0)
            return -1;
        feeder = spawnChild({first, {{link[1], 1}, {err[1], 2}}}, error);
        ::close(link[1]);
    }
    std::vector<std::pair<int, int>> fds = {{out[1], 1}, {err[1], 2}};
    if (link[0] >= 0)
        fds.push_back({link[0], 0});
    const pid_t pid = spawnChild({second, fds}, error);
    if (link[0] >= 0)
        ::close(link[0]);
    ::close(out[1]);
    ::close(err[1]);
    if (pid < 0) {
        errors = error;
        ::close(out[0]);
        ::close(err[0]);
        if (feeder > 0) {
            ::kill(feeder, SIGTERM);
            waitStatus(feeder);
        }
        return -1;
    }
    const bool complete = drain(out[0], output, err[0], errors);
    ::close(out[0]);
    ::close(err[0]);
    if (!complete) {
        for (pid_t p : {pid, feeder})
            if (p > 0) {
                ::kill(p, SIGKILL);
                waitStatus(p);
            }
        return -1;
    }
    const int status = waitStatus(pid);
    if (feeder > 0) {
        // The feeder ends by a broken pipe once the reader is satisfied.
        ::kill(feeder, SIGTERM);
        waitStatus(feeder);
    }
    return status;
}

} // namespace ostrivane
