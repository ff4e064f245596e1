// Damaged streams: truncated, bytes zeroed or flipped in slice data, a parameter set
// removed, absurd sizes. Decoding ends, pictures keep their size, damage is counted.
// Also built under ASan/UBSan (mvc_decoder_tests_san).
#include "common/Error.h"
#include "decoder/Decoder.h"
#include "front_streams.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace front_test;

namespace {

struct Result {
    std::string refused;
    size_t frames = 0;
    uint64_t errors = 0;
    uint64_t concealed = 0;
    bool sizesOk = true;
    uint64_t hash = 1469598103934665603u; // FNV-1a of every output sample
};

// chunk 0: one NAL unit at a time (with the next one's start code, so it is complete), each
// followed by a pause, so the decoding threads reach a picture's last slice before the calling
// thread sees where the picture ends.
Result decode(const std::vector<uint8_t>& s, size_t chunk, int threads = 1)
{
    Result r;
    h264::Decoder d(threads);
    auto take = [&] {
        while (d.hasPicture()) {
            h264::OutputPicture p = d.takePicture();
            ++r.frames;
            for (uint8_t b : p.data)
                r.hash = (r.hash ^ b) * 1099511628211u;
            r.sizesOk = r.sizesOk && p.width == 128 && p.height == 80
                        && p.data.size()
                               == size_t(p.width * p.height + 2 * p.chromaWidth * p.chromaHeight);
        }
        for (const h264::DecodeError& e : d.takeErrors())
            EXPECT_FALSE(e.message.empty());
    };
    try {
        if (chunk == 0) {
            size_t at = 0;
            for (const NalSpan& n : nalSpans(s)) {
                d.push(s.data() + at, n.payload - at);
                at = n.payload;
                take();
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            d.push(s.data() + at, s.size() - at);
        } else {
            for (size_t at = 0; at < s.size(); at += chunk) {
                d.push(s.data() + at, std::min(chunk, s.size() - at));
                take();
            }
        }
        d.flush();
        take();
    } catch (const h264::UnsupportedFeature& e) {
        r.refused = e.what();
    }
    r.errors = d.errorCount();
    r.concealed = d.concealedCount();
    return r;
}

std::vector<uint8_t> without(const std::vector<uint8_t>& s, int type)
{
    std::vector<uint8_t> out;
    for (const NalSpan& n : nalSpans(s))
        if (n.type != type)
            out.insert(out.end(), s.begin() + ptrdiff_t(n.start), s.begin() + ptrdiff_t(n.end));
    return out;
}

class FrontDamage : public ::testing::TestWithParam<const char*> {};

} // namespace

TEST_P(FrontDamage, NeverCrashesAndCountsTheDamage)
{
    tool_test::TempDir dir;
    const bool cabac = std::string(GetParam()) == "cabac";
    StreamSpec spec{"damage", 128, 80, 10,
                    cabac ? "bframes=2:slices=2:ref=2" : "cabac=0:bframes=2:slices=2:ref=2"};
    std::string path = makeStream(spec, dir);
    ASSERT_FALSE(path.empty());
    std::string text = tool_test::read_file(path);
    const std::vector<uint8_t> clean(text.begin(), text.end());
    Result good = decode(clean, 4096);
    if (good.refused.find("not built yet") != std::string::npos)
        GTEST_SKIP() << "waits for a stage: " << good.refused;
    ASSERT_EQ(good.refused, "");
    ASSERT_EQ(good.frames, 10u);
    ASSERT_EQ(good.errors, 0u);

    std::vector<NalSpan> slices;
    for (const NalSpan& n : nalSpans(clean))
        if (n.type == 1 || n.type == 5)
            slices.push_back(n);
    ASSERT_GE(slices.size(), 4u);

    // Truncated inside slices: the rest of the picture is missing, so errors are counted.
    for (size_t k : {size_t(0), slices.size() / 3, slices.size() / 2, slices.size() - 1}) {
        const NalSpan& n = slices[k];
        std::vector<uint8_t> cut(clean.begin(),
                                 clean.begin() + ptrdiff_t(n.payload + (n.end - n.payload) / 2));
        Result r = decode(cut, 1000);
        SCOPED_TRACE("cut in slice " + std::to_string(k));
        EXPECT_EQ(r.refused, "");
        EXPECT_TRUE(r.sizesOk);
        EXPECT_GT(r.errors, 0u);
        EXPECT_GT(r.concealed, 0u);
        EXPECT_LE(r.frames, 10u);
        // Concealment gives the same pictures when pictures are decoded side by side.
        Result t = decode(cut, 1000, 3);
        EXPECT_EQ(t.hash, r.hash);
        EXPECT_EQ(t.frames, r.frames);
        EXPECT_EQ(t.errors, r.errors);
        EXPECT_EQ(t.concealed, r.concealed);
    }

    // Bytes zeroed or flipped inside slice data: anything may come out, but the right number
    // of pictures at most, of the right size.
    uint32_t seed = 12345;
    auto next = [&] { return seed = seed * 1103515245u + 12345u; };
    for (int variant = 0; variant < 12; ++variant) {
        std::vector<uint8_t> bad = clean;
        for (size_t k = size_t(variant % 3); k < slices.size(); k += 3) {
            const NalSpan& n = slices[k];
            size_t len = n.end - n.payload;
            if (len < 8)
                continue;
            size_t at = n.payload + 4 + next() % (len - 4);
            if (variant % 2 == 0)
                for (size_t i = at; i < std::min(n.end, at + 6); ++i)
                    bad[i] = 0;
            else
                bad[at] ^= uint8_t(1u << (next() % 8));
        }
        Result r = decode(bad, 777);
        SCOPED_TRACE("variant " + std::to_string(variant));
        EXPECT_EQ(r.refused, "");
        EXPECT_TRUE(r.sizesOk);
        EXPECT_LE(r.frames, 10u);
        for (size_t chunk : {size_t(777), size_t(0)}) {
            Result t = decode(bad, chunk, 3);
            EXPECT_EQ(t.hash, r.hash) << chunk;
            EXPECT_EQ(t.frames, r.frames) << chunk;
            EXPECT_EQ(t.errors, r.errors) << chunk;
        }
    }

    // One slice of a picture dropped (x264 codes two per picture): exactly its macroblocks are
    // concealed, whether the picture starts with a gap or ends early, after whole pictures
    // whose records are still there.
    auto missingIn = [&](size_t drop) {
        std::vector<uint8_t> cut;
        for (const NalSpan& n : nalSpans(clean))
            if (n.start != slices[drop].start)
                cut.insert(cut.end(), clean.begin() + ptrdiff_t(n.start),
                           clean.begin() + ptrdiff_t(n.end));
        h264::Decoder d(1);
        d.push(cut.data(), cut.size());
        d.flush();
        while (d.hasPicture())
            d.takePicture();
        for (const h264::DecodeError& e : d.takeErrors()) {
            const size_t at = e.message.find(" of 40 macroblocks missing");
            if (at != std::string::npos)
                return std::stoi(e.message.substr(0, at));
        }
        return 0;
    };
    for (size_t first : {size_t(4), size_t(8)}) {
        const int a = missingIn(first), b = missingIn(first + 1);
        EXPECT_GT(a, 0) << first;
        EXPECT_GT(b, 0) << first;
        EXPECT_EQ(a + b, 40) << first;
    }

    // A parameter set removed: the slices that need it are reported, nothing is decoded.
    for (int type : {7, 8}) {
        Result r = decode(without(clean, type), 4096);
        EXPECT_EQ(r.frames, 0u);
        EXPECT_GE(r.errors, slices.size());
    }
    // The first picture's slices removed: later pictures lose their references, are concealed.
    {
        std::vector<uint8_t> noIdr = without(clean, 5);
        Result r = decode(noIdr, 4096);
        EXPECT_TRUE(r.sizesOk);
        EXPECT_GT(r.errors, 0u);
    }
}

// A lost reference picture leaves a gap in frame_num (8.2.5.2): the gap is filled with
// "non-existing" frames that are never output, the loss is reported, and the pictures after
// it still come out (POC type 2, so their order is their decoding order).
TEST(FrontDamageGaps, ALostReferencePictureIsReportedAndSkipped)
{
    tool_test::TempDir dir;
    std::string path = makeStream({"gap", 128, 80, 8, "bframes=0:ref=3"}, dir);
    ASSERT_FALSE(path.empty());
    std::string text = tool_test::read_file(path);
    const std::vector<uint8_t> clean(text.begin(), text.end());
    std::vector<uint8_t> lost;
    int slice = 0;
    for (const NalSpan& n : nalSpans(clean)) {
        if (n.type == 1 && ++slice == 3)
            continue; // the third P picture
        lost.insert(lost.end(), clean.begin() + ptrdiff_t(n.start),
                    clean.begin() + ptrdiff_t(n.end));
    }
    Result r = decode(lost, 4096);
    if (r.refused.find("not built yet") != std::string::npos)
        GTEST_SKIP() << "waits for a stage: " << r.refused;
    EXPECT_EQ(r.refused, "");
    EXPECT_EQ(r.frames, 7u);
    EXPECT_TRUE(r.sizesOk);
    EXPECT_GT(r.errors, 0u);
}

INSTANTIATE_TEST_SUITE_P(Entropy, FrontDamage, ::testing::Values("cavlc", "cabac"),
                         [](const ::testing::TestParamInfo<const char*>& i) {
                             return std::string(i.param);
                         });

// An SPS that asks for an absurd picture is an error, not an allocation.
TEST(FrontDamageSizes, AbsurdSizesAreRefusedWithoutAllocating)
{
    BitWriter sps;
    sps.u(8, 100); // High
    sps.u(8, 0);
    sps.u(8, 41);
    sps.ue(0);
    sps.ue(1); // 4:2:0
    sps.ue(0);
    sps.ue(0);
    sps.u(1, 0);
    sps.u(1, 0);
    sps.ue(0);
    sps.ue(2); // POC type 2
    sps.ue(4);
    sps.u(1, 0);
    sps.ue(8000); // 128016 samples wide
    sps.ue(8000);
    sps.u(1, 1);
    sps.u(1, 1);
    sps.u(1, 0);
    sps.u(1, 0);
    BitWriter pps;
    pps.ue(0);
    pps.ue(0);
    pps.u(1, 0);
    pps.u(1, 0);
    pps.ue(0);
    pps.ue(0);
    pps.ue(0);
    pps.u(1, 0);
    pps.u(2, 0);
    pps.se(0);
    pps.se(0);
    pps.se(0);
    pps.u(1, 0);
    pps.u(1, 0);
    pps.u(1, 0);
    BitWriter slice; // an IDR I slice header, then garbage
    slice.ue(0);
    slice.ue(7);
    slice.ue(0);
    slice.u(4, 0);
    slice.ue(0);
    slice.u(1, 0);
    slice.u(1, 0);
    slice.se(0);
    slice.u(32, 0xdeadbeef);
    std::vector<uint8_t> s = sps.nal(0x67), p = pps.nal(0x68), i = slice.nal(0x65);
    s.insert(s.end(), p.begin(), p.end());
    s.insert(s.end(), i.begin(), i.end());
    Result r = decode(s, 5);
    if (r.refused.find("not built yet") != std::string::npos)
        GTEST_SKIP() << "waits for a stage: " << r.refused;
    EXPECT_EQ(r.frames, 0u);
    EXPECT_GT(r.errors, 0u);
}
