// Test helpers for running a tool as a child process: temporary folders,
// files, and children with a time limit, so a tool that never ends fails the
// test instead of hanging it.
#pragma once

#include "Patience.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace tool_test {

// How long a child may run before it counts as hung and is killed: as long
// as a test waits for anything, for a heavily loaded machine.
inline constexpr double hang_seconds
    = std::chrono::duration<double>(veltrine::test::patience).count();

inline std::string read_file(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& data)
{
    std::ofstream(path, std::ios::binary)
        .write(data.data(), static_cast<std::streamsize>(data.size()));
}

// A fresh folder under the system's temporary folder, named after the test
// program and removed with the object.
class TempDir {
public:
    TempDir()
    {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/"
                           + program_invocation_short_name + "-XXXXXX";
        if (!mkdtemp(tmpl.data()))
            std::abort();
        path_ = tmpl;
    }
    ~TempDir()
    {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }
    const std::string& path() const { return path_; }

private:
    std::string path_;
};

struct Exit {
    int status = -1; // exit status, 128 + signal, or -1 when it had to be killed
    bool timed_out = false;
};

// Waits for this one child (other children, such as a zombie writer, are
// left alone) at most `seconds`; kills it when the time runs out.
inline Exit wait_for(pid_t pid, double seconds)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int ws = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &ws, WNOHANG);
        if (r == pid)
            break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            return Exit{-1, true};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(ws))
        return Exit{WEXITSTATUS(ws), false};
    return Exit{128 + WTERMSIG(ws), false};
}

// Starts argv with the given descriptors as standard input, output and error
// (-1 leaves the parent's); SIGPIPE starts at its default action even when
// the test ignores it.
inline pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd)
{
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    if (out_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    if (err_fd >= 0)
        posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t def;
    sigemptyset(&def);
    sigaddset(&def, SIGPIPE);
    posix_spawnattr_setsigdefault(&attr, &def);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
    std::vector<char*> args;
    for (const auto& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, &attr, args.data(), environ) != 0)
        pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    posix_spawnattr_destroy(&attr);
    return pid;
}

struct Outcome {
    int status = -1;
    bool timed_out = false;
    std::string out, err;
};

// Runs argv with standard input read from the file `stdin_path` (empty:
// /dev/null) and output and error captured in files of `dir`.
inline Outcome run(const std::vector<std::string>& argv, const TempDir& dir,
                   double seconds = hang_seconds, const std::string& stdin_path = {})
{
    const std::string out_path = dir.file("run-out"), err_path = dir.file("run-err");
    const int in = open(stdin_path.empty() ? "/dev/null" : stdin_path.c_str(), O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawn(argv, in, out, err);
    close(in);
    close(out);
    close(err);
    Outcome r;
    if (pid < 0)
        return r;
    const Exit e = wait_for(pid, seconds);
    r.status = e.status;
    r.timed_out = e.timed_out;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

// The id of a process that has ended and been reaped.
inline pid_t dead_pid()
{
    const pid_t pid = spawn({"true"}, -1, -1, -1);
    int ws = 0;
    waitpid(pid, &ws, 0);
    return pid;
}

} // namespace tool_test
