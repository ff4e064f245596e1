/*
 * Checks what WorkingFile answers about duration, title, frames, stereo mode and main video
 * tracks. Most tests build a probe text, either a JSON report or a listing, and pass it through
 * one helper that finds the tracks the way probing would. The same question can be answered
 * differently for the two forms, so both are covered. The last tests skip the text: one hands over
 * tracks directly, the other starts from a disc title.
 */
#include "ProbeTestSupport.h"
#include "WorkingFile.h"

#include <gtest/gtest.h>

#include <limits>

using namespace veltrine;

namespace {

// A file form over a canned probe text, tracks as probing would find them.
WorkingFile canned(const QString& probeText)
{
    // JSON is tried first, and a listing yields no tracks there, so it falls through to the line
    // parser. Text that suits neither form still gives a WorkingFile, just one without tracks.
    QList<TrackInfo> tracks = WorkingFile::tracksFromJSON(probeText);
    if (tracks.isEmpty())
        tracks = WorkingFile::parseStreamListing(probeText);
    return WorkingFile("/movies/a.mkv", probeText, std::nullopt, tracks);
}

// A pretty-printed JSON report (one key per line, as ffprobe prints it).
QString report(const QString& streams, const QString& format = QString())
{
    // The streams go in as they are, so a caller with several must join them with a comma. The
    // line breaks matter as well, because some readers scan the text line by line. An empty format
    // leaves the whole key out.
    QString text = "{\n    \"streams\": [\n" + streams + "\n    ]";
    if (!format.isEmpty())
        text += ",\n    \"format\": " + format;
    return text + "\n}\n";
}

// The tags are ready-made JSON lines, and an empty text gives an empty object. Each arg call fills
// the lowest marker still left, so inserted text must not contain a marker such as %1 itself.
QString videoStream(int index, const char* pixFmt, const QString& tags)
{
    return QString("        {\n            \"index\": %1,\n            \"codec_name\": \"h264\",\n"
                   "            \"codec_type\": \"video\",\n            \"pix_fmt\": \"%2\",\n"
                   "            \"tags\": {\n%3\n            }\n        }")
        .arg(index)
        .arg(pixFmt)
        .arg(tags);
}

// Has neither tags nor a pixel format, so rows built on it alone test a report without any video
// stream.
QString audioStream(int index)
{
    return QString("        {\n            \"index\": %1,\n            \"codec_name\": \"ac3\",\n"
                   "            \"codec_type\": \"audio\"\n        }")
        .arg(index);
}

// The duration is written as a JSON string, which lets a row pass text that isn't a clean number,
// such as " 12" with its leading blank.
QString format(const char* duration, const char* tags = "")
{
    return QString("{\n        \"duration\": \"%1\",\n        \"tags\": {%2}\n    }")
        .arg(duration)
        .arg(tags);
}

} // namespace

TEST(WorkingFileQueries, CapturedJSONReport)
{
    const WorkingFile file = canned(test::probeCapture("ok.json"));
    EXPECT_EQ(file.mediaTracks(), test::okTracksFromJSON());
    EXPECT_TRUE(file.decodedProbe());
    // The same two seconds that the listing offers only as text are available here as a number.
    EXPECT_EQ(file.durationSeconds(), 2.0);
    EXPECT_EQ(file.durationText(), QString("00:00:02"));
    EXPECT_EQ(file.title(), QString("Main Feature"));
    EXPECT_EQ(file.totalFrames(), 24);
    EXPECT_TRUE(file.hasAVCMVCTrack());
    EXPECT_EQ(file.stereoMode(), QString("block_lr"));
    EXPECT_EQ(file.audioTracks().size(), 2);
    EXPECT_EQ(file.subtitleTracks().size(), 3);
    EXPECT_EQ(file.mainVideoTracks().size(), 1);
    // Trimmed JSON lines start with a quotation mark: the line readers find nothing.
    EXPECT_FALSE(file.textValue("encoder"));
}

TEST(WorkingFileQueries, JSONRules)
{
    const QString frames = "                \"NUMBER_OF_FRAMES-eng\": \"171448\"";
    // In a decoded report the first video stream decides hasAVCMVCTrack and totalFrames: it needs
    // a block_lr or block_rl tag and yuv420p for the former, and its own frame tag for the latter.
    // stereoMode looks further, which is why one row expects false together with "block_rl".
    const struct {
        const char* name;
        QString text;
        bool avcMvc;
        const char* stereo;
        qint64 frames;
    } cases[] = {
        {"mono first video",
         report(videoStream(0, "yuv420p", "                \"stereo_mode\": \"mono\"")), false,
         "mono", 0},
        {"frame tag",
         report(videoStream(0, "yuv420p",
                            "                \"stereo_mode\": \"block_rl\",\n" + frames)),
         true, "block_rl", 171448},
        {"unreadable frame tag",
         report(videoStream(0, "yuv420p", "                \"NUMBER_OF_FRAMES-eng\": \"abc\"")),
         false, "n/a", 0},
        {"frame tag of a later video stream is not read",
         report(videoStream(0, "yuv420p", "") + ",\n" + videoStream(1, "yuv420p", frames)), false,
         "n/a", 0},
        {"first video untagged, later block_rl: the line scan finds the later tag",
         report(videoStream(0, "yuv420p", "") + ",\n"
                + videoStream(1, "yuv420p", "                \"stereo_mode\": \"block_rl\"")),
         false, "block_rl", 0},
        {"10-bit first video",
         report(videoStream(0, "yuv420p10le", "                \"stereo_mode\": \"block_lr\"")),
         false, "block_lr", 0},
        {"no video stream", report(audioStream(0)), false, "n/a", 0},
    };
    for (const auto& c : cases) {
        const WorkingFile file = canned(c.text);
        // Stops the test if the JSON was not decoded, since the checks below would then exercise
        // the listing rules instead.
        ASSERT_TRUE(file.decodedProbe()) << c.name;
        EXPECT_EQ(file.hasAVCMVCTrack(), c.avcMvc) << c.name;
        EXPECT_EQ(file.stereoMode(), QString(c.stereo)) << c.name;
        EXPECT_EQ(file.totalFrames(), c.frames) << c.name;
    }
}

TEST(WorkingFileQueries, DurationAndTitle)
{
    // 7401.5 seconds lose their fraction and split into 2 x 3600 + 3 x 60 + 21, hence "02:03:21".
    // Hours are not wrapped or cut: 360000 seconds give "100:00:00". 1e300 stays as a number but
    // has no text form. In a listing the first Duration line counts, even when it says N/A and a
    // later one holds a time.
    const struct {
        const char* name;
        QString text;
        double seconds;
        const char* durationText;
    } cases[] = {
        {"seconds truncated", report(audioStream(0), format("7401.5")), 7401.5, "02:03:21"},
        {"three-digit hours", report(audioStream(0), format("360000")), 360000, "100:00:00"},
        {"beyond the integer range", report(audioStream(0), format("1e300")), 1e300, ""},
        {"unreadable", report(audioStream(0), format(" 12")), 0, ""},
        {"no format", report(audioStream(0)), 0, ""},
        {"listing", "Input #0\n  Duration: 01:53:21.12, start: 0.000000, bitrate: 33491 kb/s\n", 0,
         "01:53:21"},
        {"listing N/A", "  Duration: N/A, start: 0.000000, bitrate: N/A\n  Duration: 00:00:01.00\n",
         0, "n/a"},
        {"listing hours of three digits", "  Duration: 123:45:06.78, start: 0.000000\n", 0,
         "123:45:06"},
        {"listing without Duration", "Input #0, matroska,webm, from 'a.mkv':\n", 0, ""},
    };
    for (const auto& c : cases) {
        const WorkingFile file = canned(c.text);
        EXPECT_EQ(file.durationSeconds(), c.seconds) << c.name;
        EXPECT_EQ(file.durationText(), QString(c.durationText)) << c.name;
    }

    // A decoded report answers the title from the container alone.
    const WorkingFile untitled = canned(
        report(videoStream(0, "yuv420p", "                \"title\": \"Track\""),
               format("1", "\"encoder\": \"x\"")));
    EXPECT_FALSE(untitled.title());
    EXPECT_EQ(canned(report(audioStream(0), format("1", "\"title\": \"Movie\""))).title(),
              QString("Movie"));
    // A listing answers it from the first line that starts with "title".
    const WorkingFile listing = canned(
        "  Duration: 00:00:01.00\n  Stream #0:0(eng): Video: h264, yuv420p, 64x36\n"
        "    Metadata:\n      title           : Stream Title\n");
    EXPECT_EQ(listing.title(), QString("Stream Title"));
}

TEST(WorkingFileQueries, TextValue)
{
    // The key matches as a case-sensitive prefix of the trimmed line, and the first match wins, so
    // "titleX" answers for "title". This is also how NUMBER_OF_FRAMES finds the line with the
    // "-eng" suffix. The value keeps its later colons; a line with no value after the key gives
    // the line's own text.
    const struct {
        const char* text;
        const char* key;
        std::optional<QString> value;
    } cases[] = {
        {"    title           : Foo: Bar\n", "title", "Foo: Bar"},
        {"    titleX : first\n    title : second\n", "title", "first"},
        {"title:\n", "title", "title"},
        {"      NUMBER_OF_FRAMES-eng: 171448\n", "NUMBER_OF_FRAMES", "171448"},
        {"  encoder         : libmakemkv v1.17.7\n  encoder : later\n", "encoder",
         "libmakemkv v1.17.7"},
        {"  ENCODER : Lavc\n", "encoder", std::nullopt},
        {"  title without colon  \n", "title", "title without colon"},
        {"  other : x\n", "title", std::nullopt},
        {"", "title", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(canned(c.text).textValue(c.key), c.value) << c.text;

    // The whole value must be a number: "12x" gives 0 frames, not 12.
    EXPECT_EQ(canned("      NUMBER_OF_FRAMES: 12x\n").totalFrames(), 0);
    EXPECT_EQ(canned("      NUMBER_OF_FRAMES: 1200\n").totalFrames(), 1200);
}

TEST(WorkingFileQueries, LineScansOverAListing)
{
    // The listing rules differ from the JSON ones: mono is reported as "n/a" here, and yuv420p10le
    // still counts as a match. The row without a stream line shows that a stereo_mode line alone
    // doesn't make an AVC MVC track, and that block_rl wins by coming first.
    const struct {
        const char* text;
        bool avcMvc;
        const char* stereo;
    } cases[] = {
        {"Stream #0:0(eng): Video: h264, yuv420p\n      stereo_mode : block_rl\n", true, "block_rl"},
        {"Stream #0:0(eng): Video: h264, yuv420p10le\n      stereo_mode : block_lr\n", true,
         "block_lr"},
        {"Stream #0:0(eng): Video: h264, yuv422p\n      stereo_mode : block_lr\n", false,
         "block_lr"},
        {"Stream #0:0(eng): Video: h264, yuv420p\n      stereo_mode : mono\n", false, "n/a"},
        {"      stereo_mode : mono\n      stereo_mode : block_rl\n      stereo_mode : block_lr\n",
         false, "block_rl"},
        {"ERROR: ffprobe executable not found in app bundle", false, "n/a"},
    };
    for (const auto& c : cases) {
        const WorkingFile file = canned(c.text);
        EXPECT_EQ(file.hasAVCMVCTrack(), c.avcMvc) << c.text;
        EXPECT_EQ(file.stereoMode(), QString(c.stereo)) << c.text;
    }
}

TEST(WorkingFileQueries, MainVideoTracks)
{
    const auto video = [](qint64 index, QList<qint64> size) {
        TrackInfo t;
        t.streamIndex = index;
        t.codecType = "video";
        t.resolution = size;
        return t;
    };
    TrackInfo audio;
    audio.codecType = "audio";
    audio.streamIndex = 9;
    // Hands the tracks straight to WorkingFile with an empty probe text, so the choice depends on
    // nothing but their type and size.
    const auto mainIndices = [](const QList<TrackInfo>& tracks) {
        QList<qint64> out;
        for (const auto& t : WorkingFile("", "", std::nullopt, tracks).mainVideoTracks())
            out << t.streamIndex;
        return out;
    };
    // Each track sharing the largest area is kept, in its original order. The expected list is in
    // parentheses because the macro would otherwise split it at the comma.
    EXPECT_EQ(
        mainIndices({video(0, {1920, 1080}), audio, video(1, {720, 480}), video(2, {1920, 1080})}),
        (QList<qint64>{0, 2}));
    // Tracks without a size tie with each other, so all stay; in the next check a single known
    // size, however small, beats a missing one.
    EXPECT_EQ(mainIndices({video(0, {}), video(1, {})}), (QList<qint64>{0, 1}));
    EXPECT_EQ(mainIndices({video(0, {}), video(1, {64, 36})}), (QList<qint64>{1}));
    EXPECT_EQ(mainIndices({audio}), QList<qint64>{});
    // Sizes from a report are 64-bit: their product must not overflow.
    const qint64 huge = std::numeric_limits<qint64>::max();
    // With huge = 2^63 - 1, track 1 has 3 x 2^63 - 3 pixels and track 2 has 3 x 2^63 - 6, as huge
    // / 2 rounds down. A comparison in double would see them as equal and return both, so the
    // product has to be exact.
    EXPECT_EQ(mainIndices({video(0, {huge, 2}), video(1, {huge, 3}), video(2, {huge / 2, 6})}),
              (QList<qint64>{1}));
}

TEST(WorkingFileQueries, DiscTitle)
{
    DiscTitleInfo disc;
    disc.discName = "AVATAR_3D";
    disc.title.durationSeconds = 9762;
    MakeMKVStream video;
    video.type = "Video";
    video.codecShort = "Mpeg4";
    video.frameRate = "23.976 (24000/1001)";
    MakeMKVStream mvc;
    mvc.index = 1;
    mvc.type = "Video";
    mvc.codecShort = "Mpeg4-MVC-3D";
    MakeMKVStream subtitle;
    subtitle.index = 2;
    subtitle.type = "Subtitles";
    subtitle.codecShort = "PGS";
    disc.title.streams = {video, mvc, subtitle};

    const WorkingFile file = WorkingFile::forDisc(disc);
    EXPECT_TRUE(file.filePath().isEmpty());
    EXPECT_TRUE(file.ffprobeOutput().isEmpty());
    // Three streams give two tracks: the MVC stream adds none of its own, which puts the subtitle
    // at position 1.
    EXPECT_EQ(file.mediaTracks(), disc.mediaTracks());
    ASSERT_EQ(file.mediaTracks().size(), 2);
    EXPECT_EQ(file.subtitleTracks(), QList<TrackInfo>{file.mediaTracks()[1]});
    EXPECT_TRUE(file.hasAVCMVCTrack());
    EXPECT_EQ(file.stereoMode(), QString("block_lr"));
    EXPECT_EQ(file.durationSeconds(), 9762.0);
    // 9762 = 2 x 3600 + 42 x 60 + 42.
    EXPECT_EQ(file.durationText(), QString("02:42:42"));
    EXPECT_EQ(file.title(), QString("Avatar"));
    // 9762 seconds at 23.976 frames per second make about 234053.7, cut down rather than rounded
    // to 234054.
    EXPECT_EQ(file.totalFrames(), 234053);
    EXPECT_FALSE(file.decodedProbe());
    EXPECT_FALSE(file.textValue(""));
}
