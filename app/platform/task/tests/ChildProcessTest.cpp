#include "ChildProcess.h"
#include "TaskTestSupport.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <atomic>
#include <csignal>
#include <fcntl.h>
#include <future>
#include <pthread.h>
#include <unistd.h>

using namespace veltrine;
using namespace veltrine::test;
using namespace std::chrono_literals;

TEST(ChildProcessTest, RunsWithMergedOutputEmptyInputFolderArgumentsAndEnvironment)
{
    const QString folder = QDir(makeTempDir()).canonicalPath();
    ChildProcess::Options options = shell(
        R"sh(echo out; echo err >&2; cat; echo "pwd=$(pwd)"; printf '[%s]' "$@"; echo; echo "v=$VELTRINE_X"; exit 3)sh",
        {"", "a b", "-x"});
    options.workingDirectory = folder.toStdString();
    options.environment = std::vector<std::string>{"VELTRINE_X=forty two", "PATH=/usr/bin:/bin"};

    std::string error;
    auto process = ChildProcess::launch(options, &error);
    ASSERT_TRUE(process) << error;
    EXPECT_GT(process->processIdentifier(), 0);
    const Finished result = runToEnd(process);

    // Standard input is /dev/null, so `cat` ends at once; both streams arrive.
    EXPECT_EQ(result.output,
              "out\nerr\npwd=" + folder.toStdString() + "\n[][a b][-x]\nv=forty two\n");
    EXPECT_EQ(result.status, 3);
    EXPECT_EQ(result.signalled, false);
    EXPECT_FALSE(process->isRunning());
    EXPECT_FALSE(process->sendSignal(SIGTERM)) << "an exited child is never signalled";
}

TEST(ChildProcessTest, StatusIsTheSignalNumberWhenASignalEndsIt)
{
    for (int signal : {SIGTERM, SIGKILL, SIGUSR1}) {
        SCOPED_TRACE(signal);
        auto process = ChildProcess::launch(shell("echo up; exec sleep 30"));
        ASSERT_TRUE(process);
        BackgroundReader reader(process);
        while (reader.output().empty())
            std::this_thread::sleep_for(5ms);
        ASSERT_TRUE(process->sendSignal(signal));
        ASSERT_TRUE(process->waitForExit(test::patience));
        reader.join();
        EXPECT_EQ(process->terminationStatus(), signal);
        EXPECT_EQ(process->wasSignalled(), true);
    }
}

// The application may ignore or block signals (Qt ignores SIGPIPE for its
// sockets, for example); the child must start with every default back.
TEST(ChildProcessTest, ChildStartsWithDefaultSignalsAndAnEmptyMask)
{
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction oldUsr1 {
    }, oldPipe{};
    sigaction(SIGUSR1, &ignore, &oldUsr1);
    sigaction(SIGPIPE, &ignore, &oldPipe);
    sigset_t block, oldMask;
    sigemptyset(&block);
    sigaddset(&block, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &block, &oldMask);

    struct Case {
        const char* name;
        int signal;
    };
    for (const Case& c : {Case{"USR1", SIGUSR1}, Case{"PIPE", SIGPIPE}, Case{"TERM", SIGTERM}}) {
        SCOPED_TRACE(c.name);
        // The shell signals itself; ignored or blocked, it would exit with 0.
        auto process = ChildProcess::launch(shell(std::string("kill -s ") + c.name + " $$; exit 0"));
        ASSERT_TRUE(process);
        const Finished result = runToEnd(process);
        EXPECT_EQ(result.status, c.signal);
        EXPECT_EQ(result.signalled, true);
    }
    // A handler installed by the child works even though the parent ignores the signal.
    auto trapping = ChildProcess::launch(
        shell(R"sh(trap 'echo caught; exit 0' USR1; kill -s USR1 $$; sleep 5)sh"));
    ASSERT_TRUE(trapping);
    const Finished trapped = runToEnd(trapping);
    EXPECT_EQ(trapped.output, "caught\n");
    EXPECT_EQ(trapped.status, 0);

    pthread_sigmask(SIG_SETMASK, &oldMask, nullptr);
    sigaction(SIGUSR1, &oldUsr1, nullptr);
    sigaction(SIGPIPE, &oldPipe, nullptr);
}

TEST(ChildProcessTest, NoOtherDescriptorReachesTheChild)
{
    const QString path = makeTempDir() + "/open.txt";
    const int opened = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT, 0600);
    ASSERT_GE(opened, 0);
    const int leaked = ::dup2(opened, 77); // without close-on-exec
    ASSERT_EQ(leaked, 77);
    // Lists the shell's descriptors above 2 (a test by path opens nothing).
    auto process = ChildProcess::launch(
        shell("n=0; while [ $n -lt 200 ]; do [ -e /proc/$$/fd/$n ] && echo $n; n=$((n+1)); done"));
    ASSERT_TRUE(process);
    const Finished result = runToEnd(process);
    ::close(leaked);
    ::close(opened);
    EXPECT_EQ(result.output, "0\n1\n2\n");
}

TEST(ChildProcessTest, LaunchFailuresAreDescribed)
{
    const QString folder = makeTempDir();
    QFile plain(folder + "/not-executable");
    ASSERT_TRUE(plain.open(QIODevice::WriteOnly));
    plain.write("#!/bin/sh\necho hi\n");
    plain.close();

    struct Case {
        std::string program;
        std::string expected;
    };
    for (const Case& c : {Case{(folder + "/not-executable").toStdString(), "Permission denied"},
                          Case{(folder + "/missing").toStdString(), "No such file or directory"}}) {
        ChildProcess::Options options;
        options.program = c.program;
        std::string error;
        EXPECT_FALSE(ChildProcess::launch(options, &error));
        EXPECT_EQ(error, "Could not start " + c.program + ": " + c.expected);
    }
}

// A grandchild that outlives the child keeps the pipe open; the read ends with
// the child all the same.
TEST(ChildProcessTest, ReadingEndsWithTheChildNotWithThePipe)
{
    auto process = ChildProcess::launch(shell("sleep 30 & echo $!; echo done"));
    ASSERT_TRUE(process);
    auto finished = std::async(std::launch::async, [&] { return runToEnd(process); });
    ASSERT_EQ(finished.wait_for(test::patience), std::future_status::ready);
    const Finished result = finished.get();
    EXPECT_EQ(result.status, 0);
    ASSERT_NE(result.output.find("done\n"), std::string::npos);
    ::kill(static_cast<pid_t>(std::stol(result.output)), SIGKILL);
}

// Signals from several threads while the child ends: every signal is sent to
// the child while it exists, none after it has been reaped, and every thread
// sees the same status.
TEST(ChildProcessTest, SignallingFromOtherThreadsWhileItEnds)
{
    for (int round = 0; round < 5; ++round) {
        auto process = ChildProcess::launch(shell("sleep 0.05; exit 7"));
        ASSERT_TRUE(process);
        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        for (int i = 0; i < 4; ++i)
            threads.emplace_back([&] {
                while (!stop.load()) {
                    process->sendSignal(0);
                    process->isRunning();
                }
            });
        const Finished result = runToEnd(process);
        stop = true;
        for (auto& thread : threads)
            thread.join();
        EXPECT_EQ(result.status, 7);
        EXPECT_EQ(process->terminationStatus(), 7);
    }
}
