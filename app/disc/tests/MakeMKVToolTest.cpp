#include "MakeMKVTool.h"
#include "DiscTestSupport.h"
#include "Localizer.h"
#include "RobotOutput.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStandardPaths>

#include <atomic>
#include <chrono>
#include <sys/stat.h>
#include <thread>

using namespace veltrine;

namespace {

// Sets an environment variable for one scope.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const QString& value)
        : m_name(name)
        , m_old(qgetenv(name))
        , m_had(qEnvironmentVariableIsSet(name))
    {
        // The old value is already saved here, because the member initialisers run before this
        // body.
        qputenv(name, value.toUtf8());
    }
    ~ScopedVariable()
    {
        // An unset variable and one set to an empty text both read as empty bytes, so m_had
        // decides whether to restore or to unset.
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive this object; the callers here pass string
    // literals.
    const char* m_name;
    QByteArray m_old;
    bool m_had;
};

QString standIn() { return test::binaryDir() + QStringLiteral("/makemkvcon-standin"); }

// Empty permissions mean that the file keeps the mode it was created with.
bool writeFile(const QString& path, const QByteArray& bytes,
               QFileDevice::Permissions permissions = {})
{
    // The result is not checked here; if the folder is missing, the open below fails and the
    // caller gets false.
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return false;
    // Closing writes out buffered bytes before the mode changes.
    file.close();
    return permissions == QFileDevice::Permissions() || file.setPermissions(permissions);
}

QList<QJsonObject> records(const QString& path)
{
    QList<QJsonObject> result;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return result;
    // The newline after the last record leaves an empty piece, which is skipped. A line that is
    // not JSON still adds an empty object and so still counts as a call.
    for (const QByteArray& line : file.readAll().split('\n'))
        if (!line.isEmpty())
            result << QJsonDocument::fromJson(line).object();
    return result;
}

QStringList argumentsOf(const QJsonObject& record)
{
    QStringList list;
    for (const QJsonValue& value : record.value("arguments").toArray())
        list << value.toString();
    return list;
}

// The stand-in as makemkvcon, recording every call.
class StandInTest : public ::testing::Test {
protected:
    // Members are initialised in the order of their declaration, so recordPath has its value
    // before m_record uses it.
    StandInTest()
        : m_program("VELTRINE_MAKEMKVCON", standIn())
        , m_record("FAKE_MAKEMKVCON_RECORD", recordPath)
        , m_scenario("FAKE_MAKEMKVCON_SCENARIO", "harbour")
    {}
    // Runs before the fixture's members are destroyed. Without it, settings written by one test
    // would be copied into the private home of the next.
    void TearDown() override { QFile::remove(MakeMKVTool::userSettingsPath()); }

    // Must stay declared above m_record, whose initialiser reads it.
    const QString recordPath = test::makeTempDir() + "/record.jsonl";
    ScopedVariable m_program;
    ScopedVariable m_record;
    ScopedVariable m_scenario;
};

// Expected as the last line of the private settings, whatever the user's own file holds.
const QString forcedLine = QStringLiteral("app_DefaultSelectionString = \"+sel:all\"");

} // namespace

TEST(MakeMKVToolLookup, FirstExecutableCandidateOrTheOverrideOnly)
{
    const QString root = test::makeTempDir();
    const QString plain = root + "/plain/makemkvcon";
    const QString folder = root + "/folder/makemkvcon";
    const QString first = root + "/first/makemkvcon";
    const QString second = root + "/second/makemkvcon";
    const auto exec = QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner;
    // Readable but without the execute bit, so the lookup must pass over it.
    ASSERT_TRUE(writeFile(plain, "#!/bin/sh\n", QFileDevice::ReadOwner | QFileDevice::WriteOwner));
    // A folder usually carries execute bits too, so testing that bit alone would accept this path.
    ASSERT_TRUE(QDir().mkpath(folder));
    ASSERT_TRUE(writeFile(first, "#!/bin/sh\n", exec));
    ASSERT_TRUE(writeFile(second, "#!/bin/sh\n", exec));
    // Three unusable entries stand before the first good one, so a lookup that takes the first
    // path that merely exists fails here.
    const QStringList candidates{root + "/missing/makemkvcon", plain, folder, first, second};

    // An unset override and an empty one are separate inputs with the same result, while an
    // unusable override ends the search with no result.
    struct Case {
        std::optional<QString> override;
        std::optional<QString> expected;
    };
    const QList<Case> cases = {
        {std::nullopt, first},
        {QString(), first}, // set but empty: the candidates
        {second, second},
        {root + "/nothing-here", std::nullopt}, // no fallback past the override
        {plain, std::nullopt},
        {folder, std::nullopt},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeMKVTool::executablePath(c.override, candidates), c.expected)
            << c.override.value_or("(none)").toStdString();
    EXPECT_EQ(MakeMKVTool::executablePath(std::nullopt, {plain, folder}), std::nullopt);

    // Every call looks again.
    ASSERT_TRUE(QFile::setPermissions(first, QFileDevice::ReadOwner));
    // The first program has just lost its execute bit, so the search moves on to the second; a
    // remembered answer would still name the first.
    EXPECT_EQ(MakeMKVTool::executablePath(std::nullopt, candidates), second);

    const QStringList defaults = MakeMKVTool::installCandidates();
    // Guards the two index accesses below, which would otherwise read past a short list.
    ASSERT_GE(defaults.size(), 2);
    EXPECT_EQ(defaults[0], "/usr/local/bin/makemkvcon");
    EXPECT_EQ(defaults[1], "/usr/bin/makemkvcon");

    // The test environment never reaches a real makemkvcon.
    EXPECT_FALSE(MakeMKVTool::isInstalled());
    const MakeMKVResult<MakeMKVInfo> info = MakeMKVTool::info(MakeMKVSource::disc(0));
    ASSERT_FALSE(info.ok());
    EXPECT_EQ(info.error(), MakeMKVError::notInstalled());
    EXPECT_EQ(info.error().errorDescription(), "MakeMKV is not installed.");
    // The English text is itself the key for the translation, so changing its wording in one place
    // only would break these lookups.
    EXPECT_EQ(language::translate("de", "MakeMKV is not installed."),
              "MakeMKV ist nicht installiert.");
    EXPECT_EQ(language::translate("fr", "MakeMKV is not installed."),
              QString::fromUtf8("MakeMKV n’est pas installé."));
}

TEST(MakeMKVToolLookup, PrivateSettingsKeepTheUsersLinesAndForceTheSelection)
{
    EXPECT_EQ(MakeMKVTool::privateSettings(std::nullopt), forcedLine + "\n");
    EXPECT_EQ(MakeMKVTool::privateSettings(QString()), forcedLine + "\n");
    // Mixes CRLF, LF, a lone CR and U+2029 as line ends. A line is dropped when it is blank or
    // when its text, after leading blanks, starts with app_DefaultSelectionString; the longer name
    // ending in X therefore goes too. The match minds case and position, so the uppercase line and
    // the one starting with "note" stay.
    const QString user = QStringLiteral(
        "app_Key = \"T-secret\"\r\n"
        "\r\n"
        "  \t app_DefaultSelectionString = \"-sel:all,+sel:eng\"\r\n"
        "app_DefaultSelectionStringX = \"x\"\r\n"
        "APP_DEFAULTSELECTIONSTRING = \"kept\"\n"
        "\n\n"
        "note app_DefaultSelectionString = \"kept too\"\u2029"
        "app_DefaultSelectionString = \"+sel:all\"\r"
        "last");
    // Four of the user's lines survive in their old order, each now ending in a plain LF, and the
    // forced line follows them.
    EXPECT_EQ(MakeMKVTool::privateSettings(user), "app_Key = \"T-secret\"\n"
                                                  "APP_DEFAULTSELECTIONSTRING = \"kept\"\n"
                                                  "note app_DefaultSelectionString = \"kept too\"\n"
                                                  "last\n"
                                                      + forcedLine + "\n");
}

TEST_F(StandInTest, PrivateHomeHoldsTheUsersSettingsForOwnerOnly)
{
    const QByteArray user
        = "app_Key = \"T-secret\"\r\n\r\n\tapp_DefaultSelectionString = \"-sel:all\"\r\n"
          "app_DefaultSelectionStringX = 1\r\nx = app_DefaultSelectionString\r\n";
    ASSERT_TRUE(writeFile(MakeMKVTool::userSettingsPath(), user));
    ASSERT_TRUE(MakeMKVTool::info(MakeMKVSource::disc(0)).ok());

    // No user file: only the forced line.
    QFile::remove(MakeMKVTool::userSettingsPath());
    // Runs with no user file, so settings left over from the first call must not show up again.
    ASSERT_TRUE(MakeMKVTool::info(MakeMKVSource::disc(1)).ok());

    // Each record holds the settings as the child saw them at that moment, so the first call can
    // still be checked after the second has replaced the file.
    const QList<QJsonObject> calls = records(recordPath);
    ASSERT_EQ(calls.size(), 2);
    // Put together by hand from XDG_DATA_HOME, so that the tool's own path is compared with
    // something other than itself.
    const QString home = qEnvironmentVariable("XDG_DATA_HOME") + "/Veltrine/MakeMKV";
    EXPECT_EQ(home, MakeMKVTool::privateHomePath());
    EXPECT_EQ(calls[0].value("home").toString(), home);
    EXPECT_EQ(calls[0].value("settings").toString(),
              "app_Key = \"T-secret\"\nx = app_DefaultSelectionString\n" + forcedLine + "\n");
    EXPECT_EQ(calls[0].value("settingsMode").toString(), "600");
    EXPECT_EQ(calls[0].value("settingsFolderMode").toString(), "700");
    EXPECT_EQ(calls[0].value("homeMode").toString(), "700");
    EXPECT_EQ(calls[1].value("settings").toString(), forcedLine + "\n");
    EXPECT_EQ(calls[1].value("settingsMode").toString(), "600");

    // The user's file was only read.
    ASSERT_TRUE(writeFile(MakeMKVTool::userSettingsPath(), user));
    ASSERT_TRUE(MakeMKVTool::info(MakeMKVSource::disc(0)).ok());
    QFile file(MakeMKVTool::userSettingsPath());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), user);
}

TEST_F(StandInTest, OlderLooseFoldersAreMadePrivate)
{
    const QString home = MakeMKVTool::privateHomePath();
    // The modes that mkpath gives depend on the umask, so chmod below sets 0755 explicitly to get
    // a known loose start.
    ASSERT_TRUE(QDir().mkpath(home + "/.MakeMKV"));
    ASSERT_TRUE(writeFile(MakeMKVTool::privateSettingsPath(), "old",
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadOther
                              | QFileDevice::ReadGroup));
    ::chmod(QFile::encodeName(home).constData(), 0755);
    ::chmod(QFile::encodeName(home + "/.MakeMKV").constData(), 0755);
    // Folders and file already exist, so setting modes only on creation would not be enough: 0755
    // has to become 0700, and the file has to end at 0600.
    ASSERT_TRUE(MakeMKVTool::preparePrivateHome().ok());
    struct stat info;
    ASSERT_EQ(::stat(QFile::encodeName(home).constData(), &info), 0);
    // st_mode also holds the file type, which the mask removes before the comparison.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(home + "/.MakeMKV").constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(MakeMKVTool::privateSettingsPath()).constData(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

TEST_F(StandInTest, HomeIsSetEvenWhenTheEnvironmentHasNone)
{
    const std::vector<std::string> environment{"PATH=/usr/bin:/bin", "LANG=C"};
    const MakeMKVResult<ChildProcess::Options> options = MakeMKVTool::makeProcess({"-r"},
                                                                                  environment);
    ASSERT_TRUE(options.ok());
    // The given entries keep their order and HOME is added at the end; nothing else from the
    // test's own environment slips in.
    const std::vector<std::string> expected{"PATH=/usr/bin:/bin", "LANG=C",
                                            "HOME=" + MakeMKVTool::privateHomePath().toStdString()};
    EXPECT_EQ(options->environment, expected);
    EXPECT_EQ(options->program, QFileInfo(standIn()).absoluteFilePath().toStdString());

    // A HOME handed in is replaced; everything else reaches the child.
    std::vector<std::string> withHome = MakeMKVTool::currentEnvironment();
    // The private home must win over this entry as well as over a HOME that the current
    // environment may already hold.
    withHome.push_back("HOME=/somewhere/else");
    ASSERT_TRUE(MakeMKVTool::run({"-r", "info", "disc:0"}, withHome).ok());
    // The child gets only the listed variables plus HOME, so the record path must be handed over
    // here or the call would leave no record.
    ASSERT_TRUE(MakeMKVTool::run({"-r", "info", "disc:0"},
                                 {"FAKE_MAKEMKVCON_RECORD=" + recordPath.toStdString()})
                    .ok());
    const QList<QJsonObject> calls = records(recordPath);
    ASSERT_EQ(calls.size(), 2);
    EXPECT_EQ(calls[0].value("home").toString(), MakeMKVTool::privateHomePath());
    EXPECT_EQ(calls[1].value("home").toString(), MakeMKVTool::privateHomePath());
}

TEST_F(StandInTest, ListingsPassOneArgumentPerSourceWithoutAShell)
{
    const MakeMKVResult<MakeMKVInfo> disc = MakeMKVTool::info(MakeMKVSource::disc(0));
    ASSERT_TRUE(disc.ok());
    EXPECT_EQ(disc->titles.size(), 3);
    // The blank and the brackets would be split or interpreted by a shell; here they must arrive
    // inside one argument.
    ASSERT_TRUE(MakeMKVTool::info(MakeMKVSource::folder("/x/Movie (2009)")).ok());
    const MakeMKVResult<MakeMKVInfo> iso = MakeMKVTool::info(
        MakeMKVSource::iso("/x/-odd \"name\".iso"));
    ASSERT_TRUE(iso.ok());
    EXPECT_EQ(iso->discName, "Harbour Lights 3D");
    // Finding the drive starts a listing of its own, which becomes the fourth record.
    const auto drive = MakeMKVTool::drive("HARBOUR_LIGHTS_3D");
    ASSERT_TRUE(drive.ok());
    ASSERT_TRUE(drive->has_value());
    EXPECT_EQ((*drive)->index, 0);

    // Records follow the order of the calls above. Folder and ISO sources add --noscan, a disc
    // does not, and the drive search uses --cache=1 with disc:9999.
    const QList<QJsonObject> calls = records(recordPath);
    ASSERT_EQ(calls.size(), 4);
    EXPECT_EQ(argumentsOf(calls[0]), (QStringList{"-r", "info", "disc:0"}));
    EXPECT_EQ(argumentsOf(calls[1]),
              (QStringList{"-r", "--noscan", "info", "file:/x/Movie (2009)"}));
    EXPECT_EQ(argumentsOf(calls[2]),
              (QStringList{"-r", "--noscan", "info", "iso:/x/-odd \"name\".iso"}));
    EXPECT_EQ(argumentsOf(calls[3]), (QStringList{"-r", "--cache=1", "info", "disc:9999"}));
}

TEST_F(StandInTest, DriveOfADiscNameAndFailedListings)
{
    // The name match minds case. The result has two layers: ok() says that the listing worked, and
    // the empty optional inside says that no drive holds that disc.
    const auto lower = MakeMKVTool::drive("harbour_lights_3d");
    ASSERT_TRUE(lower.ok());
    EXPECT_FALSE(lower->has_value());
    {
        // Hides the fixture's scenario for this block only; the closing brace brings "harbour"
        // back.
        ScopedVariable scenario("FAKE_MAKEMKVCON_SCENARIO", "dupdrives");
        const auto drive = MakeMKVTool::drive("HARBOUR_LIGHTS_3D");
        ASSERT_TRUE(drive.ok() && drive->has_value());
        EXPECT_EQ((*drive)->devicePath, "/dev/sr0");
    }
    {
        // A listing that fails still returns what MakeMKV said.
        ScopedVariable scenario("FAKE_MAKEMKVCON_SCENARIO", "empty");
        const MakeMKVResult<MakeMKVInfo> info = MakeMKVTool::info(MakeMKVSource::iso("/x/a.iso"));
        // Success here means that the program ran and its output was read, not that it found
        // titles. Callers have to look at the titles and messages to tell.
        ASSERT_TRUE(info.ok());
        EXPECT_TRUE(info->titles.isEmpty());
        ASSERT_EQ(info->messages.size(), 2);
        EXPECT_EQ(info->messages[1].code, 5010);
    }
    {
        // A program that cannot be started is a failure with the reason.
        const QString broken = test::makeTempDir() + "/makemkvcon";
        // The execute bit lets this file pass the lookup, so the failure comes only at the start,
        // when its interpreter is missing. That is why the kind is failed and not notInstalled.
        ASSERT_TRUE(
            writeFile(broken, "#!/nonexistent/interpreter\n",
                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner));
        ScopedVariable program("VELTRINE_MAKEMKVCON", broken);
        const MakeMKVResult<MakeMKVInfo> info = MakeMKVTool::info(MakeMKVSource::disc(0));
        ASSERT_FALSE(info.ok());
        EXPECT_EQ(info.error().kind, MakeMKVError::Kind::failed);
        EXPECT_FALSE(info.error().errorDescription().isEmpty());
    }
}

TEST_F(StandInTest, TerminateAllEndsARunningListing)
{
    // 600000 ms are ten minutes, so a listing that ends soon was ended by terminateAll and did not
    // simply finish.
    ScopedVariable delay("FAKE_MAKEMKVCON_DELAY_MS", "600000");
    QElapsedTimer timer;
    timer.start();
    // Written by the listing thread and read by this one, hence atomic.
    std::atomic<bool> finished = false;
    std::thread listing([&finished] {
        (void)MakeMKVTool::info(MakeMKVSource::disc(0));
        finished = true;
    });
    // The listing may not have started yet: ask until it has ended.
    while (!finished && timer.elapsed() < test::patienceMs) {
        MakeMKVTool::terminateAll();
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Read before the join: once join returns the flag is true in any case, and the check would
    // prove nothing.
    const bool ended = finished;
    // Must run on every path, since destroying a thread that was not joined ends the whole
    // program. The check below therefore comes after it.
    listing.join();
    EXPECT_TRUE(ended) << "the listing was not ended";
}

// A wrong command line must fail loudly rather than list a disc.
TEST_F(StandInTest, StandInRefusesOtherCommandLines)
{
    // Each entry breaks one rule: an ISO without --noscan, a disc with it, a missing -r, disc:9999
    // without --cache=1, an empty path, and an argument too many.
    const QList<QStringList> wrong = {
        {"-r", "info", "iso:/x.iso"},
        {"-r", "--noscan", "info", "disc:0"},
        {"info", "disc:0"},
        {"-r", "info", "disc:9999"},
        {"-r", "--noscan", "info", "file:"},
        {"-r", "info", "disc:0", "extra"},
    };
    for (const QStringList& arguments : wrong) {
        const MakeMKVResult<QString> output = MakeMKVTool::run(arguments);
        // The refusal is not an error of run(); it arrives as a message with code 9999 in the
        // output.
        ASSERT_TRUE(output.ok());
        const MakeMKVInfo info = MakeMKVTool::parseInfo(*output);
        ASSERT_EQ(info.messages.size(), 1) << arguments.join(' ').toStdString();
        EXPECT_EQ(info.messages[0].code, 9999);
        EXPECT_TRUE(info.titles.isEmpty());
    }
}
