// CAVLC macroblock parsing over whole libx264 streams: every slice must parse without error
// and end exactly on its rbsp_stop_one_bit, which only holds when every VLC table, every
// syntax condition and every nC derivation is right.
#include "entropy/cavlc/CavlcParser.h"
#include "entropy/cavlc/CavlcTables.h"
#include "syntax/SliceHeader.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <random>
#include <string>
#include <vector>

namespace {

using namespace h264;

// Checks the CAVLC parser on encoded, damaged and handmade slices. parseStream splits a stream
// into NAL units, stores the parameter sets, and runs every slice through a new parser, with one
// array of macroblock records giving the neighbours. Intact slices must end on their stop bit;
// with a damage callback the slice data is altered first, and a failed parse must then report the
// end of the slice. The last test writes a two-macroblock slice bit by bit and calls the parser
// directly.
std::vector<uint8_t> readFile(const std::string& path)
{
    std::ifstream f(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// Annex B start codes -> NAL units with emulation prevention bytes removed.
std::vector<std::vector<uint8_t>> splitNals(const std::vector<uint8_t>& s)
{
    std::vector<std::vector<uint8_t>> out;
    size_t i = 0;
    // Also false when fewer than three bytes are left, so both loops below can run up to the end
    // of the data.
    auto startAt = [&](size_t p) {
        return p + 3 <= s.size() && s[p] == 0 && s[p + 1] == 0 && s[p + 2] == 1;
    };
    while (i < s.size() && !startAt(i))
        ++i;
    while (i < s.size()) {
        // i stands on a start code whenever this loop is entered; the inner loop leaves it on the
        // next one or at the end.
        i += 3;
        std::vector<uint8_t> nal;
        int zeros = 0;
        for (; i < s.size() && !startAt(i); ++i) {
            if (zeros >= 2 && s[i] == 3) {
                zeros = 0;
                continue;
            }
            zeros = s[i] == 0 ? zeros + 1 : 0;
            nal.push_back(s[i]);
        }
        while (!nal.empty() && nal.back() == 0)
            nal.pop_back(); // trailing_zero_8bits / the zero_byte of the next start code
        out.push_back(std::move(nal));
    }
    return out;
}

// Parameter sets by id, filled by parseStream; a repeated id overwrites the earlier set, and an
// unknown one is looked up as null.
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
};

// Totals over one stream, returned so that a test can tell whether the stream really exercised
// what it was made for. The slice count also serves as the number of the slice being parsed.
struct SliceStats {
    int slices = 0;
    int macroblocks = 0;
    std::map<MbKind, int> kinds;
    int transform8x8 = 0;
};

// Called with a slice's RBSP and the bit where its slice data starts.
using Damage = std::function<void(std::vector<uint8_t>& nal, uint64_t dataBit)>;

// Parses every slice of the stream; fails the test at the first slice that does not end
// exactly on its stop bit. With `damage`, slices are damaged first and may fail.
SliceStats parseStream(const std::vector<uint8_t>& stream, const Damage& damage = {})
{
    SliceStats st;
    Sets sets;
    std::vector<MbRecord> mbs;
    MbResidual res;
    for (auto& nal : splitNals(stream)) {
        if (nal.empty())
            continue;
        NalHeader h;
        h.type = nal[0] & 31;
        h.refIdc = uint8_t(nal[0] >> 5);
        BitReader br(nal.data() + 1, nal.size() - 1);
        if (h.type == NalSps) {
            Sps sps = parseSps(br, false);
            sets.sps_[sps.id] = sps;
        } else if (h.type == NalPps) {
            Pps pps = parsePps(br);
            sets.pps_[pps.id] = pps;
        } else if (h.type == NalSlice || h.type == NalIdrSlice) {
            SliceHeader sh = parseSliceHeader(br, h, sets);
            const Pps& pps = *sets.pps(sh.ppsId, false);
            const Sps& sps = *sets.sps(pps.spsId, false);
            // A copy without the header byte, so bit offsets from the slice header apply to it
            // directly. The header is parsed already, so damage reaches only what the macroblock
            // parser reads.
            std::vector<uint8_t> rbsp(nal.begin() + 1, nal.end());
            if (damage)
                damage(rbsp, sh.sliceDataBitOffset);

            SliceContext sc;
            sc.sps = &sps;
            sc.pps = &pps;
            sc.sh = &sh;
            sc.widthMbs = int(sps.widthMbs);
            sc.heightMbs = int(sps.heightMbs);
            sc.sliceNum = st.slices;
            size_t count = size_t(sc.widthMbs * sc.heightMbs);
            // Fresh records at the start of a picture or on a change of size. Later slices of a
            // picture keep the array, and the slice number tells their macroblocks apart.
            if (mbs.size() != count || sh.firstMbInSlice == 0)
                mbs.assign(count, MbRecord{});
            sc.mbs = mbs.data();

            cavlc::CavlcParser parser(sc, rbsp.data(), rbsp.size());
            int addr = int(sh.firstMbInSlice);
            for (;;) {
                // Damaged data can decode to more macroblocks than the picture holds; leaving here
                // keeps the index inside mbs. For an intact slice it is a failure.
                if (addr >= int(count)) {
                    if (damage)
                        break;
                    ADD_FAILURE() << "slice " << st.slices << " runs past the picture";
                    return st;
                }
                MbContext m;
                m.mbAddr = addr;
                m.mbX = addr % sc.widthMbs;
                m.mbY = addr / sc.widthMbs;
                m.mb = &mbs[size_t(addr)];
                auto same = [&](int a) {
                    return mbs[size_t(a)].sliceNum == sc.sliceNum ? &mbs[size_t(a)] : nullptr;
                };
                // The column test is needed besides the slice test: at 11 macroblocks per row,
                // address 11 minus 1 is the end of the row above, which may well be in the same
                // slice.
                m.A = m.mbX > 0 ? same(addr - 1) : nullptr;
                m.B = m.mbY > 0 ? same(addr - sc.widthMbs) : nullptr;
                m.res = &res;
                if (!parser.parse(sc, m)) {
                    if (damage) {
                        // A parser that fails must also say the slice is over, so that a loop
                        // watching only endOfSlice() would stop.
                        EXPECT_TRUE(parser.endOfSlice());
                        break;
                    }
                    ADD_FAILURE() << "slice " << st.slices << " (type " << sh.sliceTypeRaw
                                  << ") fails at macroblock " << addr << " bit "
                                  << parser.position() << " kind " << int(m.mb->kind) << " cbp "
                                  << int(m.mb->cbp);
                    return st;
                }
                ++st.kinds[m.mb->kind];
                st.transform8x8 += m.mb->transform8x8;
                ++st.macroblocks;
                ++addr;
                if (parser.endOfSlice())
                    break;
            }
            // A damaged slice may end anywhere, so only intact ones are held to the stop bit.
            if (!damage) {
                EXPECT_EQ(parser.position(), parser.stopBit()) << "slice " << st.slices;
            }
            ++st.slices;
        }
    }
    return st;
}

// One stream to encode and what it has to contain. Without mustHave, a case could pass although
// the encoder never chose the macroblock kinds it is there for.
struct StreamCase {
    const char* name;
    const char* size;
    int frames;
    const char* params;
    std::vector<MbKind> mustHave; // kinds the stream is meant to exercise
    bool transform8x8;            // some macroblock uses the 8x8 transform
};

// GoogleTest finds this by argument type and uses it to print the parameter, in place of a dump of
// its bytes.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name << " (" << c.params << ")"; }

// Returns the path of the encoded file, or an empty string if ffmpeg fails. cabac=0 selects CAVLC
// for every case, and the High profile permits the 8x8 transform.
std::string makeStream(const StreamCase& c)
{
    std::string dir = ::testing::TempDir();
    std::string out = dir + "cavlc_" + c.name + ".264";
    std::string cmd = std::string("ffmpeg -nostdin -loglevel error -y -f lavfi -i testsrc2=size=")
                      + c.size + ":rate=25 -frames:v " + std::to_string(c.frames)
                      + " -pix_fmt yuv420p -c:v libx264 -profile:v high -x264-params cabac=0:"
                      + c.params + " -f h264 " + out;
    if (std::system(cmd.c_str()) != 0)
        return {};
    return out;
}

class CavlcStream : public ::testing::TestWithParam<StreamCase> {};

TEST_P(CavlcStream, EverySliceEndsOnItsStopBit)
{
    std::string path = makeStream(GetParam());
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the stream";
    SliceStats st = parseStream(readFile(path));
    EXPECT_GT(st.slices, 0);
    // operator[] yields 0 for a kind never seen, so a missing kind fails the check with its
    // number.
    for (MbKind k : GetParam().mustHave)
        EXPECT_GT(st.kinds[k], 0) << "kind " << int(k);
    // Works both ways: a case with the 8x8 transform switched off must not contain a single such
    // macroblock.
    EXPECT_EQ(st.transform8x8 > 0, GetParam().transform8x8);
}

// The damage test picks its stream from this table by index, so inserting or reordering entries
// changes what it runs on.
const StreamCase kStreams[] = {
    {"intra", "176x144", 4, "keyint=1:qp=26", {MbKind::I4x4, MbKind::I8x8, MbKind::I16x16}, true},
    {"p", "176x144", 12, "bframes=0:ref=1", {MbKind::PInter, MbKind::PSkip}, true},
    {"b_pyramid",
     "176x144",
     16,
     "bframes=3:b-pyramid=normal:ref=4",
     {MbKind::BInter, MbKind::BSkip, MbKind::BDirect16x16},
     true},
    {"no8x8",
     "176x144",
     10,
     "8x8dct=0:bframes=2",
     {MbKind::I4x4, MbKind::PInter, MbKind::BInter},
     false},
    {"slices", "176x144", 10, "slices=4:bframes=2", {MbKind::PInter, MbKind::BInter}, true},
    {"one_mb_slices", "176x144", 3, "slice-max-mbs=1:keyint=1", {MbKind::I4x4, MbKind::I16x16}, true},
    {"low_qp", "176x144", 6, "qp=2:bframes=2", {MbKind::PInter, MbKind::BInter}, true},
    {"high_qp", "176x144", 8, "qp=50:bframes=2", {MbKind::PSkip, MbKind::BSkip}, true},
    {"weighted_temporal",
     "176x144",
     12,
     "weightp=2:weightb=1:direct=temporal:bframes=3:ref=16",
     {MbKind::BInter, MbKind::BDirect16x16},
     true},
    {"odd_size", "330x186", 8, "bframes=2:ref=3", {MbKind::PInter, MbKind::BInter}, true},
    {"cqm", "176x144", 8, "cqm=jvt:bframes=2", {MbKind::PInter, MbKind::BInter}, true},
};

// Damaged slice data (bytes flipped, slices cut short) is reported or parsed as something,
// never read outside the slice and never endless.
TEST(CavlcParser, DamagedSlicesStayInBounds)
{
    std::string path = makeStream(kStreams[2]);
    ASSERT_FALSE(path.empty());
    const std::vector<uint8_t> stream = readFile(path);
    // The fixed seed repeats the same damage on each run, while the generator carries on across
    // rounds so that they differ.
    std::mt19937 rng(17);
    for (int round = 0; round < 40; ++round) {
        parseStream(stream, [&](std::vector<uint8_t>& nal, uint64_t dataBit) {
            // With dataBit 37 the header ends inside byte 4, so damage starts at byte 5.
            size_t first = size_t(dataBit / 8) + 1; // leave the header whole
            // Also keeps the modulo below from dividing by zero.
            if (first >= nal.size())
                return;
            // Odd rounds cut at least one byte off the end. Even rounds change bytes at three
            // random places; the XOR value lies between 1 and 255, so no single hit leaves its
            // byte as it was.
            if (round % 2) {
                nal.resize(first + rng() % (nal.size() - first));
            } else {
                for (int i = 0; i < 3; ++i)
                    nal[first + rng() % (nal.size() - first)] ^= uint8_t(1 + rng() % 255);
            }
        });
    }
}

INSTANTIATE_TEST_SUITE_P(Libx264, CavlcStream, ::testing::ValuesIn(kStreams),
                         [](const auto& info) { return std::string(info.param.name); });

} // namespace

namespace {

using namespace h264;

// Writes bits from the most significant end of each byte. bit is the next free position in the
// last byte, and 0 means that the next bit opens a new one.
struct BitWriter {
    std::vector<uint8_t> bytes;
    int bit = 0;
    void put(uint32_t v, int n)
    {
        for (int i = n - 1; i >= 0; --i) {
            if (bit == 0)
                bytes.push_back(0);
            bytes.back() = uint8_t(bytes.back() | (((v >> i) & 1) << (7 - bit)));
            bit = (bit + 1) & 7;
        }
    }
    // Exp-Golomb code: v + 1 in binary after as many zeros as it has bits beyond the first. For 25
    // that is 26 = 11010 after four zeros, nine bits in all; 0 is a single 1.
    void ue(uint32_t v)
    {
        int len = 0;
        while ((v + 1) >> (len + 1))
            ++len;
        put(0, len);
        put(v + 1, len + 1);
    }
    void align()
    {
        while (bit)
            put(0, 1);
    }
    // Writes the stop bit and fills the byte with zeros, the end every RBSP needs.
    void trailing()
    {
        put(1, 1);
        align();
    }
};

// An I_PCM macroblock followed by an Intra_16x16 one whose DC block takes nC 16 from the
// I_PCM neighbour (9.2.1): the 6-bit coeff_token of nC >= 8 is then the only right reading.
TEST(CavlcParser, PcmSamplesAndTheirNeighbourNc)
{
    BitWriter w;
    w.ue(25); // I_PCM
    // The mb_type took nine bits, so seven zeros follow and the samples start at byte 2.
    w.align();
    for (int i = 0; i < 384; ++i)
        w.put(uint32_t(i * 7) & 0xff, 8);
    w.ue(1);            // I_16x16_0_0_0
    w.ue(0);            // intra_chroma_pred_mode
    // Intra_16x16 carries mb_qp_delta even when no coefficients are coded, so it can't be left
    // out.
    w.ue(0);            // mb_qp_delta 0
    // Nothing lies above, so nC is the left neighbour's count alone, not an average of two.
    w.put(0b000011, 6); // coeff_token of the DC block with nC = 16: TotalCoeff 0
    w.trailing();

    Sps sps;
    sps.widthMbs = 2;
    sps.heightMbs = 1;
    Pps pps;
    SliceHeader sh;
    sh.sliceType = SliceI;
    sh.sliceDataBitOffset = 0;
    std::vector<MbRecord> mbs(2);
    SliceContext sc;
    sc.sps = &sps;
    sc.pps = &pps;
    sc.sh = &sh;
    sc.mbs = mbs.data();
    sc.widthMbs = 2;
    sc.heightMbs = 1;
    MbResidual res;
    cavlc::CavlcParser parser(sc, w.bytes.data(), w.bytes.size());

    MbContext m0;
    m0.mb = &mbs[0];
    m0.res = &res;
    ASSERT_TRUE(parser.parse(sc, m0));
    EXPECT_EQ(mbs[0].kind, MbKind::IPCM);
    EXPECT_FALSE(parser.endOfSlice());
    for (int i = 0; i < 384; ++i)
        ASSERT_EQ(res.pcm[size_t(i)], uint8_t(i * 7)) << i;

    MbContext m1;
    m1.mbAddr = 1;
    m1.mbX = 1;
    m1.mb = &mbs[1];
    // Parsing the first macroblock has filled this record, so the two parse calls must stay in
    // this order.
    m1.A = &mbs[0];
    m1.res = &res;
    ASSERT_TRUE(parser.parse(sc, m1));
    EXPECT_EQ(mbs[1].kind, MbKind::I16x16);
    EXPECT_TRUE(parser.endOfSlice());
    EXPECT_EQ(parser.position(), parser.stopBit());
}

} // namespace
