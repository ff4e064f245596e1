// The offset metadata reader and the depth table: a stream made here with SEIs written by a
// test-side writer, chunked any way, and a table of damaged inputs.
#include "OffsetMetadata.h"
#include "SeiWriter.h"
#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QProcess>
#include <QTemporaryDir>

#include <fstream>
#include <iterator>
#include <random>

using namespace ostrivane;

namespace {

// Reads the whole file as raw bytes. A file that cannot be opened gives an empty vector here, not
// an error.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Builds the text the tests compare: the anchor line first, then one line per entry in the order
// the reader returns them. With `random` set, `chunk` is ignored and each piece is 1 to 5000 bytes
// long; without it, `chunk` must be above 0 or the loop never advances.
std::string tableOf(const std::vector<uint8_t>& stream, size_t chunk, std::mt19937* random = nullptr)
{
    OffsetMetadataReader reader;
    size_t pos = 0;
    while (pos < stream.size()) {
        size_t n = random ? 1 + (*random)() % 5000 : chunk;
        // The last piece is clipped to the bytes that remain, so any chunk size covers the stream
        // exactly once.
        n = std::min(n, stream.size() - pos);
        reader.push(stream.data() + pos, n);
        pos += n;
    }
    reader.finish();
    std::string table = depthTableAnchor(1);
    for (const auto& e : reader.takeEntries())
        table += depthTableLine(e, 1, 24000, 1001);
    return table;
}

std::vector<OffsetEntry> entriesOf(const std::vector<uint8_t>& stream)
{
    OffsetMetadataReader reader;
    reader.push(stream.data(), stream.size());
    reader.finish();
    return reader.takeEntries();
}

// A base-view slice NAL unit opening a picture (first_mb_in_slice 0), and one continuing it.
const std::vector<uint8_t> kSliceOpens = {0, 0, 1, 0x65, 0x88, 0x84, 0x21, 0x10};
// 0x41 is NAL type 1, and 0x5a starts with the bits 010, which is Exp-Golomb for 1. So
// first_mb_in_slice is not 0, while the 0x88 of the opening slice starts with a 1 bit, the code
// for 0.
const std::vector<uint8_t> kSliceContinues = {0, 0, 1, 0x41, 0x5a, 0x21, 0x10};
// 0x74 & 0x1f is 20, the NAL type of a coded slice extension, which carries the dependent view.
const std::vector<uint8_t> kMvcSlice = {0, 0, 1, 0x74, 0x81, 0x22, 0x33, 0x10};

std::vector<uint8_t> cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

// The offsets count up from `seed` and wrap at 256, so the seed tells one entry from another:
// ofmd(2, 3, 9) holds 9 to 14. With 0 planes or 0 frames the offset list is empty, which the
// damaged-input rows use.
seiwriter::Ofmd ofmd(int planes, int frames, uint8_t seed)
{
    seiwriter::Ofmd m;
    m.planes = planes;
    m.frames = frames;
    for (int i = 0; i < planes * frames; ++i)
        m.offsets.push_back(uint8_t(seed + i));
    return m;
}

} // namespace

// Encodes a clip, injects SEIs, builds the expected table from the injected bytes and then reads
// the stream in five different chunkings. It needs an ffmpeg with libx264 on the PATH.
TEST(OffsetMetadata, TableOfAStreamWithInjectedGops)
{
    QTemporaryDir dir;
    const std::string plain = dir.filePath("plain.264").toStdString();
    QProcess ffmpeg;
    // The fixed keyframe interval with scene cuts off makes every GOP exactly 24 frames, so 144
    // frames give 6 GOPs. The picture numbers below, g * 24, depend on this.
    ffmpeg.start("ffmpeg",
                 {"-nostdin", "-loglevel", "error", "-y", "-f", "lavfi", "-i",
                  "testsrc2=size=320x180:rate=24000/1001", "-frames:v", "144", "-c:v", "libx264",
                  "-x264-params", "keyint=24:min-keyint=24:scenecut=0:bframes=2", "-f", "h264",
                  QString::fromStdString(plain)});
    // This also fails when ffmpeg could not be started at all.
    ASSERT_TRUE(ffmpeg.waitForFinished(veltrine::test::patienceMs));
    ASSERT_EQ(ffmpeg.exitCode(), 0);
    const auto source = readFile(plain);

    // Three planes: plane 0 changes every GOP, plane 1 is negative (behind the screen), plane 2
    // holds runs that need escapes (00 00 01, 00 00 02, 00 00 03). GOP 4 carries none; GOP 3's
    // PTS sits just below 2^33 and GOP 5's is small: the table ignores the SEI's clock.
    std::vector<std::vector<uint8_t>> gopBytes;
    const std::vector<uint8_t> stream = seiwriter::injectFixtureSeis(source, &gopBytes);
    ASSERT_EQ(gopBytes.size(), 6u);
    ASSERT_TRUE(gopBytes[4].empty());

    // The anchor line is spelled out instead of calling depthTableAnchor, so its format is checked
    // too: 32 planes for one frame are 32 bytes, hence 64 hex digits.
    std::string expected = "0 1 1 32 " + std::string(64, '0') + "\n";
    // GOP 4 is left out, so the entry pictures jump from 72 to 120.
    for (int g : {0, 1, 2, 3, 5}) {
        OffsetEntry e;
        e.picture = uint64_t(g) * 24;
        e.frames = 24;
        e.planes = 3;
        e.offsets = gopBytes[size_t(g)];
        expected += depthTableLine(e, 1, 24000, 1001);
    }
    // Both sides of the comparison use depthTableLine, so two times are pinned as literals.
    // Picture 24 starts at 24 * 1001 / 24000 = 1.001 s, which is 90090 ticks at 90 kHz, and
    // picture 120 at 5.005 s, which is 450450.
    EXPECT_EQ(expected.substr(expected.find("\n90090 ") + 1, 6), "90090 ");
    EXPECT_NE(expected.find("\n450450 1 24 3 "), std::string::npos);

    EXPECT_EQ(tableOf(stream, stream.size()), expected);
    // One-byte pieces split every start code and SEI header between push calls, so the reader has
    // to carry its state across them.
    for (size_t chunk : {size_t(1), size_t(7), size_t(4096)})
        EXPECT_EQ(tableOf(stream, chunk), expected) << "chunks of " << chunk;
    // The fixed seed makes the random piece sizes the same on every run.
    std::mt19937 random(17);
    EXPECT_EQ(tableOf(stream, 0, &random), expected);
}

TEST(OffsetMetadata, WhichPictureAnEntryBelongsTo)
{
    auto sei = seiwriter::seiUnit(ofmd(2, 3, 9));
    // The next slice after an SEI decides its picture. A base slice with first_mb_in_slice 0 opens
    // a new picture and takes the entry there; a continuing or MVC slice leaves it with the open
    // picture. Without an open picture, or without any following slice, the entry is dropped.
    struct Row {
        const char* what;
        std::vector<uint8_t> stream;
        std::vector<uint64_t> pictures;
    } rows[] = {
        {"before the base slice: the picture it opens",
         cat({kSliceOpens, sei, kSliceOpens, kMvcSlice}),
         {1}},
        {"after the base slice, before the MVC slice: the same picture",
         cat({kSliceOpens, kMvcSlice, kSliceOpens, sei, kMvcSlice}),
         {1}},
        {"before a continuing slice: the open picture",
         cat({kSliceOpens, sei, kSliceContinues}),
         {0}},
        {"two for one picture: the first counts",
         cat({kSliceOpens, sei, seiwriter::seiUnit(ofmd(2, 3, 50)), kMvcSlice}),
         {0}},
        {"un-nested user data counts too",
         cat({seiwriter::seiUnit(ofmd(1, 1, 1), false), kSliceOpens}),
         {0}},
        {"none before any picture", cat({sei, kMvcSlice, kSliceOpens}), {}},
        {"none when no slice follows", cat({kSliceOpens, sei}), {}},
    };
    for (const Row& row : rows) {
        std::vector<uint64_t> got;
        for (const auto& e : entriesOf(row.stream))
            got.push_back(e.picture);
        EXPECT_EQ(got, row.pictures) << row.what;
    }
    // The rows compare picture numbers only. This checks which of two entries survived: the bytes
    // 9 to 14 of the first, not those starting at 50.
    auto e = entriesOf(cat({kSliceOpens, sei, seiwriter::seiUnit(ofmd(2, 3, 50)), kMvcSlice}));
    ASSERT_EQ(e.size(), 1u);
    EXPECT_EQ(e[0].offsets, ofmd(2, 3, 9).offsets);
}

TEST(OffsetMetadata, DamagedInputsKeepExactlyTheWellFormedEntries)
{
    auto good = [] { return seiwriter::seiUnit(ofmd(2, 4, 1)); };
    // The 0x80 stop byte is added before escaping, because escaping covers the whole payload,
    // while the start code and the SEI header byte 0x06 stay outside it.
    auto unitOf = [](std::vector<uint8_t> rbsp) {
        rbsp.push_back(0x80);
        std::vector<uint8_t> u = {0, 0, 1, 0x06};
        auto body = seiwriter::escape(rbsp);
        u.insert(u.end(), body.begin(), body.end());
        return u;
    };
    // Drops `cut` bytes from the end while the plane and frame counts stay as written. With 2
    // planes, 4 frames and a cut of 1, 8 offsets are announced and 7 are there.
    auto userDataWith = [](int planes, int frames, size_t cut) {
        auto p = seiwriter::userData(ofmd(planes, frames, 3));
        p.resize(p.size() - cut);
        return p;
    };
    auto nested = [&](std::vector<uint8_t> inner) {
        return seiwriter::message(37, seiwriter::nesting(inner));
    };
    std::vector<uint8_t> wrongUuid = seiwriter::userData(ofmd(1, 1, 0));
    // One flipped bit inside the 16-byte UUID is enough to make the message foreign.
    wrongUuid[3] ^= 1;
    std::vector<uint8_t> gsmp = seiwriter::userData(ofmd(1, 1, 0));
    // Bytes 16 to 19 are the type identifier right after the UUID; the UUID itself stays correct.
    gsmp[16] = 'G', gsmp[17] = 'S', gsmp[18] = 'M', gsmp[19] = 'P';
    std::vector<uint8_t> truncatedSize = {0x05, 0xff, 0xff};    // a 0xFF size chain past the end
    std::vector<uint8_t> pastTheEnd = {0x05, 0x40, 0x17, 0xee}; // payloadSize past the unit
    auto oversizedNested = seiwriter::message(
        37, seiwriter::nesting(seiwriter::message(5, userDataWith(1, 1, 0))));
    // Type 37 takes one byte, so byte 1 is the outer message's size.
    oversizedNested[1] = 5; // the parent now claims less than its nested message
    // After the two flag bits come 37 zero bits before the first 1, so the Exp-Golomb view count
    // does not fit in 32 bits.
    std::vector<uint8_t> hugeViewCount = seiwriter::message(37,
                                                            {0x00, 0x00, 0x00, 0x00, 0x01, 0xff});
    std::vector<uint8_t> bigUnit = {0, 0, 1, 0x06};
    bigUnit.resize(100 * 1024 + 4, 0x55);
    // The first start code is followed at once by the second, so it opens an empty unit; 0x9e then
    // gives NAL type 30, neither a slice nor an SEI.
    std::vector<uint8_t> garbage = {0x12, 0x00, 0x00, 0x01, 0x00, 0x00, 0x01, 0x9e};

    struct Row {
        const char* what;
        std::vector<uint8_t> bad;
    } rows[] = {
        {"size chain past the end", unitOf(truncatedSize)},
        {"payload past the end", unitOf(pastTheEnd)},
        {"nested message longer than its parent", unitOf(oversizedNested)},
        {"offsets beyond the payload", unitOf(nested(seiwriter::message(5, userDataWith(2, 4, 1))))},
        {"no frames", unitOf(nested(seiwriter::message(5, seiwriter::userData(ofmd(2, 0, 1)))))},
        {"no planes", unitOf(nested(seiwriter::message(5, seiwriter::userData(ofmd(0, 3, 1)))))},
        {"33 planes", unitOf(nested(seiwriter::message(5, seiwriter::userData(ofmd(33, 1, 1)))))},
        {"63 planes", unitOf(nested(seiwriter::message(5, seiwriter::userData(ofmd(63, 1, 1)))))},
        {"wrong UUID", unitOf(nested(seiwriter::message(5, wrongUuid)))},
        {"GOP structure map", unitOf(nested(seiwriter::message(5, gsmp)))},
        {"view count beyond reason", unitOf(hugeViewCount)},
        {"an SEI of 100 KB", bigUnit},
        {"garbage and lone start codes", garbage},
    };
    for (const Row& row : rows) {
        // A good entry for picture 0, the damaged unit for picture 1, a good one for picture 2.
        auto stream = cat({good(), kSliceOpens, row.bad, kSliceOpens, good(), kSliceOpens});
        auto entries = entriesOf(stream);
        std::vector<uint64_t> pictures;
        for (const auto& e : entries)
            pictures.push_back(e.picture);
        // Garbage with start codes may open no picture of its own, but never yields an entry.
        EXPECT_EQ(entries.size(), 2u) << row.what;
        // The count check above does not stop the test, so this guard keeps the indexing in range.
        if (entries.size() == 2) {
            EXPECT_EQ(entries[0].picture, 0u) << row.what;
            EXPECT_EQ(entries[0].offsets, ofmd(2, 4, 1).offsets) << row.what;
            EXPECT_EQ(entries[1].offsets, ofmd(2, 4, 1).offsets) << row.what;
        }
    }
    // A stream ending inside an SEI keeps what came before it.
    auto cut = cat({good(), kSliceOpens, good()});
    // The cut falls inside the last SEI, so only the entry already tied to the opening slice
    // remains.
    cut.resize(cut.size() - 6);
    EXPECT_EQ(entriesOf(cut).size(), 1u);
}

TEST(OffsetMetadata, RateCodesAndLines)
{
    EXPECT_EQ(rateCodeFor(24000, 1001), 1);
    // The ratio counts, not its spelling: 48000/2002 equals 24000/1001.
    EXPECT_EQ(rateCodeFor(48000, 2002), 1);
    EXPECT_EQ(rateCodeFor(24, 1), 2);
    EXPECT_EQ(rateCodeFor(60000, 1001), 7);
    EXPECT_EQ(rateCodeFor(60, 1), 8);
    // 0 means there is no code for the rate, and 0/0 gives the same answer.
    EXPECT_EQ(rateCodeFor(23, 1), 0);
    EXPECT_EQ(rateCodeFor(0, 0), 0);
    OffsetEntry e;
    e.picture = 24;
    e.frames = 1;
    e.planes = 2;
    e.offsets = {0x81, 0x0a};
    EXPECT_EQ(depthTableLine(e, 1, 24000, 1001), "90090 1 1 2 810A\n");
    // The rate code is printed as passed in, while the time comes from the fraction: one frame at
    // 25/1 is 3600 ticks.
    e.picture = 1;
    EXPECT_EQ(depthTableLine(e, 3, 25, 1), "3600 3 1 2 810A\n");
    // Three hours of frames stay exact (no accumulation, no overflow).
    e.picture = 259200;
    // A frame lasts 3753.75 ticks, so summing rounded frame lengths would drift. Computed in one
    // go, 259200 * 3753.75 is exactly 972972000.
    EXPECT_EQ(depthTableLine(e, 1, 24000, 1001).substr(0, 11), "972972000 1");
}
