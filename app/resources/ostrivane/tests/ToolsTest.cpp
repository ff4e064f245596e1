// Conversions whose steps use the system's own tools: a title MakeMKV is still
// writing (pellory), the dark-scene boost (nuvanta), PGS subtitles placed for
// the layout and burnt in at depth (tessaly), MV-HEVC spatial video (lumivex).
// Each test needs its tool built beside Ostrivane (VELTRINE_TOOL_DIR may name
// another folder holding it, for local runs).

#include "E2eSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

using namespace ostrivane::test;

// A macro, because ASSERT returns from the function it stands in and has to end the test itself.
// The name must be a string literal, since it is joined to the message by the preprocessor's
// literal concatenation.
#define REQUIRE_TOOL(name) ASSERT_TRUE(toolPath(name)) << name " is not built beside Ostrivane"

namespace {

// Gives an empty string when the file cannot be opened, which the wait for the growing title below
// relies on.
std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// EBML variable-length numbers.
bool readVint(const std::string& d, size_t& pos, std::uint64_t& value, bool keepMarker)
{
    // On failure pos stays where it was, because it moves only after the whole number has been
    // read.
    if (pos >= d.size())
        return false;
    const auto first = static_cast<unsigned char>(d[pos]);
    // The zero bits in front of the first set bit tell the length: 0x41 is 0100 0001, so the
    // number has 2 bytes. A first byte of 0 ends the loop at 9 and is refused.
    int len = 1;
    while (len <= 8 && !(first & (0x80 >> (len - 1))))
        ++len;
    if (len > 8 || pos + static_cast<size_t>(len) > d.size())
        return false;
    // IDs are written with their marker bit, sizes without it. The bytes 41 00 read as the ID
    // 0x4100 but as the size 0x100, which is 256.
    value = keepMarker ? first : (first & (0xFF >> len));
    for (int i = 1; i < len; ++i)
        value = (value << 8) | static_cast<unsigned char>(d[pos + static_cast<size_t>(i)]);
    pos += static_cast<size_t>(len);
    return true;
}

// The file as MakeMKV writes it while extracting: a Segment of unknown size
// without SeekHead and Cues, and clusters whose 4-byte size field is still 0
// until the cluster is complete. `sizes` gets, for each cluster, where its
// size field lies and the value MakeMKV writes there afterwards.
struct MkvForm {
    std::string data;
    std::vector<std::pair<size_t, std::uint32_t>> sizes;
};

// Walks the top level up to the Segment, then the Segment's direct children, and copies them into
// the new form. Payloads are copied unread. Stops after the first Segment or at a header that
// cannot be read.
MkvForm makeMkvForm(const std::string& mkv)
{
    MkvForm out;
    size_t pos = 0;
    std::uint64_t id = 0;
    std::uint64_t size = 0;
    while (pos < mkv.size()) {
        const size_t start = pos;
        if (!readVint(mkv, pos, id, true) || !readVint(mkv, pos, size, false))
            break;
        if (id != 0x18538067) { // anything before the Segment, the EBML header
            out.data += mkv.substr(start, pos - start + size);
            pos += size;
            continue;
        }
        // A size field of 01 followed by seven FF bytes has all its value bits set, which is
        // EBML's way of writing an unknown size.
        out.data += std::string("\x18\x53\x80\x67\x01\xFF\xFF\xFF\xFF\xFF\xFF\xFF", 12);
        // The end has to be taken here, because reading the children reuses size and pos.
        const size_t end = pos + size;
        while (pos < end) {
            const size_t childStart = pos;
            if (!readVint(mkv, pos, id, true) || !readVint(mkv, pos, size, false))
                break;
            const std::string payload = mkv.substr(pos, size);
            pos += size;
            if (id == 0x114D9B74 || id == 0x1C53BB6B || id == 0xEC)
                continue; // SeekHead, Cues, Void
            if (id == 0x1F43B675) {
                // The offset counts in the new data, not in the source, since dropped elements and
                // rewritten headers move everything behind them. It skips the 4-byte cluster ID.
                // The top bits 0x1 mark a 4-byte size, so a payload of 5000 bytes is recorded as
                // 0x10001388. This form holds sizes below 2^28.
                out.sizes.emplace_back(out.data.size() + 4,
                                       0x10000000u | static_cast<std::uint32_t>(payload.size()));
                // The explicit length of 8 keeps the zero bytes, as a string built from the bare
                // literal would end at the first of them. The field reads as size 0 until it is
                // patched.
                out.data += std::string("\x1F\x43\xB6\x75\x10\x00\x00\x00", 8) + payload;
            } else {
                out.data += mkv.substr(childStart, pos - childStart);
            }
        }
        break;
    }
    return out;
}

} // namespace

// Runs a conversion while a forked child is still writing its source, so the reader must wait for
// data, cope with cluster sizes that are filled in later, and notice the end by the writer's
// process.
TEST(OstrivaneTools, AGrowingTitleIsFollowedUntilMakeMkvEnds)
{
    REQUIRE_TOOL("pellory");
    const std::string folder = makeFolder("disc");
    const std::string growing = folder + "/.Veltrine-work/title_t00.mkv";
    ASSERT_EQ(::mkdir((folder + "/.Veltrine-work").c_str(), 0755), 0);
    const MkvForm form = makeMkvForm(readFile(fixture("movie.mkv")));
    const std::string& data = form.data;
    // Guards the setup: the file needs enough bytes for several slices and more than two clusters,
    // or it would hardly grow during the run.
    ASSERT_GT(data.size(), 100000u);
    ASSERT_GT(form.sizes.size(), 2u);
    // The stand-in for makemkvcon: writes the header and a part at once, the
    // rest in slices over about two seconds, fills in each cluster's size
    // once the cluster is complete, then exits (and stays a zombie until this
    // test reaps it).
    const pid_t writer = ::fork();
    if (writer == 0) {
        const int fd = ::open(growing.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        size_t done = 0;
        size_t patched = 0;
        while (done < data.size()) {
            // The first write is a third of the file, the later ones at most 16384 bytes each.
            const size_t n = done == 0 ? data.size() / 3
                                       : std::min<size_t>(16384, data.size() - done);
            // pwrite takes its own offset, so patching an earlier size field does not disturb
            // where the next slice goes. The child leaves through _exit, which skips the exit
            // handlers and buffered output inherited from the test process.
            if (::pwrite(fd, data.data() + done, n, static_cast<off_t>(done))
                != static_cast<ssize_t>(n))
                ::_exit(1);
            done += n;
            for (; patched < form.sizes.size(); ++patched) {
                const auto [at, value] = form.sizes[patched];
                // The cluster ends after its size field plus its payload. With the field at 1004
                // and the value 0x10001388 that is 1004 + 4 + 5000 = 6008, so the size is written
                // once 6008 bytes are out.
                const size_t clusterEnd = at + 4 + (value & 0x0FFFFFFFu);
                if (clusterEnd > done)
                    break;
                // EBML numbers are big-endian, whatever the byte order of the machine.
                const unsigned char bytes[4] = {static_cast<unsigned char>(value >> 24),
                                                static_cast<unsigned char>(value >> 16),
                                                static_cast<unsigned char>(value >> 8),
                                                static_cast<unsigned char>(value)};
                if (::pwrite(fd, bytes, 4, static_cast<off_t>(at)) != 4)
                    ::_exit(1);
            }
            ::usleep(40000);
        }
        ::close(fd);
        ::_exit(0);
    }
    ASSERT_GT(writer, 0);
    // Starts the conversion only when the first third is there. Until the child has created the
    // file, readFile returns an empty string and the loop goes on.
    while (readFile(growing).size() < data.size() / 3)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    // An MP4 with a 2D copy and the dark-scene boost: the encode, the boost
    // analysis beside it (each through its own pellory), then audio and the
    // 2D copy from the finished file.
    const std::string output = folder + "/Title.mp4";
    const std::string copy = folder + "/Title - 2D.mp4";
    // Position 15 names the writing process and 16 the title's length in seconds, which comes back
    // as 3.000 in the FINISHING line.
    const auto run = runOstrivane(Arguments(growing, output)
                                      .set(15, std::to_string(writer))
                                      .set(16, "3")
                                      .set(18, copy)
                                      .set(12, "LIGHT"));
    // The child is reaped before the first assertion on the run, so a failed ASSERT does not leave
    // a zombie behind.
    int status = 0;
    ::waitpid(writer, &status, 0);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    checkTranscript(run.output, 3);
    EXPECT_NE(run.output.find("FINISHING 1 3.000"), std::string::npos);
    for (const std::string& file : {output, copy}) {
        EXPECT_EQ(countFrames(file), 72) << file;
        EXPECT_EQ(probe(file).of("audio").size(), 2u) << file;
    }
    // The source stays in its work folder and only the two results lie beside it, with no
    // intermediate file left over.
    EXPECT_EQ(folderEntries(folder),
              (std::vector<std::string>{".Veltrine-work", "Title - 2D.mp4", "Title.mp4"}));
}

TEST(OstrivaneTools, DarkScenesAreBrightened)
{
    REQUIRE_TOOL("nuvanta");
    const std::string folder = makeFolder("out");
    // Both runs differ only in position 12, so a difference in brightness comes from the boost.
    const auto plain = runOstrivane(
        Arguments(fixture("dark.mkv"), folder + "/plain.mkv").set(10, "halfSideBySide"));
    const auto boosted = runOstrivane(Arguments(fixture("dark.mkv"), folder + "/boosted.mkv")
                                          .set(10, "halfSideBySide")
                                          .set(12, "LIGHT"));
    ASSERT_EQ(plain.exitCode, 0) << plain.output;
    ASSERT_EQ(boosted.exitCode, 0) << boosted.output;
    // The boost adds no step of its own: an MKV without embedded subtitles counts 2 steps either
    // way.
    checkTranscript(boosted.output, 2);
    EXPECT_EQ(countFrames(folder + "/boosted.mkv"), countFrames(folder + "/plain.mkv"));
    // The average must rise by more than 3 levels, so a tiny difference between two encodes is not
    // enough to pass.
    EXPECT_GT(meanLumaOfAllFrames(folder + "/boosted.mkv"),
              meanLumaOfAllFrames(folder + "/plain.mkv") + 3);
}

TEST(OstrivaneTools, PgsSubtitlesArePlacedForTheLayout)
{
    REQUIRE_TOOL("tessaly");
    const std::string folder = makeFolder("out");
    const std::string output = folder + "/Subs.mkv";
    const std::string copy = folder + "/Subs - 2D.mkv";
    RunOptions options;
    options.forced = "0";
    const auto run = runOstrivane(Arguments(fixture("movie.mkv"), output)
                                      .set(10, "halfSideBySide")
                                      .set(19, "ALL")
                                      .set(17, "YES")
                                      .set(18, copy),
                                  options);
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The same count as in the step table of the settings tests: 4 for an MKV with embedded PGS,
    // and 2 more for the 2D copy.
    checkTranscript(run.output, 6);
    EXPECT_EQ(replayThroughParser(run.chunks, 72, false), 100);
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"Subs - 2D.mkv", "Subs.mkv"}));
    // Both files must carry all three tracks in source order. Only track 0, named in the forced
    // option, may have the flag.
    for (const std::string& file : {output, copy}) {
        const Probe p = probe(file);
        const auto subs = p.of("subtitle");
        ASSERT_EQ(subs.size(), 3u) << file;
        EXPECT_EQ(subs[0]->codec, "hdmv_pgs_subtitle");
        EXPECT_EQ(subs[0]->language, "eng");
        EXPECT_TRUE(subs[0]->forced);
        EXPECT_EQ(subs[1]->language, "ger");
        EXPECT_FALSE(subs[1]->forced);
        EXPECT_EQ(subs[2]->codec, "subrip");
    }
}

TEST(OstrivaneTools, BurnInInDepthShowsInBothEyes)
{
    REQUIRE_TOOL("tessaly");
    const std::string folder = makeFolder("out");
    const std::string output = folder + "/Burnt.mp4";
    const auto run = runOstrivane(
        Arguments(fixture("movie.mkv"), output).set(11, "1").set(17, "YES"));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // Burning in happens during the encode, so an MP4 still needs one step.
    checkTranscript(run.output, 1);
    const Picture shown = pictureAt(output, 1.0);
    // The two positions are 320 pixels apart, one in each eye's half. The same patch is measured
    // from both, so text drawn for one eye only fails.
    for (int x : {128, 448})
        EXPECT_GT(shown.mean(x + 4, 142, 56, 4), 200) << x;
    EXPECT_TRUE(folderEntries(run.workFolder).empty());
}

TEST(OstrivaneTools, SpatialVideoWithAudioAndTwoDCopy)
{
    REQUIRE_TOOL("lumivex");
    const std::string folder = makeFolder("out");
    const std::string output = folder + "/Spatial.mov";
    const std::string copy = folder + "/Spatial - 2D.mov";
    const auto run = runOstrivane(Arguments(fixture("movie.mkv"), output)
                                      .set(10, "spatial")
                                      .set(8, "MAIN")
                                      .set(19, "ALL")
                                      .set(18, copy));
    ASSERT_EQ(run.exitCode, 0) << run.output;
    // The result holds the protocol lines in order, which lets the checks below look at a line's
    // direct neighbour.
    const auto protocol = checkTranscript(run.output, 3);
    EXPECT_EQ(replayThroughParser(run.chunks, 72, true), 100);
    const auto start = std::find(protocol.begin(), protocol.end(), "SPATIAL_CONVERSION_START");
    ASSERT_NE(start, protocol.end());
    // The marker has to follow its STEP line directly.
    EXPECT_EQ(*(start - 1), "STEP 2 spatial");
    const auto step3 = std::find(protocol.begin(), protocol.end(), "STEP 3 audio");
    ASSERT_NE(step3, protocol.end());
    // The last line before step 3 must report frame 72, so the spatial step has counted through to
    // the final frame.
    EXPECT_EQ(*(step3 - 1), "frame=72");
    EXPECT_NE(run.output.find("SPATIAL_CONVERSION_START\n"), std::string::npos);
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"Spatial - 2D.mov", "Spatial.mov"}));
    const Probe p = probe(output);
    ASSERT_EQ(p.of("video").size(), 1u);
    EXPECT_EQ(p.of("video")[0]->codec, "hevc");
    // MAIN keeps a single audio track, and the 2D copy follows the same choice.
    EXPECT_EQ(p.of("audio").size(), 1u);
    EXPECT_EQ(p.of("subtitle").size(), 1u); // the text track; PGS cannot go into MOV
    EXPECT_EQ(countFrames(output), 72);
    EXPECT_EQ(countFrames(copy), 72);
    EXPECT_EQ(probe(copy).of("audio").size(), 1u);
}
