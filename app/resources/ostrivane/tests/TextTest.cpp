// Text on the pipe: UTF-8 repair, relayed lines, protocol formats and the
// readers of the children's progress.

#include "Text.h"
#include "Boost.h"

#include <gtest/gtest.h>

#include <clocale>

using namespace ostrivane;

// Covers repair of whole strings and of a stream cut at arbitrary bytes, where a sequence must not
// be judged before its remaining bytes have arrived.
TEST(OstrivaneText, InvalidUtf8IsReplacedAndSplitSequencesSurvive)
{
    // The literal with \xFF is split before "b" because a hex escape takes in every hex digit that
    // follows, and b is one. An overlong or surrogate sequence gives one replacement character per
    // byte, while a valid but cut-off start gives one for the whole piece.
    const struct {
        std::string in;
        std::string out;
    } cases[] = {
        {"plain", "plain"},
        {"caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x8E\xAC"},
        {"a\xFF"
         "b",
         "a\xEF\xBF\xBD"
         "b"},
        {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                 // overlong
        {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"}, // surrogate
        {"end\xE2\x82", "end\xEF\xBF\xBD"},                       // cut short at the very end
    };
    for (const auto& c : cases)
        EXPECT_EQ(sanitizeUtf8(c.in), c.out);

    // The sanitizer keeps an unfinished sequence back: E2 and 82 yield nothing until AC completes
    // the euro sign. finish() turns whatever is still held into a single replacement.
    Utf8Sanitizer s;
    EXPECT_EQ(s.feed("x\xE2"), "x");
    EXPECT_EQ(s.feed("\x82"), "");
    EXPECT_EQ(s.feed("\xAC!"), "\xE2\x82\xAC!");
    EXPECT_EQ(s.feed("\xF0\x9F"), "");
    EXPECT_EQ(s.finish(), "\xEF\xBF\xBD");
}

TEST(OstrivaneText, RelayedLinesCannotDriveTheProgress)
{
    // A blank before the equals sign breaks up the keys frame, fps and speed, so a child's own
    // status line cannot be read as progress. The key q is left as it is.
    EXPECT_EQ(relayLine("decoder", "frame=  12 fps=3.0 q=28 speed=1.1x"),
              "decoder: frame =  12 fps =3.0 q=28 speed =1.1x");
    EXPECT_EQ(relayLine("lumivex", "SPATIAL_CONVERSION_START"),
              "lumivex: SPATIAL_CONVERSION START");
    // Line separators of every kind become blanks; bad bytes are replaced.
    EXPECT_EQ(relayLine("x", "a\vSTEP 9 b\xE2\x80\xA8"
                             "FINISHING 1 2\xC2\x85\xFF"),
              "x: a STEP 9 b FINISHING 1 2 \xEF\xBF\xBD");
    // A tool that names itself keeps its own prefix.
    EXPECT_EQ(relayLine("nuvanta", "nuvanta: 72 frames, 3 shots"), "nuvanta: 72 frames, 3 shots");
    // The relayed name carries a suffix, yet the line's own "tessaly:" is accepted as its prefix.
    EXPECT_EQ(relayLine("tessaly-2", "tessaly: write failed"), "tessaly: write failed");
    EXPECT_EQ(relayLine("encoder", "No space left on device"), "encoder: No space left on device");
    // safeLine adds no prefix but breaks up the same keys, even inside a path.
    EXPECT_EQ(safeLine("ERROR: Could not open /m/frame=1.mkv"),
              "ERROR: Could not open /m/frame =1.mkv");
}

TEST(OstrivaneText, ProtocolNumbersIgnoreTheLocale)
{
    // The program never switches locales; even a German numeric locale set
    // by someone else must not change a protocol number.
    const char* old = std::setlocale(LC_ALL, nullptr);
    // The text must be copied now, because the next setlocale call may overwrite the storage
    // behind the returned pointer.
    const std::string saved = old ? old : "C";
    std::setlocale(LC_ALL, "de_DE.UTF-8");
    EXPECT_EQ(stepsLine(6), "STEPS 6");
    EXPECT_EQ(stepLine(2, "spatial"), "STEP 2 spatial");
    EXPECT_EQ(finishingLine(3, 7265.4), "FINISHING 3 7265.400");
    // 5200000000 does not fit in 32 bits, so byte counts have to stay 64-bit all the way.
    EXPECT_EQ(finishStepLine(2, "subtitle", 5200000000LL), "FINISH_STEP 2 subtitle - 5200000000");
    EXPECT_EQ(finishProgressLine(1234567000LL), "FINISH_PROGRESS 1234567000");
    EXPECT_EQ(finishProgressLine(std::nullopt), "FINISH_PROGRESS");
    EXPECT_EQ(finishBytesLine(26000000), "FINISH_BYTES 26000000");
    // The frame rate is rounded to two decimals and the speed to three. A rate of 0 or a missing
    // speed leaves its field out altogether.
    EXPECT_EQ(frameLine(1500, 23.456, 41700.0), "frame=1500 fps=23.46 speed=41700.000x");
    EXPECT_EQ(frameLine(7, 0.0, std::nullopt), "frame=7");
    std::setlocale(LC_ALL, saved.c_str());
}

TEST(OstrivaneText, FfmpegProgressBlocksAcrossReads)
{
    // ffmpeg 5.1 starts with N/A, writes out_time_ms in microseconds too and
    // may print the speed with an exponent.
    const std::string text
        = "frame=0\nfps=0.00\nstream_0_0_q=0.0\nbitrate=N/A\ntotal_size=N/A\nout_time_us=N/"
          "A\nout_time_ms=N/A\n"
          "out_time=N/A\ndup_frames=0\ndrop_frames=0\nspeed=N/A\nprogress=continue\n"
          "frame=48\nfps=24.50\ntotal_size=102400\nout_time_us=2002000\nout_time_ms=2002000\nspeed="
          "4.17e+04x\n"
          "progress=end\n";
    ProgressParser parser;
    std::vector<ProgressBlock> blocks;
    // Slices of 7 bytes cut through keys, values and line ends, so the parser has to carry partial
    // lines and half-filled blocks over to the next feed. A block is handed out at its progress=
    // line.
    for (size_t i = 0; i < text.size(); i += 7) {
        auto b = parser.feed(text.substr(i, 7));
        blocks.insert(blocks.end(), b.begin(), b.end());
    }
    ASSERT_EQ(blocks.size(), 2u);
    EXPECT_EQ(blocks[0].frame, 0);
    // N/A leaves a field empty instead of making it 0, so "not known yet" stays distinct from a
    // real zero.
    EXPECT_FALSE(blocks[0].outTimeUs);
    EXPECT_FALSE(blocks[0].totalSize);
    EXPECT_FALSE(blocks[0].speed);
    EXPECT_FALSE(blocks[0].end);
    EXPECT_EQ(blocks[1].frame, 48);
    EXPECT_DOUBLE_EQ(*blocks[1].fps, 24.5);
    EXPECT_EQ(blocks[1].totalSize, 102400);
    EXPECT_EQ(blocks[1].outTimeUs, 2002000);
    EXPECT_DOUBLE_EQ(*blocks[1].speed, 41700.0);
    EXPECT_TRUE(blocks[1].end);

    EXPECT_EQ(readFrameLine("frame=17"), 17);
    EXPECT_FALSE(readFrameLine("frame=x"));
    EXPECT_FALSE(readFrameLine("Finalizing... (encoded 3 frames)"));
    // Boost values are limited to 1, so 1.5 reads as 1.0, and "nan" gives no value at all.
    EXPECT_TRUE(readBoostLine("end").end);
    EXPECT_FLOAT_EQ(*readBoostLine("0.250000").value, 0.25f);
    EXPECT_FLOAT_EQ(*readBoostLine("1.5").value, 1.0f);
    EXPECT_FALSE(readBoostLine("nan").value);
}

TEST(OstrivaneBoost, LiftsMidTonesAndKeepsVideoRangeEnds)
{
    Brightener b;
    for (int y : {0, 16, 235, 255})
        EXPECT_EQ(b.map(static_cast<std::uint8_t>(y), 1.0f), y);
    // Walks the whole video range: the curve at full strength may never fall, may not lie below
    // the one at half strength, and strength 0 must return the input unchanged.
    int previous = 0;
    for (int y = 16; y <= 235; ++y) {
        const int full = b.map(static_cast<std::uint8_t>(y), 1.0f);
        EXPECT_GE(full, previous);
        EXPECT_GE(full, b.map(static_cast<std::uint8_t>(y), 0.5f));
        EXPECT_EQ(b.map(static_cast<std::uint8_t>(y), 0.0f), y);
        previous = full;
    }
    EXPECT_GT(b.map(60, 1.0f), 80);

    // Only the luma plane changes.
    std::vector<std::uint8_t> frame(4 * 2 + 2 * 1 * 1, 60);
    // The 4 × 2 picture has 8 luma bytes. The two bytes behind them stand for chroma and must keep
    // their 60.
    b.apply(frame.data(), 4, 2, 1.0f);
    for (size_t i = 0; i < 8; ++i)
        EXPECT_GT(frame[i], 60);
    EXPECT_EQ(frame[8], 60);
    EXPECT_EQ(frame[9], 60);
}
