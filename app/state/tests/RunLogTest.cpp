/*
 * Runs RunLog against temporary folders and compares the files it leaves with texts built from the
 * same dates. Text appended while no log is open is held as pending, and the next begin() that
 * succeeds writes it under its own header. Writing may still be under way when a call returns, so
 * the tests read a log file after the RunLog has been destroyed or after waitForIdle().
 */
#include "RunLog.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSysInfo>
#include <QTimeZone>

#include <vector>

using namespace veltrine;

namespace {

// Builds the date in the local time zone because log file names show local time, whereas the
// header shows UTC. Dividing by 1000.0 keeps the milliseconds as a fraction: 900 ms becomes 0.9 s.
Date localDate(int y, int mo, int d, int h, int mi, int s, int ms = 0)
{
    const QDateTime local(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::LocalTime);
    return Date::fromSecondsSinceEpoch(local.toMSecsSinceEpoch() / 1000.0);
}

// A file that can't be opened reads as empty, so a missing log shows up as a mismatch with the
// expected text.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// ASSERT_TRUE needs a function returning void and leaves only this helper, so the calling test
// runs on after a failure.
void writeFile(const QString& path, const QByteArray& bytes = {})
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// Hidden files are listed too, so a leftover dot file would also fail a comparison of the whole
// list.
QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name);
}

} // namespace

TEST(RunLog, FileNames)
{
    // The 900 ms must be cut off, not rounded: the names below say 14.05.09, not 14.05.10.
    const Date date = localDate(2025, 3, 7, 14, 5, 9, 900);
    struct Case {
        const char* name;
        const char* expected;
    };
    // The slash and the colon each become a hyphen. Blanks are trimmed at both ends, including
    // tabs, the no-break space and the ideographic space, and a name with nothing left becomes
    // "Conversion".
    const Case cases[] = {
        {"Movie.mkv", "2025-03-07 14.05.09 Movie.mkv.log"},
        {"Heat: Part 1/2.mkv", "2025-03-07 14.05.09 Heat- Part 1-2.mkv.log"},
        {" \t Movie \t ", "2025-03-07 14.05.09 Movie.log"},
        {"\u00A0Movie\u3000", "2025-03-07 14.05.09 Movie.log"},
        {"   ", "2025-03-07 14.05.09 Conversion.log"},
        {"", "2025-03-07 14.05.09 Conversion.log"},
        {" Movie\n", "2025-03-07 14.05.09 Movie\n.log"}, // line breaks are not blanks
    };
    for (const Case& c : cases)
        EXPECT_EQ(RunLog::fileName(QString::fromUtf8(c.name), date), QString::fromUtf8(c.expected))
            << c.name;
}

TEST(RunLog, Header)
{
    // The 700 ms are dropped here as well, so the header ends in 13:05:09Z. An empty version or
    // build shows as a question mark.
    const QDateTime utc(QDate(2025, 3, 7), QTime(13, 5, 9, 700), QTimeZone::utc());
    const Date date = Date::fromSecondsSinceEpoch(utc.toMSecsSinceEpoch() / 1000.0);
    EXPECT_EQ(RunLog::headerLine(date, "1.0.0", ""),
              "Veltrine 1.0.0 (?), " + QSysInfo::prettyProductName() + ", 2025-03-07T13:05:09Z\n\n");
    EXPECT_EQ(RunLog::headerLine(date, "", "417"),
              "Veltrine ? (417), " + QSysInfo::prettyProductName() + ", 2025-03-07T13:05:09Z\n\n");
    EXPECT_TRUE(RunLog::headerLine(date).startsWith("Veltrine " VELTRINE_TEST_VERSION " ("));
}

TEST(RunLog, DefaultFolderFollowsXdgStateHome)
{
    EXPECT_EQ(RunLog::defaultFolder(), test::isolatedHome() + "/state/Veltrine/logs");
    const QByteArray saved = qgetenv("XDG_STATE_HOME");
    // A relative path in the variable is ignored, and the folder falls back to .local/state under
    // the home folder.
    qputenv("XDG_STATE_HOME", "relative/state");
    EXPECT_EQ(RunLog::defaultFolder(), QDir::homePath() + "/.local/state/Veltrine/logs");
    // The environment belongs to the whole process, so later tests need the old value back.
    // EXPECT_EQ does not return on failure, so this line is reached either way.
    qputenv("XDG_STATE_HOME", saved);
}

TEST(RunLog, PendingTextKeepsTheLast200000CharactersUnderTheNextHeader)
{
    const QString folder = test::makeTempDir("runlog") + "/logs";
    // 250000 user-perceived characters, most of them two UTF-16 units (a
    // combining accent, CR LF, an emoji), so code units are not characters;
    // appends cut the text anywhere, also between CR and LF.
    const QString units[] = {"a", "e\u0301", "\r\n", "\U0001F600"};
    QString all;
    QString expected;
    // The index runs through 0, 3, 2, 2, 1, 0 and repeats, so six characters take ten UTF-16
    // units. With a limit of 200000, the expected text starts at i = 50000.
    for (int i = 0; i < 250000; ++i) {
        const QString& unit = units[(i * 7 + i / 3) % 4];
        all += unit;
        if (i >= 250000 - RunLog::pendingLimit)
            expected += unit;
    }

    const Date date = localDate(2025, 3, 7, 14, 5, 9);
    {
        RunLog log(folder);
        // A step of 97 leaves 7 modulo the ten-unit pattern, so the cuts fall at each offset in
        // it, also inside surrogate pairs and between a letter and its accent.
        for (qsizetype at = 0; at < all.size(); at += 97)
            log.append(all.mid(at, 97));
        log.begin("Movie.mkv", date);
        log.append("after");
    }
    // The log has left its scope by now, and its destructor must have finished writing. "after"
    // was appended to an open log, so it adds to the kept characters instead of pushing any out.
    const QByteArray content = readFile(folder + "/2025-03-07 14.05.09 Movie.mkv.log");
    EXPECT_EQ(content, (RunLog::headerLine(date) + expected + "after").toUtf8());
}

TEST(RunLog, TextBetweenLogsOpensTheNextOne)
{
    const QString folder = test::makeTempDir("runlog");
    const Date first = localDate(2025, 3, 7, 14, 5, 9);
    const Date second = localDate(2025, 3, 7, 15, 0, 0);
    {
        RunLog log(folder);
        log.append("before any run\n");
        log.begin("First.mkv", first);
        log.append("first run\n");
        log.close();
        log.append("between runs\n");
        log.close(); // nothing open: pending stays
        log.begin("Second.mkv", second);
        log.append("second run\n");
    }
    EXPECT_EQ(readFile(folder + "/2025-03-07 14.05.09 First.mkv.log"),
              (RunLog::headerLine(first) + "before any run\nfirst run\n").toUtf8());
    EXPECT_EQ(readFile(folder + "/2025-03-07 15.00.00 Second.mkv.log"),
              (RunLog::headerLine(second) + "between runs\nsecond run\n").toUtf8());
}

TEST(RunLog, SameSecondAndNameReplacesTheFile)
{
    const QString folder = test::makeTempDir("runlog");
    const Date date = localDate(2025, 3, 7, 14, 5, 9);
    {
        RunLog log(folder);
        log.begin("Movie.mkv", date);
        log.append("first\n");
        // Half a second later is still 14:05:09, so the name is the same. This begin() also ends
        // the first log without a close(), and the file starts afresh with "first" gone.
        log.begin("Movie.mkv", date + 0.5);
        log.append("second\n");
    }
    EXPECT_EQ(entries(folder), QStringList{"2025-03-07 14.05.09 Movie.mkv.log"});
    EXPECT_EQ(readFile(folder + "/2025-03-07 14.05.09 Movie.mkv.log"),
              (RunLog::headerLine(date + 0.5) + "second\n").toUtf8());
}

TEST(RunLog, PrunesToTheTwentyGreatestLogNames)
{
    const QString folder = test::makeTempDir("runlog");
    // Zero padding makes the names sort by their seconds, from 00.00.00 to 00.00.19.
    for (int i = 0; i < 20; ++i)
        writeFile(folder + QString("/2024-01-01 00.00.%1 Old.log").arg(i, 2, 10, QChar('0')));
    // These three names sort before all the others, yet must survive: pruning considers only names
    // ending in lower-case ".log".
    writeFile(folder + "/2000-01-01 00.00.00 Upper.LOG");
    writeFile(folder + "/2000-01-01 00.00.00 notes.txt");
    writeFile(folder + "/2000-01-01 00.00.00 Other.log.bak");
    {
        RunLog log(folder);
        // The new file makes 21 logs, one over the limit, so the smallest name has to go.
        log.begin("New.mkv", localDate(2025, 3, 7, 14, 5, 9));
    }
    const QStringList names = entries(folder);
    EXPECT_FALSE(names.contains("2024-01-01 00.00.00 Old.log")); // the oldest one went
    EXPECT_TRUE(names.contains("2024-01-01 00.00.01 Old.log"));
    EXPECT_TRUE(names.contains("2025-03-07 14.05.09 New.mkv.log"));
    EXPECT_TRUE(names.contains("2000-01-01 00.00.00 Upper.LOG"));
    EXPECT_TRUE(names.contains("2000-01-01 00.00.00 notes.txt"));
    EXPECT_TRUE(names.contains("2000-01-01 00.00.00 Other.log.bak"));
    EXPECT_EQ(names.filter(QRegularExpression("\\.log$")).size(), 20);
}

TEST(RunLog, UnusableFolderKeepsBufferingUntilALaterBeginSucceeds)
{
    const QString base = test::makeTempDir("runlog");
    const QString folder = base + "/logs";
    writeFile(folder, "a file where the folder should be");
    const Date date = localDate(2025, 3, 7, 14, 5, 9);
    RunLog log(folder);
    log.append("scan line\n");
    log.begin("Movie.mkv", date);
    log.append("run line\n");
    // The failed attempt must be over before the blocking file is removed below; otherwise the
    // first begin() might still find the path free and succeed.
    ASSERT_TRUE(log.waitForIdle());
    EXPECT_EQ(readFile(folder), "a file where the folder should be");

    QFile::remove(folder);
    // Sixty seconds later gives the name 14.06.09. Both buffered lines land under this one header,
    // in the order they were appended.
    log.begin("Movie.mkv", date + 60);
    ASSERT_TRUE(log.waitForIdle());
    EXPECT_EQ(readFile(folder + "/2025-03-07 14.06.09 Movie.mkv.log"),
              (RunLog::headerLine(date + 60) + "scan line\nrun line\n").toUtf8());
}
