// MVC streams with missing or damaged units: the views stay in step, the counts are exact,
// a stream without a second view is refused before any output. Also built under ASan/UBSan.
#include "common/Error.h"
#include "decoder/MvcDecoder.h"
#include "support/Oracle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

std::vector<uint8_t> fixture(const std::string& name)
{
    std::ifstream f(std::string(MVCDEC_FIXTURES) + "/" + name, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// The NAL units of an Annex B stream, each with its start code.
std::vector<std::vector<uint8_t>> nalUnits(const std::vector<uint8_t>& s)
{
    std::vector<size_t> starts;
    for (size_t i = 0; i + 3 <= s.size(); ++i)
        if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1)
            starts.push_back(i);
    std::vector<std::vector<uint8_t>> units;
    for (size_t k = 0; k < starts.size(); ++k) {
        size_t end = k + 1 < starts.size() ? starts[k + 1] : s.size();
        while (k + 1 < starts.size() && end > starts[k] + 3 && s[end - 1] == 0)
            --end; // the zero byte of a 4-byte start code belongs to the next unit
        units.emplace_back(s.begin() + ptrdiff_t(starts[k]), s.begin() + ptrdiff_t(end));
    }
    return units;
}

int nalType(const std::vector<uint8_t>& u) { return u.size() > 3 ? u[3] & 31 : -1; }

std::vector<uint8_t> join(const std::vector<std::vector<uint8_t>>& units)
{
    std::vector<uint8_t> s;
    for (const auto& u : units) {
        s.push_back(0);
        s.insert(s.end(), u.begin(), u.end());
    }
    return s;
}

struct Result {
    std::vector<std::vector<uint8_t>> view[2];
    std::vector<int> concealedAt[2]; // pair indices whose picture of that view was concealed
    std::string error;
    std::vector<std::string> messages; // the errors reported
    uint64_t pairs = 0, concealedPairs = 0, concealed[2] = {0, 0};
};

Result decode(const std::vector<uint8_t>& stream, size_t chunk = 4096, int threads = 1)
{
    Result r;
    h264::MvcDecoder dec(threads);
    auto take = [&] {
        while (dec.hasPair()) {
            h264::OutputPair p = dec.takePair();
            for (int v = 0; v < 2; ++v) {
                const h264::OutputPicture& o = v ? p.second : p.base;
                if (o.concealed)
                    r.concealedAt[v].push_back(int(r.view[v].size()));
                r.view[v].push_back(o.data);
            }
        }
    };
    try {
        for (size_t at = 0; at < stream.size(); at += chunk) {
            dec.push(stream.data() + at, std::min(chunk, stream.size() - at));
            take();
        }
        dec.flush();
        take();
    } catch (const std::exception& e) {
        r.error = e.what();
        take(); // the pairs still on their way out when decoding was refused
    }
    for (const h264::DecodeError& e : dec.takeErrors())
        r.messages.push_back(e.message);
    r.pairs = dec.pairCount();
    r.concealedPairs = dec.concealedPairCount();
    r.concealed[0] = dec.concealedCount(0);
    r.concealed[1] = dec.concealedCount(1);
    return r;
}

} // namespace

// A second-view slice removed from one access unit: one concealed pair, in its place, and the
// base view untouched. I and P only, so output order is decoding order.
TEST(MvcDamage, MissingSecondViewPictureIsConcealedInStep)
{
    const std::vector<uint8_t> clean = fixture("mvc_cavlc_ipp.264");
    ASSERT_FALSE(clean.empty());
    const Result good = decode(clean);
    ASSERT_EQ(good.pairs, 10u);
    const auto units = nalUnits(clean);
    struct Case {
        const char* what;
        int accessUnit; // whose type-20 units are removed
    };
    for (Case c :
         {Case{"a middle access unit (a reference picture)", 4}, Case{"the last access unit", 9}}) {
        SCOPED_TRACE(c.what);
        std::vector<std::vector<uint8_t>> kept;
        int au = -1;
        for (const auto& u : units) {
            int t = nalType(u);
            if (t == 1 || t == 5)
                ++au;
            if (t == 20 && au == c.accessUnit)
                continue;
            kept.push_back(u);
        }
        Result r = decode(join(kept), 1000);
        Result threaded = decode(join(kept), 777, 3);
        EXPECT_TRUE(threaded.view[0] == r.view[0] && threaded.view[1] == r.view[1]);
        EXPECT_EQ(threaded.concealedAt[1], r.concealedAt[1]);
        EXPECT_EQ(r.error, "");
        EXPECT_EQ(r.pairs, 10u);
        EXPECT_EQ(r.concealedPairs, 1u);
        EXPECT_EQ(r.concealed[0], 0u);
        EXPECT_EQ(r.concealed[1], 1u);
        EXPECT_EQ(r.concealedAt[1], std::vector<int>{c.accessUnit});
        ASSERT_EQ(r.view[0].size(), good.view[0].size());
        EXPECT_TRUE(r.view[0] == good.view[0]);
        for (int i = 0; i < c.accessUnit; ++i)
            EXPECT_TRUE(r.view[1][size_t(i)] == good.view[1][size_t(i)]) << "pair " << i;
        if (c.accessUnit > 0) { // filled from the last good picture of that view
            EXPECT_TRUE(r.view[1][size_t(c.accessUnit)] == good.view[1][size_t(c.accessUnit - 1)]);
        }
    }
}

// A stream with no MVC units is refused once its first access unit is complete, before any
// pair; so is an empty one.
TEST(MvcDamage, StreamWithoutSecondViewIsRefusedBeforeOutput)
{
    std::vector<std::vector<uint8_t>> kept;
    for (const auto& u : nalUnits(fixture("mvc_cabac_idr6.264")))
        if (nalType(u) != 14 && nalType(u) != 15 && nalType(u) != 20)
            kept.push_back(u);
    const std::vector<uint8_t> avc = join(kept);
    h264::MvcDecoder dec(1);
    bool thrown = false;
    size_t pushed = 0;
    try {
        for (; pushed < avc.size(); pushed += 512) {
            dec.push(avc.data() + pushed, std::min<size_t>(512, avc.size() - pushed));
            ASSERT_FALSE(dec.hasPair());
        }
    } catch (const h264::NoSecondView& e) {
        thrown = true;
        EXPECT_STREQ(e.what(), "The video has no MVC second view.");
    }
    EXPECT_TRUE(thrown);
    EXPECT_LT(pushed, avc.size() / 3); // known at the second picture, not at the end
    EXPECT_FALSE(dec.hasPair());
    EXPECT_THROW(dec.flush(), h264::NoSecondView);
    EXPECT_EQ(dec.pairCount(), 0u);

    h264::MvcDecoder empty(1);
    EXPECT_THROW(empty.flush(), h264::NoSecondView);
}

// Truncated and damaged MVC streams: no crash, no hang, the views always in step.
TEST(MvcDamage, DamagedStreamsKeepTheViewsInStep)
{
    for (const char* name :
         {"mvc_cavlc_ipp.264", "mvc_cabac_ltr.264", "mvc_cavlc_idr6_slices.264"}) {
        const std::vector<uint8_t> clean = fixture(name);
        ASSERT_FALSE(clean.empty());
        for (int k = 0; k < 24; ++k) {
            SCOPED_TRACE(std::string(name) + " variant " + std::to_string(k));
            std::vector<uint8_t> s = clean;
            uint32_t seed = 2654435761u * uint32_t(k + 1);
            auto next = [&] {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                return seed;
            };
            if (k % 3 == 0)
                s.resize(s.size() * size_t(k + 1) / 25);
            for (int i = 0; i < 1 + k % 5; ++i)
                if (!s.empty())
                    s[next() % s.size()] ^= uint8_t(1u << (next() % 8));
            Result r = decode(s, 1 + next() % 3000, 1 + (k % 2) * 3);
            EXPECT_TRUE(r.error.empty() || r.error == "The video has no MVC second view.")
                << r.error;
            EXPECT_EQ(r.view[0].size(), r.view[1].size());
            EXPECT_EQ(r.pairs, r.view[0].size());
            EXPECT_LE(r.concealedPairs, r.pairs);
        }
    }
}

// Heavily damaged multi-slice streams (a slice whose data is damaged can run on into the next
// slice's macroblocks, which that slice then decodes again): the same pairs, flags and counts
// on one thread and on several, run after run. A row is published to other pictures (and
// copied out) only once no later slice can change it.
TEST(MvcDamage, DamagedStreamsGiveTheSamePairsOnAnyThreadCount)
{
    for (const char* name : {"mvc_cavlc_idr6_slices.264", "mvc_cabac_idr6.264"}) {
        const std::vector<uint8_t> clean = fixture(name);
        ASSERT_FALSE(clean.empty());
        for (uint32_t k = 0; k < 6; ++k) {
            SCOPED_TRACE(std::string(name) + " variant " + std::to_string(k));
            std::vector<uint8_t> s = clean;
            uint32_t seed = 2246822519u * (k + 7);
            auto next = [&] {
                seed ^= seed << 13;
                seed ^= seed >> 17;
                seed ^= seed << 5;
                return seed;
            };
            for (int i = 0; i < 40; ++i)
                s[200 + next() % (s.size() - 200)] ^= uint8_t(1u << (next() % 8));
            const Result one = decode(s, 4096, 1);
            for (int threads : {2, 4, 8, 4, 8}) {
                const Result r = decode(s, 4096, threads);
                EXPECT_EQ(r.error, one.error) << threads;
                EXPECT_TRUE(r.view[0] == one.view[0] && r.view[1] == one.view[1]) << threads;
                EXPECT_EQ(r.concealedAt[0], one.concealedAt[0]) << threads;
                EXPECT_EQ(r.concealedAt[1], one.concealedAt[1]) << threads;
                EXPECT_EQ(r.pairs, one.pairs);
            }
        }
    }
}

// A unit that no slice uses is damage, not a refusal: a copy of a parameter set announcing a
// feature we refuse (discs repeat them every GOP; a damaged copy can read as anything) or a
// stray data partition (impossible in these profiles) is reported once and skipped, and every
// pair equals the clean stream's, on one thread and on several; the base view alone likewise.
// A slice that uses a refused set is still refused, keeping the pairs decoded before it.
TEST(MvcDamage, UnitsNoSliceUsesAreSkippedAsDamage)
{
    const std::vector<uint8_t> clean = fixture("mvc_1080p_jm.264");
    ASSERT_FALSE(clean.empty());
    const Result good = decode(clean);
    ASSERT_EQ(good.pairs, 24u);
    std::vector<mvcdec_test::Frame> goodBase;
    for (const auto& f : good.view[0])
        goodBase.push_back({1920, 1080, f});
    EXPECT_EQ(mvcdec_test::md5Hex(goodBase), "19e3c4720b566d80c070d7e6d6528b47");
    // Inserted before the prefix unit of access unit 12 (8 pairs are out by then); the
    // stream's only PPS 0 comes at its start, and the base slices use it.
    const size_t at = 476543;
    ASSERT_TRUE(std::equal(clean.begin() + at, clean.begin() + at + 5,
                           std::vector<uint8_t>{0, 0, 0, 1, 0x6e}.begin()));
    std::vector<uint8_t> pps0; // the stream's own PPS 0
    for (const auto& u : nalUnits(clean))
        if (nalType(u) == 8 && pps0.empty())
            pps0.insert(pps0.end(), u.begin(), u.end());
    ASSERT_EQ(pps0, (std::vector<uint8_t>{0, 0, 1, 0x68, 0xeb, 0x63, 0x8b}));
    const std::vector<uint8_t> fmoPps0 = {0, 0, 1, 0x68, 0xe5}; // id 0, two slice groups
    struct Case {
        const char* what;
        std::vector<uint8_t> inserted; // NAL units with 3-byte start codes
        const char* refused;
    };
    const Case cases[] = {
        {"an unused PPS (id 3) with slice groups", {0, 0, 1, 0x68, 0x26, 0x50}, ""},
        {"a stray data partition A", {0, 0, 1, 0x22, 0x88, 0x80}, ""},
        {"a stray data partition C", {0, 0, 1, 0x24, 0x88, 0x80}, ""},
        {"PPS 0 with slice groups, replaced by a good copy before any slice",
         [&] {
             std::vector<uint8_t> v = fmoPps0;
             v.insert(v.end(), pps0.begin(), pps0.end());
             return v;
         }(),
         ""},
        {"PPS 0 with slice groups, used by the next slice", fmoPps0,
         "Flexible macroblock ordering (slice groups) is not supported."},
    };
    for (const Case& c : cases) {
        std::vector<uint8_t> s(clean.begin(), clean.begin() + at);
        s.push_back(0);
        s.insert(s.end(), c.inserted.begin(), c.inserted.end());
        s.insert(s.end(), clean.begin() + at, clean.end());
        for (int threads : {1, 4}) {
            SCOPED_TRACE(std::string(c.what) + ", threads " + std::to_string(threads));
            const Result r = decode(s, 65536, threads);
            EXPECT_EQ(r.error, c.refused);
            ASSERT_EQ(r.view[0].size(), r.view[1].size());
            ASSERT_LE(r.view[0].size(), good.view[0].size());
            for (size_t i = 0; i < r.view[0].size(); ++i)
                EXPECT_TRUE(r.view[0][i] == good.view[0][i] && r.view[1][i] == good.view[1][i])
                    << "pair " << i;
            if (*c.refused) {
                EXPECT_GE(r.pairs, 8u);
                EXPECT_LT(r.pairs, 24u);
                continue;
            }
            EXPECT_EQ(r.pairs, 24u);
            EXPECT_EQ(r.concealedPairs, 0u);
            EXPECT_EQ(r.messages.size(), 1u) << (r.messages.empty() ? "" : r.messages[0]);

            // The base view alone (h264-decode).
            const mvcdec_test::Decoded base = mvcdec_test::decodeWithOurs(s, 65536, threads);
            EXPECT_EQ(base.error, "");
            EXPECT_EQ(base.errorCount, 1u);
            EXPECT_EQ(base.concealed, 0u);
            EXPECT_EQ(mvcdec_test::md5Hex(base.frames), "19e3c4720b566d80c070d7e6d6528b47");
        }
    }
}
