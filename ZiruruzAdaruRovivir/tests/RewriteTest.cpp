// The layer-1 rewrite on real x265 output made inside the test.

#include "InverseRewrite.h"
#include "TestSupport.h"
#include "avfoundation/linux/EyeEncoder.h"
#include "hevc/Bitstream.h"
#include "hevc/Multiview.h"
#include "hevc/Nal.h"

#include <gtest/gtest.h>

#include <thread>

using namespace lumivex;
using namespace lumivex::hevc;
using lumivex::av::linux_impl::EncodedPicture;
using lumivex::av::linux_impl::EyeEncoder;
using lumivex::av::linux_impl::EyePicture;

namespace {

using Bytes = std::vector<std::uint8_t>;

// Holds one eye's encoder output, with the parameter sets kept apart from the pictures, which stay
// in the order the encoder's queue gave them out.
struct EyeStream {
    std::vector<Bytes> headers;
    std::vector<EncodedPicture> pictures;
    // Gives the first unit of the wanted type and throws if there is none. The reference points
    // into headers, so it lasts only as long as this stream.
    const Bytes& header(int type) const
    {
        for (const Bytes& nal : headers)
            if (parseNalHeader(nal).type == type)
                return nal;
        throw std::runtime_error("missing parameter set");
    }
};

av::VideoOutputSettings settings(int width, int height, double fps)
{
    av::VideoOutputSettings s;
    s.width = width;
    s.height = height;
    s.compressionProperties.quality = 0.5;
    s.compressionProperties.expectedSourceFrameRate = fps;
    // Two seconds of frames, cut down to a whole number: 12 fps gives 24, 12.6 fps gives 25.
    s.compressionProperties.maxKeyFrameInterval = static_cast<std::int64_t>(fps * 2);
    return s;
}

// The pts is the frame index, so pictures of the two eyes made for the same index carry equal pts
// and can be paired.
EyePicture picture(int width, int height, int frame, int eye)
{
    EyePicture p;
    p.pts = frame;
    p.planes = test::syntheticFrame(width, height, frame, eye);
    return p;
}

// Pushes every frame through one encoder while a second thread empties the output queue, and
// returns once both the queue and the encoder have finished.
EyeStream encodeEye(const av::VideoOutputSettings& s, int frames, int eye)
{
    EyeEncoder encoder(av::linux_impl::eyeEncoderParameters(s));
    // The fatal ASSERT macros need a function returning void, so this can only record the failure.
    EXPECT_TRUE(encoder.isOpen());
    EyeStream stream;
    stream.headers = encoder.headers();
    encoder.start([](const std::string& message) { ADD_FAILURE() << message; });
    // Until it is joined, this thread is the one that writes stream.pictures, so nothing else may
    // read the vector before then.
    std::thread collector([&] {
        while (auto picture = encoder.output().pop())
            stream.pictures.push_back(std::move(*picture));
    });
    for (int f = 0; f < frames; ++f)
        encoder.input().push(picture(static_cast<int>(s.width), static_cast<int>(s.height), f, eye));
    // The collector's loop ends when pop yields nothing more. Closing the input marks the end of
    // the frames, so it has to come before the join.
    encoder.input().close();
    collector.join();
    encoder.join();
    return stream;
}

// Both eyes are encoded once for the whole suite, since that is the slow part. The tests share the
// two streams and must only read them; each builds its own rewriter.
class Rewrite : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // 128x72, 60 frames, key frames every 24 (12 fps x 2), four B frames.
        const av::VideoOutputSettings s = settings(128, 72, 12);
        right = new EyeStream(encodeEye(s, 60, 0));
        left = new EyeStream(encodeEye(s, 60, 1));
    }
    static void TearDownTestSuite()
    {
        delete right;
        delete left;
    }
    // Argument order decides the roles: the right eye is the base layer, and the left eye is the
    // one rewritten as layer 1.
    static MultiviewRewriter rewriter(Layer1Variant variant = Layer1Variant::A2)
    {
        return MultiviewRewriter(right->header(SPS_NUT), right->header(PPS_NUT),
                                 left->header(SPS_NUT), left->header(PPS_NUT), variant);
    }
    static inline EyeStream* right = nullptr;
    static inline EyeStream* left = nullptr;
};

// combine pairs pictures by position and refuses pairs that differ, so the two encodes must agree
// in pts and slice summary at every index. The counts are asserted first because the loop indexes
// 60 pictures in both.
TEST_F(Rewrite, EncodersMakeTheSamePictureStructure)
{
    ASSERT_EQ(right->pictures.size(), 60u);
    ASSERT_EQ(left->pictures.size(), 60u);
    const MultiviewRewriter r = rewriter();
    int idr = 0;
    int b = 0;
    for (std::size_t k = 0; k < 60; ++k) {
        ASSERT_EQ(right->pictures[k].pts, left->pictures[k].pts);
        const Bytes& nal = right->pictures[k].nals.at(0);
        EXPECT_EQ(r.summarize(nal), r.summarize(left->pictures[k].nals.at(0))) << k;
        idr += isIdr(parseNalHeader(nal).type) ? 1 : 0;
        b += r.summarize(nal).sliceType == B_SLICE ? 1 : 0;
    }
    EXPECT_EQ(idr, 3); // frames 0, 24 and 48
    EXPECT_GT(b, 30);
}

// Parses each left-eye slice before and after the rewrite and compares the two. The original is
// read with the single-layer context, the rewritten one with the multiview context, because it
// refers to PPS 1.
TEST_F(Rewrite, LayerOneSlicesKeepListsAndSliceData)
{
    const MultiviewRewriter r = rewriter();
    const ParameterSetContext& single = r.singleLayerContext();
    const ParameterSetContext& multi = r.multiviewContext();
    int modified = 0;
    for (std::size_t k = 0; k < left->pictures.size(); ++k) {
        for (const Bytes& nal : left->pictures[k].nals) {
            const NalHeader nh = parseNalHeader(nal);
            if (!isVcl(nh.type))
                continue;
            SCOPED_TRACE("access unit " + std::to_string(k));
            // Maps each position in the unescaped bytes back to the escaped payload. If one
            // emulation prevention byte precedes unescaped offset 20, that offset maps to payload
            // offset 21, which is index 23 in the unit after its two header bytes.
            std::vector<std::size_t> originalOffsets;
            const Bytes originalRbsp = unescape(std::span(nal).subspan(2), &originalOffsets);
            const SliceHeader original = parseSliceHeader(nh, originalRbsp, single);

            const Bytes rewritten = r.rewrite(nal).nal;
            const NalHeader rh = parseNalHeader(rewritten);
            EXPECT_EQ(rh.layerId, 1);
            EXPECT_EQ(rh.temporalIdPlus1, nh.temporalIdPlus1);
            EXPECT_EQ(rh.type, isIdr(nh.type) ? CRA_NUT : nh.type);

            std::vector<std::size_t> offsets;
            const Bytes rbsp = unescape(std::span(rewritten).subspan(2), &offsets);
            const SliceHeader h = parseSliceHeader(rh, rbsp, multi); // it re-parses
            EXPECT_EQ(h.ppsId, 1u);
            EXPECT_EQ(h.sliceType, original.sliceType);
            EXPECT_EQ(h.pocLsb, original.pocLsb);
            // An IDR slice header has no POC LSB and no reference picture set, but a CRA header
            // has both. The rewrite must therefore write them out as LSB 0 and an empty set.
            if (isIdr(nh.type)) {
                EXPECT_TRUE(h.pocLsbPresent);
                EXPECT_EQ(h.pocLsb, 0u);
                EXPECT_EQ(h.rps.numDeltaPocs(), 0);
            }
            EXPECT_EQ(h.numActiveRefLayerPics, 1);
            // An active inter-layer picture joins the candidates for the default lists and can
            // take an entry that held a temporal reference. The slice data still uses the old
            // indices, so the lists must come out as they were.
            EXPECT_EQ(referencePictureLists(h), referencePictureLists(original));
            modified += h.listModificationL0 ? 1 : 0;

            // Slice data, escaped as x265 wrote it, follows the new header unchanged.
            const Bytes data(
                nal.begin()
                    + static_cast<std::ptrdiff_t>(2 + originalOffsets[original.sliceDataOffset]),
                nal.end());
            // The new header can differ in length and in escaping, so the start of its data comes
            // from its own offset map, not the original's.
            const Bytes newData(rewritten.begin()
                                    + static_cast<std::ptrdiff_t>(2 + offsets[h.sliceDataOffset]),
                                rewritten.end());
            EXPECT_EQ(newData, data);

            // And undoing the rewrite gives x265's unit back, bit for bit.
            EXPECT_EQ(test::toSingleLayer(rewritten, multi, nh.type), nal);
        }
    }
    // Shows that many slices really needed a list modification, so the list comparison above was
    // not passed by default lists alone.
    EXPECT_GT(modified, 40);
}

// Neither variant makes an inter-layer picture active, so the default lists already match and no
// modification is written. A1 still declares the dependency and uses the multi-layer SPS form; B
// does neither.
TEST_F(Rewrite, FallbackVariantsKeepTheListsToo)
{
    for (Layer1Variant variant : {Layer1Variant::A1, Layer1Variant::B}) {
        const MultiviewRewriter r = rewriter(variant);
        const Vps vps = parseVps(unescape(std::span(r.parameterSets().vps).subspan(2)));
        EXPECT_EQ(vps.directDependency[1][0], variant != Layer1Variant::B);
        // The multi-layer form leaves out fields such as the picture size, so the parser is given
        // the base SPS too.
        const Sps layer1 = parseSps(unescape(std::span(r.parameterSets().layer1Sps).subspan(2)), 1,
                                    &r.singleLayerContext().spss[0]);
        EXPECT_EQ(layer1.multiLayerExtForm, variant != Layer1Variant::B);
        for (const EncodedPicture& picture : left->pictures) {
            for (const Bytes& nal : picture.nals) {
                const NalHeader nh = parseNalHeader(nal);
                if (!isVcl(nh.type))
                    continue;
                const SliceHeader original = parseSliceHeader(
                    nh, unescape(std::span(nal).subspan(2)), r.singleLayerContext());
                const Bytes rewritten = r.rewrite(nal).nal;
                const SliceHeader h = parseSliceHeader(parseNalHeader(rewritten),
                                                       unescape(std::span(rewritten).subspan(2)),
                                                       r.multiviewContext());
                EXPECT_EQ(h.numActiveRefLayerPics, 0);
                EXPECT_FALSE(h.listModificationL0);
                EXPECT_EQ(referencePictureLists(h), referencePictureLists(original));
            }
        }
    }
}

TEST_F(Rewrite, ParameterSetsOfTheTwoLayerStream)
{
    const MultiviewRewriter r = rewriter();
    const MultiviewParameterSets& sets = r.parameterSets();
    const Vps vps = parseVps(unescape(std::span(sets.vps).subspan(2)));
    EXPECT_EQ(vps.maxLayersMinus1, 1);
    EXPECT_EQ(vps.maxLayerId, 1);
    EXPECT_EQ(vps.numLayerSetsMinus1, 1);
    EXPECT_EQ(vps.scalabilityMask, 0x4000);
    EXPECT_EQ(vps.layerIdInNuh[1], 1);
    EXPECT_EQ(vps.viewIdVal, (std::vector<int>{0, 1}));
    EXPECT_TRUE(vps.directDependency[1][0]);
    EXPECT_TRUE(vps.defaultRefLayersActive);
    ASSERT_EQ(vps.extensionPtls.size(), 2u);
    EXPECT_EQ(vps.extensionPtls[1].profileIdc, 6); // Multiview Main
    // The flag of profile j sits at 0x80000000 >> j, so profile 6 gives 0x02000000 and no other
    // profile is claimed.
    EXPECT_EQ(vps.extensionPtls[1].compatibilityFlags, 0x02000000u);

    EXPECT_EQ(parseNalHeader(sets.layer1Sps).layerId, 1);
    const Sps base = r.singleLayerContext().spss[0];
    const Sps layer1 = parseSps(unescape(std::span(sets.layer1Sps).subspan(2)), 1, &base);
    EXPECT_TRUE(layer1.multiLayerExtForm);
    EXPECT_EQ(layer1.spsId, 1u);
    EXPECT_FALSE(layer1.vuiPresent);
    EXPECT_TRUE(base.vuiPresent);
    // Layer 1 keeps its slice data as coded, so these settings must not change. The POC LSB length
    // also sets the width of that field in each slice header.
    EXPECT_EQ(layer1.log2MaxPocLsb, base.log2MaxPocLsb);
    EXPECT_EQ(layer1.log2CtbSize, base.log2CtbSize);
    EXPECT_EQ(layer1.temporalMvp, base.temporalMvp);
    const Pps pps = parsePps(unescape(std::span(sets.layer1Pps).subspan(2)));
    EXPECT_EQ(pps.ppsId, 1u);
    EXPECT_EQ(pps.spsId, 1u);
    // Without this flag in the PPS, slice headers could not carry the list modifications that the
    // rewrite depends on.
    EXPECT_TRUE(pps.listsModificationPresent);
    EXPECT_EQ(sets.referenceDisplaysSei,
              (Bytes{0x4E, 0x01, 0xB0, 0x04, 0x04, 0x0A, 0x80, 0x20, 0x80}));
}

TEST_F(Rewrite, AccessUnitsOutOfStepFailLoudly)
{
    const MultiviewRewriter r = rewriter();
    const auto unit = r.combine(right->pictures[1].nals, left->pictures[1].nals, 1);
    EXPECT_FALSE(unit.baseIsIdr);
    for (const Bytes& nal : unit.nals)
        EXPECT_TRUE(isVcl(parseNalHeader(nal).type)) << "no parameter sets or SEI in samples";
    EXPECT_TRUE(r.combine(right->pictures[0].nals, left->pictures[0].nals, 0).baseIsIdr);
    // EXPECT_THROW checks only the type, so the exception is caught by hand to compare its text,
    // which names the frame number passed as the last argument.
    try {
        r.combine(right->pictures[1].nals, left->pictures[2].nals, 1);
        FAIL() << "a mismatched pair was combined";
    } catch (const BitstreamError& e) {
        EXPECT_STREQ(e.what(), "Eye streams out of step at frame 1");
    }
    // A left eye with no units at all for the frame is refused too.
    EXPECT_THROW(r.combine(right->pictures[3].nals, {}, 3), BitstreamError);
}

// The check belongs to the constructor, so a 128x72 eye and a 64x48 eye are turned down before any
// slice is rewritten.
TEST_F(Rewrite, EyeStreamsWithDifferentParameterSetsAreRefused)
{
    const EyeStream other = encodeEye(settings(64, 48, 12), 1, 0);
    EXPECT_THROW(MultiviewRewriter(right->header(SPS_NUT), right->header(PPS_NUT),
                                   other.header(SPS_NUT), other.header(PPS_NUT)),
                 BitstreamError);
}

} // namespace
