/*
 * Supplies the portable motion compensation kernels and chooses the kernel table the decoder runs
 * with. makePlain fills a table from the templates here, with the luma positions composed by
 * lumaCompose through PlainOps. mcDspFor starts from that table and lays the kernels of one
 * instruction set over it if the CPU has the features, and makeBest keeps the last set that
 * succeeds. Both finished tables are built once, on first use, and then shared by reference.
 */
#include "inter/McDsp.h"

#include "common/CpuFeatures.h"
#include "inter/McCompose.h"
#include "inter/McDspX86.h"

#include <initializer_list>

namespace h264 {

namespace {

inline uint8_t clip1(int v) { return uint8_t(v < 0 ? 0 : v > 255 ? 255 : v); }

// Writes a predicted sample, or with Avg its rounded average with the sample already there.
template <bool Avg>
inline void put(uint8_t& d, int v)
{
    // There is no clipping here, so v must already lie in 0..255. With d = 10 and v = 13 the
    // average is 24 >> 1 = 12.
    d = Avg ? uint8_t((d + v + 1) >> 1) : uint8_t(v);
}

// The 6-tap filter (1, -5, 20, 20, -5, 1) of 8.4.2.2.1 around p[0] and p[step].
template <typename T>
inline int tap6(const T* p, ptrdiff_t step)
{
    // Reads from 2 steps before p to 3 after it; step is 1 along a row and the stride down a
    // column. The taps sum to 32, hence the shift by 5 in the callers. For 8-bit input the result
    // lies in -2550..10710.
    return int(p[-2 * step]) - 5 * int(p[-step]) + 20 * int(p[0]) + 20 * int(p[step])
           - 5 * int(p[2 * step]) + int(p[3 * step]);
}

// b (horizontal half sample): Clip1((b1 + 16) >> 5)
template <int W, bool Avg>
void halfH(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h)
{
    // Across an edge 0, 0, 0, 255, 255, 255 the filter gives 4080, and (4080 + 16) >> 5 = 128.
    // Overshoot beside an edge can leave 0..255, so clip1 is needed.
    for (int y = 0; y < h; ++y, dst += ds, src += ss)
        for (int x = 0; x < W; ++x)
            put<Avg>(dst[x], clip1((tap6(src + x, 1) + 16) >> 5));
}

// h (vertical half sample)
template <int W, bool Avg>
void halfV(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h)
{
    for (int y = 0; y < h; ++y, dst += ds, src += ss)
        for (int x = 0; x < W; ++x)
            put<Avg>(dst[x], clip1((tap6(src + x, ss) + 16) >> 5));
}

// j (centre half sample): the 6-tap filter over unrounded vertical intermediates,
// Clip1((j1 + 512) >> 10).
template <int W, bool Avg>
void halfHV(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h)
{
    // The first pass stays within -2550..10710, so int16_t holds it unrounded. The 5 extra entries
    // are the 2 columns before and 3 after the block that the second pass reads.
    int16_t mid[W + 5];
    for (int y = 0; y < h; ++y, dst += ds, src += ss) {
        for (int x = 0; x < W + 5; ++x)
            mid[x] = int16_t(tap6(src + x - 2, ss));
        // mid[x + 2] belongs to column x. Two passes of gain 32 make 1024, hence the single
        // rounding shift by 10.
        for (int x = 0; x < W; ++x)
            put<Avg>(dst[x], clip1((tap6(mid + x + 2, 1) + 512) >> 10));
    }
}

template <int W, bool Avg>
void copyBlock(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h)
{
    for (int y = 0; y < h; ++y, dst += ds, src += ss)
        for (int x = 0; x < W; ++x)
            put<Avg>(dst[x], src[x]);
}

// With Avg two roundings follow each other: a = 10 and b = 11 give 11, which over a dst of 20
// gives 16. Adding all three at once would give other results.
template <int W, bool Avg>
void avg2(uint8_t* dst, ptrdiff_t ds, const uint8_t* a, ptrdiff_t as, const uint8_t* b,
          ptrdiff_t bs, int h)
{
    for (int y = 0; y < h; ++y, dst += ds, a += as, b += bs)
        for (int x = 0; x < W; ++x)
            put<Avg>(dst[x], (a[x] + b[x] + 1) >> 1);
}

// Adapts the templates above to the Ops interface of lumaCompose. Avg defaults to false because
// lumaCompose omits it for intermediate results.
struct PlainOps {
    template <int W, bool Avg = false>
    static void copy(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int h)
    {
        copyBlock<W, Avg>(d, ds, s, ss, h);
    }
    template <int W, bool Avg = false>
    static void halfH(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int h)
    {
        // The h264:: qualifier is required: unqualified, the name would find this member and call
        // itself.
        h264::halfH<W, Avg>(d, ds, s, ss, h);
    }
    template <int W, bool Avg = false>
    static void halfV(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int h)
    {
        h264::halfV<W, Avg>(d, ds, s, ss, h);
    }
    template <int W, bool Avg = false>
    static void halfHV(uint8_t* d, ptrdiff_t ds, const uint8_t* s, ptrdiff_t ss, int h)
    {
        h264::halfHV<W, Avg>(d, ds, s, ss, h);
    }
    template <int W, bool Avg = false>
    static void avg2(uint8_t* d, ptrdiff_t ds, const uint8_t* a, ptrdiff_t as, const uint8_t* b,
                     ptrdiff_t bs, int h)
    {
        h264::avg2<W, Avg>(d, ds, a, as, b, bs, h);
    }
};

// 8-266: ((8 - xFrac)(8 - yFrac) A + xFrac (8 - yFrac) B + (8 - xFrac) yFrac C + xFrac yFrac D + 32) >> 6
template <int W, bool Avg>
void chromaMc(uint8_t* dCb, uint8_t* dCr, ptrdiff_t ds, const uint8_t* sCb, const uint8_t* sCr,
              ptrdiff_t ss, int h, int fx, int fy)
{
    // The four weights sum to 64, so the result needs no clipping. For fx = 2 and fy = 4 they are
    // 24, 8, 24 and 8.
    const int a = (8 - fx) * (8 - fy), b = fx * (8 - fy), c = (8 - fx) * fy, d = fx * fy;
    uint8_t* dsts[2] = {dCb, dCr};
    const uint8_t* srcs[2] = {sCb, sCr};
    for (int p = 0; p < 2; ++p) {
        uint8_t* dst = dsts[p];
        const uint8_t* src = srcs[p];
        for (int y = 0; y < h; ++y, dst += ds, src += ss) {
            // The row below and the column to the right are read even when their weights are zero,
            // so h + 1 rows of W + 1 samples must be readable.
            const uint8_t* s1 = src + ss;
            for (int x = 0; x < W; ++x)
                put<Avg>(dst[x],
                         (a * src[x] + b * src[x + 1] + c * s1[x] + d * s1[x + 1] + 32) >> 6);
        }
    }
}

template <bool Avg>
void copyMb(uint8_t* dY, ptrdiff_t dsY, const uint8_t* sY, ptrdiff_t ssY, uint8_t* dCb,
            uint8_t* dCr, ptrdiff_t dsC, const uint8_t* sCb, const uint8_t* sCr, ptrdiff_t ssC)
{
    copyBlock<16, Avg>(dY, dsY, sY, ssY, 16);
    copyBlock<8, Avg>(dCb, dsC, sCb, ssC, 8);
    copyBlock<8, Avg>(dCr, dsC, sCr, ssC, 8);
}

// Averages a second prediction into the first, which dst already holds. Working in place is fine
// because each sample is read before it is overwritten.
template <int W>
void avgMc(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h)
{
    avg2<W, false>(dst, ds, dst, ds, src, ss, h);
}

// 8-270 / 8-271
template <int W>
void weightMc(uint8_t* dst, ptrdiff_t ds, int h, int logWD, int w, int o)
{
    // A logWD of 0 has its own branch because the rounding term would shift by -1. With logWD = 1,
    // w = 3 and o = 5, a sample of 100 becomes (301 >> 1) + 5 = 155.
    if (logWD >= 1) {
        const int round = 1 << (logWD - 1);
        for (int y = 0; y < h; ++y, dst += ds)
            for (int x = 0; x < W; ++x)
                dst[x] = clip1(((dst[x] * w + round) >> logWD) + o);
    } else {
        for (int y = 0; y < h; ++y, dst += ds)
            for (int x = 0; x < W; ++x)
                dst[x] = clip1(dst[x] * w + o);
    }
}

// 8-272
template <int W>
void biWeightMc(uint8_t* dst, ptrdiff_t ds, const uint8_t* src, ptrdiff_t ss, int h, int logWD,
                int w0, int w1, int o)
{
    // Half of the divisor 1 << (logWD + 1). With logWD = 5, both weights 32 and o = 0, samples 100
    // and 103 give 6528 >> 6 = 102, the same as the plain rounded average. dst holds the first
    // prediction on entry.
    const int round = 1 << logWD;
    for (int y = 0; y < h; ++y, dst += ds, src += ss)
        for (int x = 0; x < W; ++x)
            dst[x] = clip1(((dst[x] * w0 + src[x] * w1 + round) >> (logWD + 1)) + o);
}

// The slot order is by width: 2, 4, 8, 16 for avg, weight and biWeight, and 2, 4, 8 for chroma.
// copyMb is indexed by the average flag.
McDsp makePlain()
{
    McDsp d;
    mc::fillLumaSets<PlainOps>(d);
    mc::fillChroma<chromaMc<2, false>, chromaMc<4, false>, chromaMc<8, false>>(d.chroma);
    mc::fillChroma<chromaMc<2, true>, chromaMc<4, true>, chromaMc<8, true>>(d.chromaAvg);
    d.copyMb[0] = &copyMb<false>;
    d.copyMb[1] = &copyMb<true>;
    d.avg[0] = &avgMc<2>;
    d.avg[1] = &avgMc<4>;
    d.avg[2] = &avgMc<8>;
    d.avg[3] = &avgMc<16>;
    d.weight[0] = &weightMc<2>;
    d.weight[1] = &weightMc<4>;
    d.weight[2] = &weightMc<8>;
    d.weight[3] = &weightMc<16>;
    d.biWeight[0] = &biWeightMc<2>;
    d.biWeight[1] = &biWeightMc<4>;
    d.biWeight[2] = &biWeightMc<8>;
    d.biWeight[3] = &biWeightMc<16>;
    return d;
}

McDsp makeBest()
{
    McDsp d = makePlain();
    // Tried in ascending order, so the last supported set wins. A separate t is needed because
    // mcDspFor overwrites its output even when it returns false.
    for (McIsa isa : {McIsa::Sse2, McIsa::Ssse3, McIsa::Avx2}) {
        McDsp t;
        if (mcDspFor(isa, t))
            d = t;
    }
    return d;
}

} // namespace

const McDsp& plainMcDsp()
{
    // Initialised on the first call, which C++ makes thread-safe; the reference stays valid until
    // static destruction at exit.
    static const McDsp d = makePlain();
    return d;
}

const McDsp& mcDsp()
{
    static const McDsp d = makeBest();
    return d;
}

// Returns whether the set can run on this CPU. out receives the plain kernels in either case, so
// only the result tells whether the requested ones were added.
bool mcDspFor(McIsa isa, McDsp& out)
{
    out = plainMcDsp();
#if MVCDEC_X86
    switch (isa) {
    case McIsa::Sse2:
        if (!hasCpuFeatures(cpuSse2))
            return false;
        addSse2Kernels(out);
        return true;
    // Each level also checks for and installs the sets below it, so a kernel that a higher set
    // does not replace still comes from a lower one.
    case McIsa::Ssse3:
        if (!hasCpuFeatures(cpuSse2 | cpuSsse3))
            return false;
        addSse2Kernels(out);
        addSsse3Kernels(out);
        return true;
    case McIsa::Avx2:
        if (!hasCpuFeatures(cpuSse2 | cpuSsse3 | cpuAvx2))
            return false;
        addSse2Kernels(out);
        addSsse3Kernels(out);
        addAvx2Kernels(out);
        return true;
    }
#else
    (void)isa;
#endif
    // Reached when the build is not for x86, or for a value without a case; out then holds the
    // plain set.
    return false;
}

} // namespace h264
