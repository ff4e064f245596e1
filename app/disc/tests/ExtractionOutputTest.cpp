// What an extraction makes of MakeMKV's output, without a process: the output
// handler fed byte chunks, the message rules, sizes for the console, kept
// files that never replace anything, and the titles a batch still needs.

#include "ByteCountText.h"
#include "DiscSourceEntries.h"
#include "InputFile.h"
#include "MakeMKVMessageLog.h"
#include "MakeMKVOutputHandler.h"
#include "TestEnvironment.h"
#include "UniqueFileName.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>

#include <cerrno>

using namespace veltrine;

namespace {

// Holds what the two callbacks deliver, each in order of arrival; how messages and progress
// interleave is not recorded.
struct Seen {
    QList<MakeMKVMessage> messages;
    QList<double> fractions;
};

// Feeds the chunks one after the other and ends the output.
Seen feed(const QList<QByteArray>& chunks, const std::shared_ptr<MakeMKVMessageLog>& log = {})
{
    Seen seen;
    // Both callbacks write to `seen` by reference; it is declared before the handler and so
    // outlives it.
    MakeMKVOutputHandler handler(
        log, [&seen](const MakeMKVMessage& message) { seen.messages << message; },
        [&seen](double fraction) { seen.fractions << fraction; });
    // Chunks are passed on one by one, so a line cut in the table is cut at the same place for the
    // handler.
    for (const QByteArray& chunk : chunks)
        handler.feed(chunk);
    handler.finish();
    return seen;
}

// The title line that opens the way for progress values; without it the PRGV lines of a case yield
// no fractions.
const QByteArray saving = "PRGT:5018,0,\"Saving to MKV file\"\n";

} // namespace

TEST(ExtractionOutput, HandlerTable)
{
    struct Case {
        const char* name;
        QList<QByteArray> chunks;
        QList<qint64> codes;
        QList<double> fractions;
    };
    // A fraction is the second PRGV number over the third, and the first is left out: "0,1,4"
    // gives 0.25. "Opening disc" and "Saving to MKV file" share the code 5018, so it is the text
    // that starts the updates. Once started they go on through later titles.
    const QList<Case> cases{
        {"a line split across chunks is one message",
         {"MSG:1005,0,1,\"MakeMKV st", "arted\",\"%1 started\"\n"},
         {1005},
         {}},
        {"CR LF gives one message and nothing for the empty rest",
         {"MSG:5036,0,0,\"done\",\"done\"\r\n", "\r\n\r\n"},
         {5036},
         {}},
        {"an unterminated last line is dropped",
         {"MSG:1005,0,0,\"a\",\"a\"\nMSG:5004,0,0,\"b\",\"b\""},
         {1005},
         {}},
        {"progress before the first Saving title is ignored",
         {"PRGT:5018,0,\"Opening disc\"\nPRGV:1,1,4\n"},
         {},
         {}},
        {"after it total/max, and 0 for max 0",
         {saving, "PRGV:0,1,4\nPRGV:1,2,0\n"},
         {},
         {0.25, 0.0}},
        {"a PRGC Saving title counts too",
         {"PRGC:5018,0,\"Saving to MKV file\"\nPRGV:3,3,4\n"},
         {},
         {0.75}},
        {"a later title without Saving does not stop the updates",
         {saving, "PRGV:1,1,4\nPRGT:5017,0,\"Analyzing\"\nPRGV:2,2,4\n"},
         {},
         {0.25, 0.5}},
        {"ill-formed UTF-8 still makes a message",
         {"MSG:2003,0,0,\"read \xff error\",\"x\"\n"},
         {2003},
         {}},
    };
    for (const Case& c : cases) {
        // A fresh log for each case, since lines from an earlier one would break the comparison
        // with the callback's messages.
        auto log = std::make_shared<MakeMKVMessageLog>();
        const Seen seen = feed(c.chunks, log);
        QList<qint64> codes;
        for (const MakeMKVMessage& message : seen.messages)
            codes << message.code;
        EXPECT_EQ(codes, c.codes) << c.name;
        EXPECT_EQ(log->lines(), seen.messages) << c.name << ": the log holds what the callback got";
        // Exact comparison of doubles works because quarters and halves have exact binary forms.
        EXPECT_EQ(seen.fractions, c.fractions) << c.name;
    }
    // Runs without a log, which the handler must accept. The text is the finished sentence from
    // the line, not the "%1 started" template behind it.
    const Seen split = feed({"MSG:1005,0,1,\"MakeMKV st", "arted\",\"%1 started\"\n"});
    ASSERT_EQ(split.messages.size(), 1);
    EXPECT_EQ(split.messages[0].text, "MakeMKV started");
    // The single bad byte becomes one replacement character, and the rest of the message survives.
    EXPECT_EQ(feed({"MSG:2003,0,0,\"read \xff error\",\"x\"\n"}).messages[0].text,
              QString::fromUtf8("read \uFFFD error"));
}

TEST(ExtractionOutput, MessageRules)
{
    using MakeMKVTool::MessageAction;
    struct Case {
        qint64 code;
        const char* text;
        MessageAction action;
    };
    // For 2018 the text decides: a full disk sets all three flags, another write error none. The
    // other codes are given a bare "x", so the code alone settles their result.
    const QList<Case> cases{
        {1012, "x", {true, false, false}},
        {2003, "x", {true, false, false}},
        {2024, "x", {true, false, false}},
        {2025, "x", {true, false, false}},
        {2018, "Error writing /o/t.mkv: No space left on device", {true, true, true}},
        {2018, "Error writing /o/t.mkv: Input/output error", {false, false, false}},
        {2018, "no space left", {false, false, false}}, // the text is compared with case
        {5003, "x", {true, true, false}},
        {5004, "x", {true, false, false}},
        {5069, "x", {true, false, false}},
        {5080, "x", {true, false, false}},
        {5036, "x", {true, false, false}},
        {1005, "x", {false, false, false}},
        {4999, "x", {false, false, false}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(MakeMKVTool::messageAction(c.code, QString::fromUtf8(c.text)), c.action)
            << c.code << " " << c.text;

    // Narrower than the codes that set a flag above: 5036 and the 2000s are not failures.
    EXPECT_EQ(MakeMKVTool::failureCodes(), (QSet<qint64>{5003, 5004, 5069, 5080}));
    const QList<MakeMKVMessage> messages{{1005, "a"}, {2003, "b"}, {2018, "c"}, {2024, "d"},
                                         {2025, "e"}, {4999, "f"}, {5000, "g"}, {5080, "h"}};
    // The order is kept. 4999 is left out and 5000 is taken, while below that 2003, 2024 and 2025
    // get in by themselves; 2018 does not.
    EXPECT_EQ(MakeMKVTool::significantMessages(messages), (QStringList{"b", "d", "e", "g", "h"}));
}

TEST(ExtractionOutput, ByteCountTexts)
{
    // Units step by 1000. KB are shown whole, MB with up to one decimal, GB and TB with up to two,
    // and trailing zeros go. Rounding can lift a value into the next unit: 999,500 bytes would
    // round to 1000 KB and so reads "1 MB", while 999,499 stays "999 KB". TB is the last unit, so
    // the largest 64-bit value simply gets a long number.
    const QList<std::pair<std::int64_t, const char*>> cases{
        {0, "0 bytes"},
        {1, "1 byte"},
        {999, "999 bytes"},
        {1000, "1 KB"},
        {1499, "1 KB"},
        {999'499, "999 KB"},
        {999'500, "1 MB"},
        {12'345'678, "12.3 MB"},
        {12'000'000, "12 MB"},
        {999'999'999, "1 GB"},
        {2'000'000'000, "2 GB"},
        {43'017'362'432, "43.02 GB"},
        {43'017'362'431, "43.02 GB"},
        {1'500'000'000, "1.5 GB"},
        {9'223'372'036'854'775'807, "9223372.04 TB"},
    };
    for (const auto& [bytes, text] : cases)
        EXPECT_EQ(formatByteCount(bytes), QString::fromUtf8(text)) << bytes;
}

TEST(ExtractionOutput, KeptFilesNeverReplaceAnything)
{
    const QString folder = test::makeTempDir(QStringLiteral("kept"));
    const auto make = [](const QString& path, const QByteArray& bytes) {
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(bytes);
    };
    // The marker text keeps a missing file apart from an empty one.
    const auto read = [](const QString& path) {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
    };
    make(folder + "/Title.mkv", "earlier");
    make(folder + "/Title 2.mkv", "user's");
    // The number goes before the extension and counts from 2; with "Title 2.mkv" taken, 3 is next.
    // This only picks a name and creates no file, so "Title 3.mkv" is still free below.
    EXPECT_EQ(uniqueFileURL("Title.mkv", folder), folder + "/Title 3.mkv");
    EXPECT_EQ(uniqueFileURL("Other.mkv", folder), folder + "/Other.mkv");

    // A name taken after it was looked at moves on to the next candidate:
    // the exclusive rename reports EEXIST for "Title 3.mkv" once.
    QDir().mkpath(folder + "/work");
    // Each call writes the source anew with its own bytes, so the contents checked later show
    // which move produced which file.
    const auto moveEach = [&](detail::MoveCalls calls, const QByteArray& bytes) {
        make(folder + "/work/t00.mkv", bytes);
        return detail::moveWithoutReplacing(folder + "/work/t00.mkv", "Title.mkv", folder, calls);
    };
    // Starts from the real calls and swaps one, so everything else still acts on the disk.
    detail::MoveCalls raced = detail::systemMoveCalls();
    bool racedOnce = false;
    raced.renameNoReplace = [&](const char* from, const char* to) {
        // Plays a rival that creates the target just before the rename. The flag limits this to
        // one time; every other call goes to the real rename. These calls return the error number
        // itself, not -1.
        if (!racedOnce && QString::fromLocal8Bit(to).endsWith("Title 3.mkv")) {
            racedOnce = true;
            make(QString::fromLocal8Bit(to), "appeared");
            return EEXIST;
        }
        return detail::systemMoveCalls().renameNoReplace(from, to);
    };
    // "Title" and "Title 2" exist and 3 is lost to the rival, which leaves 4.
    MoveResult moved = moveEach(raced, "first");
    EXPECT_EQ(moved.destination, folder + "/Title 4.mkv");
    EXPECT_EQ(read(folder + "/Title 3.mkv"), "appeared");

    // Without RENAME_NOREPLACE (NFS): link and unlink.
    detail::MoveCalls noExclusive = detail::systemMoveCalls();
    // EINVAL stands for a file system that doesn't know the flag, and sends the move on to the
    // next method.
    noExclusive.renameNoReplace = [](const char*, const char*) { return EINVAL; };
    moved = moveEach(noExclusive, "second");
    // link() refuses an existing target by itself, so this way can't replace a file either.
    EXPECT_EQ(moved.destination, folder + "/Title 5.mkv");
    // Without links either: a rename after a fresh look.
    noExclusive.link = [](const char*, const char*) { return EPERM; };
    moved = moveEach(noExclusive, "third");
    EXPECT_EQ(moved.destination, folder + "/Title 6.mkv");

    EXPECT_EQ(read(folder + "/Title.mkv"), "earlier");
    EXPECT_EQ(read(folder + "/Title 2.mkv"), "user's");
    EXPECT_EQ(read(folder + "/Title 4.mkv"), "first");
    EXPECT_EQ(read(folder + "/Title 5.mkv"), "second");
    EXPECT_EQ(read(folder + "/Title 6.mkv"), "third");
    // Each way of moving must also remove the source, including link and unlink, which does it as
    // a separate step.
    EXPECT_FALSE(QFile::exists(folder + "/work/t00.mkv"));

    // Another error is reported and leaves the source where it is.
    detail::MoveCalls refused = detail::systemMoveCalls();
    // EXDEV is neither a taken name nor a missing feature, so no other name or method is tried.
    refused.renameNoReplace = [](const char*, const char*) { return EXDEV; };
    moved = moveEach(refused, "fourth");
    EXPECT_FALSE(moved.destination);
    EXPECT_FALSE(moved.error.isEmpty());
    EXPECT_EQ(read(folder + "/work/t00.mkv"), "fourth");
}

TEST(ExtractionOutput, PendingTitlesOfADisc)
{
    // The status is left as fromDisc sets it, and the checks below rely on that making a title
    // eligible.
    const auto title = [](const MakeMKVSource& source, qint64 id) {
        DiscTitleInfo info;
        info.source = source;
        info.title.id = id;
        info.discName = QStringLiteral("HARBOUR_LIGHTS_3D");
        return InputFile::fromDisc(info, QStringLiteral("/out"));
    };
    const MakeMKVSource disc = MakeMKVSource::disc(0);
    const auto first = title(disc, 0);
    const auto second = title(disc, 1);
    const auto notOk = title(disc, 2);
    // Same disc and not converted, so the status alone keeps this one out.
    notOk->status = InputFileStatus::unknown;
    // Has the same title id as `first`, which shows that titles are matched by their source and
    // not by id.
    const auto otherDrive = title(MakeMKVSource::disc(1), 0);
    const auto image = title(MakeMKVSource::iso(QStringLiteral("/x.iso")), 0);
    const QList<std::shared_ptr<InputFile>> files{first, second, notOk, otherDrive, image};

    // The last argument is true for a batch; with false, as below, the list is empty even though
    // titles remain.
    EXPECT_EQ(pendingTitlesFromDisc(files, disc, true),
              (QList<std::shared_ptr<InputFile>>{first, second}));
    EXPECT_TRUE(pendingTitlesFromDisc(files, disc, false).isEmpty())
        << "a single run always releases its disc";
    // `files` shares this object, so the change shows in the next call without rebuilding the
    // list.
    first->isConverted = true;
    EXPECT_EQ(pendingTitlesFromDisc(files, disc, true), (QList<std::shared_ptr<InputFile>>{second}));
    EXPECT_EQ(pendingTitlesFromDisc(files, MakeMKVSource::iso(QStringLiteral("/x.iso")), true),
              (QList<std::shared_ptr<InputFile>>{image}));
}
