// Test helpers: temporary folders, files, and child processes with a time
// limit, so a copy that never ends fails the test instead of hanging it.
#pragma once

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

namespace pellory_test {

inline std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

inline void write_file(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

class TempDir {
public:
    TempDir() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pellory-test-XXXXXX";
        if (!mkdtemp(tmpl.data())) std::abort();
        path_ = tmpl;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(path_, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

struct Exit {
    int status = -1;  // exit status, or 128 + signal
    bool timed_out = false;
};

// Waits for this one child (other children, such as a zombie writer, are
// left alone) at most `seconds`; kills it when the time runs out.
inline Exit wait_for(pid_t pid, double seconds) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    int ws = 0;
    for (;;) {
        const pid_t r = waitpid(pid, &ws, WNOHANG);
        if (r == pid) break;
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &ws, 0);
            return Exit{-1, true};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    if (WIFEXITED(ws)) return Exit{WEXITSTATUS(ws), false};
    return Exit{128 + WTERMSIG(ws), false};
}

inline pid_t spawn(const std::vector<std::string>& argv, int in_fd, int out_fd, int err_fd) {
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    if (in_fd >= 0) posix_spawn_file_actions_adddup2(&fa, in_fd, 0);
    if (out_fd >= 0) posix_spawn_file_actions_adddup2(&fa, out_fd, 1);
    if (err_fd >= 0) posix_spawn_file_actions_adddup2(&fa, err_fd, 2);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawnp(&pid, args[0], &fa, nullptr, args.data(), environ) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&fa);
    return pid;
}

struct Outcome {
    int status = -1;
    bool timed_out = false;
    std::string out, err;
};

// Runs argv with standard input from /dev/null and output and error captured
// in files of `dir`.
inline Outcome run(const std::vector<std::string>& argv, const TempDir& dir, double seconds = 10) {
    const std::string out_path = dir.file("run-out"), err_path = dir.file("run-err");
    const int in = open("/dev/null", O_RDONLY);
    const int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const pid_t pid = spawn(argv, in, out, err);
    close(in);
    close(out);
    close(err);
    Outcome r;
    if (pid < 0) return r;
    const Exit e = wait_for(pid, seconds);
    r.status = e.status;
    r.timed_out = e.timed_out;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
}

// The id of a process that has ended and been reaped.
inline pid_t dead_pid() {
    const pid_t pid = spawn({"true"}, -1, -1, -1);
    int ws = 0;
    waitpid(pid, &ws, 0);
    return pid;
}

}  // namespace pellory_test
