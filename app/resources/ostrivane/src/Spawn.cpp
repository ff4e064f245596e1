#include "Spawn.h"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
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
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdinGiven)
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    for (size_t i = 0; i < request.fds.size(); ++i)
        posix_spawn_file_actions_adddup2(&actions, parked[i], request.fds[i].second);

    posix_spawnattr_t attr;
    posix_spawnattr_init(&attr);
    sigset_t defaults;
    defaultChildSignals(&defaults);
    sigset_t empty;
    sigemptyset(&empty);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setsigmask(&attr, &empty);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

    std::vector<char*> argv;
    for (const auto& a : request.argv)
        argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, argv[0], &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    for (int fd : parked)
        ::close(fd);
    if (rc != 0) {
        error = std::strerror(rc);
        return -1;
    }
    return pid;
}

namespace {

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

// Reads both pipes to their end.
void drain(int out, std::string& output, int err, std::string& errors)
{
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    int open = 2;
    char buf[65536];
    while (open > 0) {
        if (::poll(fds, 2, -1) < 0) {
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
}

} // namespace

int runAndCapture(const std::vector<std::string>& argv, std::string& output, std::string& errors)
{
    return runPipelineAndCapture({}, argv, output, errors);
}

int runPipelineAndCapture(const std::vector<std::string>& first, const std::vector<std::string>& second,
                          std::string& output, std::string& errors)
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
    drain(out[0], output, err[0], errors);
    ::close(out[0]);
    ::close(err[0]);
    const int status = waitStatus(pid);
    if (feeder > 0) {
        // The feeder ends by a broken pipe once the reader is satisfied.
        ::kill(feeder, SIGTERM);
        waitStatus(feeder);
    }
    return status;
}

} // namespace ostrivane
