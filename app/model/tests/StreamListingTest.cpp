/*
 * Checks how the text listing ffprobe prints for a person to read becomes a list of TrackInfo
 * values. Small hand-written texts are parsed one by one and compared with the expected tracks, in
 * stream order. A captured listing then goes through the same parser, and its tracks and raw text
 * together build a WorkingFile whose single-value readers are checked. The two belong together
 * because some answers come from the tracks and others from the text.
 */
#include "ProbeTestSupport.h"
#include "WorkingFile.h"

#include <gtest/gtest.h>

#include <functional>

using namespace veltrine;

namespace {

// Sets the four fields the stream line itself supplies. The others keep TrackInfo's defaults, so a
// row that doesn't mention a field expects the parser to leave it alone.
TrackInfo track(qint64 index, const char* type, const char* codec, const char* language)
{
    TrackInfo t;
    t.streamIndex = index;
    t.codecType = type;
    t.codecName = codec;
    t.language = language;
    return t;
}

// Works on its own copy and returns it, so an expected track with extra fields can be written as
// one expression inside the table.
TrackInfo with(TrackInfo t, const std::function<void(TrackInfo&)>& change)
{
    change(t);
    return t;
}

} // namespace

TEST(StreamListing, LinesAndEdgeCases)
{
    // A row with an empty track list expects the text to be passed over without a track, not
    // reported as an error. Codec names are compared after the parser's own mapping: h264 is
    // expected as "H.264", while ac3 and subrip stay as printed.
    const struct {
        const char* name;
        const char* listing;
        QList<TrackInfo> tracks;
    } cases[] = {
        {"video line",
         "Stream #0:0(eng): Video: h264 (High), yuv420p(progressive), 1920x1080 [SAR 1:1 DAR "
         "16:9], 23.98 fps, "
         "23.98 tbr, 1k tbn (default)",
         {with(track(0, "video", "H.264", "eng"),
               [](TrackInfo& t) {
                   // The size is expected here, where "[SAR" follows it. The row for video without
                   // SAR also prints 1920x1080 but expects no resolution.
                   t.resolution = {1920, 1080};
                   t.fps = "23.98 fps";
               })}},
        {"audio line",
         "Stream #0:1(eng): Audio: ac3, 48000 Hz, 5.1(side), fltp, 640 kb/s (default)",
         {with(track(1, "audio", "ac3", "eng"),
               [](TrackInfo& t) { t.audioDetails = "48 kHz, 5.1(side)"; })}},
        {"subtitle line",
         "Stream #0:2(ger): Subtitle: hdmv_pgs_subtitle (pgssub), 1920x1080",
         {track(2, "subtitle", "hdmv_pgs_subtitle", "ger")}},
        {"no stream line",
         "Input #0, matroska,webm, from 'a.mkv':\n  Duration: 00:00:02.00, start: 0.000000",
         {}},
        {"audio without details", "Stream #0:1(eng): Audio: aac", {track(1, "audio", "aac", "eng")}},
        {"fewer than four colon pieces: no codec, no track", "Stream #0:1(eng): Audio", {}},
        {"no language: the index does not read",
         "Stream #0:0: Video: h264 (High), yuv420p, 64x36 [SAR 1:1], 24 fps",
         {}},
        {"index that is not a number", "Stream #0:x(eng): Audio: ac3, 48000 Hz, stereo", {}},
        {"sample rates",
         "Stream #0:1(eng): Audio: dts, 96000 Hz, 7.1, s32p\n"
         "Stream #0:2(eng): Audio: aac (LC), 44100 Hz, stereo, fltp\n"
         "Stream #0:3(eng): Audio: mp3, 22050 Hz, mono, fltp",
         {with(track(1, "audio", "dts", "eng"),
               [](TrackInfo& t) { t.audioDetails = "96 kHz, 7.1"; }),
          with(track(2, "audio", "aac", "eng"),
               [](TrackInfo& t) { t.audioDetails = "44.1 kHz, stereo"; }),
          with(track(3, "audio", "mp3", "eng"),
               [](TrackInfo& t) { t.audioDetails = "22050 Hz, mono"; })}},
        {"video without fps or SAR",
         "Stream #0:0(eng): Video: h264 (High), yuv420p, 1920x1080, 1k tbn (default)",
         {with(track(0, "video", "H.264", "eng"), [](TrackInfo& t) { t.fps = "(default) fps"; })}},
        {"forced flag is not read; codec comma dropped",
         "Stream #0:3(eng): Subtitle: hdmv_pgs_subtitle, 1920x1080 (default) (forced)",
         {track(3, "subtitle", "hdmv_pgs_subtitle", "eng")}},
        {"unknown type",
         "Stream #0:4(und): Data: bin_data (text / 0x74786574)",
         {track(4, "unknown", "bin_data", "und")}},
        {"metadata lines, later value wins, colons in values",
         "  Stream #0:1(eng): Audio: ac3, 48000 Hz, 5.1(side), fltp\n"
         "    Metadata:\n"
         "      title           : Part 1: The Start\n"
         "      title           : Part 2: The End\n"
         "      BPS-eng         : 640::000\n"
         "      DURATION-eng    : 01:53:21.119000000\n"
         "      channels        : 6\n"
         "      sample_rate     : 48k\n"
         "      no colon here\n"
         "    Side data:\n",
         {with(track(1, "audio", "ac3", "eng"),
               [](TrackInfo& t) {
                   // The rate comes from "48000 Hz" in the stream line; the sample_rate line in
                   // the metadata doesn't change it.
                   t.audioDetails = "48 kHz, 5.1(side)";
                   t.title = "Part 2: The End";
                   // The doubled colon of "640::000" comes out as a single one, while the lone
                   // colon in the title above is kept with its blank.
                   t.bitRate = "640:000";
                   t.duration = "01:53:21.119000000";
                   // Only the metadata line gives a channel count: the plain audio rows print
                   // 5.1(side) as well and expect none.
                   t.channels = 6;
               })}},
        {"metadata after the last stream belongs to it; banner gives nothing",
         "ffprobe version 5.1\n[matroska,webm @ 0x5] Could not find codec parameters for stream 6 "
         "(Attachment: "
         "none): unknown codec\n  Duration: 00:00:02.00, start: 0.000000\n    title : Movie\n"
         "  Stream #0:0(eng): Video: h264, yuv420p, 64x36 [SAR 1:1 DAR 16:9], 25 fps\n"
         "  Stream #0:1(eng): Subtitle: subrip\n"
         "      title           : Signs\n"
         "      stereo_mode     : block_lr\n"
         "      pix_fmt         : yuv420p\n",
         {with(track(0, "video", "H.264", "eng"),
               [](TrackInfo& t) {
                   // "title : Movie" stands before the first stream line, so neither track may
                   // receive it.
                   t.resolution = {64, 36};
                   t.fps = "25 fps";
               }),
          with(track(1, "subtitle", "subrip", "eng"),
               [](TrackInfo& t) {
                   t.title = "Signs";
                   t.stereoMode = "block_lr";
                   // Comes from the pix_fmt line. The video track above has yuv420p in its stream
                   // line and still expects no pixelFormat.
                   t.pixelFormat = "yuv420p";
               })}},
        {"tabs and Unicode spaces are trimmed, line breaks split",
         "\t\u00a0Stream #0:0(eng): Subtitle: subrip\n\u2003  title\u00a0: Signs\t\n\n",
         {with(track(0, "subtitle", "subrip", "eng"), [](TrackInfo& t) { t.title = "Signs"; })}},
        {"resolution that is not two integers",
         "Stream #0:0(eng): Video: h264, yuv420p, 1920x1080x2 [SAR 1:1 DAR 16:9], 25 fps\n"
         "Stream #0:1(eng): Video: h264, yuv420p, 1920xABC [SAR 1:1 DAR 16:9], 25 fps",
         {with(track(0, "video", "H.264", "eng"), [](TrackInfo& t) { t.fps = "25 fps"; }),
          with(track(1, "video", "H.264", "eng"), [](TrackInfo& t) { t.fps = "25 fps"; })}},
    };
    // The rows are decoded as UTF-8 because one of them holds a no-break space and an em space.
    // EXPECT lets the remaining rows run after a mismatch, and the name tells which row failed.
    for (const auto& c : cases)
        EXPECT_EQ(WorkingFile::parseStreamListing(QString::fromUtf8(c.listing)), c.tracks)
            << c.name;
}

TEST(StreamListing, CapturedListing)
{
    const QString listing = test::probeCapture("listing.txt");
    // Guards the capture itself: without an attachment whose codec is "none", the comparison below
    // would no longer cover that kind of line.
    ASSERT_TRUE(listing.contains("Stream #0:6: Attachment: none"));
    EXPECT_EQ(WorkingFile::parseStreamListing(listing), test::listingTracks());

    // The single-value readers over the same text.
    const WorkingFile file("listing.mkv", listing, std::nullopt,
                           WorkingFile::parseStreamListing(listing));
    EXPECT_FALSE(file.decodedProbe());
    // Seconds are answered from a decoded JSON report only, so a listing gives 0 even though its
    // duration text can be read.
    EXPECT_EQ(file.durationSeconds(), 0.0);
    EXPECT_EQ(file.durationText(), QString("00:00:02"));
    EXPECT_EQ(file.title(), QString("Main Feature"));
    EXPECT_EQ(file.totalFrames(), 24);
    EXPECT_TRUE(file.hasAVCMVCTrack());
    EXPECT_EQ(file.stereoMode(), QString("block_lr"));
    EXPECT_EQ(file.textValue("encoder"),
              QString("libmakemkv v1.17.7 (1.3.10/1.5.2) linux(x64-release)"));
    EXPECT_EQ(file.audioTracks().size(), 2);
    EXPECT_EQ(file.subtitleTracks().size(), 3);
}
