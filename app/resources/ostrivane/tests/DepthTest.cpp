// Subtitles in depth end to end: the depth table read from a Matroska video track that carries
// the disc's 3D offset metadata (depth.mkv, made with the test-side SEI writer), and the PGS
// tracks rewritten by tessaly from it.

#include "E2eSupport.h"
#include "OffsetMetadata.h"
#include "SeiWriter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>

using namespace ostrivane;
using namespace ostrivane::test;

namespace {

constexpr double kFps = 24000.0 / 1001.0;

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The injected offset of `plane` for display frame n: a GOP without metadata (4) and frames
// past the last entry hold the previous entry's last byte.
int injected(int plane, long long n)
{
    long long gop = n / 24;
    int frame = static_cast<int>(n % 24);
    if (gop == 4 || gop > 5) {
        gop = gop == 4 ? 3 : 5;
        frame = 23;
    }
    return seiwriter::signedOffset(seiwriter::fixtureOffset(plane, static_cast<int>(gop), frame));
}

struct DisplaySet {
    double time = 0;     // seconds
    std::vector<int> xs; // of its composition objects
};

// The display sets of a .sup, with each composition's object positions.
std::vector<DisplaySet> displaySets(const std::string& sup)
{
    std::vector<DisplaySet> sets;
    size_t pos = 0;
    auto u16 = [&](size_t at) {
        return (static_cast<unsigned char>(sup[at]) << 8) | static_cast<unsigned char>(sup[at + 1]);
    };
    while (pos + 13 <= sup.size() && sup[pos] == 'P' && sup[pos + 1] == 'G') {
        const double pts = ((static_cast<uint32_t>(u16(pos + 2)) << 16)
                            | static_cast<uint32_t>(u16(pos + 4)))
                           / 90000.0;
        const int type = static_cast<unsigned char>(sup[pos + 10]);
        const size_t size = static_cast<size_t>(u16(pos + 11));
        const size_t body = pos + 13;
        if (body + size > sup.size())
            break;
        if (type == 0x16 && size >= 11) {
            DisplaySet set;
            set.time = pts;
            const int objects = static_cast<unsigned char>(sup[body + 10]);
            size_t at = body + 11;
            for (int i = 0; i < objects && at + 8 <= body + size; ++i) {
                set.xs.push_back(u16(at + 4));
                at += (static_cast<unsigned char>(sup[at + 3]) & 0x80) ? 16 : 8;
            }
            sets.push_back(set);
        }
        pos = body + size;
    }
    return sets;
}

double videoStart(const std::string& path)
{
    std::string out;
    runProgram({"ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                "stream=start_time", "-of", "default=nw=1:nk=1", path},
               out);
    return std::atof(out.c_str());
}

std::vector<long long> movedCounts(const std::string& output)
{
    std::vector<long long> counts;
    static const std::regex moved(R"((\d+) moved with the disc's depth)");
    std::smatch m;
    std::string::const_iterator from = output.begin();
    while (std::regex_search(from, output.end(), m, moved)) {
        counts.push_back(std::stoll(m[1]));
        from = m.suffix().first;
    }
    return counts;
}

bool said(const std::string& output, const std::string& note)
{
    return output.find(note + "\n") != std::string::npos;
}

} // namespace

TEST(OstrivaneDepth, TableFromTheMatroskaVideoTrack)
{
    // The video track as the frame pass copies it for the table.
    const std::string folder = makeFolder("depth");
    const std::string es = folder + "/video.h264";
    std::string ignored;
    ASSERT_EQ(runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-i",
                          "file:" + fixture("depth.mkv"), "-map", "0:0", "-c:v", "copy", "-bsf:v",
                          "h264_mp4toannexb", "-f", "h264", "-y", "file:" + es},
                         ignored),
              0);
    const std::string bytes = readFile(es);
    OffsetMetadataReader reader;
    for (size_t pos = 0; pos < bytes.size(); pos += 4096)
        reader.push(reinterpret_cast<const uint8_t*>(bytes.data()) + pos,
                    std::min<size_t>(4096, bytes.size() - pos));
    reader.finish();
    std::string table = depthTableAnchor(1);
    for (const auto& e : reader.takeEntries())
        table += depthTableLine(e, 1, 24000, 1001);

    std::string expected = "0 1 1 32 " + std::string(64, '0') + "\n";
    for (int g : {0, 1, 2, 3, 5}) {
        expected += std::to_string(90090 * g) + " 1 24 3 ";
        for (int p = 0; p < 3; ++p)
            for (int f = 0; f < 24; ++f) {
                char hex[3];
                std::snprintf(hex, sizeof hex, "%02X", seiwriter::fixtureOffset(p, g, f));
                expected += hex;
            }
        expected += "\n";
    }
    EXPECT_EQ(table, expected);
}

TEST(OstrivaneDepth, MatroskaFullSideBySidePlacesEachPgsTrackOnItsPlane)
{
    const std::string folder = makeFolder("out");
    const std::string output = folder + "/Film.mkv";
    RunOptions options;
    // -start (1.021) is written the same in a locale with a decimal comma.
    options.env["LC_ALL"] = "de_DE.UTF-8";
    options.env["LANG"] = "de_DE.UTF-8";
    const auto run = runOstrivane(
        Arguments(fixture("depth.mkv"), output).set(17, "YES").set(19, "ALL").set(8, "NONE"),
        options);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(said(run.output, "Subtitle track #3 has no 3D plane recorded; plane 0 of the "
                                 "disc's offset metadata is used."))
        << run.output;
    // Only track #3 lacks the record.
    EXPECT_EQ(run.output.find("has no 3D plane recorded"),
              run.output.rfind("has no 3D plane recorded"));
    EXPECT_EQ(run.output.find("screen depth"), std::string::npos) << run.output;
    const auto moved = movedCounts(run.output);
    ASSERT_EQ(moved.size(), 3u) << run.output;
    for (long long m : moved)
        EXPECT_GT(m, 0) << run.output;

    const double start = videoStart(output);
    const int planes[] = {2, 1, 0};
    for (int track = 0; track < 3; ++track) {
        const std::string sup = folder + "/track" + std::to_string(track) + ".sup";
        std::string ignored;
        ASSERT_EQ(runProgram({"ffmpeg", "-nostdin", "-loglevel", "error", "-copyts", "-i",
                              "file:" + output, "-map", "0:s:" + std::to_string(track), "-c",
                              "copy", "-f", "sup", "-y", "file:" + sup},
                             ignored),
                  0);
        const auto sets = displaySets(readFile(sup));
        ASSERT_FALSE(sets.empty());
        // Shown 0.5 s after the first video frame in the movie, so in the output.
        EXPECT_NEAR(sets.front().time - start, 0.5, 0.0011) << "track " << track;
        int placed = 0;
        for (const auto& set : sets) {
            if (set.xs.size() < 2)
                continue;
            ++placed;
            const int left = std::min(set.xs[0], set.xs[1]);
            const int right = std::max(set.xs[0], set.xs[1]);
            // Matroska keeps milliseconds: the frame at the set's time, or the one just before.
            const double at = set.time - start;
            bool match = false;
            for (double shift : {-0.0015, 0.0015}) {
                const int d = injected(planes[track],
                                       static_cast<long long>(std::floor((at + shift) * kFps)));
                match = match || (left == 128 + d && right == 448 - d);
            }
            EXPECT_TRUE(match) << "track " << track << " at " << at << ": " << left << "/" << right;
        }
        EXPECT_GT(placed, 1) << "track " << track;
    }
}

TEST(OstrivaneDepth, WithoutMetadataOrPlaneTheSubtitlesStayAtScreenDepth)
{
    // A recorded plane the metadata lacks: screen depth, said so.
    const std::string folder = makeFolder("out");
    const std::string moved = folder + "/Moved.mkv";
    const std::string tags = folder + "/plane9.xml";
    std::ofstream(tags)
        << "<?xml "
           "version=\"1.0\"?><Tags><Tag><Targets><TargetTypeValue>50</TargetTypeValue></Targets>"
           "<Simple><Name>3D-Plane</Name><String>9</String></Simple></Tag></Tags>\n";
    std::string ignored;
    ASSERT_EQ(runProgram({"cp", fixture("depth.mkv"), moved}, ignored), 0);
    ASSERT_EQ(runProgram({"mkvpropedit", "-q", moved, "--tags", "track:s1:" + tags}, ignored), 0);
    const auto lacking = runOstrivane(
        Arguments(moved, folder + "/A.mkv").set(17, "YES").set(19, "0").set(8, "NONE"));
    ASSERT_EQ(lacking.exitCode, 0) << lacking.output;
    EXPECT_TRUE(
        said(lacking.output,
             "Subtitle track #1 follows 3D plane 9, which the video's offset metadata lacks; it is "
             "placed at screen depth."))
        << lacking.output;
    EXPECT_EQ(movedCounts(lacking.output), (std::vector<long long>{0}));

    // No metadata in the video: the note, and nothing moved.
    const auto none = runOstrivane(
        Arguments(fixture("movie.mkv"), folder + "/B.mkv").set(17, "YES").set(19, "0"));
    ASSERT_EQ(none.exitCode, 0) << none.output;
    EXPECT_TRUE(
        said(none.output,
             "Subtitles are placed at screen depth: the video carries no 3D offset metadata."))
        << none.output;
    EXPECT_EQ(movedCounts(none.output), (std::vector<long long>{0}));
}

namespace {

// The first column of the longest run of white columns (the burnt box) in [from, to) over the
// box's rows, or -1.
int boxColumn(const Picture& p, int from, int to)
{
    int best = -1;
    int bestLength = 0;
    int runStart = -1;
    for (int x = from; x <= to; ++x) {
        const bool white = x < to && p.mean(x, 141, 1, 6) >= 215;
        if (white && runStart < 0)
            runStart = x;
        if (!white && runStart >= 0) {
            if (x - runStart > bestLength) {
                bestLength = x - runStart;
                best = runStart;
            }
            runStart = -1;
        }
    }
    return bestLength >= 20 ? best : -1;
}

} // namespace

TEST(OstrivaneDepth, Mp4HalfSideBySideBurnInMovesWithTheDepth)
{
    const std::string folder = makeFolder("out");
    const std::string output = folder + "/Film.mp4";
    // Track #3 has no plane record: plane 0, which changes every GOP.
    const auto run = runOstrivane(Arguments(fixture("depth.mkv"), output)
                                      .set(10, "halfSideBySide")
                                      .set(11, "2")
                                      .set(17, "YES"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    EXPECT_TRUE(said(run.output, "Subtitle track #3 has no 3D plane recorded; plane 0 of the "
                                 "disc's offset metadata is used."))
        << run.output;
    // Frames 39 (offset 3) and 57 (offset 10), both while the box is shown.
    const double frame = 1001.0 / 24000.0;
    const int d1 = injected(0, 39);
    const int d2 = injected(0, 57);
    ASSERT_EQ(d2 - d1, 7);
    const Picture a = pictureAt(output, 39.5 * frame);
    const Picture b = pictureAt(output, 57.5 * frame);
    ASSERT_EQ(a.width, 320);
    const int leftA = boxColumn(a, 0, 160), leftB = boxColumn(b, 0, 160);
    const int rightA = boxColumn(a, 160, 320), rightB = boxColumn(b, 160, 320);
    ASSERT_GE(leftA, 0);
    ASSERT_GE(leftB, 0);
    ASSERT_GE(rightA, 0);
    ASSERT_GE(rightB, 0);
    // The overlay moves the full-size eye by d; the half layout squeezes it.
    EXPECT_NEAR(leftB - leftA, (d2 - d1) / 2.0, 2.0) << leftA << " " << leftB;
    EXPECT_NEAR(rightB - rightA, -(d2 - d1) / 2.0, 2.0) << rightA << " " << rightB;
}
