// Real 3D input end to end, with no stand-in: the MVC fixture in Matroska form through the
// real Ostrivane and the real mvc-decoder, to full side-by-side MKV and to MV-HEVC spatial
// video. Each eye of the output is compared with the fixture's own views.

#include "BoxTree.h"
#include "InverseRewrite.h"
#include "Mvc3dViews.h"
#include "child_process.h"
#include "hevc/Bitstream.h"
#include "hevc/Nal.h"
#include "hevc/ParameterSets.h"

#include <gtest/gtest.h>

namespace {

using namespace mvc3d_test;

std::vector<std::string> ostrivane(const std::string& input, const std::string& output,
                                   const std::string& layout)
{
    // input, output, encoder, quality, …, stereo mode (base view left), layout, … (as E2eSupport's defaults)
    return {OSTRIVANE_PROGRAM,
            input,
            output,
            "libx265",
            "18",
            "ultrafast",
            "-999",
            "0",
            "0.0",
            "ALL",
            "block_lr",
            layout,
            "NONE",
            "NONE",
            "aac",
            "",
            "",
            "",
            "NO",
            "",
            "NONE"};
}

// The lumivex movie's layer 1 (the left eye) as a single-layer HEVC stream an ordinary
// decoder reads, decoded to I420; empty after a failure.
std::string decodeSecondLayer(const tool_test::TempDir& dir, const std::string& movie)
{
    namespace hevc = lumivex::hevc;
    using namespace lumivex;
    const test::Box file = test::readMovieFile(movie);
    const test::Box* entry = file.find("moov/trak/mdia/minf/stbl/stsd/hvc1");
    if (!entry || !entry->find("hvcC") || !entry->find("lhvC")) {
        ADD_FAILURE() << "no two-layer sample entry";
        return {};
    }
    const test::DecoderConfiguration hvcC = test::parseHvcC(entry->find("hvcC")->payload);
    const test::DecoderConfiguration lhvC = test::parseLhvC(entry->find("lhvC")->payload);
    auto rbsp = [](const std::vector<std::uint8_t>& nal) {
        return hevc::unescape(std::span(nal).subspan(2));
    };
    hevc::ParameterSetContext multiview;
    const hevc::Sps base = hevc::parseSps(rbsp(hvcC.array(hevc::SPS_NUT)->nals[0]), 0);
    multiview.spss = {base, hevc::parseSps(rbsp(lhvC.array(hevc::SPS_NUT)->nals[0]), 1, &base)};
    multiview.ppss = {hevc::parsePps(rbsp(hvcC.array(hevc::PPS_NUT)->nals[0])),
                      hevc::parsePps(rbsp(lhvC.array(hevc::PPS_NUT)->nals[0]))};
    const hevc::Vps vps = hevc::parseVps(rbsp(hvcC.array(hevc::VPS_NUT)->nals[0]));
    multiview.layer.defaultRefLayersActive = vps.defaultRefLayersActive;
    multiview.layer.numDirectRefLayers = vps.directDependency[1][0] ? 1 : 0;

    std::string stream;
    auto append = [&stream](const std::vector<std::uint8_t>& nal) {
        stream.append("\0\0\0\1", 4);
        stream.append(reinterpret_cast<const char*>(nal.data()), nal.size());
    };
    for (int type : {hevc::VPS_NUT, hevc::SPS_NUT, hevc::PPS_NUT})
        append(hvcC.array(type)->nals[0]);
    for (const auto& sample : test::readSamples(movie, file))
        for (const auto& nal : sample)
            if (hevc::parseNalHeader(nal).layerId == 1)
                append(test::toSingleLayer(nal, multiview));
    const std::string hevcPath = dir.file("layer1.hevc");
    tool_test::write_file(hevcPath, stream);
    return decodeToI420(dir, hevcPath, "hevc");
}

} // namespace

TEST(Mvc3dConversion, BothEyesOfARealMvcMovieReachTheOutput)
{
    tool_test::TempDir dir;
    const ReferenceViews ref = referenceViews(dir);
    ASSERT_TRUE(ref.ok) << ref.error;
    const std::string input = fixturePath("mvc_cavlc_ipp.mkv");

    // Full side by side: the base view (left eye with block_lr) left, the second view right.
    {
        SCOPED_TRACE("side by side");
        const std::string output = dir.file("Movie.mkv");
        const tool_test::Outcome run = tool_test::run(ostrivane(input, output, "sideBySide"), dir,
                                                      120);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        const std::string decoded = decodeToI420(dir, output);
        const auto [left, right] = splitSideBySide(decoded, ref.width, ref.height);
        expectEye(left, ref, 0);
        expectEye(right, ref, 1);
    }
    // MV-HEVC spatial video: layer 0 is the right eye (the second view), layer 1 the left.
    {
        SCOPED_TRACE("spatial");
        const std::string output = dir.file("Movie.mov");
        const tool_test::Outcome run = tool_test::run(ostrivane(input, output, "spatial"), dir, 120);
        ASSERT_EQ(run.status, 0) << run.out << run.err;
        expectEye(decodeToI420(dir, output), ref, 1);
        expectEye(decodeSecondLayer(dir, output), ref, 0);
    }
}
