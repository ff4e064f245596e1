// The updater's pure rules: version order, release-notes trimming, channels,
// addresses and the schedule of automatic checks.

#include "CompareVersions.h"
#include "ReleaseNotesTrimmer.h"
#include "SettingsKeys.h"
#include "SettingsManager.h"
#include "TestEnvironment.h"
#include "UpdateChannels.h"
#include "UpdateController.h"
#include "UpdateDownload.h"
#include "UpdateFeed.h"
#include "UpdateSchedule.h"
#include "UpdateUrlRule.h"
#include "UpdateWindows.h"
#include "UrlOpener.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTextDocument>

using namespace veltrine;

// Pins down, as tables of inputs and expected answers, the rules by which updates are ordered,
// trimmed, filtered, addressed, scheduled, parsed and named on disk. Apart from the link test,
// which swaps the handler in UrlOpener and puts it back, the tests share no state and can run in
// any order. The feed is parsed from text in memory, and files are created only in temporary
// folders. Pointers and optionals are checked with ASSERT before use, so a wrong empty answer ends
// that test instead of crashing the program.
TEST(CompareVersionsTest, OrdersVersionTexts)
{
    struct Case {
        const char* a;
        const char* b;
        int expected;
    };
    const Case cases[] = {
        {"2.1.0b3", "2.1.0b10", -1},
        {"2.1.0b10", "2.1.0", -1},
        {"2.1.0b3", "2.1.0", -1},
        {"1.10", "1.9", 1},
        {"2.0", "2.0.0", 0},
        {"2.0.0.0", "2", 0},
        {"2.0.1", "2.0", 1},
        {"2.0.0b1", "2.0", -1},
        {"1.0a", "1.0b", -1},
        {"1.0b1", "1.0.1", -1},
        {"2.0.2", "2.0.1", 1},
        {"01.2", "1.2", 0},
        {"10000000000000000000001", "10000000000000000000000", 1},
        {"", "", 0},
        {"1", "", 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(compareVersions(c.a, c.b), c.expected) << c.a << " vs " << c.b;
        // Swapping the arguments must flip the sign, which lets each pair stand in the table once;
        // equal versions stay 0 both ways.
        EXPECT_EQ(compareVersions(c.b, c.a), -c.expected) << c.b << " vs " << c.a;
    }
}

TEST(ReleaseNotesTrimmerTest, KeepsTheSectionsNewerThanTheRunningVersion)
{
    struct Case {
        const char* notes;
        const char* running;
        const char* expected; // nullptr: shown whole
    };
    // The text is cut at the first heading whose version is not newer than the running one. With
    // 2.0.1 running, the first case ends before "# Veltrine 2.0.1" and loses the blank line there
    // too. Notes without such a heading, or with nothing but blank lines before it, give nullptr.
    const Case cases[] = {
        {"# Veltrine 2.1.0\nNew things.\n\n# Veltrine 2.0.1\nFixes.\n\n# Veltrine 2.0.0\nFirst.\n",
         "2.0.1", "# Veltrine 2.1.0\nNew things."},
        {"# Veltrine 2.0.1\nFixes.\n\n# Veltrine 2.0.0\nFirst.\n", "2.0.1", nullptr},
        {"Release notes\n\nThe newest version fixes things.\n", "2.0.1", nullptr},
        // Not headings: two numbers, more text after the version, lower case.
        {"# Veltrine 2.0\nA.\n\n# Veltrine 2.0.0\nB.\n", "2.0.1", "# Veltrine 2.0\nA."},
        {"# Veltrine 2.0.0 (x)\nA.\n\n# Veltrine 2.0.0\nB.\n", "2.0.1", "# Veltrine 2.0.0 (x)\nA."},
        {"# veltrine 2.0.0\nA.\n\n# Veltrine 2.0.0\nB.\n", "2.0.1", "# veltrine 2.0.0\nA."},
        // A beta heading, judged by the comparator: newer, then not newer.
        {"### Veltrine 2.1.0b3\nBeta.\n\n### Veltrine 2.0.1b3\nOlder beta.\n", "2.0.1",
         "### Veltrine 2.1.0b3\nBeta."},
        {"  \n\n# Veltrine 2.0.0\nOld.\n", "2.0.1", nullptr},
    };
    ReleaseNotesTrimmer trimmer;
    for (const Case& c : cases) {
        QTextDocument notes;
        notes.setPlainText(QString::fromUtf8(c.notes));
        const std::unique_ptr<QTextDocument> trimmed = trimmer.trimReleaseNotes(
            notes, {}, c.running, c.running);
        // A null result is the right answer here, so the loop moves on before the pointer is used.
        if (!c.expected) {
            EXPECT_EQ(trimmed, nullptr) << c.notes;
            continue;
        }
        ASSERT_NE(trimmed, nullptr) << c.notes;
        EXPECT_EQ(trimmed->toPlainText(), QString::fromUtf8(c.expected)) << c.notes;
    }

    // Formatting is kept: HTML headings are headings too.
    QTextDocument html;
    html.setHtml("<h1>Veltrine 2.1.0</h1><p><b>Bold</b> news</p><h1>Veltrine 2.0.1</h1><p>Old</p>");
    const std::unique_ptr<QTextDocument> trimmed = trimmer.trimReleaseNotes(html, {}, "2.0.1",
                                                                            "2.0.1");
    ASSERT_NE(trimmed, nullptr);
    EXPECT_EQ(trimmed->toPlainText(), "Veltrine 2.1.0\nBold news");
    // Qt's major versions write bold with different weights, so either number will do.
    EXPECT_TRUE(trimmed->toHtml().contains("font-weight:700")
                || trimmed->toHtml().contains("font-weight:600"));
}

TEST(UpdateChannelsTest, OffersBetasOnlyWhileAskedFor)
{
    // Settings and channels read through this one object, so each setValue below must show in the
    // next answer without rebuilding anything.
    UserDefaults defaults(makeMemoryStore());
    SettingsManager settings(defaults);
    UpdateChannels channels(&settings);
    UpdateController::Environment env;
    env.settings = &settings;
    env.defaultFeedURL = QString();
    UpdateController updater(false, &channels, nullptr, env);
    EXPECT_EQ(channels.allowedChannels(updater), QSet<QString>()) << "absent";
    defaults.setValue(keys::betaUpdates, true);
    EXPECT_EQ(channels.allowedChannels(updater), QSet<QString>{"beta"});
    defaults.setValue(keys::betaUpdates, false);
    EXPECT_EQ(channels.allowedChannels(updater), QSet<QString>());
}

TEST(UpdateUrlRuleTest, HttpsAnywherePlainHttpOnlyToThisMachine)
{
    const std::pair<const char*, bool> cases[] = {
        {"https://updates.example/feed.xml", true},
        {"HTTPS://updates.example/", true},
        {"http://127.0.0.1:8080/feed.xml", true},
        {"http://[::1]/feed.xml", true},
        {"http://localhost/feed.xml", true},
        {"http://example.org/feed.xml", false},
        {"http://127.0.0.2/feed.xml", false},
        {"ftp://updates.example/feed.xml", false},
        {"file:///etc/passwd", false},
        {"https:///feed.xml", false},
        {"", false},
        {"http://localhost.example.org/", false},
    };
    for (const auto& [url, allowed] : cases)
        EXPECT_EQ(isAllowedUpdateUrl(QUrl(url)), allowed) << url;
}

TEST(UpdateScheduleTest, NextCheckDelay)
{
    // A fixed time keeps the expected delays exact, since the function is handed the time as an
    // argument.
    const qint64 now = 1'800'000'000;
    const qint64 day = 86400;
    struct Case {
        const char* what;
        std::optional<qint64> last;
        bool automatic;
        std::optional<qint64> expected;
    };
    // The delay is last + interval - now, held between ten minutes and one interval. For "due in 3
    // h" the last check lies 75600 s back, so 86400 - 75600 = 10800 s remain. A last check 30 days
    // ahead would give 31 days and is cut to one, so a clock that was once wrong cannot put checks
    // off for long.
    const Case cases[] = {
        {"off", now - 2 * day, false, std::nullopt},
        {"first launch", std::nullopt, true, day},
        {"overdue", now - 2 * day, true, 10 * 60},
        {"just due", now - day, true, 10 * 60},
        {"due in 3 h", now - day + 3 * 3600, true, 3 * 3600},
        {"last check in the future", now + 30 * day, true, day},
    };
    for (const Case& c : cases)
        EXPECT_EQ(nextCheckDelay(now, c.last, day, c.automatic), c.expected) << c.what;
    EXPECT_EQ(nextCheckDelay(now, std::nullopt, 0, true), 10 * 60)
        << "never sooner than ten minutes";
    // The extreme times would overflow in a plain sum or difference. The largest counts as a check
    // in the future, the smallest as long overdue.
    EXPECT_EQ(nextCheckDelay(now, std::numeric_limits<qint64>::max(), day, true), day);
    EXPECT_EQ(nextCheckDelay(now, std::numeric_limits<qint64>::min(), day, true), 10 * 60);
}

TEST(UpdateFeedTest, ReadsVersionsChannelsNotesAndDownloads)
{
    // The first item is complete, the second lacks a version, and the third has spaces around its
    // version and a length that is no number.
    const QByteArray xml = R"(<?xml version="1.0"?>
<rss version="2.0" xmlns:vu="urn:veltrine:update-feed:1"><channel><title>Veltrine</title>
  <item><title>Veltrine 2.1.0b3</title><vu:version>2.1.0b3</vu:version><vu:channel>beta</vu:channel>
    <vu:releaseNotesLink>notes/2.1.0b3.html</vu:releaseNotesLink>
    <enclosure url="https://cdn.example/Veltrine-2.1.0b3.tar.gz" length="12345678" type="application/gzip"
               vu:sha256="ab"/></item>
  <item><title>No version</title></item>
  <item><title>Veltrine 2.0.2</title><vu:version> 2.0.2 </vu:version>
    <description><![CDATA[<h1>Veltrine 2.0.2</h1><p>Fixes.</p>]]></description>
    <enclosure url="/d/Veltrine-2.0.2.tar.gz" length="x" type="application/gzip"/></item>
</channel></rss>)";
    // The feed's address is the base for relative links: "notes/..." resolves beside feed.xml
    // under /feed/, while "/d/..." starts at the root of the host.
    const auto items = UpdateFeed::parse(xml, QUrl("https://updates.example/feed/feed.xml"));
    ASSERT_TRUE(items);
    ASSERT_EQ(items->size(), 2) << "an item without a version is skipped";
    EXPECT_EQ((*items)[0].version, "2.1.0b3");
    EXPECT_EQ((*items)[0].channel, "beta");
    EXPECT_EQ((*items)[0].releaseNotesLink,
              QUrl("https://updates.example/feed/notes/2.1.0b3.html"));
    EXPECT_EQ((*items)[0].enclosureLength, 12345678);
    // The parser hands the digest's text on as it stands; two characters are not a digest that
    // isSha256Hex accepts.
    EXPECT_EQ((*items)[0].enclosureSha256, "ab");
    EXPECT_EQ((*items)[1].version, "2.0.2");
    EXPECT_TRUE((*items)[1].channel.isEmpty());
    EXPECT_EQ((*items)[1].descriptionHtml, "<h1>Veltrine 2.0.2</h1><p>Fixes.</p>");
    EXPECT_EQ((*items)[1].enclosureUrl, QUrl("https://updates.example/d/Veltrine-2.0.2.tar.gz"));
    // A length that cannot be read becomes -1, and the item is kept.
    EXPECT_EQ((*items)[1].enclosureLength, -1);

    // Broken XML, a wrong root, empty input and a feed without a channel each give no list at all
    // and a reason, unlike the item without a version above, which is merely left out.
    for (const char* bad : {"<rss version=\"2.0\"><channel><item>", "<html/>", "", "<rss/>"}) {
        QString error;
        EXPECT_FALSE(UpdateFeed::parse(bad, QUrl("https://u.example/f.xml"), &error)) << bad;
        EXPECT_FALSE(error.isEmpty()) << bad;
    }
}

TEST(UpdateDownloadTest, NamesAFreeFileAndKnowsADigest)
{
    const QString folder = test::makeTempDir("names");
    EXPECT_EQ(UpdateDownload::freeFileName(folder, "Veltrine-2.0.2.tar.gz", "2.0.2"),
              "Veltrine-2.0.2.tar.gz");
    // The temporary QFile creates an empty file and closes it at the end of the statement; only
    // the file's existence matters. The number then goes before the whole ".tar.gz", not before
    // ".gz".
    QFile(folder + "/Veltrine-2.0.2.tar.gz").open(QIODevice::WriteOnly);
    EXPECT_EQ(UpdateDownload::freeFileName(folder, "Veltrine-2.0.2.tar.gz", "2.0.2"),
              "Veltrine-2.0.2 (1).tar.gz");
    QFile(folder + "/Veltrine-2.0.2 (1).tar.gz").open(QIODevice::WriteOnly);
    EXPECT_EQ(UpdateDownload::freeFileName(folder, "Veltrine-2.0.2.tar.gz", "2.0.2"),
              "Veltrine-2.0.2 (2).tar.gz");
    // An empty name, a leading dot or a slash makes the name fall back to one built from the
    // version. A slash in the version turns into a dash, so the result is still a single name
    // within the folder.
    EXPECT_EQ(UpdateDownload::freeFileName(folder, "", "2.0.3"), "Veltrine-2.0.3");
    EXPECT_EQ(UpdateDownload::freeFileName(folder, ".bashrc", "2.0.3"), "Veltrine-2.0.3");
    EXPECT_EQ(UpdateDownload::freeFileName(folder, "a/b", "../2.0.3"), "Veltrine-..-2.0.3");
    EXPECT_EQ(UpdateDownload::freeFileName(folder, "setup.AppImage", "2"), "setup.AppImage");

    // Exactly 64 hex digits in either case. The trailing newline is tested because a pattern
    // ending in "$" would let it through.
    EXPECT_TRUE(UpdateDownload::isSha256Hex(QString(64, 'a')));
    EXPECT_TRUE(UpdateDownload::isSha256Hex(QString(32, 'A') + QString(32, '0')));
    EXPECT_FALSE(UpdateDownload::isSha256Hex(QString(63, 'a')));
    EXPECT_FALSE(UpdateDownload::isSha256Hex(QString(64, 'g')));
    EXPECT_FALSE(UpdateDownload::isSha256Hex(QString(64, 'a') + "\n"));
}

TEST(ReleaseNotesViewTest, LoadsNothingAndOpensOnlyWebLinks)
{
    QList<QUrl> opened;
    // The handler is shared by the whole program and refers to a local list, so it has to be reset
    // before this test returns.
    UrlOpener::setHandler([&](const QUrl& url) {
        opened << url;
        return true;
    });
    // The image really exists, so an invalid result means that the view declined to load it and
    // not that the file was missing.
    const QString image = test::makeTempDir("img") + "/i.png";
    QFile f(image);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("\x89PNG");
    f.close();
    ReleaseNotesView view;
    EXPECT_FALSE(
        view.loadResource(QTextDocument::ImageResource, QUrl::fromLocalFile(image)).isValid());
    EXPECT_FALSE(view.openLinks());
    // Emitting the signal stands in for a click. With direct connections the slots have run when
    // emit returns, so the list can be compared at once.
    emit view.anchorClicked(QUrl("https://updates.example/notes"));
    emit view.anchorClicked(QUrl("file:///etc/passwd"));
    emit view.anchorClicked(QUrl("javascript:alert(1)"));
    EXPECT_EQ(opened, QList<QUrl>{QUrl("https://updates.example/notes")});
    UrlOpener::resetHandler();
}
