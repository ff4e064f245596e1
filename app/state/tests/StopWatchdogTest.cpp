#include "StopWatchdog.h"
#include "ChildProcess.h"
#include "OutputHeartbeat.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QFile>

#include <csignal>
#include <thread>

using namespace veltrine;
using namespace std::chrono_literals;

namespace {

const StopWatchdog::Timing shortTiming{400ms, 50ms, 200ms};
// For the processes that must survive: a loaded machine may hold a shell
// back for seconds between two lines.
const StopWatchdog::Timing patientTiming{5000ms, 50ms, 200ms};

std::shared_ptr<ChildProcess> shell(const std::string& script)
{
    ChildProcess::Options options;
    options.program = "/bin/sh";
    options.arguments = {"-c", script};
    return ChildProcess::launch(options);
}

// Runs the watchdog against the process while a reader beats the heartbeat
// for every chunk of output; whether the watchdog ended it.
bool watchWithReader(const std::shared_ptr<ChildProcess>& process,
                     const std::optional<QString>& output,
                     const StopWatchdog::Timing& timing = shortTiming)
{
    OutputHeartbeat heartbeat;
    std::thread reader(
        [&] { process->readUntilExit([&](const char*, std::size_t) { heartbeat.beat(); }); });
    const bool ended = StopWatchdog::watch(output, process, heartbeat, timing);
    process->waitUntilExit();
    reader.join();
    return ended;
}

} // namespace

TEST(StopWatchdogTest, EndsAProcessThatFellSilent)
{
    auto process = shell("echo once; sleep 1000");
    ASSERT_TRUE(process);
    EXPECT_TRUE(watchWithReader(process, std::nullopt));
    EXPECT_EQ(process->terminationStatus(), SIGTERM);
}

TEST(StopWatchdogTest, OutputOrAGrowingFileKeepsItAlive)
{
    // Two processes, one printing and one silent while the output's family
    // grows, each every 0.1 s until the test lets them exit, half as long
    // again as the silence after they started.
    const QString folder = test::makeTempDir();
    const QString output = folder + "/Movie.mp4";
    const std::string done = (folder + "/done").toStdString();
    const std::string until = "while [ ! -e '" + done + "' ]; do ";
    auto printing = shell(until + "echo tick; sleep 0.1; done; exit 0");
    auto growing = shell(until + "printf x >> '" + (folder + "/Movie.mp4.av.mkv").toStdString()
                         + "'; sleep 0.1; done; exit 0");
    ASSERT_TRUE(printing);
    ASSERT_TRUE(growing);
    std::thread release([&] {
        std::this_thread::sleep_for(patientTiming.silence * 3 / 2);
        QFile(QString::fromStdString(done)).open(QIODevice::WriteOnly);
    });
    bool growingEnded = true;
    std::thread watchGrowing(
        [&] { growingEnded = watchWithReader(growing, output, patientTiming); });
    EXPECT_FALSE(watchWithReader(printing, std::nullopt, patientTiming));
    watchGrowing.join();
    release.join();
    EXPECT_EQ(printing->terminationStatus(), 0);
    EXPECT_FALSE(growingEnded);
    EXPECT_EQ(growing->terminationStatus(), 0);
}

TEST(StopWatchdogTest, StartedWatchdogEndsOnItsOwnThread)
{
    auto process = shell("sleep 1000");
    ASSERT_TRUE(process);
    StopWatchdog::start(std::nullopt, process, std::make_shared<OutputHeartbeat>(), shortTiming);
    ASSERT_TRUE(process->waitForExit(test::patience));
    EXPECT_EQ(process->terminationStatus(), SIGTERM);
}
