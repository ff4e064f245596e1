// The CABAC arithmetic decoding engine (9.3.1.2, 9.3.3.2) and context initialisation (9.3.1.1).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace h264::cabac {

// Contexts 0..435: everything a frame-coded 4:2:0 stream uses (with the 8x8 transform).
inline constexpr size_t numContexts = 436;

// A context's state is stored as (pStateIdx << 1) | valMPS.
// Initialises every context for a slice (9.3.1.1): the I table, or the P/B table of cabac_init_idc.
void initContexts(uint8_t* states, bool iSlice, int cabacInitIdc, int sliceQp);

// Table 9-44: rangeTabLPS[pStateIdx][qCodIRangeIdx].
inline constexpr uint8_t rangeTabLPS[64][4] = {
    {128, 176, 208, 240}, {128, 167, 197, 227}, {128, 158, 187, 216}, {123, 150, 178, 205},
    {116, 142, 169, 195}, {111, 135, 160, 185}, {105, 128, 152, 175}, {100, 122, 144, 166},
    {95, 116, 137, 158},  {90, 110, 130, 150},  {85, 104, 123, 142},  {81, 99, 117, 135},
    {77, 94, 111, 128},   {73, 89, 105, 122},   {69, 85, 100, 116},   {66, 80, 95, 110},
    {62, 76, 90, 104},    {59, 72, 86, 99},     {56, 69, 81, 94},     {53, 65, 77, 89},
    {51, 62, 73, 85},     {48, 59, 69, 80},     {46, 56, 66, 76},     {43, 53, 63, 72},
    {41, 50, 59, 69},     {39, 48, 56, 65},     {37, 45, 54, 62},     {35, 43, 51, 59},
    {33, 41, 48, 56},     {32, 39, 46, 53},     {30, 37, 43, 50},     {29, 35, 41, 48},
    {27, 33, 39, 45},     {26, 31, 37, 43},     {24, 30, 35, 41},     {23, 28, 33, 39},
    {22, 27, 32, 37},     {21, 26, 30, 35},     {20, 24, 29, 33},     {19, 23, 27, 31},
    {18, 22, 26, 30},     {17, 21, 25, 28},     {16, 20, 23, 27},     {15, 19, 22, 25},
    {14, 18, 21, 24},     {14, 17, 20, 23},     {13, 16, 19, 22},     {12, 15, 18, 21},
    {12, 14, 17, 20},     {11, 14, 16, 19},     {11, 13, 15, 18},     {10, 12, 15, 17},
    {10, 12, 14, 16},     {9, 11, 13, 15},      {9, 11, 12, 14},      {8, 10, 12, 14},
    {8, 9, 11, 13},       {7, 9, 11, 12},       {7, 9, 10, 12},       {7, 8, 10, 11},
    {6, 8, 9, 11},        {6, 7, 9, 10},        {6, 7, 8, 9},         {2, 2, 2, 2},
};

// Table 9-45: transIdxLPS (transIdxMPS is min(pStateIdx + 1, 62), 63 stays 63).
inline constexpr uint8_t transIdxLPS[64] = {
    0,  0,  1,  2,  2,  4,  4,  5,  6,  7,  8,  9,  9,  11, 11, 12, 13, 13, 15, 15, 16, 16,
    18, 18, 19, 19, 21, 21, 22, 22, 23, 24, 24, 25, 26, 26, 27, 27, 28, 29, 29, 30, 30, 30,
    31, 32, 32, 33, 33, 33, 34, 34, 35, 35, 35, 36, 36, 36, 37, 37, 37, 38, 38, 63,
};

// State transitions on the combined state (pStateIdx << 1 | valMPS), 9.3.3.2.1.1.
struct Transitions {
    uint8_t mps[128];
    uint8_t lps[128];
};
constexpr Transitions makeTransitions()
{
    Transitions t{};
    for (int s = 0; s < 64; ++s) {
        for (int v = 0; v < 2; ++v) {
            int mpsNext = s == 63 ? 63 : (s + 1 > 62 ? 62 : s + 1);
            t.mps[s * 2 + v] = uint8_t(mpsNext * 2 + v);
            int lpsNext = transIdxLPS[s];
            int lpsVal = s == 0 ? 1 - v : v; // valMPS flips when an LPS occurs in state 0
            t.lps[s * 2 + v] = uint8_t(lpsNext * 2 + lpsVal);
        }
    }
    return t;
}
inline constexpr Transitions transitions = makeTransitions();

// rangeTabLPS by combined state (pStateIdx << 1 | valMPS): lpsRange[state * 4 + qCodIRangeIdx].
struct LpsRange {
    uint8_t v[128 * 4];
};
constexpr LpsRange makeLpsRange()
{
    LpsRange t{};
    for (int s = 0; s < 128; ++s)
        for (int q = 0; q < 4; ++q)
            t.v[s * 4 + q] = rangeTabLPS[s >> 1][q];
    return t;
}
inline constexpr LpsRange lpsRange = makeLpsRange();

// RenormD's shift for an LPS range (6..240), by range >> 3.
struct RenormShift {
    uint8_t v[32];
};
constexpr RenormShift makeRenormShift()
{
    RenormShift t{};
    for (int i = 0; i < 32; ++i) {
        int r = i == 0 ? 6 : i * 8, n = 0;
        while ((r << n) < 256)
            ++n;
        t.v[i] = uint8_t(n);
    }
    return t;
}
inline constexpr RenormShift renormShift = makeRenormShift();

#define H264_CABAC_INLINE inline __attribute__((always_inline))

// The slice data the engine reads. Kept apart from the engine's registers so that a copy of
// the engine in a decoding loop stays in registers across the (rare) refill calls.
struct ByteSource {
    const uint8_t* p = nullptr;
    const uint8_t* end = nullptr;
    const uint8_t* start = nullptr; // start of the RBSP (positions are counted from here)
    uint32_t pastEnd = 0;           // zero bytes supplied beyond the data

    uint32_t next()
    {
        if (p < end)
            return *p++;
        ++pastEnd;
        return 0;
    }
    // Four bytes, big-endian (zeros beyond the data).
    uint32_t next4()
    {
        uint32_t w;
        if (end - p >= 4) {
            __builtin_memcpy(&w, p, 4);
            p += 4;
            return __builtin_bswap32(w);
        }
        w = 0;
        for (int i = 0; i < 4; ++i)
            w = w << 8 | next();
        return w;
    }
};

// The decoding engine. `low` holds codIOffset scaled to bits 48..56, the next bits of the
// slice data below it, then a single 1 (the marker) and zeros. Comparing against
// codIRange << 48 decides exactly as the 9-bit register would, renormalisation shifts both
// registers, and the marker tells how many read-ahead bits are left: once it climbs to bit
// 32 (the low word is zero) four more bytes go in below it.
struct Engine {
    static constexpr int scale = 48;
    uint64_t low = 0;
    uint32_t range = 510;
    ByteSource* in = nullptr;

    // 9.3.1.2: initialisation at byte `bytePos` of the RBSP.
    void init(ByteSource& src, const uint8_t* rbsp, size_t size, size_t bytePos)
    {
        in = &src;
        src.start = rbsp;
        src.end = rbsp + size;
        src.p = rbsp + (bytePos < size ? bytePos : size);
        src.pastEnd = bytePos > size ? uint32_t(bytePos - size) : 0;
        range = 510;
        // Six bytes: codIOffset (9 bits) at 48..56, 39 bits ahead, the marker at bit 8.
        uint64_t w = 0;
        for (int i = 0; i < 6; ++i)
            w = w << 8 | src.next();
        low = w << 9 | 1u << 8;
    }

    // The marker is at bit 32..38: four bytes go in at its place, the marker below them.
    __attribute__((noinline)) static uint64_t refill(uint64_t low, ByteSource& src)
    {
        int t = __builtin_ctzll(low);
        uint64_t w = src.next4();
        return low - (uint64_t(1) << t) + ((w << 1 | 1) << (t - 32));
    }

    H264_CABAC_INLINE void refillIfEmpty()
    {
        if (__builtin_expect(uint32_t(low) == 0, 0))
            low = refill(low, *in);
    }

    // Bits of the RBSP consumed by the decoding process so far (the 9 bits read at
    // initialisation included): everything fetched but the bits between the marker and
    // codIOffset.
    uint64_t position() const
    {
        return (uint64_t(in->p - in->start) + in->pastEnd) * 8
               - uint64_t(scale - 1 - __builtin_ctzll(low));
    }

    // rangeTabLPS for the state's row and codIRange. The row is loaded as one word (its
    // address does not wait for codIRange) and the entry picked by a shift, which keeps a
    // memory load off the chain from one decision's range to the next.
    H264_CABAC_INLINE unsigned lpsOf(unsigned s) const
    {
        uint32_t row;
        __builtin_memcpy(&row, &lpsRange.v[s * 4], 4);
        if constexpr (__BYTE_ORDER__ != __ORDER_LITTLE_ENDIAN__)
            row = __builtin_bswap32(row);
        return (row >> ((range >> 3) & 24)) & 0xFF;
    }

    // 9.3.3.2.1 DecodeDecision with RenormD (9.3.3.2.2). The state may be a context in the
    // table or a copy held in a register by a loop that reuses one context.
    template <class State>
    H264_CABAC_INLINE int decision(State& state)
    {
        unsigned s = state;
        unsigned lps = lpsOf(s);
        range -= lps;
        uint64_t scaled = uint64_t(range) << scale;
        int bin;
        if (low < scaled) {
            bin = int(s & 1);
            state = transitions.mps[s];
            // At most one bit to renormalise (range is 128..510), taken about a third of
            // the time: a shift by 0 or 1, no branch.
            unsigned n = (range >> 8) ^ 1;
            range <<= n;
            low <<= n;
        } else {
            low -= scaled;
            bin = int(s & 1) ^ 1;
            state = transitions.lps[s];
            int n = renormShift.v[lps >> 3]; // lps < 256: shift until codIRange >= 256
            range = lps << n;
            low <<= n;
        }
        refillIfEmpty();
        return bin;
    }

    // 9.3.3.2.3 DecodeBypass.
    H264_CABAC_INLINE int bypass()
    {
        low <<= 1;
        uint64_t scaled = uint64_t(range) << scale;
        int bin = low >= scaled;
        low -= scaled & (uint64_t(0) - uint64_t(bin));
        refillIfEmpty();
        return bin;
    }

    // coeff_sign_flag / mvd sign: DecodeBypass applied to v, -v on a 1. The sign is a coin
    // toss, so it is applied through the bin's mask rather than a branch on the bin.
    H264_CABAC_INLINE int bypassSign(int v)
    {
        low <<= 1;
        uint64_t scaled = uint64_t(range) << scale;
        uint64_t m = uint64_t(0) - uint64_t(low >= scaled);
        low -= scaled & m;
        refillIfEmpty();
        int sm = int(uint32_t(m));
        return (v ^ sm) - sm;
    }

    // 9.3.3.2.2.3 DecodeTerminate. On 1 nothing is renormalised: the decoding has read
    // exactly up to the end of the arithmetic code (position()).
    H264_CABAC_INLINE int terminate()
    {
        range -= 2;
        uint64_t scaled = uint64_t(range) << scale;
        if (low >= scaled)
            return 1;
        if (range < 256) {
            range <<= 1;
            low <<= 1;
            refillIfEmpty();
        }
        return 0;
    }
};

} // namespace h264::cabac
