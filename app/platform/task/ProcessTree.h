#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrine {

class ChildProcess;

// A child program's process tree: finding every descendant and ending them
// all. The tree is read from /proc (each process's parent is in its "stat").
class ProcessTree {
public:
    static constexpr std::chrono::milliseconds defaultGrace{1000};

    // Every descendant of `pid`, found by a walk with a stack: the children
    // of a process in ascending id order, then the walk goes on from the
    // last of them. Processes that vanish while /proc is read are skipped.
    static std::vector<pid_t> descendantPIDs(pid_t pid, const std::string& procRoot = "/proc");

    // The parent id in the text of /proc/<pid>/stat. The command name in
    // parentheses may itself hold blanks and parentheses, so the fields are
    // counted from the last ")".
    static std::optional<pid_t> parentFromStat(std::string_view stat);

    // Ends `process` and all its descendants: the tree is collected first
    // (descendants lose their parent once it has gone), then everything gets
    // SIGTERM, and after `grace` whatever still exists gets SIGKILL. Returns
    // at once; the follow-up runs on a detached thread that holds only the
    // process object and descriptors of the descendants. Nothing happens when
    // the process has already exited.
    static void terminate(const std::shared_ptr<ChildProcess>& process,
                          std::chrono::milliseconds grace = defaultGrace);
};

} // namespace veltrine
