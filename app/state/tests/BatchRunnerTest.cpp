// The conversion run end to end through the application model, with a fake
// conversion program whose behaviour each test chooses (tests/fake/Ostrivane).

#include "BatchRunner.h"
#include "AppDialogs.h"
#include "AppPaths.h"
#include "AppState.h"
#include "ConsoleManager.h"
#include "ConversionScript.h"
#include "DiscRunSupport.h"
#include "FakeSoundOutput.h"
#include "FinishingSound.h"
#include "InputFile.h"
#include "MainDispatcher.h"
#include "OutputNaming.h"
#include "ProgressTracker.h"
#include "RunLog.h"
#include "ScriptSettings.h"
#include "SettingsManager.h"
#include "SoundPlayer.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>

#include <condition_variable>
#include <csignal>
#include <fstream>
#include <mutex>
#include <set>
#include <thread>

using namespace veltrine;
using namespace std::chrono_literals;

namespace {

// Both paths are compiled in by the build, so the tests do not depend on the folder they are
// started from.
const QString fakeScript = QStringLiteral(VELTRINE_FAKE_OSTRIVANE);
const QString fixtures = QStringLiteral(VELTRINE_PROBE_FIXTURES_DIR);

// Stands in for the user: each alert is kept for the test to inspect and answered at once, so no
// dialog blocks a run. The panels return without a choice.
class ScriptedDialogs final : public AppDialogs {
public:
    QList<int> answers; // button indices, in turn; "Convert Anyway" when none is left
    QList<AlertRequest> alerts;

    int runAlert(const AlertRequest& request) override
    {
        alerts.append(request);
        return answers.isEmpty() ? 0 : answers.takeFirst();
    }
    std::optional<QStringList> runOpenPanel(const OpenPanelRequest&) override
    {
        return std::nullopt;
    }
    FolderPanelResult runFolderPanel(const FolderPanelRequest&) override { return {}; }
};

// Reports the same volume for every path. A test changes the free space through the public field,
// and the next query sees it.
class TableVolumes final : public DiskSpace::VolumeSource {
public:
    std::optional<std::int64_t> available;
    std::optional<DiskSpace::Volume> volume(const QString&) const override
    {
        return DiskSpace::Volume{QStringLiteral("/test"), QStringLiteral("TestVolume"), available};
    }
};

// Runs a disc title as if it were a file entry at its own path, and holds the
// run where the extraction would wait until the test lets it go.
class HeldDiscRun final : public DiscRunSupport {
public:
    // Called on the run's thread, so it may block there while the test goes on in the main thread.
    // It has to be set before the run starts.
    std::function<void()> wait;

    std::int64_t titleBytes(const DiscTitleInfo&) const override { return 0; }
    std::optional<GrowingExtraction> extractForConversion(const std::shared_ptr<InputFile>& entry,
                                                          const QString&) override
    {
        if (wait)
            wait();
        GrowingExtraction result;
        // The entry's own file takes the place of an extracted one, so the script gets an input
        // that exists. A null entry gives an empty path.
        result.mkvPath = entry ? entry->filePath : QString();
        return result;
    }
    void monitorGrowingExtraction(const std::shared_ptr<DiscExtraction>&, const QString&,
                                  VideoOutputSetting) override
    {}
    void keepExtractedMKV(const QString&, const std::shared_ptr<InputFile>&) override {}
    void cleanUpDiscWork(const std::optional<QString>&, const std::shared_ptr<InputFile>&,
                         bool) override
    {}
    void abandonExtraction(const GrowingExtraction&, const std::shared_ptr<InputFile>&) override {}
};

// The seconds of the "Total time: hh:mm:ss" a final message ends with; -1
// without one.
int totalSeconds(const QString& message)
{
    const QRegularExpressionMatch m
        = QRegularExpression("Total time: (\\d\\d):(\\d\\d):(\\d\\d)$").match(message);
    if (!m.hasMatch())
        return -1;
    return m.captured(1).toInt() * 3600 + m.captured(2).toInt() * 60 + m.captured(3).toInt();
}

// Reads the process state from /proc. A zombie counts as ended: it has died and is only waiting
// for its parent to collect it. A process that is gone has no such file and gives false.
bool isAlive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    // The name in parentheses may itself contain a parenthesis, so the last one is searched for.
    // In "42 (sleep) S 1" it is at index 9, and the state letter follows at 11.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// A missing file reads as empty text, so callers can poll a file that the fake program has yet to
// write.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

// Takes the numbers apart at any white space. Without a file the set is empty, which lets the
// tests wait for a certain size.
std::set<pid_t> readPids(const QString& path)
{
    std::set<pid_t> pids;
    for (const QString& word : readText(path).split(QRegularExpression("\\s+"), Qt::SkipEmptyParts))
        pids.insert(static_cast<pid_t>(word.toInt()));
    return pids;
}

// Joins the real model and runner to a fake conversion program. A test picks the behaviour through
// environment variables, lets the model start the run, and reads back what the program recorded in
// files.
class BatchRunnerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The helper folder gets a working ffprobe, which the entries need to be probed, beside
        // the fake conversion program.
        helpers = test::makeTempDir(QStringLiteral("helpers"));
        ASSERT_TRUE(QFile::link(test::binaryDir() + "/ffprobe", helpers + "/ffprobe"));
        installScript();
        AppPaths::setHelperFolder(helpers);

        // A prefix, not a file: the fake's records are this path with endings such as .args, .pid,
        // .pwd and .calls. A new folder for each test keeps old records out.
        record = test::makeTempDir(QStringLiteral("record")) + "/r";
        qputenv("FAKE_OSTRIVANE_RECORD", record.toLocal8Bit());
        setMode("success");
        // The environment belongs to the whole test process and is inherited by the fake, so
        // values left by an earlier test have to go.
        qunsetenv("FAKE_OSTRIVANE_STATUS");
        qunsetenv("FAKE_OSTRIVANE_FAIL_IF");
        qunsetenv("FAKE_OSTRIVANE_PRINT_SECONDS");

        dialogs = std::make_shared<ScriptedDialogs>();
        AppState::Services services;
        // The model gets pointers to members of the fixture, which therefore have to outlive it.
        services.settings = &settings;
        services.console = &console;
        services.runLog = &runLog;
        services.dialogs = dialogs;
        model = std::make_unique<AppState>(services);
        runner = std::make_unique<BatchRunner>(*model);
        // The finishing sound, as the application wires it: a listener.
        sounds = std::make_shared<FakeSoundOutput>();
        SoundPlayer::setOutput(sounds);
        finishingSound = std::make_unique<FinishingSound>(*runner, settings);
        soundFile = qEnvironmentVariable("XDG_DATA_HOME") + "/sounds/Veltrine Run Bell.wav";
        QDir().mkpath(QFileInfo(soundFile).path());
        // An empty file is enough, since the fake output only notes which path it was asked to
        // play.
        QFile(soundFile).open(QIODevice::WriteOnly);
        settings.setFinishedSound("Veltrine Run Bell");
        volumes = std::make_shared<TableVolumes>();
        // 2^50 bytes free, so the question about low disk space stays away unless a test lowers
        // the figure.
        volumes->available = std::int64_t(1) << 50;
        run().setVolumeSource(volumes);
        BatchRunner::Timing timing;
        // Short times keep the tests quick. A test that depends on how long a silent script is
        // tolerated sets that time itself.
        timing.watchdog = {2000ms, 100ms, 1000ms};
        timing.batchPoll = 100ms;
        run().setTiming(timing);
        model->settings().setKeepPartialOnStop(false);
        output = test::makeTempDir(QStringLiteral("out"));
    }

    // Ends a run that a failed test left active, then takes the objects down. A recorded process
    // is killed only if its command line still begins with "sleep", since its number may belong to
    // another process by now.
    void TearDown() override
    {
        // The test that quits has already destroyed the model, so there may be nothing to stop.
        if (model) {
            model->stopByUser();
            waitUntilRunEnded();
        }
        // The sound listens to the runner and the runner refers to the model, so they go in the
        // reverse order of their creation.
        finishingSound.reset();
        runner.reset();
        model.reset();
        // The output is set for the whole process, so it is taken back before the next test.
        SoundPlayer::setOutput(nullptr);
        // Whatever a fake left behind (a sleep of a script that a signal ended).
        for (const char* suffix : {".sleepers", ".children", ".grandchildren"})
            for (pid_t pid : readPids(record + suffix))
                if (isAlive(pid)
                    && readText(QStringLiteral("/proc/%1/cmdline").arg(pid)).startsWith("sleep"))
                    ::kill(pid, SIGKILL);
        AppPaths::setHelperFolder(QString());
        qunsetenv("FAKE_OSTRIVANE_RECORD");
        qunsetenv("FAKE_OSTRIVANE_MODE");
    }

    BatchRunner& run() { return *runner; }

    // Removes the old program first, because QFile::copy does not overwrite. The permissions are
    // set explicitly so that the copy can be executed whatever mode its source has.
    void installScript()
    {
        QFile::remove(helpers + "/Ostrivane");
        ASSERT_TRUE(QFile::copy(fakeScript, helpers + "/Ostrivane"));
        QFile::setPermissions(helpers + "/Ostrivane", QFileDevice::ReadOwner
                                                          | QFileDevice::WriteOwner
                                                          | QFileDevice::ExeOwner);
    }

    static void setMode(const char* mode) { qputenv("FAKE_OSTRIVANE_MODE", mode); }

    // A probed file entry whose output goes to `folder`.
    InputFilePtr fileEntry(const QString& folder)
    {
        // Built directly, not through the model's adding of files, so the output folder and name
        // have to be filled in here. All entries use the same input; separate folders keep their
        // outputs apart.
        InputFilePtr entry = InputFile::fromFileURL(QUrl::fromLocalFile(fixtures + "/ok.mkv"));
        EXPECT_EQ(entry->status, InputFileStatus::ok);
        QDir().mkpath(folder);
        entry->outputFolder = folder;
        entry->outputName = makeOutputName(folder, entry->fileName,
                                           entry->settings.selectedOutputFormat,
                                           entry->settings.selectedContainer);
        return entry;
    }

    // Puts the entries in the list and waits for Ready on the first.
    void load(const QList<InputFilePtr>& entries)
    {
        model->setInputFiles(entries);
        QTRY_VERIFY_WITH_TIMEOUT(model->isIn(StateId::ready) && model->selectedFile() == 0,
                                 test::patienceMs);
        // The selection is published again shortly after the list is set. Waiting for it keeps
        // that second load from falling into the run a test starts next.
        QTRY_VERIFY_WITH_TIMEOUT(!model->isReselectionPending(), test::patienceMs);
        // A failed QTRY check only leaves this function and is no failure for gtest, so the state
        // is asserted once more.
        ASSERT_TRUE(model->isIn(StateId::ready));
    }

    // Read from the model at each call. The name can be derived again at a start, so tests take
    // the path after starting and keep a copy for checks after the run.
    QString outputPath() const { return model->outputFolder() + '/' + model->outputName(); }

    void waitUntilRunEnded(int ms = test::patienceMs)
    {
        QTRY_VERIFY_WITH_TIMEOUT(!run().isRunActive(), ms);
        // Handles what the end of the run has queued for the main thread before the caller looks
        // at the results.
        QCoreApplication::processEvents();
    }

    // The final message, once the run has ended.
    QString finalMessage(int ms = test::patienceMs)
    {
        // The QTRY macro contains a plain return, which does not compile in a function that
        // returns a string; the lambda gives it a place to return from. Both conditions are
        // needed, as the message and the end of the run may come apart.
        [&] {
            QTRY_VERIFY_WITH_TIMEOUT(model->isConversionFinished() && !run().isRunActive(), ms);
        }();
        QCoreApplication::processEvents();
        return model->processExitMessage();
    }

    QString consoleText()
    {
        QCoreApplication::processEvents();
        // The tail is added because the last line may still be unfinished and is then not among
        // the lines.
        return model->console().lines().join(u'\n') + u'\n' + model->console().tail();
    }

    // The newest run log, once its writes are done.
    QString runLogText()
    {
        EXPECT_TRUE(runLog.waitForIdle());
        const QStringList logs = QDir(runLog.folder()).entryList({"*.log"}, QDir::Files, QDir::Name);
        return logs.isEmpty() ? QString() : readText(runLog.folder() + '/' + logs.last());
    }

    QStringList recordedArguments() const
    {
        QFile file(record + ".args");
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Each argument ends with a NUL, so spaces, line breaks and empty arguments survive. Two
        // arguments "a" and "b" are split into "a", "b" and an empty rest, which is removed.
        QList<QByteArray> parts = file.readAll().split('\0');
        parts.removeLast(); // after the last NUL
        QStringList arguments;
        for (const QByteArray& part : parts)
            arguments << QString::fromUtf8(part);
        return arguments;
    }

    // The fake adds one line for each start; before the first start there is no file and the count
    // is 0.
    int calls() const { return static_cast<int>(readText(record + ".calls").count(u'\n')); }

    // Waits until the fake has written its output (its trap is set by then).
    void waitForScript()
    {
        // Both files are asked for. A .pid file from an earlier run in the same test would satisfy
        // its half at once, so such a test removes it first.
        QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record + ".pid") && QFile::exists(outputPath()),
                                 test::patienceMs);
    }

    QString helpers;
    QString record;
    QString output;
    std::shared_ptr<ScriptedDialogs> dialogs;
    std::shared_ptr<TableVolumes> volumes;
    // The order of these members matters: the dispatcher comes before the console and the defaults
    // before the settings, as each is handed to the next. Being declared later, the model and the
    // runner are destroyed before them.
    MainDispatcher dispatcher;
    ConsoleManager console{dispatcher};
    RunLog runLog{test::makeTempDir(QStringLiteral("logs"))};
    UserDefaults defaults{makeMemoryStore()};
    SettingsManager settings{defaults};
    std::unique_ptr<AppState> model;
    std::unique_ptr<BatchRunner> runner;
    std::shared_ptr<FakeSoundOutput> sounds;
    std::unique_ptr<FinishingSound> finishingSound;
    QString soundFile;
};

} // namespace

TEST_F(BatchRunnerTest, SuccessfulRunPassesTheContractAndReportsTheTime)
{
    // A value already in the environment must not reach the program. The record is later compared
    // with the value from the entry's settings, so this one would be noticed.
    qputenv("FORCED_SUBTITLES", "inherited");
    const InputFilePtr entry = fileEntry(output);
    entry->settings.selectedOutputFormat = VideoOutputSetting::tvHalfTopAndBottom;
    // Two of the three subtitle tracks embedded, none burnt in.
    entry->settings.selectedContainer = VideoContainerSetting::mkv;
    entry->settings.selectedSubtitleMode = SubtitleModeSetting::embed;
    entry->settings.selectedSubtitleEmbed = SubtitleEmbedSetting::select;
    // Indices 3 and 4 are the first two of the file's subtitle tracks, which is why the console
    // names them by position as "0,1".
    entry->settings.selectedSubtitleEmbedIndices = {3, 4};
    load({entry});
    QElapsedTimer clock;
    clock.start();
    model->start();
    ASSERT_TRUE(model->isIn(StateId::running));

    const QString message = finalMessage();
    qunsetenv("FORCED_SUBTITLES");
    // The run's own time: no more than the test saw pass.
    EXPECT_TRUE(message.startsWith("Total time: ")) << message.toStdString();
    EXPECT_GE(totalSeconds(message), 0) << message.toStdString();
    // The elapsed time is cut to whole seconds by the division; the extra second makes up for
    // that.
    EXPECT_LE(totalSeconds(message), clock.elapsed() / 1000 + 1) << message.toStdString();
    EXPECT_TRUE(model->isIn(StateId::ready));
    EXPECT_TRUE(model->progress().finishedRun().has_value());
    // The video track's rate, for a speed the program does not report.
    EXPECT_DOUBLE_EQ(model->progress().movieFrameRate(), 23.98);
    EXPECT_EQ(readText(outputPath()), "converted");

    // The expected arguments are built from the same entry, so this checks that they arrive
    // complete and in order. The fixed count of 20 does not depend on that calculation.
    const ScriptSettings settings(*entry);
    const QStringList expected = settings.arguments(
        {entry->filePath, outputPath(), QString(), QString(), std::nullopt});
    EXPECT_EQ(recordedArguments(), expected);
    EXPECT_EQ(recordedArguments().size(), 20);
    EXPECT_EQ(readText(record + ".forced"), settings.forcedSubtitles);

    // The fake records its working folder: a new one in the temporary folder, named with an
    // upper-case UUID. The temporary path is escaped since it may contain characters with a
    // meaning in a pattern.
    const QString workFolder = readText(record + ".pwd").trimmed();
    EXPECT_TRUE(QRegularExpression("^" + QRegularExpression::escape(QDir::tempPath())
                                   + "/Veltrine-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$")
                    .match(workFolder)
                    .hasMatch())
        << workFolder.toStdString();
    // Removed with the end of the run, so a conversion leaves nothing in the temporary folder.
    EXPECT_FALSE(QFileInfo::exists(workFolder));

    const QString console = consoleText();
    EXPECT_TRUE(console.contains("Started conversion..."));
    EXPECT_TRUE(console.contains("Format: tvHalfTopAndBottom\n"));
    // The summary names the embedded tracks too, and the program's lines
    // follow one another as it wrote them, without empty lines between.
    const QString logged = "Subtitles: NONE\nEmbedded subtitles: 0,1\n\n"
                           "STEPS 1\nSTEP 1 convert\n"
                           "frame=  10 fps=25 speed=1.0x\nframe=  20 fps=25 speed=1.0x\n";
    EXPECT_TRUE(console.contains(logged)) << console.toStdString();
    EXPECT_TRUE(runLogText().contains(logged)) << "the run log holds the same text";
    EXPECT_TRUE(console.contains("Script executed successfully!"));
    EXPECT_EQ(sounds->played(), QStringList{soundFile})
        << "the finishing sound's listener played it";
}

// A character split across two reads must not cost either chunk.
TEST_F(BatchRunnerTest, CharacterSplitAcrossReadsKeepsBothChunks)
{
    load({fileEntry(output)});
    // The euro sign takes three bytes in UTF-8, so one read can end in the middle of it and
    // neither part is valid text on its own.
    setMode("split-utf8");
    model->start();
    EXPECT_TRUE(finalMessage().startsWith("Total time: "));
    // A chunk that follows an unfinished line begins on a line of its own,
    // and how the output is cut into chunks is up to the pipe.
    EXPECT_TRUE(
        consoleText().remove(u'\n').contains(QStringLiteral("Price: 5\u20acSTEP 2 convert")));
    // The second step is announced right after the split character, so losing that chunk would
    // show in the progress as well as in the text.
    EXPECT_EQ(model->progress().stepCount(), 2);
    EXPECT_EQ(model->progress().step(), 2);
}

TEST_F(BatchRunnerTest, FailedRunRemovesIntermediateFilesButNotFolders)
{
    load({fileEntry(output)});
    // The name is derived again at the start; take the one it will get.
    const QString base = output + '/' + model->outputName();
    QFile(base + ".video_only.mkv").open(QIODevice::WriteOnly);
    // This intermediate name drops a ".mov" ending but keeps others: "X.mov" leads to
    // "X_sbs_intermediate.mp4", while "X.mp4" leads to "X.mp4_sbs_intermediate.mp4".
    QString withoutMov = base;
    if (withoutMov.endsWith(".mov"))
        withoutMov.chop(4);
    QFile(withoutMov + "_sbs_intermediate.mp4").open(QIODevice::WriteOnly);
    // A folder with an intermediate name, to show that the clean-up after a failure removes files
    // and leaves folders alone.
    ASSERT_TRUE(QDir().mkpath(base + ".subs"));

    setMode("fail");
    // The fake ends with this status, and the same number has to appear in the failure line.
    qputenv("FAKE_OSTRIVANE_STATUS", "3");
    model->start();
    EXPECT_EQ(finalMessage(), "Conversion failed. See console for details.");
    ASSERT_EQ(outputPath(), base) << "the name was free, so it stays";
    EXPECT_FALSE(QFile::exists(base + ".video_only.mkv"));
    EXPECT_FALSE(QFile::exists(withoutMov + "_sbs_intermediate.mp4"));
    EXPECT_TRUE(QFileInfo(base + ".subs").isDir());
    EXPECT_TRUE(consoleText().contains("ERROR: Script execution failed with status: 3"));
    EXPECT_TRUE(model->isIn(StateId::ready));
}

// The fake starts two children and two grandchildren. Ending the script alone would leave them
// running, so every recorded process is followed.
TEST_F(BatchRunnerTest, DiscardingStopEndsTheWholeTree)
{
    load({fileEntry(output)});
    setMode("tree");
    model->start();
    waitForScript();
    // All four have to be recorded before the stop, otherwise a process that escaped would be
    // missing from the set and go unnoticed.
    QTRY_VERIFY_WITH_TIMEOUT(readPids(record + ".grandchildren").size() == 2
                                 && readPids(record + ".children").size() == 2,
                             test::patienceMs);
    std::set<pid_t> tree = readPids(record + ".grandchildren");
    for (pid_t pid : readPids(record + ".children"))
        tree.insert(pid);
    tree.insert(readPids(record + ".pid").empty() ? 0 : *readPids(record + ".pid").begin());
    // Taken before the stop, so the check afterwards concerns the file this run was writing.
    const QString out = outputPath();

    model->stopByUser();
    EXPECT_TRUE(model->isIn(StateId::ready)) << "Ready at once";
    EXPECT_FALSE(QFile::exists(out)) << "the partial output is deleted at once";

    // The real kill grace of one second: nothing is left after about two, or
    // after many more on a loaded machine; a sleep left behind lasts 1000 s.
    QTRY_VERIFY_WITH_TIMEOUT(std::none_of(tree.begin(), tree.end(), isAlive), 30000);
    EXPECT_EQ(finalMessage(), "Conversion was stopped.");
    EXPECT_TRUE(sounds->played().isEmpty()) << "a stop plays no sound";
    // The failure line gives the status of the ended program; the log then
    // says that the user stopped it.
    const QRegularExpression stopped(
        "ERROR: Script execution failed with status: (9|15)\n"
        "Conversion stopped\\. The part converted so far is deleted\\.$");
    // The status is the number of the signal that ended the script, 15 for SIGTERM or 9 for
    // SIGKILL, depending on which took effect. The pattern is anchored at the end, so the stop has
    // to be the last thing said.
    EXPECT_TRUE(stopped.match(consoleText()).hasMatch()) << consoleText().toStdString();
    EXPECT_TRUE(stopped.match(runLogText()).hasMatch());
}

// With partial output kept, the result depends on how the script answers the stop: if it finishes
// by itself the output stays, if it is ended by a signal the output is deleted.
TEST_F(BatchRunnerTest, KeepPartialStopFollowsTheScript)
{
    model->settings().setKeepPartialOnStop(true);
    struct Case {
        const char* mode;
        bool kept;
        const char* status; // the failure line's status, when it failed
        std::chrono::milliseconds silence;
    };
    // The watchdog's silence is chosen per case: short where it is to end
    // the script, long where the script ends by itself. A loaded machine
    // may hold the printing script back for seconds between two lines; it
    // prints two seconds longer than the silence.
    const std::chrono::milliseconds printing = 10s;
    // 10 s of allowed silence plus 2 make 12 s of printing. The script runs longer than the limit
    // without being silent that long, so it must be left to finish.
    qputenv("FAKE_OSTRIVANE_PRINT_SECONDS", QByteArray::number(printing.count() / 1000 + 2));
    for (const Case& c :
         {Case{"trap-exit", true, nullptr, 60s}, Case{"no-handler", false, "10", 60s},
          Case{"trap-silent", false, "15", 2s}, Case{"trap-printing", true, nullptr, printing}}) {
        SCOPED_TRACE(c.mode);
        // Takes the current times and changes the silence alone, so the other short times of the
        // fixture stay in force.
        BatchRunner::Timing timing = run().timing();
        timing.watchdog.silence = c.silence;
        run().setTiming(timing);
        // Otherwise the file of the previous case would end the wait before this script has set
        // its trap.
        QFile::remove(record + ".pid");
        // A folder for each mode, so an output kept by an earlier case is not taken for this
        // one's.
        load({fileEntry(output + '/' + c.mode)});
        setMode(c.mode);
        model->start();
        waitForScript();
        const QString out = outputPath();
        model->stopByUser();
        EXPECT_TRUE(model->isIn(StateId::ready));

        const QString message = finalMessage();
        if (c.kept) {
            EXPECT_EQ(message, "Conversion was stopped. The part converted so far is kept.")
                << consoleText().toStdString();
            EXPECT_TRUE(QFile::exists(out));
        } else {
            EXPECT_EQ(message, "Conversion was stopped.");
            EXPECT_FALSE(QFile::exists(out));
            EXPECT_TRUE(consoleText().contains(
                QStringLiteral("ERROR: Script execution failed with status: ") + c.status
                + "\nConversion stopped. The part converted so far is deleted."));
        }
        // Dismisses the message, so that the next case waits for its own and does not read this
        // one again.
        model->setIsConversionFinished(false);
    }
}

TEST_F(BatchRunnerTest, BatchWithOneFailureGoesOnAndCountsIt)
{
    // The fake fails when this text occurs, which singles out the second of the three entries by
    // its output folder.
    qputenv("FAKE_OSTRIVANE_FAIL_IF", "/b/");
    load({fileEntry(output + "/a"), fileEntry(output + "/b"), fileEntry(output + "/c")});
    QElapsedTimer clock;
    clock.start();
    model->startAll();
    ASSERT_TRUE(model->processAll());

    const QString message = finalMessage();
    EXPECT_TRUE(message.startsWith("Finished with 1 failed files. See console.\n\nTotal time: "))
        << message.toStdString();
    EXPECT_GE(totalSeconds(message), 0) << message.toStdString();
    EXPECT_LE(totalSeconds(message), clock.elapsed() / 1000 + 1) << message.toStdString();
    // All three were started: the failure in the middle neither ends the batch nor is tried again.
    EXPECT_EQ(calls(), 3);
    EXPECT_FALSE(model->processAll());
    const QString console = consoleText();
    EXPECT_TRUE(console.contains("Starting next conversion..."));
    EXPECT_TRUE(console.contains("Continuing with next file..."));
    EXPECT_TRUE(console.trimmed().endsWith("Script executed successfully!"));
    EXPECT_EQ(sounds->played(), QStringList{soundFile}) << "once, at the end of the batch";
}

TEST_F(BatchRunnerTest, BatchEndsWhenEntriesFailBeforeTheirScript)
{
    // Without the program no process is started, so no exit can move the batch on. Each entry
    // still has to count as failed and pass on to the next.
    QFile::remove(helpers + "/Ostrivane");
    load({fileEntry(output + "/a"), fileEntry(output + "/b")});
    model->startAll();
    const QString message = finalMessage();
    EXPECT_TRUE(message.startsWith("Finished with 2 failed files. See console.\n\nTotal time: "))
        << message.toStdString();
    EXPECT_TRUE(consoleText().contains("ERROR: Script or input file not found."));
    EXPECT_TRUE(model->isIn(StateId::ready));
}

// Unlike other failures, a full disk would hit the following entries too, so the batch ends and
// names the volume instead of a number of failed files.
TEST_F(BatchRunnerTest, FullDiskEndsTheBatch)
{
    setMode("nospace");
    load({fileEntry(output + "/a"), fileEntry(output + "/b")});
    model->startAll();
    EXPECT_EQ(finalMessage(), "Conversion stopped because TestVolume ran out of space.");
    // One start for two entries: the second was never tried.
    EXPECT_EQ(calls(), 1);
    EXPECT_FALSE(model->processAll());
    EXPECT_EQ(model->batchProcessCount(), 0);
    QTest::qWait(300); // three batch polls: nothing more starts
    EXPECT_EQ(calls(), 1);
}

TEST_F(BatchRunnerTest, StartsAreRefusedWhileAStoppedRunWindsDown)
{
    model->settings().setKeepPartialOnStop(true);
    load({fileEntry(output)});
    // This script ignores the stop and stays silent, so it lives on until the watchdog ends it.
    // That leaves a stretch in which the model is Ready while the run is still active.
    setMode("trap-silent");
    model->start();
    waitForScript();
    model->stopByUser();
    ASSERT_TRUE(model->isIn(StateId::ready));
    ASSERT_TRUE(run().isRunActive());

    // Both ways of starting have to be refused here, or a second run would begin beside the one
    // still winding down. The single call afterwards proves it.
    model->start();
    model->startAll();
    EXPECT_TRUE(model->isIn(StateId::ready));
    EXPECT_EQ(calls(), 1);

    EXPECT_EQ(finalMessage(), "Conversion was stopped.");
    model->setIsConversionFinished(false);
    // The next program reads the mode when it starts, so the refusal is shown to last only until
    // the old run is over.
    setMode("success");
    model->start();
    EXPECT_TRUE(QRegularExpression("^Total time: ").match(finalMessage()).hasMatch());
    EXPECT_EQ(calls(), 2);
}

// The program has ended on its own and its result waits for the main thread
// when the user's stop comes: the stop is what the user sees, and a
// discarded output is not reported as kept or converted.
TEST_F(BatchRunnerTest, StopAfterTheScriptEndedIsReportedAsAStop)
{
    struct Case {
        bool keepPartial;
        const char* message;
        bool kept;
    };
    for (const Case& c :
         {Case{false, "Conversion was stopped.", false},
          Case{true, "Conversion was stopped. The part converted so far is kept.", true}}) {
        SCOPED_TRACE(c.keepPartial);
        model->settings().setKeepPartialOnStop(c.keepPartial);
        // The loop below waits for this file, and one from the previous case would name a folder
        // that is already gone.
        QFile::remove(record + ".pwd");
        load({fileEntry(output + (c.keepPartial ? "/keep" : "/discard"))});
        model->start();
        const QString out = outputPath();
        // No events are handled here, so the run's result stays queued: the
        // working folder is removed just before it is posted.
        const auto deadline = std::chrono::steady_clock::now() + test::patience;
        // Waits first for the file, then for the folder it names to vanish. Sleeping without
        // handling events is the point: the result is posted but cannot be delivered.
        while (std::chrono::steady_clock::now() < deadline
               && (!QFile::exists(record + ".pwd")
                   || QFileInfo::exists(readText(record + ".pwd").trimmed())))
            std::this_thread::sleep_for(10ms);
        ASSERT_FALSE(QFileInfo::exists(readText(record + ".pwd").trimmed()));
        // The result is posted just after the folder is removed; the pause gives the run's thread
        // time to do so.
        std::this_thread::sleep_for(300ms);
        ASSERT_TRUE(model->isIn(StateId::running));

        model->stopByUser();
        EXPECT_EQ(finalMessage(), c.message) << consoleText().toStdString();
        EXPECT_EQ(QFile::exists(out), c.kept);
        EXPECT_FALSE(consoleText().contains("Script executed successfully!"));
        model->setIsConversionFinished(false);
    }
}

// Holds the run before its script exists, stops it there and then lets it go. The stop must be
// remembered until there is a process to end.
TEST_F(BatchRunnerTest, StopBeforeTheScriptStartsIsNotLost)
{
    auto standIn = std::make_shared<HeldDiscRun>();
    std::mutex lock;
    std::condition_variable changed;
    bool waiting = false, released = false;
    // Runs on the run's thread. Waiting gives up the lock, so the test can set the flag, and the
    // condition guards against waking without cause.
    standIn->wait = [&] {
        std::unique_lock guard(lock);
        waiting = true;
        changed.notify_all();
        changed.wait(guard, [&] { return released; });
    };
    run().setDiscSupport(standIn);

    DiscTitleInfo title;
    title.discName = QStringLiteral("Disc Title");
    InputFilePtr entry = InputFile::fromDisc(title, output);
    // A disc title has no file to read, so it gets one that the script will accept as input.
    entry->filePath = fixtures + "/ok.mkv";
    load({entry});
    setMode("wait");
    model->start();
    {
        std::unique_lock guard(lock);
        // The stop may come only once the run is known to be held; otherwise the script might
        // already have started.
        ASSERT_TRUE(changed.wait_for(guard, test::patience, [&] { return waiting; }));
    }
    model->stopByUser();
    EXPECT_TRUE(model->isIn(StateId::ready));
    {
        std::lock_guard guard(lock);
        released = true;
    }
    changed.notify_all();

    // The script was started and ended at once.
    EXPECT_EQ(finalMessage(), "Conversion was stopped.");
    // A status of 15 shows that the script did start and was then ended by SIGTERM. In this mode
    // it would not have ended so by itself.
    EXPECT_TRUE(consoleText().contains("ERROR: Script execution failed with status: 15"));
}

TEST_F(BatchRunnerTest, EmptyOutputNameIsRefusedBeforeTheScript)
{
    load({fileEntry(output)});
    // Set after loading, since loading an entry fills in an empty name again.
    model->setOutputName(QString());
    model->start();
    EXPECT_EQ(finalMessage(), "Error. See console for details.");
    EXPECT_TRUE(consoleText().contains("ERROR: The output file has no name."));
    EXPECT_EQ(calls(), 0);
}

TEST_F(BatchRunnerTest, LowDiskSpaceAsksBeforeStarting)
{
    // One byte free is below any need and is shown as 0 GB.
    volumes->available = 1;
    load({fileEntry(output)});
    dialogs->answers = {1}; // Cancel
    model->start();
    ASSERT_EQ(dialogs->alerts.size(), 1);
    EXPECT_EQ(dialogs->alerts[0].message, "Low Disk Space");
    EXPECT_EQ(dialogs->alerts[0].buttons, (QStringList{"Convert Anyway", "Cancel"}));
    EXPECT_EQ(dialogs->alerts[0].cancelButton, 1);
    EXPECT_TRUE(dialogs->alerts[0].informative.contains("TestVolume has 0 GB free."));
    EXPECT_TRUE(model->isIn(StateId::ready));
    EXPECT_FALSE(run().isRunActive());

    // The space is still one byte, so this run goes ahead on the answer alone.
    dialogs->answers = {0}; // Convert Anyway
    model->start();
    EXPECT_TRUE(model->isIn(StateId::running));
    EXPECT_TRUE(finalMessage().startsWith("Total time: "));
}

// Quitting ends the script's tree and takes its work folder along; the
// partial output stays. (Quitting closes the process's dispatcher: the last
// run test of this program.)
TEST_F(BatchRunnerTest, QuittingEndsTheTreeAndRemovesTheWorkFolder)
{
    load({fileEntry(output)});
    setMode("tree");
    model->start();
    waitForScript();
    QTRY_VERIFY_WITH_TIMEOUT(readPids(record + ".grandchildren").size() == 2, test::patienceMs);
    // The process numbers and the work folder are read while the program runs, because the folder
    // is gone after the quit.
    std::set<pid_t> tree = readPids(record + ".grandchildren");
    for (pid_t pid : readPids(record + ".children"))
        tree.insert(pid);
    tree.insert(*readPids(record + ".pid").begin());
    const QString workFolder = readText(record + ".pwd").trimmed();
    ASSERT_TRUE(QFileInfo(workFolder).isDir());
    const QString out = outputPath();

    // Queued, because quit() has no effect before the event loop runs; it is carried out once
    // exec() has started.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec(); // emits aboutToQuit on its way out
    EXPECT_FALSE(QFileInfo::exists(workFolder)) << "gone before the application is";
    EXPECT_TRUE(
        QTest::qWaitFor([&] { return std::none_of(tree.begin(), tree.end(), isAlive); }, 30000));

    // The run's thread ends without tidying after the quit.
    finishingSound.reset();
    // Destroyed before the output is read, so a deletion during the shutdown would be noticed. The
    // model goes last, as the runner refers to it.
    runner.reset();
    model.reset();
    EXPECT_EQ(readText(out), "partial");
}

TEST(BatchRunnerTexts, TotalTimeText)
{
    // 3725 seconds are 1 hour, 2 minutes and 5 seconds. Hours are padded to two digits but do not
    // wrap into days: 360000 / 3600 gives 100.
    EXPECT_EQ(BatchRunner::totalTimeText(3725), "Total time: 01:02:05");
    EXPECT_EQ(BatchRunner::totalTimeText(0), "Total time: 00:00:00");
    EXPECT_EQ(BatchRunner::totalTimeText(360000), "Total time: 100:00:00");
}
