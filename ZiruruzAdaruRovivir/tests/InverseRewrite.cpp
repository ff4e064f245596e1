/*
 * Rebuilds a slice header field by field from bit ranges of the parsed original and puts the
 * untouched slice data behind it. The parser supplies the bit positions, the bit writer copies the
 * ranges that stay, and the gaps between them are the fields that go. Only the new header is
 * escaped; the slice data is taken from the input with its escaping in place.
 */
#include "InverseRewrite.h"

#include "hevc/Bitstream.h"
#include "hevc/Nal.h"

namespace lumivex::test {

std::vector<std::uint8_t> toSingleLayer(std::span<const std::uint8_t> nal,
                                        const hevc::ParameterSetContext& multiview, int idrType)
{
    const hevc::NalHeader nh = hevc::parseNalHeader(nal);
    std::vector<std::size_t> offsets;
    // offsets maps each unescaped byte to its place in the escaped payload, so the start of the
    // slice data can be found again in nal.
    const std::vector<std::uint8_t> rbsp = hevc::unescape(nal.subspan(2), &offsets);
    const hevc::SliceHeader h = hevc::parseSliceHeader(nh, rbsp, multiview);
    const bool cra = nh.type == hevc::CRA_NUT;

    hevc::BitWriter w;
    w.copy(rbsp, 0, h.posPpsId);
    w.ue(0);
    // A dependent segment carries none of the fields removed below, so the rest of its header is
    // kept as it is.
    if (h.dependentSliceSegment) {
        w.copy(rbsp, h.posAfterPpsId, h.posHeaderEnd);
    } else {
        w.copy(rbsp, h.posAfterPpsId, h.posPocLsb);
        if (!cra)
            w.copy(rbsp, h.posPocLsb, h.posAfterShortTermFields);
        w.copy(rbsp, h.posAfterShortTermFields, h.posListModification);
        w.copy(rbsp, h.posAfterListModification, h.posHeaderEnd);
    }
    w.trailingBits();

    std::vector<std::uint8_t> out;
    hevc::appendNalHeader(out, {cra ? idrType : nh.type, 0, nh.temporalIdPlus1});
    const std::vector<std::uint8_t> header = hevc::escape(w.bytes());
    out.insert(out.end(), header.begin(), header.end());
    // The 2 adds back the NAL header that was skipped before unescaping.
    out.insert(out.end(),
               nal.begin() + static_cast<std::ptrdiff_t>(2 + offsets.at(h.sliceDataOffset)),
               nal.end());
    return out;
}

} // namespace lumivex::test
