// Disc titles converted end to end through the application model: the
// stand-in for makemkvcon writes the title (its scenarios), the fake
// conversion program follows it, a table gives the free space, and a fake
// ejector takes every eject (no test ever runs the real one).

#include "DiscTitleRun.h"
#include "AppDialogs.h"
#include "AppPaths.h"
#include "AppState.h"
#include "BatchRunner.h"
#include "ConsoleManager.h"
#include "FakeVolumeEjector.h"
#include "InputFile.h"
#include "MainDispatcher.h"
#include "MakeMKVTool.h"
#include "ProgressTracker.h"
#include "RobotOutput.h"
#include "RunLog.h"
#include "SettingsManager.h"
#include "TestEnvironment.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <csignal>
#include <fstream>
#include <thread>

using namespace veltrine;
using namespace std::chrono_literals;

namespace {

const QString fakeScript = QStringLiteral(VELTRINE_FAKE_OSTRIVANE);
const QString standIn = QStringLiteral(VELTRINE_MAKEMKVCON_STANDIN);
const QString fixtures = QStringLiteral(VELTRINE_PROBE_FIXTURES_DIR);
const QString harbourTitles = QStringLiteral(VELTRINE_DISC_TEST_DATA "/harbour/titles.txt");

// Answers each dialog at once so that a run cannot wait for a person: alerts get their first
// button, and the panels return no choice.
class AnswerAll final : public AppDialogs {
public:
    int runAlert(const AlertRequest&) override { return 0; } // "Convert Anyway"
    std::optional<QStringList> runOpenPanel(const OpenPanelRequest&) override
    {
        return std::nullopt;
    }
    FolderPanelResult runFolderPanel(const FolderPanelRequest&) override { return {}; }
};

// Reports the same volume for any path, with a free space that a test can change between runs. The
// volume's name is the one the out-of-space message shows.
class TableVolumes final : public DiskSpace::VolumeSource {
public:
    std::optional<std::int64_t> available;
    std::optional<DiskSpace::Volume> volume(const QString&) const override
    {
        return DiskSpace::Volume{QStringLiteral("/test"), QStringLiteral("Harbour Drive"),
                                 available};
    }
};

// A file that cannot be opened reads as empty, so a missing record fails a comparison instead of
// stopping the test.
QString readText(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

bool isAlive(pid_t pid)
{
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return false;
    // The state letter stands two characters after the closing bracket of the program name. The
    // name may contain brackets itself, so the last one counts: in "12 (a) b) S 1" it is at 8 and
    // the letter at 10. A process that has ended but is not reaped has the letter Z and counts as
    // gone.
    const auto close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Takes the title from the recorded listing through the real parser, so its size, length and name
// fit together. An unknown id gives an empty title.
MakeMKVTitle harbourTitle(qint64 id)
{
    const MakeMKVInfo info = MakeMKVTool::parseInfo(readText(harbourTitles));
    for (const MakeMKVTitle& title : info.titles)
        if (title.id == id)
            return title;
    return {};
}

class DiscTitleRunTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Each test gets its own helper folder, so a test can change the script in it without
        // touching the source.
        helpers = test::makeTempDir(QStringLiteral("helpers"));
        ASSERT_TRUE(QFile::link(test::binaryDir() + "/ffprobe", helpers + "/ffprobe"));
        installScript(true);
        AppPaths::setHelperFolder(helpers);
        record = test::makeTempDir(QStringLiteral("record")) + "/r";
        makemkvRecord = record + ".makemkv";
        qputenv("FAKE_OSTRIVANE_RECORD", record.toLocal8Bit());
        qputenv("FAKE_OSTRIVANE_MODE", "follow");
        qputenv(MakeMKVTool::overrideVariable, standIn.toLocal8Bit());
        qputenv("FAKE_MAKEMKVCON_RECORD", makemkvRecord.toLocal8Bit());
        // The default scenario; a test sets another one before it starts a run.
        qputenv("FAKE_MAKEMKVCON_EXTRACTION", "grow");
        // The stand-in for makemkvcon finishes once the conversion runs.
        qputenv("FAKE_MAKEMKVCON_HOLD_UNTIL", (record + ".followed").toLocal8Bit());

        AppState::Services services;
        services.settings = &settings;
        services.console = &console;
        services.runLog = &runLog;
        services.dialogs = std::make_shared<AnswerAll>();
        model = std::make_unique<AppState>(services);
        // The runner refers to the model, so it is built after it and released before it in
        // TearDown.
        runner = std::make_unique<BatchRunner>(*model);
        volumes = std::make_shared<TableVolumes>();
        // 2 to the power of 50 bytes, far more than any title here needs, so space matters only
        // where a test lowers it.
        volumes->available = std::int64_t(1) << 50;
        runner->setVolumeSource(volumes);
        BatchRunner::Timing timing;
        timing.watchdog = {2000ms, 100ms, 300ms};
        timing.batchPoll = 100ms;
        runner->setTiming(timing);
        ejector = std::make_shared<FakeVolumeEjector>();
        // Must be in place before a run starts, since a title that succeeds ends with an eject.
        runner->discTitleRun().setEjector(ejector);
        runner->discTitleRun().setTiming({100ms, 300ms});
        settings.setKeepPartialOnStop(false);
        output = test::makeTempDir(QStringLiteral("out"));
        // The folder carries the disc's name because the eject messages show it.
        volume = test::makeTempDir(QStringLiteral("vol")) + "/HARBOUR_LIGHTS_3D";
        QDir().mkpath(volume);
    }

    void TearDown() override
    {
        // Both are null if SetUp stopped at a failed assertion before building them.
        if (model && runner) {
            model->stopByUser();
            QTRY_VERIFY_WITH_TIMEOUT(!runner->isRunActive(), test::patienceMs);
        }
        for (pid_t pid : makemkvPids())
            if (isAlive(pid))
                ::kill(pid, SIGKILL);
        // The runner goes first, because it still refers to the model.
        runner.reset();
        model.reset();
        AppPaths::setHelperFolder(QString());
        // The environment outlives the fixture, so the variables that single tests add are cleared
        // too, such as the scenarios for one title and the linger file.
        for (const char* name :
             {"FAKE_OSTRIVANE_RECORD", "FAKE_OSTRIVANE_MODE", "FAKE_MAKEMKVCON_RECORD",
              "FAKE_MAKEMKVCON_EXTRACTION", "FAKE_MAKEMKVCON_EXTRACTION_T0",
              "FAKE_MAKEMKVCON_EXTRACTION_T1", "FAKE_OSTRIVANE_LINGER_UNTIL",
              "FAKE_MAKEMKVCON_HOLD_UNTIL", MakeMKVTool::overrideVariable})
            qunsetenv(name);
    }

    void installScript(bool executable)
    {
        // QFile::copy does not overwrite, and SetUp has already installed a script when a test
        // calls this again.
        QFile::remove(helpers + "/Ostrivane");
        ASSERT_TRUE(QFile::copy(fakeScript, helpers + "/Ostrivane"));
        // Without the owner's execute right the script is still found but cannot be launched.
        QFile::setPermissions(helpers + "/Ostrivane",
                              executable ? QFileDevice::ReadOwner | QFileDevice::WriteOwner
                                               | QFileDevice::ExeOwner
                                         : QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    }

    // Title `id` of the harbour disc, read from drive 0 of the volume folder.
    InputFilePtr discEntry(qint64 id = 0, std::optional<MakeMKVSource> source = std::nullopt,
                           bool mounted = true)
    {
        DiscTitleInfo info;
        info.title = harbourTitle(id);
        info.source = source.value_or(MakeMKVSource::disc(0));
        info.discName = QStringLiteral("HARBOUR_LIGHTS_3D");
        // Without a volume URL the run has nothing to eject at its end.
        if (mounted)
            info.volumeURL = QUrl::fromLocalFile(volume);
        // The entry takes its settings when it is made, so a test changes the shared settings
        // before this call or the entry's own settings after it.
        return InputFile::fromDisc(info, output, settings);
    }

    void load(const QList<InputFilePtr>& entries)
    {
        model->setInputFiles(entries);
        QTRY_VERIFY_WITH_TIMEOUT(model->isIn(StateId::ready) && model->selectedFile() == 0,
                                 test::patienceMs);
        // A pending reselection could still change the selection after a start, so it must be over
        // before a test goes on.
        QTRY_VERIFY_WITH_TIMEOUT(!model->isReselectionPending(), test::patienceMs);
        ASSERT_TRUE(model->isIn(StateId::ready));
    }

    QString finalMessage(int ms = test::patienceMs)
    {
        // On a timeout the macro leaves the enclosing function with a plain return, which is not
        // allowed in one that returns a string. The lambda gives it a function of its own.
        [&] {
            // Waits for both, because a message may be set while the runner is still clearing up.
            QTRY_VERIFY_WITH_TIMEOUT(model->isConversionFinished() && !runner->isRunActive(), ms);
        }();
        QCoreApplication::processEvents();
        return model->processExitMessage();
    }

    QString consoleText()
    {
        // Delivers what is still queued for the console, so the text read is up to date.
        QCoreApplication::processEvents();
        return model->console().lines().join(u'\n') + u'\n' + model->console().tail();
    }

    QList<QJsonObject> makemkvCalls() const
    {
        QList<QJsonObject> calls;
        // Before the first launch there is no record, and the result is an empty list rather than
        // a list with one empty call.
        for (const QByteArray& line : QFile::exists(makemkvRecord)
                                          ? readText(makemkvRecord).toUtf8().split('\n')
                                          : QList<QByteArray>{})
            if (!line.trimmed().isEmpty())
                calls << QJsonDocument::fromJson(line).object();
        return calls;
    }
    QList<pid_t> makemkvPids() const
    {
        QList<pid_t> pids;
        for (const QJsonObject& call : makemkvCalls())
            pids << static_cast<pid_t>(call.value("pid").toInteger());
        return pids;
    }
    // An index past the last call gives an empty list, so a missing launch shows up as a failed
    // comparison.
    QStringList makemkvArguments(int call = 0) const
    {
        QStringList arguments;
        const QList<QJsonObject> calls = makemkvCalls();
        if (call < calls.size())
            for (const QJsonValue& value : calls[call].value("arguments").toArray())
                arguments << value.toString();
        return arguments;
    }
    // No makemkvcon of this test is left (given a moment to be reaped, or
    // many on a loaded machine; a stand-in left behind waits for ever).
    bool noMakeMKVLeft()
    {
        // qWaitFor keeps the event loop going between polls, which a plain sleep would not, so the
        // application can go on ending and reaping its processes.
        return QTest::qWaitFor(
            [this] {
                for (pid_t pid : makemkvPids())
                    if (isAlive(pid))
                        return false;
                return true;
            },
            30000);
    }

    QStringList scriptArguments() const
    {
        QFile file(record + ".args");
        if (!file.open(QIODevice::ReadOnly))
            return {};
        // Each argument ends with a null byte, so the split leaves one empty piece too many at the
        // end. Only that one is dropped, because empty arguments in between count: "a", null, null
        // gives "a" and an empty argument.
        QList<QByteArray> parts = file.readAll().split('\0');
        parts.removeLast();
        QStringList arguments;
        for (const QByteArray& part : parts)
            arguments << QString::fromUtf8(part);
        return arguments;
    }

    QStringList workFolders() const
    {
        // The names start with a dot, so they are listed only with the Hidden filter.
        return QDir(output).entryList({QStringLiteral(".Veltrine-*")},
                                      QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot);
    }
    QStringList mkvFilesBeside() const
    {
        return QDir(output).entryList({QStringLiteral("*.mkv")}, QDir::Files);
    }

    QString helpers;
    QString record;
    QString makemkvRecord;
    QString output;
    QString volume;
    std::shared_ptr<TableVolumes> volumes;
    std::shared_ptr<FakeVolumeEjector> ejector;
    // The order of these members matters: the console is built from the dispatcher and the
    // settings from the defaults, and members are destroyed in the reverse order, so the model and
    // the runner go before what they use.
    MainDispatcher dispatcher;
    ConsoleManager console{dispatcher};
    RunLog runLog{test::makeTempDir(QStringLiteral("logs"))};
    UserDefaults defaults{makeMemoryStore()};
    SettingsManager settings{defaults};
    std::unique_ptr<AppState> model;
    std::unique_ptr<BatchRunner> runner;
};

// The form of ConversionScript's work folder names with a dot in front, which hides the folder in
// the output folder while the title is written.
const QRegularExpression workFolderPattern(
    QStringLiteral("^\\.Veltrine-[0-9A-F]{8}(-[0-9A-F]{4}){3}-[0-9A-F]{12}$"));

} // namespace

// The whole road of a growing title: MakeMKV writes it, the conversion starts
// on it at 64 MiB and follows MakeMKV, the frame total becomes the finished
// file's, the folder goes and the disc comes out.
TEST_F(DiscTitleRunTest, GrowingTitleConvertsWhileMakeMKVWrites)
{
    // The conversion lasts until the finished file's frame total has come
    // (its probe may take long on a busy machine).
    const QString totalCame = record + ".total";
    qputenv("FAKE_OSTRIVANE_LINGER_UNTIL", totalCame.toLocal8Bit());
    // The finished file counts 24 frames side by side; the spatial layout doubles that to 48.
    for (const auto& [layout, frames] : {std::pair{VideoOutputSetting::sideBySide, 24},
                                         std::pair{VideoOutputSetting::spatial, 48}}) {
        SCOPED_TRACE(rawValue(layout).toStdString());
        QFile::remove(makemkvRecord);
        QFile::remove(record + ".args");
        QFile::remove(record + ".followed");
        QFile::remove(totalCame);
        // The fake ejector keeps its calls over both passes, so the check below counts from here.
        const int ejectsBefore = static_cast<int>(ejector->calls().size());
        const InputFilePtr entry = discEntry();
        entry->settings.selectedOutputFormat = layout;
        load({entry});

        QList<qint64> totals;
        QList<bool> extracting;
        ProgressTracker& progress = model->progress();
        QObject::connect(&progress, &ProgressTracker::totalFramesChanged, model.get(), [&] {
            // Values set while the run is prepared or cleared are left out, so the list shows what
            // a user sees during the conversion.
            if (model->isIn(StateId::running))
                totals << progress.totalFrames();
            if (progress.totalFrames() == frames)
                QFile(totalCame).open(QIODevice::WriteOnly);
        });
        QObject::connect(&progress, &ProgressTracker::isExtractingChanged, model.get(),
                         [&] { extracting << progress.isExtracting(); });
        model->start();
        const QString message = finalMessage();
        // The connected lambdas write to lists that belong to this pass, so they must be cut off
        // before those lists go.
        QObject::disconnect(&progress, nullptr, model.get(), nullptr);
        EXPECT_TRUE(message.startsWith("Total time: "))
            << message.toStdString() << consoleText().toStdString();

        const QStringList arguments = makemkvArguments();
        // An assertion, since the sixth argument is read below and a shorter list would be read
        // past its end.
        ASSERT_EQ(arguments.size(), 6) << arguments.join(' ').toStdString();
        EXPECT_EQ(arguments.mid(0, 5),
                  (QStringList{"-r", "--progress=-same", "mkv", "disc:0", "0"}));
        // The work folder lies directly in the output folder, so keeping the title needs no copy
        // to another volume.
        EXPECT_EQ(QFileInfo(arguments[5]).path(), output);
        EXPECT_TRUE(workFolderPattern.match(QFileInfo(arguments[5]).fileName()).hasMatch())
            << arguments[5].toStdString();

        const QString console = consoleText();
        EXPECT_TRUE(
            console.contains("Extracting Harbour Lights from HARBOUR_LIGHTS_3D with MakeMKV…\n"));
        EXPECT_TRUE(
            console.contains("Converting while MakeMKV writes Harbour_Lights_3D_t00.mkv.\n"));
        const QStringList script = scriptArguments();
        ASSERT_EQ(script.size(), 20);
        EXPECT_EQ(script[0], arguments[5] + "/Harbour_Lights_3D_t00.mkv");
        // The conversion gets the process id of the makemkvcon that writes its input, so it can
        // tell a file that is still growing from a finished one.
        EXPECT_EQ(script[15], QString::number(makemkvPids().value(0)));
        EXPECT_EQ(readText(record + ".followed").trimmed(), "alive");
        // The title's length of 01:58:12 in seconds: 3600 + 3480 + 12.
        EXPECT_EQ(script[16], "7092");
        // From the title's estimate to the finished file's count, while still Running.
        const qint64 estimate = layout == VideoOutputSetting::spatial ? 2 * 170037 : 170037;
        // Earlier values may vary, so only the last two are compared: first the estimate, 170037
        // or twice that (340074) for spatial, and then the real count.
        ASSERT_GE(totals.size(), 2);
        EXPECT_EQ(totals.mid(totals.size() - 2), (QList<qint64>{estimate, frames}))
            << totals.size();
        // The signal must have reported the extraction while it ran, and the flag must be down
        // again at the end.
        EXPECT_TRUE(extracting.contains(true));
        EXPECT_FALSE(progress.isExtracting());

        EXPECT_TRUE(workFolders().isEmpty());
        EXPECT_TRUE(mkvFilesBeside().isEmpty()) << "keepDiscMKV is off";
        EXPECT_TRUE(console.contains("Ejecting " + volume + "…\n"));
        // The eject runs on after the final message, so its last line is waited for and not
        // expected at once.
        QTRY_VERIFY_WITH_TIMEOUT(consoleText().contains("Ejected HARBOUR_LIGHTS_3D.\n"),
                                 test::patienceMs);
        EXPECT_EQ(ejector->calls().size(), ejectsBefore + 1);
        EXPECT_EQ(ejector->calls().last(), volume);
        EXPECT_EQ(model->finishedDiscSource(), MakeMKVSource::disc(0));
        EXPECT_TRUE(noMakeMKVLeft());

        // Dismissing the final message takes the disc's titles away.
        model->setIsConversionFinished(false);
        model->finishDiscSource();
        EXPECT_TRUE(model->isIn(StateId::idle));
    }
}

TEST_F(DiscTitleRunTest, ImagesAndFoldersAreReleasedWithoutAnEject)
{
    qputenv("FAKE_MAKEMKVCON_EXTRACTION", "short");
    const QList<std::pair<MakeMKVSource, QString>> sources{
        {MakeMKVSource::iso("/discs/harbour.iso"), "iso:/discs/harbour.iso"},
        {MakeMKVSource::folder("/discs/HARBOUR"), "file:/discs/HARBOUR"}};
    for (const auto& [source, argument] : sources) {
        QFile::remove(makemkvRecord);
        QFile::remove(record + ".followed");
        // These entries have no volume, which is what makes the run skip the eject.
        load({discEntry(0, source, false)});
        model->start();
        EXPECT_TRUE(finalMessage().startsWith("Total time: ")) << consoleText().toStdString();
        // An image or a folder needs no search of the drives, hence the extra option; the work
        // folder after these six is left out, as its name differs each time.
        EXPECT_EQ(makemkvArguments().mid(0, 6),
                  (QStringList{"-r", "--progress=-same", "--noscan", "mkv", argument, "0"}));
        EXPECT_TRUE(consoleText().contains("Not ejecting: no mounted volume behind this title.\n\n"
                                           "Script executed successfully!"))
            << consoleText().toStdString();
        // The source counts as finished although nothing was ejected, so dismissing the message
        // still clears its titles.
        EXPECT_EQ(model->finishedDiscSource(), source);
        model->setIsConversionFinished(false);
        model->finishDiscSource();
    }
    EXPECT_TRUE(ejector->calls().isEmpty());
}

TEST_F(DiscTitleRunTest, ShortTitleAndTheThreshold)
{
    qputenv("FAKE_MAKEMKVCON_EXTRACTION", "short");
    load({discEntry()});
    model->start();
    EXPECT_TRUE(finalMessage().startsWith("Total time: ")) << consoleText().toStdString();
    EXPECT_TRUE(consoleText().contains("MakeMKV wrote Harbour_Lights_3D_t00.mkv.\n"));
    // The title holds 30 MiB, less than the 64 MiB at which a conversion starts early, so the run
    // waits for the whole file.
    EXPECT_FALSE(consoleText().contains("Converting while"));
    QStringList script = scriptArguments();
    ASSERT_EQ(script.size(), 20);
    // With the file complete there is no process to follow, so both arguments are passed but
    // empty. They keep their places, and the count stays at 20.
    EXPECT_EQ(script[15], "");
    EXPECT_EQ(script[16], "");
    EXPECT_EQ(readText(record + ".followed").trimmed(), "none");
    EXPECT_EQ(readText(record + ".inputsize").trimmed().toLongLong(), 30 * 1024 * 1024);
    model->setIsConversionFinished(false);
    model->finishDiscSource();

    // The file holds one byte less than 64 MiB for a while: not taken yet.
    qputenv("FAKE_MAKEMKVCON_EXTRACTION", "at-threshold");
    QFile::remove(record + ".followed");
    load({discEntry()});
    model->start();
    EXPECT_TRUE(finalMessage().startsWith("Total time: ")) << consoleText().toStdString();
    // 64 × 1024 × 1024 bytes. The conversion saw the file at exactly the threshold; a start one
    // byte too early would have recorded 67,108,863.
    EXPECT_EQ(readText(record + ".inputsize").trimmed().toLongLong(), 67'108'864);
    EXPECT_EQ(readText(record + ".followed").trimmed(), "alive");
}

TEST_F(DiscTitleRunTest, FailuresAreReportedAndLeaveNothingBehind)
{
    // Together 43,017,362,432 bytes. Exactly that much is enough and one byte less is not, yet
    // both figures round to 43.02 GB, which is why the expected error names the same number twice.
    const std::int64_t needed = 41'017'362'432 + 2'000'000'000;
    // One row is one way for a run to end: what to prepare, the console lines to find and the
    // start of the final message. Where launched is false the run must fail before makemkvcon is
    // started.
    struct Case {
        const char* name;
        std::function<void()> setUp;
        QStringList console;
        QString message;
        bool launched = true;
    };
    // The row that uses this path puts a plain file there, so no folder can be created below it.
    const QString blocked = output + "/not-a-folder";
    const QList<Case> cases{
        {"exactly enough space",
         [&] {
             volumes->available = needed;
             qputenv("FAKE_MAKEMKVCON_EXTRACTION", "short");
         },
         {"MakeMKV wrote Harbour_Lights_3D_t00.mkv."},
         "Total time: "},
        {"one byte too little",
         [&] { volumes->available = needed - 1; },
         {"ERROR: " + output + " has 43.02 GB free, the title needs 43.02 GB.\n"},
         "Not enough space in the output folder for the disc title.",
         false},
        {"no folder possible",
         [&] {
             QFile file(blocked);
             file.open(QIODevice::WriteOnly);
         },
         {"ERROR: could not create " + blocked + "/sub/.Veltrine-"},
         "Could not write to the output folder.",
         false},
        {"not installed",
         [&] { qputenv(MakeMKVTool::overrideVariable, "/nonexistent/makemkvcon"); },
         {"ERROR: MakeMKV is not installed.\n"},
         "MakeMKV could not start. See console for details.",
         false},
        {"fail-early",
         [&] { qputenv("FAKE_MAKEMKVCON_EXTRACTION", "fail-early"); },
         {"Failed to save title 0 to file"},
         "MakeMKV could not extract the title. See console for details."},
        // MakeMKV ends before the threshold without a word: its end alone tells.
        {"silent",
         [&] { qputenv("FAKE_MAKEMKVCON_EXTRACTION", "silent"); },
         {"ERROR: MakeMKV ended with status 1 without finishing the title.\n"},
         "MakeMKV could not extract the title. See console for details."},
        {"killed",
         [&] { qputenv("FAKE_MAKEMKVCON_EXTRACTION", "killed"); },
         {"ERROR: MakeMKV was ended by signal 9 without finishing the title.\n"},
         "MakeMKV could not extract the title. See console for details."},
        {"no-mkv",
         [&] { qputenv("FAKE_MAKEMKVCON_EXTRACTION", "no-mkv"); },
         {"Copy complete. 1 titles saved.\n"},
         "MakeMKV could not extract the title. See console for details."},
        {"fail-late",
         [&] { qputenv("FAKE_MAKEMKVCON_EXTRACTION", "fail-late"); },
         {"0 titles saved, 1 failed\n", "ERROR: MakeMKV did not finish the title, so the converted "
                                        "file is incomplete and deleted.\n"},
         "Conversion failed. See console for details."},
        {"nospace",
         [&] { qputenv("FAKE_MAKEMKVCON_EXTRACTION", "nospace"); },
         {": No space left on device\n"},
         "Conversion stopped because Harbour Drive ran out of space."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QFile::remove(makemkvRecord);
        QFile::remove(record + ".followed");
        // The console grows over all rows, so a row looks only at the text after this mark.
        const qsizetype mark = consoleText().size();
        const auto console = [&] { return consoleText().mid(mark); };
        // Undoes what earlier rows changed. The scenario is not reset, because each row that gets
        // as far as a launch sets its own.
        volumes->available = std::int64_t(1) << 50;
        qputenv(MakeMKVTool::overrideVariable, standIn.toLocal8Bit());
        c.setUp();
        InputFilePtr entry = discEntry();
        if (QString(c.name) == "no folder possible")
            entry->outputFolder = blocked + "/sub";
        load({entry});
        // Read while the entry is loaded and before the run, for the check after a late failure
        // that this file is gone.
        const QString outputPath = model->outputFolder() + '/' + model->outputName();
        model->start();
        const QString message = finalMessage();
        // Compared by its start, since a success message goes on with the time taken.
        EXPECT_TRUE(message.startsWith(c.message)) << message.toStdString() << "\n"
                                                   << console().toStdString();
        for (const QString& line : c.console)
            EXPECT_TRUE(console().contains(line)) << line.toStdString() << "\n"
                                                  << console().toStdString();
        // Shown once, as they come; only after the program are MakeMKV's
        // messages summed up again below its output.
        if (QString(c.name) != "fail-late") {
            for (const QString& line : c.console)
                EXPECT_EQ(console().count(line), 1) << line.toStdString();
        }
        EXPECT_EQ(!makemkvCalls().isEmpty(), c.launched);
        EXPECT_TRUE(workFolders().isEmpty());
        EXPECT_TRUE(noMakeMKVLeft());
        // Here the conversion had already started on the growing file when MakeMKV failed, so
        // there was an output to remove.
        if (QString(c.name) == "fail-late") {
            EXPECT_FALSE(QFile::exists(outputPath)) << "the incomplete output is deleted";
        }
        // Both flags must be set, one to name the cause and one because the title is incomplete.
        // The recorded "alive" shows that the disk filled up while the conversion was following.
        if (QString(c.name) == "nospace") {
            EXPECT_TRUE(model->ranOutOfSpace());
            EXPECT_TRUE(model->extractionFailed());
            EXPECT_TRUE(readText(record + ".followed").trimmed() == "alive");
        }
        model->setIsConversionFinished(false);
        model->finishDiscSource();
        // A title that failed stays in the list and leaves the model in Ready, so it is cleared by
        // hand before the next row.
        if (model->isIn(StateId::ready))
            model->eject();
        QTRY_VERIFY_WITH_TIMEOUT(model->isIn(StateId::idle), test::patienceMs);
    }
}

TEST_F(DiscTitleRunTest, StopsEndBothProgramsAndTheFolder)
{
    // While the run waits for the title, while it converts, and between
    // makemkvcon's launch and its store in the run.
    struct Case {
        const char* scenario;
        bool betweenLaunchAndStore;
    };
    // "stall" keeps the run waiting for the title and "hang" stops it during the conversion; the
    // third case sends the stop from inside the launch.
    for (const Case& c : {Case{"stall", false}, Case{"hang", false}, Case{"stall", true}}) {
        SCOPED_TRACE(std::string(c.scenario) + (c.betweenLaunchAndStore ? " (seam)" : ""));
        QFile::remove(makemkvRecord);
        QFile::remove(record + ".followed");
        QFile::remove(record + ".args");
        qputenv("FAKE_MAKEMKVCON_EXTRACTION", c.scenario);
        if (c.betweenLaunchAndStore) {
            runner->discTitleRun().setAfterLaunch([this] {
                // The stop is queued to the model's thread and the hook then waits until it has
                // registered, so the launch cannot go on before the stop is known. The hook
                // therefore has to run on another thread; on the model's own it would wait for
                // ever.
                QMetaObject::invokeMethod(
                    model.get(), [this] { model->stopByUser(); }, Qt::QueuedConnection);
                while (!model->wasStoppedByUser())
                    std::this_thread::sleep_for(5ms);
            });
        }
        load({discEntry()});
        model->start();
        if (!c.betweenLaunchAndStore) {
            // This file shows that the conversion is running; in the other case the console line
            // shows that the extraction has begun.
            if (QString(c.scenario) == "hang")
                QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(record + ".followed"), test::patienceMs);
            else
                QTRY_VERIFY_WITH_TIMEOUT(consoleText().contains("Extracting Harbour Lights"),
                                         test::patienceMs);
            // Lets the run settle into its waiting, so the stop does not land in the launch, which
            // the third case covers.
            QTest::qWait(300);
            model->stopByUser();
        }
        QElapsedTimer timer;
        timer.start();
        EXPECT_EQ(finalMessage(), "Conversion was stopped.") << consoleText().toStdString();
        // Generous for a loaded machine: a stop not carried out never ends
        // (the stand-ins wait for a signal).
        EXPECT_LT(timer.elapsed(), 30000);
        EXPECT_TRUE(workFolders().isEmpty());
        EXPECT_TRUE(noMakeMKVLeft());
        // The conversion program records its arguments when it starts, so the file may exist only
        // in the case where the stop came during the conversion.
        EXPECT_EQ(QFile::exists(record + ".args"), QString(c.scenario) == "hang");
        // Clears the hook, so that a later run is not stopped at its launch.
        runner->discTitleRun().setAfterLaunch({});
        model->setIsConversionFinished(false);
        model->finishDiscSource();
        if (model->isIn(StateId::ready))
            model->eject();
    }
}

TEST_F(DiscTitleRunTest, ABatchGoesOnAfterAFailedTitleButNotAfterAFullDisk)
{
    qputenv("FAKE_MAKEMKVCON_EXTRACTION", "short");
    for (const char* failure : {"fail-early", "nospace"}) {
        SCOPED_TRACE(failure);
        QFile::remove(makemkvRecord);
        QFile::remove(record + ".followed");
        const qsizetype mark = consoleText().size();
        // Sets the scenario for title 1 alone; titles 0 and 2 keep the general one and succeed.
        qputenv("FAKE_MAKEMKVCON_EXTRACTION_T1", failure);
        load({discEntry(0), discEntry(1), discEntry(2)});
        model->startAll();
        const QString message = finalMessage();
        const QList<QJsonObject> calls = makemkvCalls();
        if (QString(failure) == "fail-early") {
            EXPECT_TRUE(consoleText().mid(mark).contains("Continuing with next file..."))
                << consoleText().toStdString();
            EXPECT_EQ(calls.size(), 3);
            EXPECT_TRUE(message.startsWith("Finished with 1 failed files. See console."))
                << message.toStdString();
        } else {
            // A full disk would fail the next title as well, so the batch ends here, while one
            // failed extraction does not stop it.
            EXPECT_EQ(calls.size(), 2) << "the third title never starts";
            EXPECT_EQ(message, "Conversion stopped because Harbour Drive ran out of space.");
        }
        EXPECT_TRUE(workFolders().isEmpty());
        EXPECT_TRUE(noMakeMKVLeft());
        model->setIsConversionFinished(false);
        model->finishDiscSource();
        // After the failure titles are still listed, and the next pass has to start from an empty
        // model.
        if (!model->isIn(StateId::idle))
            model->eject();
        QTRY_VERIFY_WITH_TIMEOUT(model->isIn(StateId::idle), test::patienceMs);
    }
}

TEST_F(DiscTitleRunTest, KeepingTheMKV)
{
    // keepDiscMKV: kept under MakeMKV's name, beside an earlier file that stays.
    settings.setKeepDiscMKV(true);
    qputenv("FAKE_MAKEMKVCON_EXTRACTION", "short");
    {
        // The inner block closes the file, so its text is on disk before the run looks for a free
        // name.
        QFile earlier(output + "/Harbour_Lights_3D_t00.mkv");
        ASSERT_TRUE(earlier.open(QIODevice::WriteOnly));
        earlier.write("an earlier kept title");
    }
    load({discEntry()});
    model->start();
    EXPECT_TRUE(finalMessage().startsWith("Total time: ")) << consoleText().toStdString();
    EXPECT_EQ(readText(output + "/Harbour_Lights_3D_t00.mkv"), "an earlier kept title");
    // The name was taken, so " 2" is added before the extension and the earlier file keeps its
    // contents.
    EXPECT_EQ(QFileInfo(output + "/Harbour_Lights_3D_t00 2.mkv").size(), 30 * 1024 * 1024);
    EXPECT_TRUE(
        consoleText().contains("Kept the MKV at " + output + "/Harbour_Lights_3D_t00 2.mkv.\n"));
    model->setIsConversionFinished(false);
    model->finishDiscSource();
    // Switched off for the rest of the test: the MKVs kept below are kept because the conversion
    // failed, not because of this setting.
    settings.setKeepDiscMKV(false);
    QFile::remove(output + "/Harbour_Lights_3D_t00.mkv");
    QFile::remove(output + "/Harbour_Lights_3D_t00 2.mkv");

    // A failed single run: kept under the entry's name, and the list then
    // holds a file entry for it with the disc entry's settings but its own
    // container.
    qputenv("FAKE_OSTRIVANE_MODE", "fail");
    const qsizetype ejects = ejector->calls().size();
    InputFilePtr entry = discEntry();
    // These values are chosen to differ from the defaults, so that an entry built from the
    // defaults would be noticed.
    entry->settings.selectedContainer = VideoContainerSetting::mkv;
    entry->settings.selectedOutputFormat = VideoOutputSetting::halfTopAndBottom;
    entry->settings.swapEyes = true;
    entry->settings.customCRF = 19;
    load({entry});
    model->start();
    EXPECT_EQ(finalMessage(), "Conversion failed. See console for details.");
    const QString kept = output + "/Harbour Lights.mkv";
    EXPECT_TRUE(consoleText().contains("Kept the MKV at " + kept
                                       + ". Start converts it without reading the disc again.\n"));
    // The disc entry is replaced by one for the kept file, which has no disc. This happens after
    // the final message, so it is waited for.
    QTRY_VERIFY_WITH_TIMEOUT(model->inputFiles().size() == 1 && !model->inputFiles()[0]->disc,
                             test::patienceMs);
    const InputFilePtr file = model->inputFiles()[0];
    EXPECT_EQ(file->filePath, kept);
    EXPECT_EQ(file->status, InputFileStatus::ok);
    ConversionSettings expected = entry->settings;
    // The container is the one setting not carried over; it comes from the defaults again.
    expected.selectedContainer = ConversionSettings::fromDefaults(settings).selectedContainer;
    // If the default were MKV too, the comparison below could not tell a copied container from a
    // fresh one.
    EXPECT_NE(expected.selectedContainer, VideoContainerSetting::mkv);
    EXPECT_EQ(file->settings, expected);
    EXPECT_EQ(file->outputFolder, entry->outputFolder);
    EXPECT_EQ(file->outputName, entry->outputName);
    EXPECT_EQ(ejector->calls().size(), ejects) << "a failed title leaves the disc in";
    EXPECT_TRUE(workFolders().isEmpty());
    model->setIsConversionFinished(false);
    model->eject();
    // Frees the name, so that the batch below starts its numbering from the plain one.
    QFile::remove(kept);

    // In a batch the MKVs are kept and the entries stay.
    QFile::remove(makemkvRecord);
    QFile::remove(record + ".followed");
    // The same title twice, so both entries want the same name for their kept file.
    const InputFilePtr first = discEntry(0);
    const InputFilePtr second = discEntry(0);
    load({first, second});
    model->startAll();
    EXPECT_TRUE(finalMessage().startsWith("Finished with 2 failed files. See console."));
    // A batch does not replace its entries, even though the MKVs are kept; the list must hold the
    // very same objects.
    EXPECT_EQ(model->inputFiles(), (QList<InputFilePtr>{first, second}));
    // The listing is sorted by name, and a space sorts before a dot, so the numbered file comes
    // first.
    EXPECT_EQ(mkvFilesBeside(), (QStringList{"Harbour Lights 2.mkv", "Harbour Lights.mkv"}));
}

TEST_F(DiscTitleRunTest, TheDiscComesOutAfterItsLastTitleOfTheBatch)
{
    qputenv("FAKE_MAKEMKVCON_EXTRACTION", "short");
    // An entry that is not ok is not converted and does not hold the disc back. So after the first
    // title the console speaks of 1 more title, not 2.
    const InputFilePtr notOk = discEntry(2);
    notOk->status = InputFileStatus::unknown;
    load({discEntry(0), discEntry(1), notOk});
    model->startAll();
    EXPECT_TRUE(finalMessage().startsWith("Total time: ")) << consoleText().toStdString();
    QTRY_VERIFY_WITH_TIMEOUT(consoleText().contains("Ejected HARBOUR_LIGHTS_3D."), test::patienceMs);
    // Taken once the eject has been reported, so all the checks below read the same finished text.
    const QString console = consoleText();
    // Each line ends before the batch's next line begins.
    EXPECT_EQ(console.count("Not ejecting: 1 more title from this disc in the list.\n\n"
                            "Starting next conversion..."),
              1)
        << console.toStdString();
    EXPECT_TRUE(console.contains("Ejecting " + volume + "…\n\nScript executed successfully!"))
        << console.toStdString();
    EXPECT_LT(console.indexOf("Not ejecting: 1 more title"), console.indexOf("Ejecting " + volume));
    // One eject for the whole batch, although two titles were converted.
    EXPECT_EQ(ejector->calls(), QStringList{volume});
}

// A title that failed is still to be converted: the disc stays in, and its
// titles stay listed for another try.
TEST_F(DiscTitleRunTest, AFailedTitleHoldsTheDiscBack)
{
    qputenv("FAKE_MAKEMKVCON_EXTRACTION", "short");
    // Only title 0 fails; title 1 still follows the general scenario and is converted.
    qputenv("FAKE_MAKEMKVCON_EXTRACTION_T0", "fail-early");
    const InputFilePtr failing = discEntry(0);
    const InputFilePtr converted = discEntry(1);
    load({failing, converted});
    model->startAll();
    EXPECT_TRUE(finalMessage().startsWith("Finished with 1 failed files. See console."))
        << consoleText().toStdString();
    const QString console = consoleText();
    // The title converted last is followed by the note, so the one title it counts is the failed
    // one before it.
    EXPECT_TRUE(console.endsWith("Not ejecting: 1 more title from this disc in the list.\n\n"
                                 "Script executed successfully!"))
        << console.toStdString();
    EXPECT_FALSE(console.contains("Not ejecting: no mounted volume"));
    EXPECT_TRUE(ejector->calls().isEmpty());
    // No source counts as finished, so finishDiscSource below has nothing to take away and both
    // entries stay, the converted one too.
    EXPECT_FALSE(model->finishedDiscSource());
    EXPECT_TRUE(converted->isConverted);
    EXPECT_FALSE(failing->isConverted);

    model->setIsConversionFinished(false);
    model->finishDiscSource();
    EXPECT_EQ(model->inputFiles(), (QList<InputFilePtr>{failing, converted}));
    EXPECT_TRUE(model->isIn(StateId::ready));
}

// A program that cannot start while MakeMKV still writes: MakeMKV is ended,
// nothing truncated is kept or offered, and nothing is left.
TEST_F(DiscTitleRunTest, AFailedLaunchKeepsNoTruncatedTitle)
{
    // The script exists, so the run gets as far as launching it and fails only there.
    installScript(false);
    const InputFilePtr entry = discEntry();
    load({entry});
    model->start();
    EXPECT_EQ(finalMessage(), "Aborted. See console for details.") << consoleText().toStdString();
    EXPECT_TRUE(consoleText().contains("Converting while MakeMKV writes"));
    EXPECT_TRUE(mkvFilesBeside().isEmpty());
    // The disc entry stays and no file entry takes its place, unlike after a failed conversion of
    // a complete title.
    EXPECT_EQ(model->inputFiles(), QList<InputFilePtr>{entry});
    EXPECT_TRUE(workFolders().isEmpty());
    EXPECT_TRUE(noMakeMKVLeft());
    // The runner must have let go of the ended extraction as well, not only have stopped its
    // process.
    EXPECT_FALSE(runner->extractionTask());
}
