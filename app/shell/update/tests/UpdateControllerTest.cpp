// A check from start to end, against a feed served by the fake transport:
// what is offered, the windows, the skipped version, release notes, and
// downloads that must match their announced size and SHA-256.

#include "UpdateController.h"
#include "AppMenus.h"
#include "FakeUpdateTransport.h"
#include "ProcessLauncher.h"
#include "ReleaseNotesTrimmer.h"
#include "SettingsKeys.h"
#include "SettingsManager.h"
#include "TestEnvironment.h"
#include "UpdateChannels.h"
#include "UpdateTestSupport.h"
#include "UrlOpener.h"
#include "UserDefaults.h"
#include "WindowRegistry.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QTest>

using namespace veltrine;

namespace {

// 23 bytes repeated 1000 times give 23,000, well over the chunk size of 1000 set in SetUp, so
// hashing and counting are tested across chunks.
const QByteArray archive = QByteArray("Veltrine 2.0.2 archive\n").repeated(1000);

QString sha256Of(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

// The feed with 2.1.0b3 on the beta channel (notes behind a link) and 2.0.2
// on the default channel (notes in the feed) whose download is `enclosure`.
QByteArray feed(const QString& enclosure)
{
    // Both values go into one arg() call, so a percent sign in the enclosure is not taken for a
    // placeholder. The beta's digest is 64 times "a": well formed, though it matches no served
    // file. The addresses start with "/" to exercise resolving against the feed's address.
    return QString(R"(<rss version="2.0" xmlns:vu="urn:veltrine:update-feed:1"><channel>
  <item><title>Veltrine 2.1.0b3</title><vu:version>2.1.0b3</vu:version><vu:channel>beta</vu:channel>
    <vu:releaseNotesLink>/notes/2.1.0b3.html</vu:releaseNotesLink>
    <enclosure url="/Veltrine-2.1.0b3.tar.gz" length="10" type="application/gzip" vu:sha256="%1"/></item>
  <item><title>Veltrine 2.0.2</title><vu:version>2.0.2</vu:version>
    <description><![CDATA[<h1>Veltrine 2.0.2</h1><p>Fixes.</p>]]></description>
    %2</item>
</channel></rss>)")
        .arg(QString(64, 'a'), enclosure)
        .toUtf8();
}

// A null `sha` leaves the attribute out altogether, while a bad text such as "abc" is written as
// it is, so tests can tell a missing digest from a malformed one.
QString enclosure(const QString& url, qint64 length, const QString& sha)
{
    QString e = QString("<enclosure url=\"%1\" length=\"%2\" type=\"application/gzip\"")
                    .arg(url)
                    .arg(length);
    if (!sha.isNull())
        e += QString(" vu:sha256=\"%1\"").arg(sha);
    return e + "/>";
}

// Counts the channel questions.
class CountingChannels final : public UpdaterDelegate {
public:
    explicit CountingChannels(SettingsManager& settings) : m_channels(&settings) {}
    // Counts the question and passes it on to the real UpdateChannels, so the beta setting still
    // decides the answer.
    QSet<QString> allowedChannels(const UpdateController& updater) override
    {
        ++asked;
        return m_channels.allowedChannels(updater);
    }
    int asked = 0;

private:
    UpdateChannels m_channels;
};

// Joins a real UpdateController, settings and trimmer to a fake transport, a scripted driver and a
// clock the test sets. These belong to the fixture, not to the updater, so a test can drop one
// updater and make another that finds the same stored settings, as after a restart.
class UpdateControllerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QCoreApplication::setApplicationVersion("2.0.1");
        // The default feed announces the true size and digest of `archive`; tests that need a
        // mismatch replace this answer.
        m_transport->setAnswer("/feed.xml", {feed(enclosure("/Veltrine-2.0.2.tar.gz",
                                                            archive.size(), sha256Of(archive)))});
        m_transport->setAnswer(
            "/notes/2.1.0b3.html",
            {"<h1>Veltrine 2.1.0b3</h1><p>Beta news.</p><h1>Veltrine 2.0.2</h1><p>Fixes.</p>"
             "<h1>Veltrine 2.0.1</h1><p>Running.</p>"});
        m_transport->setAnswer("/Veltrine-2.0.2.tar.gz", {archive});
        // Holds four bytes more than `archive`, for the test of a body longer than announced.
        m_transport->setAnswer("/toolong.tar.gz", {archive + "more"});
        m_transport->setAnswer("/broken.xml", {"<rss version=\"2.0\"><channel><item>"});
        m_transport->setChunkSize(1000);
        m_defaults.setValue(keys::updateFeedURL, "http://127.0.0.1/feed.xml");
        // The handlers are static and capture this fixture, so TearDown must reset them before it
        // goes. They record what would be opened or started and report success without doing it.
        UrlOpener::setHandler([this](const QUrl& url) {
            m_opened << url;
            return true;
        });
        ProcessLauncher::setHandler([this](const QString& program, const QStringList&) {
            m_started << program;
            return true;
        });
    }
    void TearDown() override
    {
        UrlOpener::resetHandler();
        ProcessLauncher::resetHandler();
    }

    std::unique_ptr<UpdateController> makeUpdater()
    {
        UpdateController::Environment env;
        env.transport = m_transport;
        env.userDriver = m_driver;
        env.downloadFolder = m_downloads;
        // Reads m_now at each call, so a test can move the clock by changing the member.
        env.now = [this] { return m_now; };
        env.settings = &m_settings;
        return std::make_unique<UpdateController>(true, &m_channels, &m_trimmer, env);
    }

    // Runs a check and waits until it shows a window or ends silently.
    void check(UpdateController& updater, bool user)
    {
        // Taken before the check starts, so that a window shown at once still counts as new.
        const qsizetype before = m_driver->windows.size();
        user ? updater.checkForUpdates() : updater.checkForUpdatesInBackground();
        // Also proves that the check has started; otherwise the wait below would end at once on an
        // updater that did nothing.
        EXPECT_FALSE(updater.canCheckForUpdates()) << "no second check while one runs";
        // A check that shows something adds a window and stays busy, while a silent one becomes
        // ready again, so either sign ends the wait. A failed ASSERT leaves only this helper,
        // which is why tests look at lastWindow() before using it.
        ASSERT_TRUE(QTest::qWaitFor(
            [&] { return m_driver->windows.size() > before || updater.canCheckForUpdates(); },
            test::patienceMs));
    }
    // Points into the driver's list, which grows with each window and is cleared by some tests, so
    // ask again instead of keeping the pointer.
    const test::ScriptedUpdateDriver::Window* lastWindow() const
    {
        return m_driver->windows.isEmpty() ? nullptr : &m_driver->windows.back();
    }
    QStringList downloaded() const
    {
        // Hidden files are listed too, so a temporary file left by a failed download cannot go
        // unnoticed.
        return QDir(m_downloads).entryList(QDir::Files | QDir::Hidden);
    }

    // Order matters from here: m_settings is built on m_defaults and m_channels on m_settings, and
    // members are initialised in the order of their declaration.
    UserDefaults m_defaults{makeMemoryStore()};
    SettingsManager m_settings{m_defaults};
    CountingChannels m_channels{m_settings};
    ReleaseNotesTrimmer m_trimmer;
    std::shared_ptr<FakeUpdateTransport> m_transport = std::make_shared<FakeUpdateTransport>();
    std::shared_ptr<test::ScriptedUpdateDriver> m_driver
        = std::make_shared<test::ScriptedUpdateDriver>();
    QString m_downloads = test::makeTempDir("Downloads");
    qint64 m_now = 1'800'000'000;
    QList<QUrl> m_opened;
    QStringList m_started;
};

} // namespace

// Two checks by one updater show that the channels are asked afresh each time: without beta the
// answer is 2.0.2, though 2.1.0b3 comes first in the feed; once the setting is on, it is 2.1.0b3.
TEST_F(UpdateControllerTest, OffersTheNewestVersionOfTheAllowedChannels)
{
    auto updater = makeUpdater();
    ASSERT_TRUE(updater->canCheckForUpdates());
    check(*updater, true);
    ASSERT_NE(lastWindow(), nullptr);
    EXPECT_EQ(lastWindow()->kind, "available");
    EXPECT_EQ(lastWindow()->text, "2.0.2");
    EXPECT_EQ(m_channels.asked, 1);
    // The check is complete although its window is still open: the time is stored before the user
    // chooses.
    EXPECT_EQ(m_settings.lastUpdateCheckTime(), m_now) << "stored at each completed check";
    lastWindow()->choose(UpdateUserDriver::Choice::remindMeLater);
    EXPECT_TRUE(updater->canCheckForUpdates());

    m_defaults.setValue(keys::betaUpdates, true);
    check(*updater, true);
    EXPECT_EQ(lastWindow()->text, "2.1.0b3");
    EXPECT_EQ(m_channels.asked, 2) << "asked once per check";
    // The beta's notes come from their link and are trimmed to the newer versions.
    EXPECT_EQ(m_transport->requests().back().path(), "/notes/2.1.0b3.html");
    // The linked page covers 2.1.0b3, 2.0.2 and 2.0.1. With 2.0.1 running, the first two sections
    // stay and the last is cut.
    EXPECT_TRUE(lastWindow()->notes.contains("Beta news."));
    EXPECT_TRUE(lastWindow()->notes.contains("Fixes."));
    EXPECT_FALSE(lastWindow()->notes.contains("Running.")) << lastWindow()->notes.toStdString();
    lastWindow()->choose(UpdateUserDriver::Choice::remindMeLater);
}

TEST_F(UpdateControllerTest, UpToDateIsShownOnlyToTheUser)
{
    // Replaces the 2.0.1 from SetUp, so the newest version on the default channel is the running
    // one.
    QCoreApplication::setApplicationVersion("2.0.2");
    auto updater = makeUpdater();
    check(*updater, false);
    EXPECT_TRUE(m_driver->windows.isEmpty()) << "a background check shows only an update";
    EXPECT_TRUE(updater->canCheckForUpdates());
    check(*updater, true);
    ASSERT_NE(lastWindow(), nullptr);
    EXPECT_EQ(lastWindow()->kind, "upToDate");
    lastWindow()->close();
    EXPECT_TRUE(updater->canCheckForUpdates());
}

// The menu action must follow canCheckForUpdates() through the whole check: off from the trigger,
// still off while the offer is open, and on again after the choice.
TEST_F(UpdateControllerTest, CannotCheckUntilTheOutcomeWindowClosesAndTheMenuItemFollows)
{
    auto updater = makeUpdater();
    WindowRegistry windows;
    AppMenus menus(windows, *updater);
    EXPECT_TRUE(menus.checkForUpdatesAction()->isEnabled());
    menus.checkForUpdatesAction()->trigger();
    EXPECT_FALSE(updater->canCheckForUpdates());
    EXPECT_FALSE(menus.checkForUpdatesAction()->isEnabled());
    ASSERT_TRUE(QTest::qWaitFor([&] { return !m_driver->windows.isEmpty(); }, test::patienceMs));
    // Lets further events run, so an action enabled too early by a late one would be caught.
    QTest::qWait(20);
    EXPECT_FALSE(menus.checkForUpdatesAction()->isEnabled()) << "the window is still open";
    lastWindow()->choose(UpdateUserDriver::Choice::remindMeLater);
    EXPECT_TRUE(updater->canCheckForUpdates());
    EXPECT_TRUE(menus.checkForUpdatesAction()->isEnabled());
}

// Skipping is stored as a version in the settings and silences only background checks. The user's
// own check ignores it.
TEST_F(UpdateControllerTest, ASkippedVersionIsNotOfferedInTheBackground)
{
    auto updater = makeUpdater();
    check(*updater, true);
    lastWindow()->choose(UpdateUserDriver::Choice::skipThisVersion);
    EXPECT_EQ(m_settings.skippedUpdateVersion(), "2.0.2");
    // Removes the first offer, so that an empty list afterwards speaks for the background check
    // alone.
    m_driver->windows.clear();
    check(*updater, false);
    EXPECT_TRUE(m_driver->windows.isEmpty());
    check(*updater, true);
    ASSERT_NE(lastWindow(), nullptr);
    EXPECT_EQ(lastWindow()->text, "2.0.2") << "the user's own check still offers it";
}

TEST_F(UpdateControllerTest, DownloadsTheExactBytesAndRevealsThemWithoutRunningAnything)
{
    auto updater = makeUpdater();
    check(*updater, true);
    lastWindow()->choose(UpdateUserDriver::Choice::download);
    // The offer stays last in the list until the download ends in a new window, which may also be
    // an error. The next line therefore checks the kind and prints the window's text if it is the
    // wrong one.
    ASSERT_TRUE(
        QTest::qWaitFor([&] { return lastWindow()->kind != "available"; }, test::patienceMs));
    ASSERT_EQ(lastWindow()->kind, "downloaded") << lastWindow()->text.toStdString();
    const QString path = m_downloads + "/Veltrine-2.0.2.tar.gz";
    EXPECT_EQ(lastWindow()->text, path);
    // Comparing the whole folder also shows that no temporary file stayed beside the finished one.
    EXPECT_EQ(downloaded(), QStringList{"Veltrine-2.0.2.tar.gz"});
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_EQ(file.readAll(), archive);
    // Checks all execute bits together, for owner, group, others and the current user.
    EXPECT_FALSE(file.permissions()
                 & (QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther | QFile::ExeUser));
    EXPECT_EQ(m_opened, QList<QUrl>{QUrl::fromLocalFile(m_downloads)})
        << "the folder, never the file";
    EXPECT_TRUE(m_started.isEmpty());
    // The check lasts until the result window closes, not just until the file is complete.
    EXPECT_FALSE(updater->canCheckForUpdates());
    lastWindow()->close();
    EXPECT_TRUE(updater->canCheckForUpdates());
}

// Each case spoils one part of the announcement or its address and must end in an error window
// with an empty download folder. The cases differ in when they are refused: before any request, or
// only after the server was asked.
TEST_F(UpdateControllerTest, ADownloadThatDoesNotMatchItsAnnouncementLeavesNothing)
{
    const QString wrong = sha256Of("other bytes");
    struct Case {
        const char* what;
        QString enclosure;
        // False where the announcement alone is enough to refuse: a missing or malformed digest, a
        // length of 0, or an address that is not allowed.
        bool fetched; // the download was asked for at all
    };
    // In both length cases the digest fits the bytes served, so only the byte count can refuse
    // them: 23,004 bytes against 23,000 announced, and 23,000 against 23,001. The wrong digest, in
    // turn, comes with the right length.
    const Case cases[] = {
        {"wrong digest", enclosure("/Veltrine-2.0.2.tar.gz", archive.size(), wrong), true},
        {"missing digest", enclosure("/Veltrine-2.0.2.tar.gz", archive.size(), QString()), false},
        {"short digest", enclosure("/Veltrine-2.0.2.tar.gz", archive.size(), "abc"), false},
        {"more than its length",
         enclosure("/toolong.tar.gz", archive.size(), sha256Of(archive + "more")), true},
        {"less than its length",
         enclosure("/Veltrine-2.0.2.tar.gz", archive.size() + 1, sha256Of(archive)), true},
        {"no length", enclosure("/Veltrine-2.0.2.tar.gz", 0, sha256Of(archive)), false},
        {"missing file", enclosure("/missing", 10, sha256Of(archive)), true},
        {"plain http elsewhere",
         enclosure("http://example.org/Veltrine-2.0.2.tar.gz", archive.size(), sha256Of(archive)),
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        m_driver->windows.clear();
        m_transport->setAnswer("/feed.xml", {feed(c.enclosure)});
        auto updater = makeUpdater();
        // Started in the background on purpose: once the user has chosen to download, a failure
        // must be shown however the check began.
        check(*updater, false);
        ASSERT_NE(lastWindow(), nullptr);
        // Counted after the feed was fetched, so any increase comes from the download.
        const qsizetype requests = m_transport->requests().size();
        lastWindow()->choose(UpdateUserDriver::Choice::download);
        ASSERT_TRUE(
            QTest::qWaitFor([&] { return lastWindow()->kind != "available"; }, test::patienceMs));
        EXPECT_EQ(lastWindow()->kind, "error") << "shown also after a background check";
        EXPECT_FALSE(lastWindow()->text.isEmpty());
        EXPECT_EQ(m_transport->requests().size() > requests, c.fetched);
        // Lets remaining events run before the folder is inspected.
        QTest::qWait(10);
        EXPECT_TRUE(downloaded().isEmpty()) << downloaded().join(", ").toStdString();
        lastWindow()->close();
        EXPECT_TRUE(updater->canCheckForUpdates());
    }
    // Covers the requests of all cases together, so the example.org address was never passed to
    // the transport.
    for (const QUrl& url : m_transport->requests())
        EXPECT_EQ(url.host(), "127.0.0.1") << "refused before any connection";
    EXPECT_TRUE(m_opened.isEmpty());
}

// The two paths fail at different stages: "/missing" has no answer in the transport, while
// "/broken.xml" arrives but ends inside an item, so parsing fails.
TEST_F(UpdateControllerTest, AFailedCheckShowsItsReasonToTheUserOnly)
{
    // An hour before the clock, so a time wrongly stored by a failed check would differ from it.
    m_settings.setLastUpdateCheckTime(m_now - 3600);
    for (const char* path : {"/missing", "/broken.xml"}) {
        SCOPED_TRACE(path);
        m_defaults.setValue(keys::updateFeedURL, QString("http://127.0.0.1") + path);
        m_driver->windows.clear();
        auto updater = makeUpdater();
        check(*updater, false);
        EXPECT_TRUE(m_driver->windows.isEmpty());
        EXPECT_TRUE(updater->canCheckForUpdates());
        EXPECT_EQ(m_settings.lastUpdateCheckTime(), m_now - 3600)
            << "a failed check is not a completed one";
        check(*updater, true);
        ASSERT_NE(lastWindow(), nullptr);
        EXPECT_EQ(lastWindow()->kind, "error");
        EXPECT_FALSE(lastWindow()->text.isEmpty());
        lastWindow()->close();
    }
}

TEST_F(UpdateControllerTest, AFeedOffThisMachineWithoutHttpsIsNeverFetched)
{
    // The first is refused for http to another machine and the second for its scheme; "not an
    // address" has no host.
    for (const char* address :
         {"http://example.org/feed.xml", "ftp://example.org/feed.xml", "not an address", ""}) {
        m_defaults.setValue(keys::updateFeedURL, address);
        auto updater = makeUpdater();
        EXPECT_FALSE(updater->canCheckForUpdates()) << address;
        EXPECT_FALSE(updater->scheduledCheckIn()) << address;
        // Called directly, not through check(), which expects a check to start. Both calls must do
        // nothing when the updater cannot check.
        updater->checkForUpdates();
        updater->checkForUpdatesInBackground();
    }
    QTest::qWait(10);
    EXPECT_TRUE(m_transport->requests().isEmpty());
    EXPECT_TRUE(m_driver->windows.isEmpty());
    EXPECT_FALSE(m_settings.lastUpdateCheckTime()) << "no schedule without a feed";
}

// Follows the schedule over a restart: a first launch, switching automatic checks off and on, and
// an overdue check days later. The expected waits come from nextCheckDelay with an interval of
// 86400 seconds.
TEST_F(UpdateControllerTest, SchedulesAutomaticChecksNeverAtStartUp)
{
    {
        // This updater is gone at the end of the block; the next one finds only the stored
        // settings, like a new launch.
        auto updater = makeUpdater();
        EXPECT_EQ(updater->scheduledCheckIn(), 86400) << "the first launch waits one interval";
        EXPECT_EQ(m_settings.lastUpdateCheckTime(), m_now) << "and counts it from now";
        updater->setAutomaticallyChecksForUpdates(false);
        EXPECT_FALSE(updater->scheduledCheckIn());
        EXPECT_FALSE(m_settings.automaticallyChecksForUpdates());
        updater->setAutomaticallyChecksForUpdates(true);
        // Switching back on counts from the stored time, which still equals m_now, so the full
        // interval is left.
        EXPECT_EQ(updater->scheduledCheckIn(), 86400);
    }
    // The check was due one day after the stored time and the clock is now five days after it, so
    // -345600 seconds are left, which the minimum raises to 600.
    m_now += 5 * 86400;
    auto updater = makeUpdater();
    EXPECT_EQ(updater->scheduledCheckIn(), 600) << "overdue: ten minutes after start-up";
    QTest::qWait(10);
    EXPECT_TRUE(m_transport->requests().isEmpty());
    check(*updater, false);
    ASSERT_NE(lastWindow(), nullptr);
    EXPECT_FALSE(updater->scheduledCheckIn()) << "none while the offer is open";
    lastWindow()->choose(UpdateUserDriver::Choice::remindMeLater);
    // The check stored m_now as its time, so the count starts again with a full interval.
    EXPECT_EQ(updater->scheduledCheckIn(), 86400) << "the next one an interval after this one";
}
