/*
 * Cuts pushed chunks into whole NAL units, reads a unit's header and strips its escape bytes.
 * Between pushes the splitter keeps the unit so far and a count of zeros, held back until the next
 * non-zero byte shows whether they are data or part of a start code. A unit therefore reaches the
 * sink only at the next start code or at flush, and its pointer is good only during that call, as
 * the buffer is then cleared.
 */
#include "bitstream/AnnexB.h"

#include <cstring>

namespace h264 {

void AnnexBSplitter::push(const uint8_t* data, size_t size, const Sink& sink)
{
    const uint8_t* p = data;
    const uint8_t* end = data + size;
    while (p < end) {
        uint8_t b = *p++;
        if (b == 0) {
            ++zeros_;
            continue;
        }
        if (b == 1 && zeros_ >= 2) {
            // A start code: whatever zeros precede it end the previous unit (trailing_zero_8bits).
            if (inNal_ && !nal_.empty() && !dropping_)
                sink(nal_.data(), nal_.size());
            nal_.clear();
            inNal_ = true;
            dropping_ = false;
            zeros_ = 0;
            continue;
        }
        if (!inNal_) {
            zeros_ = 0; // leading garbage before the first start code
            continue;
        }
        if (dropping_) {
            zeros_ = 0;
            continue;
        }
        // Held-back zeros count too, so a long run of them is refused before it takes any memory.
        if (nal_.size() + zeros_ + 1 > maxNalSize) {
            dropping_ = true;
            ++oversized_;
            nal_.clear();
            nal_.shrink_to_fit();
            zeros_ = 0;
            continue;
        }
        if (zeros_) {
            nal_.insert(nal_.end(), zeros_, uint8_t(0));
            zeros_ = 0;
        }
        nal_.push_back(b);
        // Copy a run of ordinary bytes in one go.
        const uint8_t* run = p;
        // Stops at 0 or 1, the bytes that can form a start code, and leaves them to the outer
        // loop.
        while (run<end&& * run> 1 && nal_.size() + size_t(run - p) < maxNalSize)
            ++run;
        if (run > p) {
            nal_.insert(nal_.end(), p, run);
            p = run;
        }
    }
}

void AnnexBSplitter::flush(const Sink& sink)
{
    if (inNal_ && !nal_.empty() && !dropping_)
        sink(nal_.data(), nal_.size());
    nal_.clear();
    zeros_ = 0;
    inNal_ = false;
    dropping_ = false;
}

size_t parseNalHeader(const uint8_t* nal, size_t size, NalHeader& h)
{
    h = NalHeader{};
    if (size < 1 || (nal[0] & 0x80))
        return 0;
    h.refIdc = uint8_t((nal[0] >> 5) & 3);
    h.type = uint8_t(nal[0] & 31);
    if (h.type != NalPrefix && h.type != NalSliceExtension)
        return 1;
    if (size < 4)
        return 0;
    if (nal[1] & 0x80) // svc_extension_flag: SVC, not MVC
        return 4;
    // For bytes 40 00 47, v is 0x400047: nonIdr 1, priorityId 0, viewId 1, temporalId 0, anchorPic
    // 1, interView 1.
    uint32_t v = (uint32_t(nal[1]) << 16) | (uint32_t(nal[2]) << 8) | nal[3];
    h.hasMvc = true;
    h.nonIdr = (v >> 22) & 1;
    h.priorityId = uint8_t((v >> 16) & 63);
    h.viewId = uint16_t((v >> 6) & 1023);
    h.temporalId = uint8_t((v >> 3) & 7);
    h.anchorPic = (v >> 2) & 1;
    h.interView = (v >> 1) & 1;
    return 4;
}

void unescapeRbsp(const uint8_t* nal, size_t size, size_t from, std::vector<uint8_t>& rbsp)
{
    rbsp.resize(size > from ? size - from : 0);
    uint8_t* out = rbsp.data();
    size_t n = 0;
    int zeros = 0;
    for (size_t i = from; i < size; ++i) {
        uint8_t b = nal[i];
        // 00 00 03 01 becomes 00 00 01; the count restarts, so 00 00 03 00 00 03 loses both
        // threes.
        if (zeros >= 2 && b == 3) {
            zeros = 0;
            continue;
        }
        zeros = b == 0 ? zeros + 1 : 0;
        out[n++] = b;
    }
    rbsp.resize(n);
}

} // namespace h264
