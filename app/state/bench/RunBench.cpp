// Figures for the conversion run's own work: the output family's size (what
// the stop watchdog reads every poll), the /proc walk of a process tree, the
// time from a stop to the last descendant gone, and reading a flooding
// program's output.
//
//   veltrine_run_bench [--processes N]   (extra processes for the /proc walk, default 1000)
//
// Each figure is printed with a ratio against a baseline measured in the same
// run. Writes only to a temporary folder.

#include "ChildProcess.h"
#include "OutputFiles.h"
#include "ProcessTree.h"
#include "Utf8ChunkDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QString>
#include <QTemporaryDir>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

using namespace veltrine;
using namespace std::chrono_literals;

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The returned process is the shell itself, so whatever the script starts is found as a descendant
// of its process identifier. A failed launch gives a null pointer, which processWalk tests for.
std::shared_ptr<ChildProcess> shell(const std::string& script)
{
    ChildProcess::Options options;
    options.program = "/bin/sh";
    options.arguments = {"-c", script};
    return ChildProcess::launch(options);
}

// Names only, no sizes: what any listing of the folder costs.
long long countEntries(const QString& folder)
{
    long long count = 0;
    // The "." and ".." entries are counted too, and a folder that cannot be opened counts as 0.
    if (DIR* dir = ::opendir(QFile::encodeName(folder).constData())) {
        while (::readdir(dir))
            ++count;
        ::closedir(dir);
    }
    return count;
}

// Times outputFamilySize against a bare listing of the same folder, so the ratio shows what
// matching names and finding sizes cost on top of reading the directory.
void familySize()
{
    std::printf("Output family size (one watchdog poll)\n");
    for (int entries : {100, 10000, 100000}) {
        QTemporaryDir dir;
        const QString folder = dir.path();
        // One in a hundred entries belongs to the family.
        for (int i = 0; i < entries; ++i) {
            // The family has 1 member among 100 entries, 100 among 10000 and 1000 among 100000.
            const QString name = i % 100 == 0 ? QStringLiteral("Movie - 3D.FSBS.part%1").arg(i)
                                              : QStringLiteral("Other %1.mkv").arg(i);
            QFile file(folder + '/' + name);
            file.open(QIODevice::WriteOnly);
            // With one byte in each file, a summed family size equals the number of family files,
            // which makes the printed byte count easy to check.
            file.write("x", 1);
        }
        // This file is never created. The path only names the family, whose members on disk are
        // the ".part" files.
        const QString output = folder + "/Movie - 3D.FSBS.mp4";
        // Fewer rounds keep the largest folder from dominating the run. Both times and the size
        // total are divided by the same number, so the figures stay per poll.
        const int rounds = entries >= 100000 ? 5 : 50;
        auto start = Clock::now();
        long long listed = 0;
        for (int r = 0; r < rounds; ++r)
            listed += countEntries(folder);
        const double baseline = msSince(start) / rounds;
        start = Clock::now();
        std::int64_t size = 0;
        for (int r = 0; r < rounds; ++r)
            size += outputFamilySize(output);
        const double measured = msSince(start) / rounds;
        std::printf("  %6d entries: %8.3f ms (listing alone %8.3f ms, ratio %.2f), %lld bytes\n",
                    entries, measured, baseline, measured / baseline,
                    static_cast<long long>(size / rounds));
        (void)listed;
    }
}

void processWalk(int extra)
{
    std::printf("Process tree walk with %d extra processes\n", extra);
    // The extra processes are the descendants of one shell, so the walk
    // finds them all.
    auto crowd = shell("i=0; while [ $i -lt " + std::to_string(extra)
                       + " ]; do sleep 60 & i=$((i+1)); done; wait");
    // Without a shell there is no process identifier to walk from, so this figure is skipped and
    // the rest of the benchmark still runs.
    if (!crowd) {
        std::printf("  could not start the processes\n");
        return;
    }
    const auto deadline = Clock::now() + 60s;
    std::size_t found = 0;
    // The shell forks its children one by one, so the tree is polled until it is complete. If 60 s
    // pass first, the measurement goes on with the processes that exist, and the printed count
    // shows how many there were.
    while (Clock::now() < deadline
           && (found = ProcessTree::descendantPIDs(crowd->processIdentifier()).size())
                  < static_cast<std::size_t>(extra))
        std::this_thread::sleep_for(50ms);

    const int rounds = 20;
    auto start = Clock::now();
    long long dirs = 0;
    for (int r = 0; r < rounds; ++r) {
        // The baseline only lists /proc and opens nothing inside it. It grows with all processes
        // on the machine, not just the extra ones.
        if (DIR* dir = ::opendir("/proc")) {
            while (::readdir(dir))
                ++dirs;
            ::closedir(dir);
        }
    }
    const double baseline = msSince(start) / rounds;
    start = Clock::now();
    for (int r = 0; r < rounds; ++r)
        found = ProcessTree::descendantPIDs(crowd->processIdentifier()).size();
    const double measured = msSince(start) / rounds;
    std::printf("  walk %.3f ms for %zu descendants (listing /proc alone %.3f ms, ratio %.1f)\n",
                measured, found, baseline, measured / baseline);
    ProcessTree::terminate(crowd, 1000ms);
    crowd->waitForExit(10s);
    // Outlasts the 1000 ms grace by 200 ms, so that a kill falling due at its end does not overlap
    // the next measurement.
    std::this_thread::sleep_for(1200ms);
}

// A process counts as gone when its stat file cannot be opened or its state is Z, because a zombie
// has already ended and only waits for its parent to collect it.
bool anyAlive(const std::vector<pid_t>& pids)
{
    for (pid_t pid : pids) {
        char path[64];
        std::snprintf(path, sizeof path, "/proc/%d/stat", pid);
        FILE* file = std::fopen(path, "r");
        if (!file)
            continue;
        // The buffer starts zeroed and the read leaves its last byte alone, so strrchr finds a
        // terminator even when the file fills it.
        char text[512] = {};
        const std::size_t n = std::fread(text, 1, sizeof text - 1, file);
        std::fclose(file);
        // The state follows the command name, which stands in parentheses and may contain some
        // itself. In "12 (a) b) S 1" the first ')' would lead to "b", while the last one leads to
        // the state "S".
        const char* close = std::strrchr(text, ')');
        if (n > 0 && close && close[1] == ' ' && close[2] != 'Z')
            return true;
    }
    return false;
}

void stopLatency()
{
    std::printf("Stop to the last descendant gone (kill grace 1 s)\n");
    // An ignored signal stays ignored across fork and exec, so the trap in the outer shell also
    // covers the inner shell and the sleeps. That tree has to be killed after the grace, so its
    // ratio should come out near 1 or above.
    for (bool ignoresTerm : {false, true}) {
        auto tree = shell(std::string(ignoresTerm ? "trap '' TERM; " : "")
                          + "sleep 1000 & sh -c 'sleep 1000 & sleep 1000 & wait' & wait");
        std::vector<pid_t> pids;
        const auto deadline = Clock::now() + 10s;
        // The full tree has four descendants: one sleep, the inner shell and its two sleeps.
        // Stopping earlier would time a tree that is still growing.
        while (Clock::now() < deadline && pids.size() < 4) {
            pids = ProcessTree::descendantPIDs(tree->processIdentifier());
            std::this_thread::sleep_for(20ms);
        }
        // The shell is added by hand, which makes 4 + 1 = 5 processes to watch.
        pids.push_back(tree->processIdentifier());
        const auto start = Clock::now();
        ProcessTree::terminate(tree, 1000ms);
        // Waiting for the shell blocks, so it gets its own thread while this one polls /proc. The
        // thread uses tree by reference and must be joined before the loop body ends.
        std::thread reaper([&] { tree->waitUntilExit(); });
        // The 2 ms sleep limits the resolution of the figure, and 10 s caps it if something stays
        // alive.
        while (anyAlive(pids) && msSince(start) < 10000)
            std::this_thread::sleep_for(2ms);
        const double measured = msSince(start);
        reaper.join();
        std::printf("  %s: %.0f ms for %zu processes (ratio to the grace %.2f)\n",
                    ignoresTerm ? "tree that ignores SIGTERM" : "ordinary tree", measured,
                    pids.size(), measured / 1000.0);
    }
}

void flood()
{
    std::printf("Reading a flooding program\n");
    // head ends the stream after 200,000,000 bytes. Since main ignores SIGPIPE and child processes
    // can inherit that, yes may report a failed write once head has closed the pipe, and its
    // stderr is dropped for that reason.
    const std::string producer = "yes 'frame= 1234 fps= 48 q=28.0 size=   10240kB speed=2.01x' "
                                 "2>/dev/null | head -c 200000000";
    // Baseline: the same producer read with plain read() calls of the same size.
    double baselineMs = 0;
    {
        FILE* pipe = ::popen(producer.c_str(), "r");
        std::vector<char> buffer(ChildProcess::readSize);
        const auto start = Clock::now();
        // Reads the descriptor directly, so stdio's own buffering does not change the read size.
        // The loop ends at end of file or on an error.
        while (::read(fileno(pipe), buffer.data(), buffer.size()) > 0) {}
        baselineMs = msSince(start);
        ::pclose(pipe);
    }
    // Both passes read the same stream, so the difference between them is the cost of decoding.
    for (bool decode : {false, true}) {
        auto process = shell(producer);
        long long chunks = 0, bytes = 0;
        Utf8ChunkDecoder decoder;
        const auto start = Clock::now();
        process->readUntilExit([&](const char* data, std::size_t size) {
            ++chunks;
            bytes += static_cast<long long>(size);
            if (decode)
                (void)decoder.decode(data, size);
        });
        const double measured = msSince(start);
        // Bytes per millisecond divided by 1000 gives MB/s: 200,000,000 bytes in 400 ms are 500
        // MB/s. The ratio compares times, so above 1 means slower than plain reads.
        std::printf(
            "  %s: %lld chunks, %.0f MB/s, %.0f chunks/s (plain reads %.0f MB/s: ratio %.2f)\n",
            decode ? "with UTF-8 decoding" : "reads only", chunks, bytes / measured / 1000.0,
            chunks / measured * 1000.0, 200000000.0 / baselineMs / 1000.0, measured / baselineMs);
    }

    // Every protocol line written in one write arrives whole in one chunk.
    const int lines = 200000;
    // The fflush() after each printf makes awk write line by line. Without it, awk would collect
    // lines in its buffer and cut them wherever the buffer filled up.
    auto steps = shell("awk 'BEGIN { for (i = 1; i <= " + std::to_string(lines)
                       + "; i++) { printf \"STEP %d convert\\n\", i; fflush() } }'");
    long long whole = 0, broken = 0;
    std::string carry;
    steps->readUntilExit([&](const char* data, std::size_t size) {
        const std::string chunk(data, size);
        std::size_t begin = 0;
        // A line split over two chunks adds two to broken. With "STEP 1 convert\nSTEP 2 con"
        // followed by "vert\n", the first chunk gives one whole and one broken, and "vert" gives
        // another broken because it lacks the prefix.
        while (begin < chunk.size()) {
            const std::size_t end = chunk.find('\n', begin);
            if (end == std::string::npos) {
                ++broken; // a line cut by the end of the chunk
                break;
            }
            if (chunk.compare(begin, 5, "STEP ") == 0)
                ++whole;
            else
                ++broken;
            begin = end + 1;
        }
    });
    std::printf("  STEP lines: %lld of %d whole in their chunk, %lld cut\n", whole, lines, broken);
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    // A write to a pipe whose reader has gone then fails with an error instead of ending the
    // benchmark.
    std::signal(SIGPIPE, SIG_IGN);
    int extra = 1000;
    // Stops one short of the end so that a value always follows the option. If the option is
    // repeated, the last one wins.
    for (int i = 1; i + 1 < argc; ++i)
        if (std::strcmp(argv[i], "--processes") == 0)
            extra = std::atoi(argv[i + 1]);
    familySize();
    processWalk(extra);
    stopLatency();
    flood();
    return 0;
}
