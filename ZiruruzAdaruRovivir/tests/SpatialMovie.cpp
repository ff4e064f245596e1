/*
 * Reads the hvc1 sample entry of a movie into one plain struct and checks its parameter sets for
 * two views. The base layer's units come from hvcC and layer 1's from lhvC, and the base SPS is
 * parsed first because the layer-1 SPS is read against it. The check uses the filled struct alone,
 * so it works the same whatever file it came from.
 */
#include "SpatialMovie.h"

#include "hevc/Bitstream.h"
#include "hevc/Nal.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace lumivex::test {

namespace {
// Drops the two-byte NAL header before unescaping, as the parsers expect the bare payload.
std::vector<std::uint8_t> rbspOf(const std::vector<std::uint8_t>& nal)
{
    return hevc::unescape(std::span(nal).subspan(2));
}
} // namespace

SpatialMovie readSpatialMovie(const Box& file)
{
    const Box* entry = file.find("moov/trak/mdia/minf/stbl/stsd/hvc1");
    if (!entry)
        throw std::runtime_error("no hvc1 sample entry");
    SpatialMovie m;
    m.sampleEntryChildren = entry->childTypes();
    const DecoderConfiguration hvcC = parseHvcC(entry->find("hvcC")->payload);
    const DecoderConfiguration lhvC = parseLhvC(entry->find("lhvC")->payload);
    for (const NalArray& a : hvcC.arrays) {
        m.hvcCTypes.push_back(a.type);
        m.hvcCComplete.push_back(a.complete);
    }
    for (const NalArray& a : lhvC.arrays)
        m.lhvCTypes.push_back(a.type);

    const Box* eyes = entry->find("vexu/eyes");
    m.eyesChildren = eyes->childTypes();
    // Four bytes of version and flags come before the value here, hence offset 4. The hfov box has
    // no such prefix and is read from 0.
    m.stri = eyes->find("stri")->payload.at(4);
    // The hero and blin boxes may be absent, which leaves their fields empty instead of failing.
    if (const Box* hero = eyes->find("hero"))
        m.heroEye = hero->payload.at(4);
    if (const Box* blin = eyes->find("cams/blin"))
        m.baseline = blin->u32(4);
    m.disparityAdjustment = static_cast<std::int32_t>(eyes->find("cmfy/dadj")->u32(4));
    m.horizontalFieldOfView = entry->find("hfov")->u32(0);

    const std::vector<std::uint8_t> sei = rbspOf(hvcC.array(hevc::PREFIX_SEI_NUT)->nals.at(0));
    // The first byte is the payload type and the second its size. A size of 4 needs at least 6
    // bytes, which keeps the copy below in range.
    if (sei.size() < 2 || sei[0] != 176 || sei.size() < 2u + sei[1])
        throw std::runtime_error("no 3D reference displays SEI");
    m.seiPayload.assign(sei.begin() + 2, sei.begin() + 2 + sei[1]);

    m.vps = hevc::parseVps(rbspOf(hvcC.array(hevc::VPS_NUT)->nals.at(0)));
    m.baseSps = hevc::parseSps(rbspOf(hvcC.array(hevc::SPS_NUT)->nals.at(0)), 0);
    const std::vector<std::uint8_t>& spsNal = lhvC.array(hevc::SPS_NUT)->nals.at(0);
    m.layer1SpsNalLayer = hevc::parseNalHeader(spsNal).layerId;
    m.layer1Sps = hevc::parseSps(rbspOf(spsNal), m.layer1SpsNalLayer, &m.baseSps);
    m.layer1Pps = hevc::parsePps(rbspOf(lhvC.array(hevc::PPS_NUT)->nals.at(0)));
    return m;
}

void expectTwoViewParameterSets(const SpatialMovie& m)
{
    EXPECT_EQ(m.vps.maxLayersMinus1, 1);
    EXPECT_EQ(m.vps.scalabilityMask, 0x4000);
    EXPECT_EQ(m.vps.viewIdVal, (std::vector<int>{0, 1}));
    EXPECT_TRUE(m.vps.directDependency[1][0]);
    EXPECT_TRUE(m.vps.defaultRefLayersActive);
    EXPECT_EQ(m.layer1SpsNalLayer, 1);
    EXPECT_TRUE(m.layer1Sps.multiLayerExtForm);
    EXPECT_EQ(m.layer1Sps.spsId, 1u);
    EXPECT_FALSE(m.layer1Sps.vuiPresent);
    EXPECT_EQ(m.layer1Pps.ppsId, 1u);
    EXPECT_TRUE(m.layer1Pps.listsModificationPresent);
}

} // namespace lumivex::test
