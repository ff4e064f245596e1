#include "ConsoleManager.h"
#include "ConsoleMirror.h"
#include "LogFanOut.h"
#include "MainDispatcher.h"
#include "RunLog.h"
#include "SettingsKeys.h"
#include "SettingsManager.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTest>

#include <thread>
#include <vector>

using namespace veltrine;

namespace {

// Runs the queued appends and refreshes that are due now.
void drain()
{
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
}

class CountingConsole : public ConsoleManager {
public:
    using ConsoleManager::ConsoleManager;
    std::vector<qint64> refreshTimes; // ms on `clock`
    QElapsedTimer clock;
    void refresh() override
    {
        refreshTimes.push_back(clock.isValid() ? clock.elapsed() : 0);
        ConsoleManager::refresh();
    }
};

QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

TEST(ConsoleManager, LineHandling)
{
    struct Case {
        const char* what;
        std::vector<const char*> texts;
        QStringList added; // completed lines after the initial two
        const char* tail;
    };
    const Case cases[] = {
        {"texts without a line feed extend the last line", {"abc", "def"}, {}, "abcdef"},
        {"one line feed completes the last line", {"abc", "\n"}, {"abc"}, ""},
        {"a lone line feed completes the empty line", {"\n"}, {""}, ""},
        {"a text ending in a line feed leaves no tail", {"one\ntwo\n"}, {"one", "two"}, ""},
        {"empty pieces are kept", {"a\n\nb"}, {"a", ""}, "b"},
        {"CR LF inside one text does not separate", {"a\r\nb"}, {}, "a\r\nb"},
        {"CR and LF from two texts do", {"a\r", "\nb"}, {"a\r"}, "b"},
        {"the empty text changes nothing", {""}, {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        MainDispatcher dispatcher;
        ConsoleManager console(dispatcher);
        for (const char* text : c.texts)
            console.append(QString::fromUtf8(text));
        EXPECT_EQ(console.tail(), "") << "nothing before the main loop runs";
        drain();
        EXPECT_EQ(console.lines(), QStringList({"Veltrine Console", ""}) + c.added);
        EXPECT_EQ(console.tail(), QString::fromUtf8(c.tail));
    }
}

TEST(ConsoleManager, KeepsTheLast1000CompletedLines)
{
    MainDispatcher dispatcher;
    ConsoleManager console(dispatcher);
    QString batch;
    for (int i = 1; i <= 998; ++i)
        batch += QString("line %1\n").arg(i);
    console.append(batch);
    drain();
    EXPECT_EQ(console.lineCount(), 1000);
    EXPECT_EQ(console.lines().front(), "Veltrine Console");

    console.append("line 999\nunfinished");
    drain();
    EXPECT_EQ(console.lineCount(), 1000);
    EXPECT_EQ(console.lines().front(), "");
    EXPECT_EQ(console.lines().back(), "line 999");
    EXPECT_EQ(console.tail(), "unfinished");

    for (int i = 0; i < 3000; ++i)
        console.append("more\n");
    drain();
    EXPECT_EQ(console.lineCount(), 1000);
    EXPECT_EQ(console.lines().front(), "more");
}

TEST(ConsoleManager, ClosedWindowNeverRefreshes)
{
    MainDispatcher dispatcher;
    CountingConsole console(dispatcher);
    QSignalSpy published(&console, &ConsoleManager::consoleOutputChanged);
    for (int i = 0; i < 5; ++i)
        console.append("hello\n");
    QTest::qWait(400);
    EXPECT_TRUE(console.refreshTimes.empty());
    EXPECT_FALSE(console.refreshScheduled());
    EXPECT_EQ(console.consoleOutput(), "Veltrine Console\n\n");

    // Opening the window publishes the current buffer once, shortly after.
    console.setIsConsoleWindowOpen(true);
    EXPECT_EQ(published.count(), 0);
    drain();
    EXPECT_EQ(console.refreshTimes.size(), 1u);
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(console.consoleOutput(), "Veltrine Console\n\nhello\nhello\nhello\nhello\nhello\n");

    // Storing true again queues another refresh, which finds nothing new.
    console.setIsConsoleWindowOpen(true);
    drain();
    EXPECT_EQ(console.refreshTimes.size(), 2u);
    EXPECT_EQ(published.count(), 1);
}

TEST(ConsoleManager, AppendsWhileOpenAreCoalescedIntoOneRefresh)
{
    MainDispatcher dispatcher;
    CountingConsole console(dispatcher);
    console.setIsConsoleWindowOpen(true);
    drain();
    console.refreshTimes.clear();

    QSignalSpy published(&console, &ConsoleManager::consoleOutputChanged);
    console.clock.start();
    for (int i = 0; i < 10; ++i) {
        console.append(QString("chunk %1\n").arg(i));
        drain();
        QTest::qWait(5);
    }
    // Appends within one interval of the first make exactly one refresh. On a
    // loaded machine the appends themselves can outlast intervals; then one
    // refresh per interval they spanned is right, and never more.
    const qint64 appendsTook = console.clock.elapsed();
    const auto windows = static_cast<std::size_t>(appendsTook / ConsoleManager::refreshIntervalMs)
                         + 1;
    if (windows == 1) {
        EXPECT_TRUE(console.refreshScheduled());
    }
    // Until every planned refresh has come (late on a loaded machine).
    EXPECT_TRUE(QTest::qWaitFor([&] { return !console.refreshScheduled(); }, test::patienceMs));
    ASSERT_GE(console.refreshTimes.size(), 1u);
    ASSERT_LE(console.refreshTimes.size(), windows) << "appends took " << appendsTook << " ms";
    EXPECT_GE(console.refreshTimes[0], ConsoleManager::refreshIntervalMs - 5);
    for (std::size_t i = 1; i < console.refreshTimes.size(); ++i)
        EXPECT_GE(console.refreshTimes[i] - console.refreshTimes[i - 1],
                  ConsoleManager::refreshIntervalMs - 5);
    EXPECT_EQ(published.count(), static_cast<qsizetype>(console.refreshTimes.size()));
    EXPECT_TRUE(console.consoleOutput().endsWith("chunk 8\nchunk 9\n"));
}

TEST(ConsoleManager, RefreshPlannedWhileOpenDoesNotPublishAfterClosing)
{
    MainDispatcher dispatcher;
    CountingConsole console(dispatcher);
    console.setIsConsoleWindowOpen(true);
    drain();
    QSignalSpy published(&console, &ConsoleManager::consoleOutputChanged);

    // A refresh planned by output, and one queued by opening, both closed over.
    console.append("late\n");
    drain();
    ASSERT_TRUE(console.refreshScheduled());
    console.setIsConsoleWindowOpen(true);
    console.setIsConsoleWindowOpen(false);
    // Until the planned refresh has come (late on a loaded machine).
    EXPECT_TRUE(QTest::qWaitFor([&] { return !console.refreshScheduled(); }, test::patienceMs));
    QTest::qWait(50);
    EXPECT_EQ(published.count(), 0);
    EXPECT_EQ(console.consoleOutput(), "Veltrine Console\n\n");

    // Opening again publishes what came meanwhile.
    console.setIsConsoleWindowOpen(true);
    drain();
    EXPECT_EQ(published.count(), 1);
    EXPECT_EQ(console.consoleOutput(), "Veltrine Console\n\nlate\n");
}

TEST(ConsoleManager, ClosedDispatcherDropsAppends)
{
    MainDispatcher dispatcher;
    ConsoleManager console(dispatcher);
    dispatcher.close();
    console.append("late\n");
    drain();
    EXPECT_EQ(console.lineCount(), 2);
}

TEST(ConsoleMirror, EmptiedAtFirstWriteThenReceivesEveryTextByteForByte)
{
    const QString path = test::makeTempDir("mirror") + "/console.txt";
    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("from the last launch\n");
    }
    ConsoleMirror mirror([path] { return std::optional<QString>(path); });
    EXPECT_EQ(readFile(path), "from the last launch\n"); // untouched until the first log
    mirror.write("Started conversion...\n");
    EXPECT_TRUE(mirror.isOpen());
    mirror.write(QString::fromUtf8("\nframe=1\r\n\u00E9t\u00E9"));
    EXPECT_EQ(readFile(path), QByteArray("Started conversion...\n\nframe=1\r\n\xC3\xA9t\xC3\xA9"));

    // Texts from several threads never interleave, and each thread's stay in order.
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&mirror, t] {
            for (int i = 0; i < 200; ++i)
                mirror.write(QString("<%1:%2>").arg(t).arg(i, 3, 10, QChar('0')));
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    const QString all = QString::fromUtf8(readFile(path));
    for (int t = 0; t < 4; ++t) {
        qsizetype last = -1;
        for (int i = 0; i < 200; ++i) {
            const qsizetype at = all.indexOf(QString("<%1:%2>").arg(t).arg(i, 3, 10, QChar('0')));
            ASSERT_GT(at, last);
            last = at;
        }
    }
}

TEST(ConsoleMirror, AbsentOrUnopenablePathMeansNoMirror)
{
    ConsoleMirror none([] { return std::optional<QString>(); });
    none.write("text");
    EXPECT_FALSE(none.isOpen());

    const QString missingFolder = test::makeTempDir("mirror") + "/no/such/folder/console.txt";
    ConsoleMirror broken([missingFolder] { return std::optional<QString>(missingFolder); });
    broken.write("text");
    EXPECT_FALSE(broken.isOpen());
    EXPECT_FALSE(QFile::exists(missingFolder));
}

TEST(ConsoleMirror, SharedMirrorFollowsTheLaunchArgument)
{
    const QString path = test::makeTempDir("mirror") + "/launch.txt";
    SettingsManager::shared().setLaunchArguments({"-ConsoleLogPath", path});
    ConsoleMirror::shared().write("hello\n");
    EXPECT_EQ(readFile(path), "hello\n");
}

TEST(LogFanOut, ConsoleFirstThenParseInCallOrderFromAnyThread)
{
    MainDispatcher dispatcher;
    ConsoleManager console(dispatcher);
    const QString folder = test::makeTempDir("fanout");
    RunLog runLog(folder);
    const QString mirrorPath = folder + "/mirror.txt";
    ConsoleMirror mirror([mirrorPath] { return std::optional<QString>(mirrorPath); });

    QStringList parsed;
    bool consoleHadEachText = true;
    QObject parseContext;
    LogFanOut fanOut(
        console, runLog, mirror, dispatcher,
        [&](const QString& text) {
            parsed << text;
            // The console received the same text before the parser.
            consoleHadEachText = consoleHadEachText
                                 && console.tail() == text.mid(text.lastIndexOf(u'\n') + 1);
        },
        &parseContext);

    runLog.begin("Fan out", Date::now());
    QString expected;
    std::thread worker([&] {
        for (int i = 0; i < 500; ++i)
            fanOut.log(QString("\nline %1").arg(i));
    });
    worker.join();
    fanOut.log("\n");
    for (int i = 0; i < 500; ++i)
        expected += QString("\nline %1").arg(i);
    expected += "\n";
    drain();

    ASSERT_EQ(parsed.size(), 501);
    for (int i = 0; i < 500; ++i)
        ASSERT_EQ(parsed[i], QString("\nline %1").arg(i));
    EXPECT_TRUE(consoleHadEachText);
    EXPECT_EQ(console.lines().back(), "line 499");
    EXPECT_EQ(readFile(mirrorPath), expected.toUtf8());

    ASSERT_TRUE(runLog.waitForIdle());
    const QStringList logs = QDir(folder).entryList({"*.log"}, QDir::Files);
    ASSERT_EQ(logs.size(), 1);
    EXPECT_TRUE(readFile(folder + "/" + logs[0]).endsWith(expected.toUtf8()));
}
