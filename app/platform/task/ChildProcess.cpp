/*
 * Launches a program with its output on a pipe, reads that output and turns the exit into a
 * status. launch() prepares everything first and constructs the object only once the spawn has
 * succeeded, so an object always has a real child id. Questions about the exit and signals all go
 * through pollExitLocked() under m_lock, which reaps once and caches the result. The read and wait
 * loops take that lock only briefly through isRunning(), never across a poll, so other threads can
 * signal the child meanwhile.
 */
#include "ChildProcess.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace veltrine {

namespace {

std::string describe(int error) { return std::error_code(error, std::system_category()).message(); }

// Process descriptors make the wait for an exit a poll instead of a sleep.
// The kernel may lack them (before 5.3) or a sandbox may forbid them.
int openProcessDescriptor(pid_t pid)
{
#ifdef SYS_pidfd_open
    // The kernel marks this descriptor close-on-exec itself, so it needs no extra flag to stay out
    // of programs started later.
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : static_cast<int>(fd);
#else
    (void)pid;
    return -1;
#endif
}

// Everything posix_spawn needs, released on every way out.
struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    // Destroying an object whose init failed is undefined, so each flag is set only after its init
    // succeeded.
    bool haveActions = false;
    bool haveAttributes = false;

    ~SpawnSetup()
    {
        if (haveActions)
            posix_spawn_file_actions_destroy(&actions);
        if (haveAttributes)
            posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

std::shared_ptr<ChildProcess> ChildProcess::launch(const Options& options, std::string* error)
{
    // Takes the error number as an argument because the posix_spawn family returns its error
    // instead of setting errno.
    auto fail = [&](int code, const char* what) -> std::shared_ptr<ChildProcess> {
        if (error)
            *error = std::string(what) + ' ' + options.program + ": " + describe(code);
        return nullptr;
    };

    int fds[2];
    // Setting close-on-exec at creation leaves no gap in which another thread's spawn could
    // inherit the ends. The copies that dup2 makes on 1 and 2 do not carry the flag, so the child
    // keeps those.
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return fail(errno, "Could not create the output pipe for");

    SpawnSetup setup;
    // Each step runs only while rc is 0, so the first failure reaches the single cleanup below.
    // The child performs the actions in the order they are added: the pipe must be copied to 1 and
    // 2 before everything above 2 is closed.
    int rc = posix_spawn_file_actions_init(&setup.actions);
    setup.haveActions = rc == 0;
    if (rc == 0)
        rc = posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY,
                                              0);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDOUT_FILENO);
    if (rc == 0)
        rc = posix_spawn_file_actions_adddup2(&setup.actions, fds[1], STDERR_FILENO);
    if (rc == 0 && !options.workingDirectory.empty())
        rc = posix_spawn_file_actions_addchdir_np(&setup.actions, options.workingDirectory.c_str());
    // No descriptor of the application (log files, sockets, the other ends of
    // pipes of other children) reaches the program.
    if (rc == 0)
        rc = posix_spawn_file_actions_addclosefrom_np(&setup.actions, STDERR_FILENO + 1);

    if (rc == 0) {
        rc = posix_spawnattr_init(&setup.attributes);
        setup.haveAttributes = rc == 0;
    }
    if (rc == 0) {
        // A signal ignored at exec stays ignored, and a non-interactive shell
        // cannot even trap it; Qt applications commonly ignore SIGPIPE.
        sigset_t defaults;
        sigemptyset(&defaults);
        for (int signal : {SIGUSR1, SIGUSR2, SIGTERM, SIGINT, SIGPIPE, SIGHUP, SIGQUIT, SIGCHLD})
            sigaddset(&defaults, signal);
        sigset_t mask;
        sigemptyset(&mask);
        rc = posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
        if (rc == 0)
            rc = posix_spawnattr_setsigmask(&setup.attributes, &mask);
        if (rc == 0)
            rc = posix_spawnattr_setflags(
                &setup.attributes,
                static_cast<short>(POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK));
    }
    // Until the spawn both pipe ends belong to this function and must be closed by hand; `setup`
    // cleans up after itself.
    if (rc != 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return fail(rc, "Could not prepare");
    }

    std::vector<char*> argv;
    // Two extra slots, for the program name in front and the closing null: two arguments make four
    // entries. The pointers borrow from `options`, which outlives the spawn call.
    argv.reserve(options.arguments.size() + 2);
    argv.push_back(const_cast<char*>(options.program.c_str()));
    for (const std::string& argument : options.arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);

    std::vector<char*> envp;
    char** environment = environ;
    // An empty list differs from none: it gives the child an empty environment, while none passes
    // on `environ`.
    if (options.environment) {
        envp.reserve(options.environment->size() + 1);
        for (const std::string& entry : *options.environment)
            envp.push_back(const_cast<char*>(entry.c_str()));
        envp.push_back(nullptr);
        environment = envp.data();
    }

    pid_t pid = -1;
    // The program is taken as a path, without a PATH search. The write end is closed right
    // afterwards whatever the result, because an open copy in this process would keep the pipe
    // from ever reporting its end.
    rc = posix_spawn(&pid, options.program.c_str(), &setup.actions, &setup.attributes, argv.data(),
                     environment);
    ::close(fds[1]);
    if (rc != 0) {
        ::close(fds[0]);
        return fail(rc, "Could not start");
    }

    // A read must never block, even when poll announced data. Only the read end changes; the
    // child's writes still block on a full pipe.
    const int flags = ::fcntl(fds[0], F_GETFL);
    if (flags >= 0)
        ::fcntl(fds[0], F_SETFL, flags | O_NONBLOCK);

    return std::shared_ptr<ChildProcess>(new ChildProcess(pid, fds[0], openProcessDescriptor(pid)));
}

ChildProcess::ChildProcess(pid_t pid, int outputFd, int pidFd)
    : m_pid(pid)
    , m_outputFd(outputFd)
    , m_pidFd(pidFd)
{}

// One last look that does not wait, so a child that has exited is reaped. A child that still runs
// is neither signalled nor waited for.
ChildProcess::~ChildProcess()
{
    {
        std::lock_guard lock(m_lock);
        pollExitLocked();
    }
    if (m_outputFd >= 0)
        ::close(m_outputFd);
    if (m_pidFd >= 0)
        ::close(m_pidFd);
}

// Works in two steps: waitid looks without reaping, then waitpid reaps. The caller must hold
// m_lock. Once m_exited is set the stored result never changes.
bool ChildProcess::pollExitLocked()
{
    if (m_exited)
        return true;
    // With WNOHANG, waitid also returns 0 when nothing has exited; the zeroed si_pid is what tells
    // the two apart.
    siginfo_t info{};
    int rc;
    do {
        rc = ::waitid(P_PID, static_cast<id_t>(m_pid), &info, WEXITED | WNOHANG | WNOWAIT);
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) {
        // Somebody else reaped it: it is gone, its status unknown.
        m_exited = true;
        m_status = -1;
        return true;
    }
    if (info.si_pid == 0)
        return false;

    // It has exited and is still a zombie, so the id is still ours; reap it
    // now that no signal can be on its way (they are sent under this lock).
    int status = 0;
    // This wait has no WNOHANG but returns promptly, since the child is known to have exited.
    pid_t reaped;
    do {
        reaped = ::waitpid(m_pid, &status, 0);
    } while (reaped < 0 && errno == EINTR);
    m_exited = true;
    // After `exit 7` the status is 7 and m_signalled stays false; after SIGTERM the status is 15
    // and m_signalled is true.
    if (reaped == m_pid && WIFSIGNALED(status)) {
        m_signalled = true;
        m_status = WTERMSIG(status);
    } else if (reaped == m_pid && WIFEXITED(status)) {
        m_status = WEXITSTATUS(status);
    } else if (info.si_code == CLD_EXITED) {
        // waitpid did not deliver the child, so what waitid saw is used: si_status is the exit
        // code for CLD_EXITED and the signal number otherwise.
        m_status = info.si_status;
    } else {
        m_signalled = true;
        m_status = info.si_status;
    }
    return true;
}

bool ChildProcess::isRunning()
{
    std::lock_guard lock(m_lock);
    return !pollExitLocked();
}

bool ChildProcess::sendSignal(int signal)
{
    // The lock spans the check and the kill, so no other thread can reap in between. False can
    // also mean that kill itself failed.
    std::lock_guard lock(m_lock);
    if (pollExitLocked())
        return false;
    return ::kill(m_pid, signal) == 0;
}

bool ChildProcess::terminate() { return sendSignal(SIGTERM); }

std::optional<int> ChildProcess::terminationStatus()
{
    std::lock_guard lock(m_lock);
    if (!pollExitLocked())
        return std::nullopt;
    return m_status;
}

std::optional<bool> ChildProcess::wasSignalled()
{
    std::lock_guard lock(m_lock);
    if (!pollExitLocked())
        return std::nullopt;
    return m_signalled;
}

// The result says whether the pipe is still usable, not whether data arrived. The buffer must not
// be empty: a read of size 0 returns 0, which would look like the end.
bool ChildProcess::readOnce(const ChunkHandler& onChunk, std::vector<char>& buffer)
{
    for (;;) {
        const ssize_t n = ::read(m_outputFd, buffer.data(), buffer.size());
        if (n > 0) {
            // Without a handler the data is dropped, but the pipe is still drained.
            if (onChunk)
                onChunk(buffer.data(), static_cast<std::size_t>(n));
            return true;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return true; // nothing yet
        return false;    // end of the pipe, or an error
    }
}

void ChildProcess::readUntilExit(const ChunkHandler& onChunk)
{
    std::vector<char> buffer(readSize);
    bool pipeOpen = m_outputFd >= 0;
    // Each round waits for output or for the exit. A pipe that has ended is left out of the poll,
    // because its POLLHUP would wake every round at once and spin. With no descriptor at all, the
    // poll is a plain sleep of 200 ms.
    while (isRunning()) {
        pollfd fds[2];
        nfds_t count = 0;
        int outputIndex = -1;
        if (pipeOpen) {
            outputIndex = static_cast<int>(count);
            fds[count++] = pollfd{m_outputFd, POLLIN, 0};
        }
        if (m_pidFd >= 0)
            fds[count++] = pollfd{m_pidFd, POLLIN, 0};
        // Without a process descriptor the exit is noticed within this time.
        const int ready = ::poll(count ? fds : nullptr, count, 200);
        if (ready > 0 && outputIndex >= 0
            && (fds[outputIndex].revents & (POLLIN | POLLHUP | POLLERR)))
            pipeOpen = readOnce(onChunk, buffer);
    }
    if (!pipeOpen)
        return;
    // What the child wrote before it exited. A surviving grandchild may keep
    // writing, so take what is there now and no more than that.
    for (int reads = 0; reads < 256; ++reads) {
        // The zero timeout takes only what is already there. 256 reads of at most 64 KiB limit
        // this last drain to 16 MiB.
        pollfd fd{m_outputFd, POLLIN, 0};
        if (::poll(&fd, 1, 0) <= 0 || !(fd.revents & (POLLIN | POLLHUP | POLLERR)))
            return;
        if (!readOnce(onChunk, buffer))
            return;
    }
}

bool ChildProcess::waitForExit(std::chrono::milliseconds timeout)
{
    using Clock = std::chrono::steady_clock;
    // The deadline is fixed once, so early wake-ups do not lengthen the wait. The exit is checked
    // before the deadline, so a timeout of 0 still reports a child that has already exited.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
        if (!isRunning())
            return true;
        const auto now = Clock::now();
        if (now >= deadline)
            return false;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now);
        if (m_pidFd >= 0) {
            // The cast rounds down, so with 0.4 ms left it yields 0; the added 1 makes poll wait
            // instead of spinning. With 500 ms left the wait is cut to 200 ms and the loop goes
            // round again.
            pollfd fd{m_pidFd, POLLIN, 0};
            ::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count() + 1, 200)));
        } else {
            std::this_thread::sleep_for(std::min(left, std::chrono::milliseconds(10)));
        }
    }
}

void ChildProcess::waitUntilExit()
{
    // Long finite waits are repeated because adding a maximal timeout to the clock would overflow.
    while (!waitForExit(std::chrono::hours(24))) {}
}

} // namespace veltrine
