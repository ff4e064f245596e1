#pragma once

#include "ChildProcess.h"
#include "TestEnvironment.h"

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace veltrine::test {

struct Finished {
    std::string output;
    std::optional<int> status;
    std::optional<bool> signalled;
};

inline ChildProcess::Options shell(const std::string& script,
                                   std::vector<std::string> arguments = {})
{
    ChildProcess::Options options;
    options.program = "/bin/sh";
    options.arguments = {"-c", script, "sh"};
    options.arguments.insert(options.arguments.end(), arguments.begin(), arguments.end());
    return options;
}

inline Finished runToEnd(const std::shared_ptr<ChildProcess>& process)
{
    Finished result;
    process->readUntilExit(
        [&](const char* data, std::size_t size) { result.output.append(data, size); });
    result.status = process->terminationStatus();
    result.signalled = process->wasSignalled();
    return result;
}

// Whether a process exists and is not a zombie (a zombie has ended; whoever
// adopted it may just not have reaped it yet).
inline bool isAlive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z'
           && text[close + 2] != 'X';
}

// Waits up to `limit` until none of the processes is alive; the survivors.
inline std::set<pid_t> survivorsAfter(const std::set<pid_t>& pids, std::chrono::milliseconds limit)
{
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::set<pid_t> alive;
    do {
        alive.clear();
        for (pid_t pid : pids)
            if (isAlive(pid))
                alive.insert(pid);
        if (alive.empty())
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return alive;
}

// Reads a child's output on a thread of its own until the child exits.
class BackgroundReader {
public:
    explicit BackgroundReader(std::shared_ptr<ChildProcess> process)
        : m_process(std::move(process))
        , m_thread([this] {
            m_process->readUntilExit([this](const char* data, std::size_t size) {
                std::lock_guard lock(m_mutex);
                m_output.append(data, size);
            });
        })
    {}
    ~BackgroundReader() { join(); }

    void join()
    {
        if (m_thread.joinable())
            m_thread.join();
    }

    std::string output()
    {
        std::lock_guard lock(m_mutex);
        return m_output;
    }

    // The first `count` complete lines, read as process ids; waits for them
    // as long as a test waits for anything.
    std::set<pid_t> pids(std::size_t count)
    {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        for (;;) {
            std::set<pid_t> result;
            std::istringstream lines(output());
            std::string line;
            while (result.size() < count && std::getline(lines, line) && !lines.eof())
                result.insert(static_cast<pid_t>(std::stol(line)));
            if (result.size() >= count || std::chrono::steady_clock::now() >= deadline)
                return result;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
    }

private:
    std::shared_ptr<ChildProcess> m_process;
    std::mutex m_mutex;
    std::string m_output;
    std::thread m_thread;
};

} // namespace veltrine::test
