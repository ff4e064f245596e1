/*
 * Checks the stat parsing on fixed strings and the ending of process trees on real shells. The two
 * tree tests wait until all four descendant ids have been printed, so the tree is complete before
 * it is walked or signalled. They then compare the root's status with the signal expected to end
 * it and check that none of the printed ids survives.
 */
#include "ProcessTree.h"
#include "ChildProcess.h"
#include "TaskTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>

using namespace veltrine;
using namespace veltrine::test;
using namespace std::chrono_literals;

TEST(ProcessTreeTest, ParentIsReadAfterTheLastParenthesis)
{
    struct Case {
        const char* stat;
        std::optional<pid_t> parent;
    };
    // Beyond odd names, the cases cover runs of blanks between fields, text that stops before the
    // parent, a negative parent and text with no parenthesis.
    const Case cases[] = {
        {"123 (bash) S 45 123 123 0 -1", 45},
        {"7 (a) b (c) R 9 1 1", 9}, // a name holding ") " and "("
        {"8 (x)) S 1 8 8", 1},
        {"9 (two  spaces) S   77 9", 77},
        {"10 (y)", std::nullopt},
        {"11 (z) S", std::nullopt},
        {"12 (z) S -1 0", std::nullopt},
        {"garbage", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stat);
        EXPECT_EQ(ProcessTree::parentFromStat(c.stat), c.parent);
    }
}

namespace {

// A child with two children, one of which has two children of its own; the
// four descendants print their ids.
std::shared_ptr<ChildProcess> launchTree(const std::string& prelude = "")
{
    // `$!` is the id of the latest background job, so each `echo` reports one descendant. Both
    // shells end in `wait`, which keeps them alive as parents while the sleeps run.
    return ChildProcess::launch(shell(prelude + R"sh(sleep 1000 & echo $!
sh -c 'sleep 1000 & echo $!; sleep 1000 & echo $!; wait' & echo $!
wait)sh"));
}

} // namespace

TEST(ProcessTreeTest, FindsAndEndsEveryDescendant)
{
    auto process = launchTree();
    ASSERT_TRUE(process);
    BackgroundReader reader(process);
    const std::set<pid_t> printed = reader.pids(4);
    ASSERT_EQ(printed.size(), 4u);

    const std::vector<pid_t> found = ProcessTree::descendantPIDs(process->processIdentifier());
    // Checks only that each printed id was found; the root itself must be absent.
    for (pid_t pid : printed)
        EXPECT_NE(std::find(found.begin(), found.end(), pid), found.end()) << pid;
    EXPECT_EQ(std::find(found.begin(), found.end(), process->processIdentifier()), found.end());

    ProcessTree::terminate(process);
    ASSERT_TRUE(process->waitForExit(test::patience));
    // SIGTERM as the status shows that the first stage ended the root, not the later SIGKILL.
    EXPECT_EQ(process->terminationStatus(), SIGTERM);
    EXPECT_TRUE(survivorsAfter(printed, 30s).empty());
    reader.join();
}

TEST(ProcessTreeTest, SurvivorsOfTheTermSignalAreKilledAfterTheGrace)
{
    // The tree ignores SIGTERM (the ignore is inherited by the children).
    auto process = launchTree("trap '' TERM\n");
    ASSERT_TRUE(process);
    BackgroundReader reader(process);
    const std::set<pid_t> printed = reader.pids(4);
    ASSERT_EQ(printed.size(), 4u);

    ProcessTree::terminate(process, 200ms);
    ASSERT_TRUE(process->waitForExit(test::patience));
    // With SIGTERM ignored, this status can only come from the follow-up after the 200 ms grace.
    EXPECT_EQ(process->terminationStatus(), SIGKILL);
    EXPECT_TRUE(survivorsAfter(printed, 30s).empty());
    reader.join();
}

TEST(ProcessTreeTest, AnEndedProcessIsLeftAlone)
{
    auto process = ChildProcess::launch(shell("exit 4"));
    ASSERT_TRUE(process);
    // Waiting first makes terminate() return at its isRunning() check, before it collects or
    // signals anything.
    process->waitUntilExit();
    ProcessTree::terminate(process, 10ms);
    EXPECT_EQ(process->terminationStatus(), 4);
    // The id lies far above what Linux hands out, so no process can name it as its parent.
    EXPECT_TRUE(ProcessTree::descendantPIDs(0x7ffffff0).empty());
}
