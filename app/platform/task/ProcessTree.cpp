/*
 * Finds the descendants of a process through the parent ids in procfs and ends the whole tree in
 * two stages. descendantPIDs() turns one scan into a parent-to-children map, using
 * parentFromStat() for each entry, and walks it from the given id. terminate() takes that list
 * before it sends a signal, then passes the targets to a detached thread, which sends the SIGKILL
 * and closes their descriptors. The root is signalled through ChildProcess and its lock, the
 * descendants through a descriptor or, failing that, their id.
 */
#include "ProcessTree.h"

#include "ChildProcess.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>
#include <unordered_map>

namespace veltrine {

namespace {

// Reads until the end because procfs does not report a usable file size. After a failed read
// `text` may hold a part, so it counts only when the result is true.
bool readWholeFile(const std::string& path, std::string& text)
{
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    text.clear();
    char buffer[1024];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, static_cast<std::size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        ::close(fd);
        return n == 0;
    }
}

// Accepts digits only, which also rejects folder names such as "self" and a parent of "-1". Ten
// digits cannot overflow the long long; the later range check refuses values such as 4294967296,
// which have ten digits but do not fit a pid_t.
std::optional<pid_t> parsePid(std::string_view text)
{
    if (text.empty() || text.size() > 10)
        return std::nullopt;
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    if (value > 0x7fffffff)
        return std::nullopt;
    return static_cast<pid_t>(value);
}

// A descendant to be ended: a process descriptor when the kernel gives one,
// so the delayed SIGKILL cannot reach a process that took over the id.
struct Target {
    pid_t pid;
    int pidFd;
};

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    const long fd = ::syscall(SYS_pidfd_open, pid, 0);
    return fd < 0 ? -1 : static_cast<int>(fd);
#else
    (void)pid;
    return -1;
#endif
}

void signalTarget(const Target& target, int signal)
{
#ifdef SYS_pidfd_send_signal
    // A target with a descriptor never falls back to its id, even if this call fails, since the id
    // may have a new owner.
    if (target.pidFd >= 0) {
        ::syscall(SYS_pidfd_send_signal, target.pidFd, signal, nullptr, 0);
        return;
    }
#endif
    ::kill(target.pid, signal);
}

} // namespace

std::optional<pid_t> ProcessTree::parentFromStat(std::string_view stat)
{
    // "<pid> (<comm>) <state> <ppid> ..."
    const std::size_t close = stat.rfind(')');
    if (close == std::string_view::npos)
        return std::nullopt;
    // For "7 (a) b (c) R 9 1 1" the rest begins after "(c)", so the two fields are "R" and "9" and
    // the parent is 9. Text that ends before the second field gives none.
    std::string_view rest = stat.substr(close + 1);
    std::string_view fields[2];
    int found = 0;
    std::size_t i = 0;
    while (found < 2) {
        while (i < rest.size() && rest[i] == ' ')
            ++i;
        if (i >= rest.size())
            return std::nullopt;
        const std::size_t start = i;
        while (i < rest.size() && rest[i] != ' ' && rest[i] != '\n')
            ++i;
        fields[found++] = rest.substr(start, i - start);
    }
    return parsePid(fields[1]);
}

std::vector<pid_t> ProcessTree::descendantPIDs(pid_t pid, const std::string& procRoot)
{
    // One pass over /proc builds the whole parent-to-children map.
    std::unordered_map<pid_t, std::vector<pid_t>> children;
    // A folder that cannot be opened leaves the map empty, and the result is then empty too.
    if (DIR* dir = ::opendir(procRoot.c_str())) {
        std::string stat;
        while (const dirent* entry = ::readdir(dir)) {
            const std::optional<pid_t> id = parsePid(entry->d_name);
            if (!id)
                continue;
            if (!readWholeFile(procRoot + '/' + entry->d_name + "/stat", stat))
                continue; // gone meanwhile
            if (const std::optional<pid_t> parent = parentFromStat(stat); parent && *parent != *id)
                children[*parent].push_back(*id);
        }
        ::closedir(dir);
    }
    // readdir promises no order, so sorting is what makes the result repeatable.
    for (auto& [parent, list] : children)
        std::sort(list.begin(), list.end());

    std::vector<pid_t> result;
    // With 1 -> {2, 3}, 2 -> {5} and 3 -> {4}, a walk from 1 first lists 2 and 3, then takes 3 off
    // the stack and lists 4, then 2 and lists 5: 2, 3, 4, 5.
    std::vector<pid_t> stack{pid};
    while (!stack.empty()) {
        const pid_t current = stack.back();
        stack.pop_back();
        const auto it = children.find(current);
        if (it == children.end())
            continue;
        for (pid_t child : it->second) {
            // A loop cannot happen in a real tree; a torn read must not hang us.
            if (child == pid || std::find(result.begin(), result.end(), child) != result.end())
                continue;
            result.push_back(child);
            stack.push_back(child);
        }
    }
    return result;
}

void ProcessTree::terminate(const std::shared_ptr<ChildProcess>& process,
                            std::chrono::milliseconds grace)
{
    if (!process || !process->isRunning())
        return;

    std::vector<Target> targets;
    for (pid_t pid : descendantPIDs(process->processIdentifier())) {
        // Opened before the first signal, while the id most likely still means the process just
        // found. Failures other than ESRCH keep the target with -1, so it is signalled by id.
        const int fd = openPidFd(pid);
        if (fd < 0 && errno == ESRCH)
            continue; // already gone: its id may soon be somebody else's
        targets.push_back(Target{pid, fd});
    }

    process->terminate();
    for (const Target& target : targets)
        signalTarget(target, SIGTERM);

    // The captured pointer keeps the process object and its lock alive through the grace, even if
    // the caller drops its own. The thread sleeps the full grace even when everything ends sooner.
    std::thread([process, targets = std::move(targets), grace] {
        std::this_thread::sleep_for(grace);
        process->sendSignal(SIGKILL);
        for (const Target& target : targets) {
            if (target.pidFd >= 0) {
                signalTarget(target, SIGKILL); // fails harmlessly when it has gone
                ::close(target.pidFd);
            } else if (::kill(target.pid, 0) == 0) {
                ::kill(target.pid, SIGKILL);
            }
        }
    }).detach();
}

} // namespace veltrine
