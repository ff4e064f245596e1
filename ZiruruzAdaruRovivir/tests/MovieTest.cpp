// The movie box tree: a genuine spatial movie read with our reader, and media
// data beyond 4 GiB.

#include "BoxTree.h"
#include "SpatialMovie.h"
#include "TestSupport.h"
#include "avfoundation/linux/EyeEncoder.h"
#include "hevc/Multiview.h"
#include "quicktime/DecoderConfiguration.h"
#include "quicktime/QuickTimeMovieWriter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

using namespace lumivex;

namespace {

// Runs our box reader over a movie that our writer did not make, so that reader and writer cannot
// share a mistake unnoticed. The values asserted are those of the fixture.
TEST(SpatialMovieReader, ReadsAMovieFromThePlatformItStandsFor)
{
    const std::string path = test::fixturesDir() + "/stereo_spatial.mp4";
    ASSERT_TRUE(test::exists(path)) << path;
    const test::Box file = test::readMovieFile(path);
    const test::SpatialMovie m = test::readSpatialMovie(file);

    EXPECT_EQ(m.sampleEntryChildren,
              (std::vector<std::string>{"hvcC", "lhvC", "fiel", "chrm", "vexu", "hfov"}));
    EXPECT_EQ(m.hvcCTypes, (std::vector<int>{32, 33, 34, 39}));
    EXPECT_EQ(m.lhvCTypes, (std::vector<int>{33, 34}));
    EXPECT_EQ(m.eyesChildren, (std::vector<std::string>{"stri", "hero", "cams", "cmfy"}));
    EXPECT_EQ(m.stri, 0x03);
    EXPECT_EQ(m.heroEye, 1);
    EXPECT_EQ(m.baseline, 19240u);
    EXPECT_EQ(m.disparityAdjustment, 200);
    EXPECT_EQ(m.horizontalFieldOfView, 63400u);
    EXPECT_EQ(m.seiPayload,
              (std::vector<std::uint8_t>{0x04, 0x0D, 0x00, 0x20})); // left view 0, right view 1

    test::expectTwoViewParameterSets(m);
    EXPECT_EQ(m.baseSps.width, 160u);
    EXPECT_EQ(m.baseSps.height, 128u); // 120 rows shown through the conformance window
    EXPECT_TRUE(m.baseSps.conformanceWindow);

    const test::Box* sgpd = file.find("moov/trak/mdia/minf/stbl/sgpd");
    ASSERT_NE(sgpd, nullptr);
    // The sample group description ends with the NAL unit type of the sync samples it describes.
    EXPECT_EQ(sgpd->payload.back(), 21); // CRA
    EXPECT_EQ(test::readSamples(path, file).size(), 10u);
}

// Writes through pwrite and can leave holes, so a test can place samples
// beyond 4 GiB without writing gigabytes.
class SparseFileSink : public quicktime::ByteSink {
public:
    explicit SparseFileSink(const std::string& path)
        : m_fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644))
    {}
    ~SparseFileSink() override { ::close(m_fd); }
    void write(std::span<const std::uint8_t> bytes) override
    {
        // An append is a positioned write at the running end followed by an advance of that end.
        writeAt(m_position, bytes);
        m_position += bytes.size();
    }
    // Leaves m_position alone, so the writer can go back and patch a header without moving the
    // place where the next sample goes.
    void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override
    {
        ASSERT_EQ(::pwrite(m_fd, bytes.data(), bytes.size(), static_cast<off_t>(offset)),
                  static_cast<ssize_t>(bytes.size()));
    }
    std::uint64_t position() const override { return m_position; }
    // pwrite hands the bytes to the kernel directly, so there is no buffer to empty.
    void flush() override {}
    // Only moves the position. The next write lands beyond the skipped range, which then reads as
    // zeros and takes up no space on file systems with sparse files.
    void hole(std::uint64_t bytes) { m_position += bytes; }

private:
    int m_fd;
    std::uint64_t m_position = 0;
};

TEST(MovieWriter, MediaDataBeyondFourGigabytes)
{
    // Decoder configuration from a real encoder's parameter sets.
    av::VideoOutputSettings s;
    s.width = 64;
    s.height = 48;
    s.compressionProperties.expectedSourceFrameRate = 24;
    s.compressionProperties.maxKeyFrameInterval = 48;
    av::linux_impl::EyeEncoder encoder(av::linux_impl::eyeEncoderParameters(s));
    ASSERT_TRUE(encoder.isOpen());
    std::vector<std::uint8_t> sps, pps;
    for (const auto& nal : encoder.headers()) {
        // The NAL unit type is the six bits after the leading zero bit of the first byte; 33 is an
        // SPS and 34 a PPS.
        const int type = (nal[0] >> 1) & 0x3F;
        if (type == 33)
            sps = nal;
        else if (type == 34)
            pps = nal;
    }
    // One encoder's sets serve for both eyes, since this test needs only a valid configuration and
    // never decodes the samples.
    const hevc::MultiviewRewriter rewriter(sps, pps, sps, pps);
    quicktime::VideoTrackFormat format;
    format.width = 64;
    format.height = 48;
    format.hvcC = quicktime::hevcDecoderConfigurationRecord(rewriter.parameterSets());
    format.lhvC = quicktime::layeredHevcDecoderConfigurationRecord(rewriter.parameterSets());
    format.horizontalFieldOfView = 90000;

    const std::string path = test::makeTempDir() + "/large.mov";
    // 9 * 2^29 is 4831838208, above the 4294967296 that a 32-bit size or offset can reach.
    const std::uint64_t gap = 9ull << 29; // 4.5 GiB
    {
        // The inner scope closes the file before it is read back below.
        SparseFileSink sink(path);
        quicktime::QuickTimeMovieWriter movie(sink);
        movie.begin();
        // Each sample is one unit of 100 bytes behind a 4-byte length, so it takes 104 bytes in
        // the file.
        const std::vector<std::uint8_t> slice(100, 0x5A);
        const std::span<const std::uint8_t> units[] = {slice};
        movie.appendSample(units, 0, true);
        // The gap comes after the first sample, so one offset stays small while the two later ones
        // need 64 bits.
        sink.hole(gap);
        movie.appendSample(units, 1, false);
        movie.appendSample(units, 2, false);
        movie.finish(format, 24000, 1000);
    }

    const test::Box file = test::readMovieFile(path);
    ASSERT_EQ(file.childTypes(), (std::vector<std::string>{"ftyp", "mdat", "moov"}));
    const test::Box& mdat = file.children[1];
    EXPECT_EQ(mdat.offset, 20u); // the 'wide' placeholder became the 64-bit header
    // 8 bytes of the placeholder and 8 of the ordinary header make a 16-byte header in the same
    // place, so the first sample stays at 20 + 16 = 36 and nothing already written has to move.
    EXPECT_EQ(mdat.headerSize, 16u);
    EXPECT_GT(mdat.size, gap);
    const test::Box* co64 = file.find("moov/trak/mdia/minf/stbl/co64");
    ASSERT_NE(co64, nullptr);
    EXPECT_EQ(file.find("moov/trak/mdia/minf/stbl/stco"), nullptr);
    // The payload starts with 4 bytes of version and flags and 4 of entry count, so the 64-bit
    // offsets sit at 8, 16 and 24. The second one is 36 + 104 + 4831838208 = 4831838348.
    EXPECT_EQ(co64->u64(8), 36u);
    EXPECT_EQ(co64->u64(16), 36u + 104u + gap);
    EXPECT_EQ(co64->u64(24), 36u + 2 * 104u + gap);

    // ffprobe reads the same tables independently. Sample indices 0, 1 and 2 come out as 0, 1000
    // and 2000 because each frame lasts 1000 units of the 24000 timescale.
    const test::RunResult probe = test::run(
        {"ffprobe", "-v", "error", "-show_entries", "packet=pts,size,pos", "-of", "csv=p=0", path});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    EXPECT_EQ(test::splitLines(probe.out),
              (std::vector<std::string>{"0,104,36", "1000,104," + std::to_string(36 + 104 + gap),
                                        "2000,104," + std::to_string(36 + 2 * 104 + gap)}));
}

} // namespace
