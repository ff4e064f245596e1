// A disc scan through the model with the makemkvcon stand-in: the console,
// the states, the list and the stand-in's recorded command lines.

#include "DiscScan.h"
#include "DiscMonitor.h"
#include "FolderAccess.h"
#include "ModelTestSupport.h"
#include "OutputFolderCheck.h"
#include "ProcessTree.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>

#include <algorithm>
#include <csignal>
#include <unistd.h>

namespace veltrine {
namespace {

using test::AppModel;

// Sets an environment variable for one scope.
class ScopedVariable {
public:
    // The old value and whether there was one are read in the initialiser list, before the body
    // overwrites the variable. Both are needed, as qgetenv gives an empty array for an unset
    // variable and for an empty one alike.
    ScopedVariable(const char* name, const QString& value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_had(qEnvironmentVariableIsSet(name))
    {
        qputenv(name, value.toUtf8());
    }
    ~ScopedVariable()
    {
        // A variable that did not exist before is removed rather than left behind empty.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }
    // A copy would restore the variable a second time, possibly after someone else had set it.
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    // Only the pointer is kept, so the name must outlive the object; the callers here pass string
    // literals.
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

QString discFixtures() { return QStringLiteral(VELTRINE_DISC_FIXTURES_DIR); }

class DiscScanModel : public AppModel {
protected:
    // The stand-in answers with `scenario` and records its command lines.
    void useStandIn(const QString& scenario, const QString& delays = {},
                    const QString& program = test::binaryDir() + "/makemkvcon-standin")
    {
        // emplace first destroys the variable held from an earlier call, which puts the original
        // value back, and only then saves and sets anew. So a test may call useStandIn repeatedly
        // and the environment still returns to its state before the test.
        m_program.emplace("VELTRINE_MAKEMKVCON", program);
        m_scenario.emplace("FAKE_MAKEMKVCON_SCENARIO", scenario);
        m_record.emplace("FAKE_MAKEMKVCON_RECORD", recordPath);
        // Without delays the variable is left alone, so a delay set by an earlier call in the same
        // test stays in force.
        if (!delays.isEmpty())
            m_delay.emplace("FAKE_MAKEMKVCON_DELAY_MS", delays);
    }

    // Reads the record as one JSON object per line and returns the argument list of each call in
    // the order written. A missing file means no calls yet and gives an empty list, so tests can
    // poll this while a scan starts.
    QList<QStringList> recordedArguments() const
    {
        QList<QStringList> calls;
        QFile file(recordPath);
        if (!file.open(QIODevice::ReadOnly))
            return calls;
        for (const QByteArray& line : file.readAll().split('\n')) {
            // The newline after the last record leaves an empty piece at the end, which is not a
            // call.
            if (line.isEmpty())
                continue;
            QStringList arguments;
            // A line that does not parse still counts as a call, with an empty argument list.
            for (const QJsonValue& value :
                 QJsonDocument::fromJson(line).object().value("arguments").toArray())
                arguments << value.toString();
            calls << arguments;
        }
        return calls;
    }

    // The newline between the stored lines and the tail lets an expected text that ends in a
    // newline match the last stored line too.
    QString consoleText() const { return console.lines().join(u'\n') + u'\n' + console.tail(); }

    // Waits until the scan has left Scanning and the console holds `last`.
    bool scanEnds(const QString& last = {})
    {
        // State and text are tested together on each poll, so it does not matter which of the two
        // arrives first.
        return test::waitUntil([&] {
            return model->currentStateName() != "Scanning"
                   && (last.isEmpty() || consoleText().contains(last));
        });
    }

    // A folder that looks like a mounted disc volume.
    static QString volumeFolder(const QString& name)
    {
        // The name becomes the last part of the path, below a temporary folder, because the
        // messages the tests expect call the disc by that part.
        const QString folder = test::makeTempDir("volume") + u'/' + name;
        QDir().mkpath(folder + "/BDMV");
        return folder;
    }

    // Reads the disc of each entry without a check, so the list may hold disc titles only.
    QStringList titles() const
    {
        QStringList names;
        for (const InputFilePtr& entry : model->inputFiles())
            names << entry->disc->displayName();
        return names;
    }

    // Just the folder is made here; the file appears with the first recorded call.
    QString recordPath = test::makeTempDir("record") + "/calls.jsonl";

private:
    // Their destructors restore the environment when the fixture goes, so no scenario reaches the
    // next test.
    std::optional<ScopedVariable> m_program, m_scenario, m_record, m_delay;
};

TEST_F(DiscScanModel, ReadsADiscInADrive)
{
    useStandIn("harbour");
    const QString volume = volumeFolder("HARBOUR_LIGHTS_3D");
    int listStores = 0;
    QObject::connect(model, &AppState::inputFilesChanged, [&] { ++listStores; });
    // A mounted volume takes two listings: the first gives the drives, the second reads the drive
    // that holds the volume, here number 0. The order is visible in the recorded calls below.
    model->requestDiscScan(DiscScanRequest::volume(volume));
    // No event loop has run since the request, so the state and the message must change within the
    // call itself.
    EXPECT_EQ(model->currentStateName(), "Scanning");
    EXPECT_EQ(model->message(), "Reading the disc…");
    // Waits for the last line of the title list, so the checks below see the whole console output.
    ASSERT_TRUE(scanEnds("  Harbour Lights (Title 2, 1 min), 00:01:29, no cover art\n"))
        << consoleText().toStdString();

    EXPECT_EQ(recordedArguments(), (QList<QStringList>{{"-r", "--cache=1", "info", "disc:9999"},
                                                       {"-r", "info", "disc:0"}}));
    // One unbroken block, so the order of the lines is checked and that nothing comes between
    // them.
    EXPECT_TRUE(
        consoleText().contains("Reading HARBOUR_LIGHTS_3D with MakeMKV…\n"
                               "Operation successfully completed\n"
                               "2 3D titles found.\n"
                               "  Harbour Lights, 01:58:12, no cover art\n"
                               "  Harbour Lights (Title 2, 1 min), 00:01:29, no cover art\n"))
        << consoleText().toStdString();
    EXPECT_FALSE(consoleText().contains("Failed to open disc"))
        << "the drive list's messages are not the disc's";
    EXPECT_EQ(model->currentStateName(), "Ready");
    EXPECT_EQ(model->selectedFile(), 0);
    EXPECT_FALSE(model->animateDropWell());
    EXPECT_EQ(listStores, 1) << "the list is stored once per scan";
    ASSERT_EQ(model->inputFiles().size(), 2);
    for (const InputFilePtr& entry : model->inputFiles()) {
        EXPECT_EQ(entry->disc->volumeURL, QUrl::fromLocalFile(volume));
        EXPECT_EQ(entry->disc->source, MakeMKVSource::disc(0));
        EXPECT_EQ(entry->outputFolder, moviesFolder());
    }
}

TEST_F(DiscScanModel, ReadsTheDiscsOwnNameAndCover)
{
    useStandIn("harbour");
    const QString folder = discFixtures() + "/HARBOUR";
    model->requestDiscScan(*DiscScanRequest::fromFile(folder));
    ASSERT_TRUE(scanEnds("(Title 2, 1 min)")) << consoleText().toStdString();
    // A folder is read directly, with no drive list first, so there is a single call.
    EXPECT_EQ(recordedArguments(),
              (QList<QStringList>{{"-r", "--noscan", "info", "file:" + folder}}));
    EXPECT_EQ(titles(), (QStringList{"Salt & Stone", "Salt & Stone (Title 2, 1 min)"}));
    EXPECT_TRUE(consoleText().contains("  Salt & Stone, 01:58:12, cover art from the disc\n"))
        << consoleText().toStdString();
    for (const InputFilePtr& entry : model->inputFiles()) {
        ASSERT_TRUE(entry->disc->thumbnail);
        EXPECT_EQ(entry->disc->thumbnail->size(), 40960);
        // No mounted volume is behind a plain folder, so there is none to remember.
        EXPECT_FALSE(entry->disc->volumeURL);
        EXPECT_EQ(entry->outputFolder, discFixtures()) << "beside the folder";
    }

    // The image of the same disc, read in place.
    model->enter(StateId::idle);
    // Clears the earlier call, so the comparison below covers the image's calls alone.
    QFile::remove(recordPath);
    const QString image = discFixtures() + "/disc.iso";
    model->requestDiscScan(*DiscScanRequest::fromFile(image));
    // The name is known as soon as the scan is requested, and is shown without its extension.
    EXPECT_EQ(model->droppedFileName(), "disc");
    ASSERT_TRUE(scanEnds("(Title 2, 1 min)")) << consoleText().toStdString();
    EXPECT_EQ(recordedArguments(), (QList<QStringList>{{"-r", "--noscan", "info", "iso:" + image}}));
    EXPECT_EQ(titles(), (QStringList{"Salt & Stone", "Salt & Stone (Title 2, 1 min)"}));
    ASSERT_TRUE(model->inputFiles().front()->disc->thumbnail);
    EXPECT_EQ(model->inputFiles().front()->disc->thumbnail->size(), 40960);
    EXPECT_EQ(model->inputFiles().front()->disc->source, MakeMKVSource::iso(image));
}

TEST_F(DiscScanModel, NamesTitlesAfterTheFoldersTitleAndYear)
{
    useStandIn("noname");
    const QString parent = test::makeTempDir("movies");
    // The trailing " - 3D.HSBS" is cut and the year stays, which leaves "Movie (2009)" for the
    // main title.
    const QString folder = parent + "/Movie (2009) - 3D.HSBS";
    QDir().mkpath(folder + "/BDMV");
    model->requestDiscScan(*DiscScanRequest::fromFile(folder));
    ASSERT_TRUE(scanEnds("3D titles found.")) << consoleText().toStdString();
    ASSERT_EQ(model->inputFiles().size(), 2);
    const InputFilePtr main = model->inputFiles().at(0);
    const InputFilePtr teaser = model->inputFiles().at(1);
    EXPECT_EQ(main->fileName, "Movie (2009).mkv");
    EXPECT_EQ(main->disc->discName, "Movie (2009)");
    EXPECT_EQ(main->disc->outputBaseName, "Movie (2009)");
    EXPECT_FALSE(teaser->disc->outputBaseName) << "a title with a qualifier keeps it";
    EXPECT_TRUE(teaser->fileName.contains("Title 2")) << teaser->fileName.toStdString();
    // With no default output folder set, the output goes beside the disc folder, not into it.
    EXPECT_EQ(main->outputFolder, parent);

    // A default output folder wins.
    const QString chosen = test::makeTempDir("chosen");
    settings.setDefaultOutputFolderBookmark(FolderAccess::instance().makeBookmark(chosen));
    model->enter(StateId::idle);
    model->requestDiscScan(*DiscScanRequest::fromFile(folder));
    ASSERT_TRUE(test::waitUntil([&] { return model->currentStateName() == "Ready"; }));
    EXPECT_EQ(model->inputFiles().front()->outputFolder, chosen);
}

// Tests the naming rules without a model. A 3D suffix goes only when it ends the name, and a tag
// before it stays: "Movie (2009) [imdb-tt1] - 3D.FTAB" gives "Movie (2009) [imdb-tt1]". A year
// without brackets, the year 1899, or text after the suffix gives no name.
TEST(DiscScanNames, YearNameAndOutputFolder)
{
    const struct {
        const char* name;
        const char* yearName; // nullptr: none
    } cases[] = {
        {"Movie (2009) - 3D.HSBS", "Movie (2009)"},
        {"Movie (2009) - 3d", "Movie (2009)"},
        {"Movie (2009)-3D (2)", "Movie (2009)"},
        {"Movie (2009) {tmdb-42}", "Movie (2009) {tmdb-42}"},
        {"Movie (2009) [imdb-tt1] - 3D.FTAB", "Movie (2009) [imdb-tt1]"},
        {"Movie (2009)", "Movie (2009)"},
        {"Movie 2009", nullptr},
        {"Movie (1899) - 3D", nullptr},
        {"Movie (2009)\t-\t3D", nullptr}, // only blanks around the hyphen
        {"Movie (2009) - 3D extra", nullptr},
        {"HARBOUR_LIGHTS_3D", nullptr},
    };
    for (const auto& c : cases) {
        const std::optional<QString> year = DiscScan::yearName(QString::fromUtf8(c.name));
        EXPECT_EQ(year,
                  c.yearName ? std::optional<QString>(QString::fromUtf8(c.yearName)) : std::nullopt)
            << c.name;
    }

    // The order of preference: a chosen folder wins, then the folder that holds the source, then
    // the movies folder when there is no path. A source directly below the root gives "/" and not
    // an empty string.
    EXPECT_EQ(DiscScan::defaultOutputFolder(QString("/chosen"), "/discs/x.iso", true), "/chosen");
    EXPECT_EQ(DiscScan::defaultOutputFolder(std::nullopt, "/discs/x.iso", true), "/discs");
    EXPECT_EQ(DiscScan::defaultOutputFolder(std::nullopt, "/x.iso", true), "/");
    EXPECT_EQ(DiscScan::defaultOutputFolder(std::nullopt, QString(), false), moviesFolder());
}

TEST_F(DiscScanModel, SelectsTheLargestTitleAndKeepsOnlyThe3DOnes)
{
    useStandIn("largest-second");
    model->requestDiscScan(DiscScanRequest::volume(volumeFolder("HARBOUR_LIGHTS_3D")));
    ASSERT_TRUE(scanEnds("3D titles found.")) << consoleText().toStdString();
    ASSERT_EQ(model->inputFiles().size(), 2);
    // The largest title is second in this listing, so the selection must leave index 0.
    EXPECT_EQ(model->selectedFile(), 1);
    ASSERT_TRUE(test::waitForReselection(*model)); // and no later one moves it back
    EXPECT_EQ(model->selectedFile(), 1);
    EXPECT_EQ(model->currentStateName(), "Ready");

    model->enter(StateId::idle);
    useStandIn("gaps");
    model->requestDiscScan(DiscScanRequest::volume(volumeFolder("HARBOUR_LIGHTS_3D")));
    ASSERT_TRUE(scanEnds("3D titles found.")) << consoleText().toStdString();
    QList<qint64> ids;
    for (const InputFilePtr& entry : model->inputFiles())
        ids << entry->disc->title.id;
    // The entries keep the ids of the listing. They are not renumbered after the titles between
    // them drop out, as extraction asks for a title by its id.
    EXPECT_EQ(ids, (QList<qint64>{0, 3}));
    // The newline in front keeps a count such as "12 3D titles found." from matching.
    EXPECT_TRUE(consoleText().contains("\n2 3D titles found.\n")) << consoleText().toStdString();
}

TEST_F(DiscScanModel, FailedScansEndInError)
{
    const struct {
        const char* scenario; // nullptr: MakeMKV not installed
        bool fromDrive;       // a mounted volume, else the same folder as a BDMV folder
        const char* message;
        const char* before; // console text before the error line
    } cases[] = {
        {"flat", true,
         "No 3D titles on HARBOUR_LIGHTS_3D. MakeMKV lists 2 titles, none with an MVC view.",
         "Failed to open disc\n"},
        {"empty", false, "MakeMKV found no titles on HARBOUR_LIGHTS_3D.", "Failed to open disc\n"},
        {"nodrive", true, "MakeMKV finds no drive holding HARBOUR_LIGHTS_3D.", ""},
        {nullptr, true, "MakeMKV is not installed.", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        model->enter(StateId::idle);
        // The console keeps the text of earlier rows, so each row looks only at what follows this
        // point.
        const qsizetype start = consoleText().size();
        // For the row without a scenario the program path leads to nothing, which stands for a
        // missing installation.
        if (c.scenario)
            useStandIn(c.scenario);
        else
            useStandIn("harbour", {}, test::isolatedHome() + "/no-makemkvcon");
        const QString folder = volumeFolder("HARBOUR_LIGHTS_3D");
        model->requestDiscScan(c.fromDrive ? DiscScanRequest::volume(folder)
                                           : *DiscScanRequest::fromFile(folder));
        const QString errorLine = QStringLiteral("ERROR: ") + c.message + u'\n';
        // scanEnds searches the whole console, which works because each row expects a different
        // error line.
        ASSERT_TRUE(scanEnds(errorLine)) << consoleText().toStdString();
        // The error line must directly follow the row's expected text, so an extra message in
        // between fails the test.
        EXPECT_TRUE(consoleText().mid(start).contains(QStringLiteral("with MakeMKV…\n")
                                                      + QString::fromUtf8(c.before) + errorLine))
            << consoleText().toStdString();
        EXPECT_EQ(model->currentStateName(), "Error");
        EXPECT_EQ(model->message(), c.message);
        EXPECT_TRUE(model->inputFiles().isEmpty());
        EXPECT_FALSE(model->animateDropWell());
    }
}

// The listings of the makemkvcon stand-in that still run.
int listingsRunning()
{
    int running = 0;
    for (const pid_t pid : ProcessTree::descendantPIDs(::getpid())) {
        QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
        QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
        if (comm.open(QIODevice::ReadOnly) && comm.readAll().startsWith("makemkvcon-stan")
            && stat.open(QIODevice::ReadOnly) && !stat.readAll().contains(") Z "))
            ++running;
    }
    return running;
}

// A scan left before its listing ends changes nothing; neither does the
// late answer of an earlier scan while a later one runs.
TEST_F(DiscScanModel, LateAnswersChangeNothing)
{
    useStandIn("slow", "drives=0,disc=600,iso=0,file=0");
    model->requestDiscScan(DiscScanRequest::volume(volumeFolder("HARBOUR_LIGHTS_3D")));
    // 100 ms falls inside the 600 ms the disc listing takes, so the scan is left while it still
    // runs.
    test::spin(100);
    model->enter(StateId::idle);
    // Outlasts the rest of the delay, so the late answer has had time to arrive and be ignored.
    test::spin(1000);
    EXPECT_EQ(model->currentStateName(), "Idle");
    EXPECT_TRUE(model->inputFiles().isEmpty());

    // Scan A of a drive, left for Idle; scan B of an image, still listing
    // when A's answer comes.
    const qsizetype before = recordedArguments().size();
    // A's disc listing takes 0.3 s and B's image listing 8 s, so A's answer falls well inside B's
    // scan.
    useStandIn("harbour", "drives=0,disc=300,iso=8000,file=0");
    model->requestDiscScan(DiscScanRequest::volume(volumeFolder("HARBOUR_LIGHTS_3D")));
    test::spin(100);
    model->enter(StateId::idle);
    const QString image = discFixtures() + "/disc.iso";
    model->requestDiscScan(*DiscScanRequest::fromFile(image));
    // A's listing ends (on a loaded machine later than its 0.3 s); B's goes
    // on for seconds.
    bool aEnded = false; // once seen, kept (the count is read from /proc each time)
    ASSERT_TRUE(test::waitUntil([&] {
        const QList<QStringList> calls = recordedArguments();
        // One running listing alone would not prove that A has ended, since before B starts A is
        // the only one. So B's call must also be in the record, searched from the count taken
        // before A.
        aEnded = aEnded
                 || (std::any_of(
                         calls.begin() + std::min(before, calls.size()), calls.end(),
                         [&](const QStringList& call) { return call.contains("iso:" + image); })
                     && listingsRunning() == 1);
        return aEnded;
    }));
    // Gives the model time to receive A's answer after its process has gone.
    test::spin(200);
    EXPECT_EQ(model->currentStateName(), "Scanning") << "A's answer has come and gone";
    EXPECT_TRUE(model->inputFiles().isEmpty());
    ASSERT_TRUE(scanEnds());
    EXPECT_EQ(model->currentStateName(), "Ready");
    ASSERT_EQ(model->inputFiles().size(), 2);
    // Each entry must come from the image; a source of disc 0 would mean that A's answer had been
    // taken.
    for (const InputFilePtr& entry : model->inputFiles())
        EXPECT_EQ(entry->disc->source, MakeMKVSource::iso(image));
}

TEST_F(DiscScanModel, PretendDiscScansTheTestDisc)
{
    useStandIn("uitest");
    // The model is replaced so that the launch arguments are in place before the new one is built.
    delete model;
    defaults.setArguments({"-UITestingDisc", "YES", "-UITestingAutoStart", "YES"});
    model = makeModel();
    int runs = 0;
    AppState::RunHooks hooks;
    // The hook counts the start and runs nothing, so no conversion program is needed.
    hooks.startRun = [&] { ++runs; };
    model->setRunHooks(hooks);
    EXPECT_EQ(model->discMonitor().discs(), QStringList{"/Volumes/UITEST_3D"});
    EXPECT_TRUE(model->discMonitor().isMakeMKVInstalled());

    model->readInsertedDisc();
    EXPECT_EQ(model->currentStateName(), "Scanning");
    EXPECT_EQ(model->droppedFileName(), "UITEST_3D");
    ASSERT_TRUE(scanEnds("3D title")) << consoleText().toStdString();
    EXPECT_EQ(model->currentStateName(), "Ready");
    EXPECT_FALSE(model->inputFiles().isEmpty());
    // The second call reads the disc, after the drive list. value() gives an empty list if that
    // call is missing, so the check fails instead of stopping the program.
    EXPECT_EQ(recordedArguments().value(1), (QStringList{"-r", "info", "disc:0"}));

    // "UITestingAutoStart": the selected title starts about a second later.
    EXPECT_EQ(runs, 0);
    ASSERT_TRUE(test::waitUntil([&] { return runs == 1; }));
    EXPECT_EQ(model->currentStateName(), "Running");
}

TEST_F(DiscScanModel, WithoutADiscVolumeTheDiscButtonDoesNothing)
{
    delete model;
    AppState::Services services;
    services.settings = &settings;
    services.console = &console;
    services.runLog = &runLog;
    // No such file exists in the new folder, so the monitor finds no mounted disc.
    services.mountTablePath = test::makeTempDir() + "/empty-table";
    model = new AppState(services);
    EXPECT_FALSE(model->discMonitor().firstDisc());
    model->readInsertedDisc();
    EXPECT_EQ(model->currentStateName(), "Idle");
}

// Quitting ends a listing that is still running; the scan is not waited for.
TEST_F(DiscScanModel, QuittingEndsARunningListing)
{
    useStandIn("slow", "drives=0,disc=300000");
    model->requestDiscScan(DiscScanRequest::volume(volumeFolder("HARBOUR_LIGHTS_3D")));
    // Two recorded calls mean that the drive list is done and the long disc listing has started,
    // which is the process that quitting must end.
    ASSERT_TRUE(
        test::waitUntil([&] { return recordedArguments().size() == 2 && listingsRunning() > 0; }));
    // Queued, so that quit arrives once exec() is running; called before, it would have no loop to
    // end.
    QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    QCoreApplication::exec(); // emits aboutToQuit on its way out
    // Ended within the kill grace, or somewhat later on a loaded machine;
    // a listing left running would take five minutes.
    EXPECT_TRUE(test::waitUntil([&] { return listingsRunning() == 0; },
                                static_cast<int>(ProcessTree::defaultGrace.count()) + 30000));
}

} // namespace
} // namespace veltrine
