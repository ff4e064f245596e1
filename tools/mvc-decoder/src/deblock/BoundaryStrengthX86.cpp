// SSE2 version of the macroblock's boundary strengths: the four segments of an edge in the
// four 32-bit lanes of a register (a vector is two 16-bit components, a reference one 32-bit
// identity); vertical edges come from the transposed vectors.
#include "deblock/BoundaryStrength.h"

#if defined(__x86_64__) || defined(__i386__)

#include <immintrin.h>

namespace h264 {

#define SSE2 __attribute__((target("sse2")))

namespace {

// Four blocks along an edge: reference identities and vectors of both lists.
struct Side {
    __m128i ref[2], mv[2];
};

// Per 16-bit lane: components 4 or more apart. Saturating, so damaged vectors far apart stay far.
SSE2 inline __m128i far(__m128i a, __m128i b)
{
    const __m128i d = _mm_subs_epi16(a, b);
    return _mm_or_si128(_mm_cmpgt_epi16(d, _mm_set1_epi16(3)),
                        _mm_cmplt_epi16(d, _mm_set1_epi16(-3)));
}

// Per 32-bit lane: 1 where the motion of p and q differs (8.7.2.1; the pairing by list and the
// crossed pairing both disagree), else 0. Most segments agree by list: the crossed pairing is
// only looked at when one does not.
SSE2 inline __m128i motionDiffers(const Side& p, const Side& q)
{
    const __m128i zero = _mm_setzero_si128();
    const __m128i straight = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi32(p.ref[0], q.ref[0]), _mm_cmpeq_epi32(p.ref[1], q.ref[1])),
        _mm_cmpeq_epi32(_mm_or_si128(far(p.mv[0], q.mv[0]), far(p.mv[1], q.mv[1])), zero));
    if (_mm_movemask_epi8(straight) == 0xffff)
        return zero;
    const __m128i crossed = _mm_and_si128(
        _mm_and_si128(_mm_cmpeq_epi32(p.ref[0], q.ref[1]), _mm_cmpeq_epi32(p.ref[1], q.ref[0])),
        _mm_cmpeq_epi32(_mm_or_si128(far(p.mv[0], q.mv[1]), far(p.mv[1], q.mv[0])), zero));
    return _mm_andnot_si128(_mm_or_si128(straight, crossed), _mm_set1_epi32(1));
}

SSE2 inline void transpose(__m128i& a, __m128i& b, __m128i& c, __m128i& d)
{
    const __m128i t0 = _mm_unpacklo_epi32(a, b), t1 = _mm_unpacklo_epi32(c, d);
    const __m128i t2 = _mm_unpackhi_epi32(a, b), t3 = _mm_unpackhi_epi32(c, d);
    a = _mm_unpacklo_epi64(t0, t1);
    b = _mm_unpackhi_epi64(t0, t1);
    c = _mm_unpacklo_epi64(t2, t3);
    d = _mm_unpackhi_epi64(t2, t3);
}

SSE2 inline __m128i loadRow(const Mv* row)
{
    return _mm_load_si128(reinterpret_cast<const __m128i*>(row));
}

// The 16 bits of a mask as 16 bytes: 2 where the bit is set, else 0.
SSE2 inline __m128i twos(uint32_t mask)
{
    const __m128i bits = _mm_set_epi64x(int64_t((mask >> 8 & 0xff) * 0x0101010101010101ull),
                                        int64_t((mask & 0xff) * 0x0101010101010101ull));
    const __m128i sel = _mm_set_epi8(-128, 64, 32, 16, 8, 4, 2, 1, -128, 64, 32, 16, 8, 4, 2, 1);
    return _mm_and_si128(_mm_cmpeq_epi8(_mm_and_si128(bits, sel), sel), _mm_set1_epi8(2));
}

SSE2 inline void store(uint8_t* out, __m128i e0, __m128i e1, __m128i e2, __m128i e3, uint32_t nz)
{
    const __m128i motion = _mm_packs_epi16(_mm_packs_epi32(e0, e1), _mm_packs_epi32(e2, e3));
    // Most edges of calm pictures have no coefficients on either side.
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out),
                     nz & 0xffff ? _mm_max_epu8(motion, twos(nz)) : motion);
}

// The bottom row of the macroblock above and the right column of the one on the left.
SSE2 inline void neighbourSides(const MbMotion& left, const MbMotion& top, Side& above, Side& beside)
{
    for (int l = 0; l < 2; ++l) {
        const __m128i rt = _mm_load_si128(reinterpret_cast<const __m128i*>(top.refPicId[l]));
        above.ref[l] = _mm_shuffle_epi32(rt, _MM_SHUFFLE(3, 3, 2, 2));
        above.mv[l] = loadRow(top.mv[l] + 12);
        const __m128i rl = _mm_load_si128(reinterpret_cast<const __m128i*>(left.refPicId[l]));
        beside.ref[l] = _mm_shuffle_epi32(rl, _MM_SHUFFLE(3, 3, 1, 1));
        const __m128i hi01 = _mm_unpackhi_epi32(loadRow(left.mv[l]), loadRow(left.mv[l] + 4));
        const __m128i hi23 = _mm_unpackhi_epi32(loadRow(left.mv[l] + 8), loadRow(left.mv[l] + 12));
        beside.mv[l] = _mm_unpackhi_epi64(hi01, hi23);
    }
}

} // namespace

SSE2 void mbStrengthsSse2(const MbMotion& q, const MbMotion& left, const MbMotion& top, uint32_t nz,
                          uint8_t bs[2][4][4])
{
    // One motion over the whole macroblock (one reference per list, every vector as the first,
    // as in skipped, 16x16 and most direct macroblocks): no internal edge compares motion, and
    // the first column is the first row. Checked before anything else is loaded.
    __m128i ids[2], row0[2];
    __m128i diff = _mm_setzero_si128();
    for (int l = 0; l < 2; ++l) {
        ids[l] = _mm_load_si128(reinterpret_cast<const __m128i*>(q.refPicId[l]));
        row0[l] = loadRow(q.mv[l]);
        diff = _mm_or_si128(diff, _mm_xor_si128(ids[l], _mm_shuffle_epi32(ids[l], 0)));
        diff = _mm_or_si128(diff, _mm_xor_si128(row0[l], _mm_shuffle_epi32(row0[l], 0)));
        for (int y = 1; y < 4; ++y)
            diff = _mm_or_si128(diff, _mm_xor_si128(row0[l], loadRow(q.mv[l] + y * 4)));
    }
    Side above, beside;
    if (_mm_movemask_epi8(_mm_cmpeq_epi8(diff, _mm_setzero_si128())) == 0xffff) {
        neighbourSides(left, top, above, beside);
        Side whole;
        for (int l = 0; l < 2; ++l) {
            whole.ref[l] = ids[l];
            whole.mv[l] = row0[l];
        }
        const __m128i none = _mm_setzero_si128();
        store(bs[0][0], motionDiffers(beside, whole), none, none, none, nz & 0xffff);
        store(bs[1][0], motionDiffers(above, whole), none, none, none, nz >> 16);
        return;
    }

    // Rows of q's blocks: reference identities per 8x8 (i0 i1 / i2 i3) spread over the 4x4
    // blocks; columns: the transposed rows, references of the left and right 8x8 halves.
    neighbourSides(left, top, above, beside);
    Side rows[4], cols[4];
    for (int l = 0; l < 2; ++l) {
        rows[0].ref[l] = rows[1].ref[l] = _mm_shuffle_epi32(ids[l], _MM_SHUFFLE(1, 1, 0, 0));
        rows[2].ref[l] = rows[3].ref[l] = _mm_shuffle_epi32(ids[l], _MM_SHUFFLE(3, 3, 2, 2));
        cols[0].ref[l] = cols[1].ref[l] = _mm_shuffle_epi32(ids[l], _MM_SHUFFLE(2, 2, 0, 0));
        cols[2].ref[l] = cols[3].ref[l] = _mm_shuffle_epi32(ids[l], _MM_SHUFFLE(3, 3, 1, 1));
        for (int y = 0; y < 4; ++y)
            rows[y].mv[l] = cols[y].mv[l] = loadRow(q.mv[l] + y * 4);
        transpose(cols[0].mv[l], cols[1].mv[l], cols[2].mv[l], cols[3].mv[l]);
    }
    store(bs[0][0], motionDiffers(beside, cols[0]), motionDiffers(cols[0], cols[1]),
          motionDiffers(cols[1], cols[2]), motionDiffers(cols[2], cols[3]), nz & 0xffff);
    store(bs[1][0], motionDiffers(above, rows[0]), motionDiffers(rows[0], rows[1]),
          motionDiffers(rows[1], rows[2]), motionDiffers(rows[2], rows[3]), nz >> 16);
}

} // namespace h264

#endif
