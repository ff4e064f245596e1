/*
 * Checks how robot-mode text from makemkvcon becomes titles, tracks, messages, drives and
 * progress, without starting a process. The first test follows a whole scenario listing through
 * parseInfo, mvcTitles, titleQualifiers and discTitleMediaTracks, up to the names shown. The later
 * tests feed short inline texts to single parsers and fix their rules for missing fields, odd
 * quoting, overflow and order. Unreadable input is expected to give an empty result, a zero or a
 * skipped line.
 */
#include "RobotOutput.h"
#include "DiscTestSupport.h"
#include "DiscTitleInfo.h"

#include <gtest/gtest.h>

#include <limits>

using namespace veltrine;
using namespace veltrine::MakeMKVTool;

namespace {

// Sets only the fields that every expected track needs; the caller adds the rest.
TrackInfo track(qint64 index, const char* type, const char* codec)
{
    TrackInfo t;
    t.streamIndex = index;
    t.codecType = QString::fromUtf8(type);
    t.codecName = QString::fromUtf8(codec);
    return t;
}

} // namespace

// The stand-in's harbour listing against what the disc holds.
TEST(RobotOutput, HarbourListingGivesItsTitlesTracksAndNames)
{
    const MakeMKVInfo info = parseInfo(test::scenarioText("harbour", "titles"));
    EXPECT_EQ(info.discName, "Harbour Lights 3D");
    EXPECT_EQ(info.volumeName, "HARBOUR_LIGHTS_3D");
    ASSERT_EQ(info.titles.size(), 3);
    EXPECT_EQ(info.messages,
              (QList<MakeMKVMessage>{{1005, "MakeMKV v1.17.7 linux(x64-release) started"},
                                     {5011, "Operation successfully completed"}}));
    EXPECT_EQ(info.titles[0].durationSeconds, 7092);
    EXPECT_EQ(info.titles[1].durationSeconds, 7092);
    EXPECT_EQ(info.titles[2].durationSeconds, 89);
    // More than 32 bits can hold, so the size must stay a 64-bit value all the way.
    EXPECT_EQ(info.titles[0].bytes, 41017362432u);
    EXPECT_EQ(info.titles[0].chapters, 24);
    EXPECT_EQ(info.titles[0].sourceFileName, "00800.mpls");
    EXPECT_EQ(info.titles[2].name, "Harbour Lights Teaser");

    // Title 1 is filtered out, so from here on position and id differ: position 1 holds the title
    // with id 2.
    const QList<MakeMKVTitle> mvc = mvcTitles(info.titles);
    ASSERT_EQ(mvc.size(), 2);
    EXPECT_EQ(mvc[0].id, 0);
    EXPECT_EQ(mvc[1].id, 2);
    // Frame counts are cut, not rounded: 7092 s at 23.976 is about 170037.8 and gives 170037, and
    // 89 s is about 2133.9 and gives 2133.
    EXPECT_EQ(mvc[0].frameCount(), 170037);
    EXPECT_EQ(mvc[1].frameCount(), 2133);

    // Only the second title gets an entry, so the map has no key for title 0. Its 89 seconds
    // appear as 1 min.
    const QMap<qint64, QString> qualifiers = titleQualifiers(mvc);
    EXPECT_EQ(qualifiers, (QMap<qint64, QString>{{2, "Title 2, 1 min"}}));
    QStringList names;
    for (const MakeMKVTitle& title : mvc) {
        DiscTitleInfo disc;
        disc.title = title;
        disc.discName = info.discName;
        // Without an entry the qualifier stays unset, and the name then has no brackets.
        if (qualifiers.contains(title.id))
            disc.qualifier = qualifiers.value(title.id);
        names << disc.displayName();
    }
    // The disc is called "Harbour Lights 3D", but the shown name leaves out the 3D.
    EXPECT_EQ(names, (QStringList{"Harbour Lights", "Harbour Lights (Title 2, 1 min)"}));

    TrackInfo video = track(0, "video", "h264");
    video.resolution = {1920, 1080};
    video.fps = "23.976 fps";
    video.pixelFormat = "yuv420p";
    video.stereoMode = "block_lr";
    TrackInfo truehd = track(1, "audio", "truehd");
    truehd.audioDetails = "Dolby TrueHD, Surround 7.1";
    truehd.language = "eng";
    truehd.channels = 8;
    TrackInfo ac3 = track(2, "audio", "ac3");
    ac3.audioDetails = "Dolby Digital, Surround 5.1";
    ac3.language = "fra";
    ac3.channels = 6;
    TrackInfo subtitle = track(3, "subtitle", "hdmv_pgs_subtitle");
    subtitle.language = "eng";
    // Copied from the plain subtitle, so the two differ only in index and forced flag.
    TrackInfo forced = subtitle;
    forced.streamIndex = 4;
    forced.isForced = true;
    EXPECT_EQ(discTitleMediaTracks(mvc[0]),
              (QList<TrackInfo>{video, truehd, ac3, subtitle, forced}));

    // Title 1 has no MVC stream: its video track carries no stereo mode.
    const QList<TrackInfo> flat = discTitleMediaTracks(info.titles[1]);
    ASSERT_EQ(flat.size(), 2);
    EXPECT_FALSE(flat[0].stereoMode.has_value());

    const QList<MakeMKVDrive> drives = parseDrives(test::scenarioText("harbour", "drives"));
    ASSERT_EQ(drives.size(), 2);
    EXPECT_EQ(drives[0],
              (MakeMKVDrive{0, "BD-RE ACME BR-3D 1.00", "HARBOUR_LIGHTS_3D", "/dev/sr0"}));
    EXPECT_EQ(drives[1].index, 1);
    // A drive without a disc stays in the list; only an empty drive name removes one, as a later
    // test shows.
    EXPECT_EQ(drives[1].discName, "");
}

TEST(RobotOutput, LinesSplitIntoKindAndFields)
{
    struct Case {
        QString line;
        std::optional<RobotLine> expected;
    };
    // The kind is the text before the first colon and must consist of uppercase letters only, so a
    // digit, an underscore, a blank or a lowercase letter rejects the whole line. Commas split
    // fields only outside quotes, and empty fields are kept: "X:a,b," has three, and "MSG:" has
    // one.
    const QList<Case> cases = {
        {"no colon", std::nullopt},
        {":0,1", std::nullopt},
        {"Msg:0", std::nullopt},
        {"MSG1:0", std::nullopt},
        {"T_INFO:0", std::nullopt},
        {"T INFO:0", std::nullopt},
        {"MSG:", RobotLine{"MSG", {""}}},
        {"ÄÖ:x", RobotLine{"ÄÖ", {"x"}}},   // uppercase beyond A to Z
        {"A:b:c", RobotLine{"A", {"b:c"}}}, // later colons are plain
        {"X:a,,b", RobotLine{"X", {"a", "", "b"}}},
        {"X:a,b,", RobotLine{"X", {"a", "b", ""}}},
        {R"(TINFO:0,2,0,"My, Title")", RobotLine{"TINFO", {"0", "2", "0", "My, Title"}}},
        {R"(X:"a\"b")", RobotLine{"X", {"a\"b"}}},
        {R"(X:"a\\b")", RobotLine{"X", {"a\\b"}}},
        {R"(X:a\b)", RobotLine{"X", {"a\\b"}}},                 // outside quotes a backslash stays
        {R"(X:ab"c,d"e)", RobotLine{"X", {"abc,de"}}},          // quoting mid-field
        {R"(X:"open,to end)", RobotLine{"X", {"open,to end"}}}, // unclosed quote runs to the end
        {R"(X:"last\)", RobotLine{"X", {"last"}}},              // a final backslash is dropped
    };
    for (const Case& c : cases)
        EXPECT_EQ(parseRobotLine(c.line), c.expected) << c.line.toStdString();
}

TEST(RobotOutput, ListingRulesForFieldsIdsAndValues)
{
    // Ends its lines with LF, CRLF, a lone CR, U+2028, U+0085, vertical tab and form feed, and
    // each of them must split. Lines with an unreadable id or too few fields are skipped without
    // disturbing their neighbours.
    const MakeMKVInfo info = parseInfo(
        QStringLiteral("CINFO:2,0\n" // too few fields
                       "CINFO:x,0,\"no id\"\n"
                       "TINFO:0,2,0\n" // too few fields
                       "TINFO:a,2,0,\"not a title\"\n"
                       "SINFO:0,0,1,0\n" // too few fields
                       "TINFO:10,2,0,\"Ten\"\r\n"
                       "TINFO:2,2,0,\"first\"\r"
                       "TINFO:2,2,0,\"Two\"\u2028" // the later value wins
                       "TINFO:2,11,0,\"-5\"\u0085"
                       "TINFO:10,11,0,\"5368709120\"\v"
                       "TINFO:10,9,0,\"1:xx:02:03\"\f"
                       "SINFO:2,3,1,0,\"Audio\"\n"
                       "SINFO:2,0,1,0,\"Video\"\n"
                       "SINFO:2,0,19,0,\"1920X1080\"\n"
                       "SINFO:2,1,1,0,\"Subtitles\"\n"
                       "SINFO:2,1,19,0,\"1920x1080x2\"\n"
                       "SINFO:2,3,19,0,\"1920x1080\"\n"
                       "SINFO:5,0,1,0,\"Video\"\n" // title 5 has no title line
                       "TINFO:7,27,0,\"\"\n"       // an empty value still makes the title
                       "MSG:x,0,0,\"dropped\",\"\"\n"
                       "MSG:3,0,0,\"a\"\n"
                       "MSG:3,0,0,\"a\"\n"
                       "MSG:3,0,0\n"));
    // Titles 2, 7 and 10 remain, sorted by number although 10 came first; sorted as text, 10 would
    // stand before 2. The stream line for title 5 does not create a title.
    ASSERT_EQ(info.titles.size(), 3);
    EXPECT_EQ(info.titles[0].id, 2);
    EXPECT_EQ(info.titles[1].id, 7);
    EXPECT_EQ(info.titles[2].id, 10);
    EXPECT_EQ(info.titles[0].name, "Two");
    EXPECT_EQ(info.titles[1].name, ""); // no disc name either
    // Title 2 has no line with attribute 27 and gets a file name made from its id. Title 7 has one
    // with an empty value, which is kept as it is.
    EXPECT_EQ(info.titles[0].outputFileName, "title2.mkv");
    EXPECT_EQ(info.titles[1].outputFileName, "");
    EXPECT_EQ(info.titles[0].bytes, 0u);          // negative
    EXPECT_EQ(info.titles[2].bytes, 5368709120u); // above 4 GiB
    // The unreadable part of "1:xx:02:03" is left out and three numbers remain: 3600 + 120 + 3 =
    // 3723.
    EXPECT_EQ(info.titles[2].durationSeconds, 3723);
    const QList<MakeMKVStream>& streams = info.titles[0].streams;
    ASSERT_EQ(streams.size(), 3);
    // Stream 3 was listed first, so this order comes from sorting by index.
    EXPECT_EQ(streams[0].index, 0);
    EXPECT_EQ(streams[1].index, 1);
    EXPECT_EQ(streams[2].index, 3);
    // An uppercase X does not separate width from height, and the three-part size of the next
    // stream is refused as well.
    EXPECT_TRUE(streams[0].resolution.isEmpty());
    EXPECT_TRUE(streams[1].resolution.isEmpty());
    // This stream was announced as audio; the size is read whatever the stream's type.
    EXPECT_EQ(streams[2].resolution, (QList<qint64>{1920, 1080}));
    // Equal messages are not merged. The one with an unreadable code and the one without a text
    // are gone.
    EXPECT_EQ(info.messages, (QList<MakeMKVMessage>{{3, "a"}, {3, "a"}}));
}

TEST(RobotOutput, NumbersDurationsAndProgress)
{
    EXPECT_EQ(parseDuration("1:02:03"), 3723);
    EXPECT_EQ(parseDuration("2:03"), 0);
    EXPECT_EQ(parseDuration("1:2:3:4"), 0);
    EXPECT_EQ(parseDuration(""), 0);
    // The hours times 3600 would overflow 64 bits, so the result is 0 and not a wrapped number.
    // The next line is the largest value that still fits.
    EXPECT_EQ(parseDuration("9223372036854775807:0:0"), 0);
    EXPECT_EQ(parseDuration("0:0:9223372036854775807"), 9223372036854775807);

    EXPECT_EQ(readUnsigned("18446744073709551615"), std::numeric_limits<std::uint64_t>::max());
    EXPECT_EQ(readUnsigned("18446744073709551616"), std::nullopt);
    EXPECT_EQ(readUnsigned("-1"), std::nullopt);
    // A plus sign is accepted, but a minus sign or a leading blank is not.
    EXPECT_EQ(readUnsigned("+7"), 7u);
    EXPECT_EQ(readUnsigned(" 7"), std::nullopt);
    EXPECT_EQ(readUnsigned(""), std::nullopt);

    EXPECT_EQ(parseProgressValues("PRGV:5,10,0"), (ProgressValues{5, 10, 0}));
    // One unreadable number voids the whole line, so no partly filled progress comes out.
    EXPECT_EQ(parseProgressValues("PRGV:5,x,0"), std::nullopt);
    EXPECT_EQ(parseProgressTitle("PRGC:1,2,\"Saving\""), QString("Saving"));
    EXPECT_EQ(parseProgressTitle("PRGT:1,2"), std::nullopt);
    EXPECT_EQ(parseMessage("MSG:5010,0,0,\"Failed to open disc\""),
              (MakeMKVMessage{5010, "Failed to open disc"}));

    const QList<MakeMKVDrive> drives = parseDrives(
        QStringLiteral("DRV:0,2,999,12,\"\",\"A\",\"/dev/sr0\"\n" // empty name: not a drive
                       "DRV:1,2,999,12,\"Drive\",\"A\"\n"         // six fields
                       "DRV:2,2,999,12,\"Drive\",\"A\",\"/dev/sr2\"\n"));
    ASSERT_EQ(drives.size(), 1);
    // The index is the drive's own number from the line, not its position in the list.
    EXPECT_EQ(drives[0].index, 2);
}

// Rates and lengths no real title has must neither count frames nor convert
// an out-of-range double (the sanitized run reports that).
TEST(RobotOutput, FrameCountsOfAbsurdRatesAndLengthsAreZero)
{
    // Builds a listing with one title and one video stream, attribute 9 being the duration and 21
    // the rate. The TINFO line makes sure that a title exists, which front() needs.
    const auto title = [](const char* duration, const char* rate) {
        return parseInfo(QStringLiteral(
                             "TINFO:0,9,0,\"%1\"\nSINFO:0,0,1,0,\"Video\"\nSINFO:0,0,21,0,\"%2\"\n")
                             .arg(QString::fromUtf8(duration), QString::fromUtf8(rate)))
            .titles.front();
    };
    // 5400 s times 23.976 is 129470.4, cut to 129470; the text after the number does no harm.
    EXPECT_EQ(title("1:30:00", "23.976 (24000/1001)").frameCount(), 129470);
    EXPECT_EQ(title("1:30:00", "inf").frameCount(), 0);
    // This rate is finite, but multiplied by 5400 it overflows a double to infinity.
    EXPECT_EQ(title("1:30:00", "1e308").frameCount(), 0);
    // Every ordered comparison with nan is false, so an upper limit alone would not catch it.
    EXPECT_EQ(title("1:30:00", "nan").frameCount(), 0);
    EXPECT_EQ(title("1:30:00", "").frameCount(), 0);
    EXPECT_EQ(title("9223372036854775807:0:0", "23.976").frameCount(), 0);
    EXPECT_EQ(title("9223372036854775807:0:0", "23.976").durationSeconds, 0);
    // Here the duration itself is readable; only its product with the rate is too large for 64
    // bits.
    EXPECT_EQ(title("0:0:9223372036854775807", "2").frameCount(), 0);

    // Only the MVC view: no main video stream, no frames.
    const MakeMKVTitle mvcOnly
        = parseInfo(
              "TINFO:0,9,0,\"1:00:00\"\nSINFO:0,0,1,0,\"Video\"\nSINFO:0,0,6,0,\"Mpeg4-MVC-3D\"\n"
              "SINFO:0,0,21,0,\"24\"\n")
              .titles.front();
    // Had the MVC stream counted, 3600 s at 24 would give 86400.
    EXPECT_EQ(mvcOnly.frameCount(), 0);
}
