// Joining audio to an MV-HEVC movie keeps the video track's boxes intact.

#include "E2eSupport.h"
#include "MovMerge.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

using namespace ostrivane;
using namespace ostrivane::test;

namespace {

std::string readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The video sample description ("hvc1" box with hvcC, lhvC, vexu, hfov).
std::string sampleEntry(const std::string& file)
{
    const size_t at = file.find("hvc1");
    if (at == std::string::npos || at < 4)
        return {};
    const auto* p = reinterpret_cast<const unsigned char*>(file.data() + at - 4);
    const size_t size = (size_t(p[0]) << 24) | (size_t(p[1]) << 16) | (size_t(p[2]) << 8) | p[3];
    return file.substr(at - 4, size);
}

} // namespace

TEST(OstrivaneMerge, AddsAudioAndChaptersWithoutTouchingTheMultiviewVideo)
{
    const std::string spatial = sharedFixture("stereo_spatial.mp4");
    const std::string folder = makeFolder("merge");
    const std::string extra = folder + "/extra.mov";
    const std::string output = folder + "/joined.mov";
    std::string out;
    ASSERT_EQ(runProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + fixture("movie.mkv"), "-map", "0:1",
                          "-map", "0:5", "-c:a", "aac", "-c:s", "mov_text", "-map_chapters", "0", "-f", "mov",
                          "file:" + extra},
                         out, Capture::Both),
              0)
        << out;
    MergeProgress progress;
    ASSERT_EQ(mergeMovies(spatial, extra, output, &progress), "");
    EXPECT_EQ(progress.bytesWritten.load(), static_cast<long long>(readFile(output).size()));

    const std::string before = sampleEntry(readFile(spatial));
    const std::string after = sampleEntry(readFile(output));
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(after, before);
    for (const char* box : {"lhvC", "vexu", "hfov"})
        EXPECT_NE(after.find(box), std::string::npos) << box;

    const Probe p = probe(output);
    ASSERT_EQ(p.of("video").size(), 1u);
    EXPECT_EQ(p.of("video")[0]->codec, "hevc");
    ASSERT_EQ(p.of("audio").size(), 1u);
    EXPECT_EQ(p.of("audio")[0]->channels, 6);
    EXPECT_EQ(p.of("subtitle").size(), 1u);
    EXPECT_EQ(p.chapters, 2);
    EXPECT_NEAR(p.duration, 3.03, 0.1); // the longer track, in the video's time scale
    EXPECT_EQ(countFrames(output), 10);
    EXPECT_EQ(decodeErrors(output), ""); // every sample is where the offsets say

    // A file that is no movie is refused, and nothing is left behind.
    const std::string broken = folder + "/broken.mov";
    std::ofstream(broken) << "not a movie at all";
    EXPECT_NE(mergeMovies(spatial, broken, folder + "/never.mov"), "");
    EXPECT_EQ(folderEntries(folder), (std::vector<std::string>{"broken.mov", "extra.mov", "joined.mov"}));
}
