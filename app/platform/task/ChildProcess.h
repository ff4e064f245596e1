#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace veltrine {

// A child program with its standard output and standard error on one pipe.
//
// Started with posix_spawn: standard input reads /dev/null, the working
// folder is set, no other descriptor of ours is inherited, the signals the
// application may ignore or block (SIGPIPE, SIGUSR1, SIGTERM, ...) are back at
// their defaults and the signal mask is empty, so the child can handle or die
// of every signal it is sent.
//
// The exit is detected without reaping (waitid with WNOWAIT); the child is
// reaped only under the lock that every signal is sent under, so a signal can
// never reach another process that was given the same id later.
//
// Safe to use from any thread; only one thread at a time reads the output.
class ChildProcess {
public:
    struct Options {
        std::string program;                // absolute path, run directly (no shell)
        std::vector<std::string> arguments; // without the program itself
        std::string workingDirectory;       // empty: the caller's
        // "NAME=value" entries; none: the caller's environment.
        std::optional<std::vector<std::string>> environment;
    };

    // A chunk of output as one read delivered it (at most readSize bytes).
    using ChunkHandler = std::function<void(const char* data, std::size_t size)>;

    static constexpr std::size_t readSize = 64 * 1024;

    // Starts the program. On failure returns null and sets `error` to a
    // description such as "Could not start /x/y: Permission denied".
    static std::shared_ptr<ChildProcess> launch(const Options& options,
                                                std::string* error = nullptr);

    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t processIdentifier() const { return m_pid; }

    // Whether the child has not exited yet. Notices an exit and reaps it.
    bool isRunning();

    // Sends `signal` unless the child has exited; false when it was not sent.
    bool sendSignal(int signal);
    bool terminate(); // SIGTERM

    // Reads the output until the child exits, handing each read to
    // `onChunk` on this thread, then reads what is still waiting in the pipe
    // and returns. Does not wait for the end of the pipe: a grandchild that
    // outlives the child may keep it open.
    void readUntilExit(const ChunkHandler& onChunk);

    // Waits for the exit without reading (output is discarded once the pipe
    // is full only if nobody reads; use readUntilExit when output matters).
    void waitUntilExit();
    // False when the child still runs after `timeout`.
    bool waitForExit(std::chrono::milliseconds timeout);

    // The exit code, or the number of the signal that ended the child;
    // none while it runs.
    std::optional<int> terminationStatus();
    // Whether a signal ended the child (none while it runs).
    std::optional<bool> wasSignalled();

private:
    ChildProcess(pid_t pid, int outputFd, int pidFd);
    // Under m_lock: notices an exit and reaps the child.
    bool pollExitLocked();
    // Reads once; returns false at the end of the pipe or on an error.
    bool readOnce(const ChunkHandler& onChunk, std::vector<char>& buffer);

    const pid_t m_pid;
    int m_outputFd;
    int m_pidFd; // -1 when the kernel offers no process descriptors
    std::mutex m_lock;
    bool m_exited = false;
    int m_status = 0;
    bool m_signalled = false;
};

} // namespace veltrine
