// CABAC macroblock parsing on its own: every slice of libx264 streams must be consumed
// exactly (end_of_slice_flag 1 after the last macroblock of the slice, the arithmetic code
// ending on the rbsp_stop_one_bit), which any wrong context value, binarisation or
// context selection breaks. Only the parameter set and slice header parsers run besides
// the macroblock parser, so a failure points at parsing, not at reconstruction.
#include "Oracle.h"
#include "bitstream/BitReader.h"
#include "cabac_writer.h"
#include "entropy/cabac/CabacParser.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

using namespace h264;

namespace {

// Checks CABAC parsing in two ways. The parameterised test has ffmpeg encode a short clip, splits
// it into RBSPs and drives the macroblock parser slice by slice, supplying the neighbour records
// itself, then compares the parser's final bit position with the slice's stop bit. The PCM test
// keeps a real stream's parameter sets and slice header, writes new macroblock data behind them
// and puts the result through the whole decoder and libavcodec. Both rely on parameter sets coming
// before the slices that use them, since slice headers are parsed against the stored sets.
std::vector<uint8_t> encode(const std::string& x264Params, const std::string& size = "176x144",
                            int frames = 12)
{
    // The file name is a hash of parameters and size, so cases with different settings don't share
    // a file, and -y lets a rerun overwrite the old one.
    std::string path = ::testing::TempDir() + "cabac_"
                       + std::to_string(std::hash<std::string>()(x264Params + size)) + ".264";
    std::string cmd = "ffmpeg -nostdin -hide_banner -loglevel error -f lavfi -i testsrc2=size="
                      + size + ":rate=25 -frames:v " + std::to_string(frames)
                      + " -c:v libx264 -x264-params '" + x264Params + "' -f h264 -y '" + path + "'";
    // An empty result stands for a failed encode; the callers assert on it before parsing.
    if (std::system(cmd.c_str()) != 0)
        return {};
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), {}};
}

// NAL units of an Annex B stream as RBSPs (emulation prevention removed), header byte kept first.
std::vector<std::vector<uint8_t>> nalUnits(const std::vector<uint8_t>& s)
{
    std::vector<std::vector<uint8_t>> out;
    size_t i = 0;
    // Returns s.size() when no start code is left, which ends the loop below. Writing the bound as
    // k + 2 < size keeps it correct for inputs shorter than three bytes, where size - 2 would
    // wrap.
    auto findStart = [&](size_t from) {
        for (size_t k = from; k + 2 < s.size(); ++k)
            if (s[k] == 0 && s[k + 1] == 0 && s[k + 2] == 1)
                return k;
        return s.size();
    };
    i = findStart(0);
    while (i < s.size()) {
        size_t begin = i + 3;
        size_t next = findStart(begin);
        size_t end = next;
        // A NAL unit never ends in a zero byte, so zeros here are padding or the first byte of a
        // four-byte start code: for 00 00 00 01, next points at the second zero and the first is
        // trimmed.
        while (end > begin && s[end - 1] == 0)
            --end;
        std::vector<uint8_t> nal;
        int zeros = 0;
        for (size_t k = begin; k < end; ++k) {
            // 00 00 03 01 becomes 00 00 01. The count restarts after a dropped 3, so in 00 00 03
            // 00 00 03 both 3s go.
            if (zeros >= 2 && s[k] == 3) {
                zeros = 0;
                continue;
            }
            zeros = s[k] == 0 ? zeros + 1 : 0;
            nal.push_back(s[k]);
        }
        out.push_back(std::move(nal));
        i = next;
    }
    return out;
}

// Holds the parameter sets read so far, keyed by id; a later set with the same id replaces the
// earlier one. The lookups return pointers into the maps, which stay valid while other ids are
// added, and null for an unknown id.
struct Sets : ParameterSetLookup {
    std::map<uint32_t, Sps> sps_;
    std::map<uint32_t, Pps> pps_;
    const Pps* pps(uint32_t id, bool) const override
    {
        auto it = pps_.find(id);
        return it == pps_.end() ? nullptr : &it->second;
    }
    const Sps* sps(uint32_t id, bool) const override
    {
        auto it = sps_.find(id);
        return it == sps_.end() ? nullptr : &it->second;
    }
    // Reads a parameter set; returns true for a slice (whose header it parses into sh).
    bool read(const std::vector<uint8_t>& nal, SliceHeader& sh)
    {
        NalHeader h;
        // The header byte packs nal_ref_idc above the five bits of nal_unit_type: 0x65 gives type
        // 5 and refIdc 3. The unit must not be empty, which the callers ensure.
        h.type = nal[0] & 31;
        h.refIdc = uint8_t(nal[0] >> 5);
        BitReader br(nal.data() + 1, nal.size() - 1);
        if (h.type == NalSps) {
            Sps s = parseSps(br, false);
            sps_[s.id] = s;
        } else if (h.type == NalPps) {
            Pps p = parsePps(br);
            pps_[p.id] = p;
        } else if (h.type == NalSlice || h.type == NalIdrSlice) {
            sh = parseSliceHeader(br, h, *this);
            return true;
        }
        return false;
    }
};

struct StreamResult {
    int pictures = 0;
    int slices = 0;
    int macroblocks = 0;
    int idcMask = 0; // cabac_init_idc values seen in P/B slices
    std::string failure;
};

// Parses every slice; the first failure names the slice and macroblock.
StreamResult parseStream(const std::vector<uint8_t>& stream)
{
    StreamResult r;
    Sets sets;
    std::vector<MbRecord> mbs;
    MbResidual res;
    int covered = 0;
    // Checks that the slices of the picture just finished covered all its macroblocks. It must run
    // before covered is reset, does nothing before the first picture, and keeps an earlier
    // failure.
    auto endPicture = [&] {
        if (r.pictures > 0 && covered != int(mbs.size()) && r.failure.empty())
            r.failure = "picture " + std::to_string(r.pictures - 1) + " has "
                        + std::to_string(covered) + " macroblocks";
    };
    for (const auto& nal : nalUnits(stream)) {
        if (nal.empty() || !r.failure.empty())
            continue;
        SliceHeader sh;
        if (!sets.read(nal, sh))
            continue;
        const Pps& pps = *sets.pps(sh.ppsId, false);
        const Sps& sps = *sets.sps(pps.spsId, false);
        // A slice starting at macroblock 0 opens a new picture, so the records are cleared there
        // only; later slices of the same picture go on filling the same array.
        if (sh.firstMbInSlice == 0) {
            endPicture();
            mbs.assign(sps.widthMbs * sps.heightMbs, MbRecord{});
            covered = 0;
            ++r.pictures;
        }
        if (!sh.isI())
            r.idcMask |= 1 << sh.cabacInitIdc;
        SliceContext sc;
        sc.sps = &sps;
        sc.pps = &pps;
        sc.sh = &sh;
        // Numbers run on over the whole stream, so two slices never share one and the neighbour
        // test below can compare numbers alone.
        sc.sliceNum = r.slices++;
        sc.mbs = mbs.data();
        sc.widthMbs = int(sps.widthMbs);
        sc.heightMbs = int(sps.heightMbs);
        cabac::CabacParser parser(sc, nal.data() + 1, nal.size() - 1);
        const int w = sc.widthMbs;
        const MbRecord* prev = nullptr;
        // The loop has no bound of its own: it ends on end_of_slice_flag, a parse failure, or an
        // address beyond the picture, which is checked before the record is touched.
        for (int addr = int(sh.firstMbInSlice);; ++addr) {
            std::string where = "slice " + std::to_string(sc.sliceNum) + " macroblock "
                                + std::to_string(addr);
            if (addr >= int(mbs.size())) {
                r.failure = where + ": the slice runs past the picture";
                break;
            }
            MbContext m;
            m.mbAddr = addr;
            m.mbX = addr % w;
            m.mbY = addr / w;
            m.mb = &mbs[size_t(addr)];
            m.mb->reset(sc.sliceNum); // as the slice loop does
            // Gives null for a position outside the picture or in another slice, as the standard
            // makes those neighbours unavailable. The x >= w test matters for C: in a picture 11
            // macroblocks wide, x = 11 in the row above would otherwise index the first macroblock
            // of the current row.
            auto nb = [&](int x, int y) -> const MbRecord* {
                if (x < 0 || y < 0 || x >= w)
                    return nullptr;
                const MbRecord* n = &mbs[size_t(y * w + x)];
                return n->sliceNum == sc.sliceNum ? n : nullptr;
            };
            m.A = nb(m.mbX - 1, m.mbY);
            m.B = nb(m.mbX, m.mbY - 1);
            m.C = nb(m.mbX + 1, m.mbY - 1);
            m.D = nb(m.mbX - 1, m.mbY - 1);
            m.prev = prev;
            m.res = &res;
            if (!parser.parse(sc, m)) {
                r.failure = where + ": parse failed";
                break;
            }
            // This is the preceding macroblock in decoding order, null at the start of a slice. It
            // differs from A: at the start of a row it is the last macroblock of the row above.
            prev = m.mb;
            ++covered;
            ++r.macroblocks;
            if (parser.endOfSlice())
                break;
        }
        if (!r.failure.empty())
            break;
        // The arithmetic code ends just before the rbsp_stop_one_bit (the last 1 bit of the NAL
        // unit): on it for the standard's flushing, a few bits before it for libx264's.
        size_t last = nal.size() - 1;
        while (last > 0 && nal[last] == 0)
            --last;
        // Bit position just after the stop bit, counted from the byte after the NAL header, hence
        // last - 1. With last = 10 and nal[10] = 0x80, ctz is 7 and the result is 72 + 8 - 7 = 73:
        // the stop bit is bit 72.
        uint64_t stopEnd = uint64_t(last - 1) * 8 + 8 - uint64_t(__builtin_ctz(nal[last]));
        // The overrun is tested first because the unsigned difference would wrap if the parser
        // were past the stop bit.
        if (parser.bitPosition() > stopEnd || stopEnd - parser.bitPosition() > 7)
            r.failure = "slice " + std::to_string(sc.sliceNum) + " ends at bit "
                        + std::to_string(parser.bitPosition()) + ", the stop bit ends at "
                        + std::to_string(stopEnd);
    }
    // The last picture has no following slice to trigger its check.
    endPicture();
    return r;
}

struct Case {
    const char* name;
    const char* params;
    const char* size;
    int initIdc = 0; // cabac_init_idc the P and B slices must use; -1 for intra-only streams
};

class CabacStream : public ::testing::TestWithParam<Case> {};

TEST_P(CabacStream, EverySliceConsumedExactly)
{
    const Case& c = GetParam();
    auto stream = encode(c.params, c.size);
    ASSERT_FALSE(stream.empty()) << "ffmpeg could not make the stream";
    StreamResult r = parseStream(stream);
    EXPECT_EQ(r.failure, "");
    EXPECT_EQ(r.pictures, 12);
    // Requires exactly one idc value over all P and B slices, or none at all for intra-only
    // streams: initIdc 2 expects mask 4, -1 expects 0.
    EXPECT_EQ(r.idcMask, c.initIdc < 0 ? 0 : 1 << c.initIdc);
}

// Most cases leave initIdc out and so expect 0. 330x186 is no multiple of 16 and is coded as 21x12
// macroblocks.
const Case cases[] = {
    {"IntraOnly", "keyint=1", "176x144", -1},
    {"IntraOnly8x8", "keyint=1:8x8dct=1", "176x144", -1},
    {"IntraNearLossless", "keyint=1:qp=1", "176x144", -1},
    {"P", "bframes=0:ref=1", "176x144"},
    {"PManyRefs", "bframes=0:ref=4:8x8dct=0", "176x144"},
    {"B", "bframes=3:b-pyramid=none:ref=2", "176x144"},
    {"BPyramidTemporal", "bframes=3:b-pyramid=normal:direct=temporal:ref=4", "176x144"},
    {"BSpatialNo8x8Inference", "bframes=2:direct=spatial:8x8dct=1", "176x144"},
    {"Weighted", "bframes=2:weightp=2:weightb=1:ref=3", "176x144"},
    {"Cqm", "bframes=2:cqm=jvt:8x8dct=1", "176x144"},
    {"Slices", "bframes=2:slices=4:8x8dct=1", "176x144"},
    {"HighQp", "bframes=2:qp=50", "176x144"},
    {"LowQp", "bframes=2:qp=2:8x8dct=1", "176x144"},
    {"InitIdc1", "bframes=2:cabac-idc=1:8x8dct=1", "176x144", 1},
    {"InitIdc2", "bframes=2:cabac-idc=2:8x8dct=1", "176x144", 2},
    {"OddSize", "bframes=2:8x8dct=1:ref=2", "330x186"},
};

INSTANTIATE_TEST_SUITE_P(Streams, CabacStream, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<Case>& i) {
                             // GoogleTest needs these names to be unique and made of letters,
                             // digits and underscores.
                             return std::string(i.param.name);
                         });

// Two I_PCM macroblocks side by side in one CABAC slice: the engine restarts after each
// one's samples, the second's mb_type context sees an I_PCM neighbour, and the picture
// is the samples as sent (libavcodec agrees).
TEST(CabacPcm, SamplesAndEngineRestart)
{
    // One frame of 32x16 is exactly two macroblocks, matching the two written below.
    auto source = encode("keyint=1", "32x16", 1);
    ASSERT_FALSE(source.empty());
    auto nals = nalUnits(source);
    std::vector<uint8_t> stream;
    // The reverse of nalUnits: adds a start code and puts a 3 before any byte of 0 to 3 that
    // follows two zeros, so 00 00 01 is written as 00 00 03 01.
    auto append = [&](const std::vector<uint8_t>& nal) {
        stream.insert(stream.end(), {0, 0, 0, 1});
        int zeros = 0;
        for (uint8_t b : nal) {
            if (zeros >= 2 && b <= 3) {
                stream.push_back(3);
                zeros = 0;
            }
            stream.push_back(b);
            zeros = b == 0 ? zeros + 1 : 0;
        }
    };
    Sets sets;
    std::vector<uint8_t> pcm[2];
    for (const auto& nal : nals) {
        SliceHeader sh;
        if (!sets.read(nal, sh)) {
            append(nal);
            continue;
        }
        std::vector<bool> bits;
        // Copies the slice header bit for bit. The offset counts from the byte after the NAL
        // header, hence the 1 + in the index.
        for (uint64_t i = 0; i < sh.sliceDataBitOffset; ++i)
            bits.push_back((nal[1 + i / 8] >> (7 - i % 8)) & 1);
        while (bits.size() % 8)
            bits.push_back(true); // cabac_alignment_one_bit
        uint8_t ctx[cabac::numContexts];
        // The contexts are set up once for the slice; an I_PCM macroblock restarts the arithmetic
        // engine but leaves them as they are.
        cabac::initContexts(ctx, true, 0, sh.sliceQp);
        cabac_test::CabacWriter w(bits);
        for (int mb = 0; mb < 2; ++mb) {
            w.init();
            if (mb == 1)
                w.terminate(0);         // end_of_slice_flag of the first macroblock
            w.decision(ctx[3 + mb], 1); // mb_type: bin 0 (ctxIdxInc 1 beside an I_PCM macroblock)...
            w.terminate(1);             // ...then I_PCM
            while (bits.size() % 8)
                bits.push_back(false); // pcm_alignment_zero_bit
            // 256 luma samples, then 64 Cb and 64 Cr. The mb terms make the two macroblocks
            // differ, so swapped ones would show. Cb runs from 40 to 133 and Cr from 117 to 200,
            // so only luma needs the mask.
            for (int i = 0; i < 384; ++i) {
                int v = i < 256   ? (i * 7 + mb * 50) & 0xFF
                        : i < 320 ? 40 + i % 64 + mb * 30
                                  : 200 - i % 64 - mb * 20;
                pcm[mb].push_back(uint8_t(v));
                for (int b = 7; b >= 0; --b)
                    bits.push_back((v >> b) & 1);
            }
        }
        w.init();
        w.terminate(1); // end_of_slice_flag, with the rbsp_stop_one_bit
        while (bits.size() % 8)
            bits.push_back(false);
        std::vector<uint8_t> slice{nal[0]};
        for (size_t i = 0; i < bits.size(); i += 8) {
            uint8_t b = 0;
            for (int k = 0; k < 8; ++k)
                b = uint8_t(b << 1 | bits[i + size_t(k)]);
            slice.push_back(b);
        }
        append(slice);
    }
    auto ours = mvcdec_test::decodeWithOurs(stream);
    auto ref = mvcdec_test::decodeWithLibav(stream);
    ASSERT_EQ(ours.error, "");
    EXPECT_EQ(ours.errorCount, 0u);
    ASSERT_EQ(ours.frames.size(), 1u);
    EXPECT_EQ(mvcdec_test::firstDifference(ours, ref), "");
    const auto& f = ours.frames[0];
    ASSERT_EQ(f.width, 32);
    for (int mb = 0; mb < 2; ++mb) {
        // The loop filter treats I_PCM as QP 0 and leaves the edge between the two alone, so the
        // output can be compared with the samples exactly.
        for (int y = 0; y < 16; ++y)
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(f.data[size_t(y * 32 + mb * 16 + x)], pcm[mb][size_t(y * 16 + x)])
                    << mb << " " << x << " " << y;
        // The planes follow each other: 32 * 16 = 512 luma bytes, 16 * 8 = 128 of Cb, then Cr. The
        // second macroblock's chroma starts at column 8.
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 8; ++x) {
                ASSERT_EQ(f.data[size_t(512 + y * 16 + mb * 8 + x)],
                          pcm[mb][size_t(256 + y * 8 + x)]);
                ASSERT_EQ(f.data[size_t(512 + 128 + y * 16 + mb * 8 + x)],
                          pcm[mb][size_t(320 + y * 8 + x)]);
            }
    }
}

} // namespace
