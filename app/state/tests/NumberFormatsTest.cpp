/*
 * Checks how numbers are written for the user in English and German, and how colours are read from
 * text. The number tests switch the language through the shared settings manager before each call,
 * and the fixture removes that choice afterwards. The colour tests use no language and compare
 * parsed components with byte values divided by 255.
 */
#include "NumberFormats.h"
#include "Color.h"
#include "SettingsKeys.h"
#include "SettingsManager.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

using namespace veltrine;

namespace {

// The language choice lives in the (isolated) standard defaults.
class NumberFormatsTest : public ::testing::Test {
protected:
    // The settings manager is shared by all tests in the process, so a language left set would
    // change the results of later ones.
    void TearDown() override { SettingsManager::shared().removeLanguage(); }
    void useLanguage(const char* code)
    {
        SettingsManager::shared().setLanguage(QString::fromLatin1(code));
    }
};

} // namespace

TEST_F(NumberFormatsTest, FrameRateAndSpeed)
{
    struct Case {
        const char* language;
        double value;
        const char* fps;
        const char* speed;
    };
    // Frame rates have one decimal below 100 and none from 100 on; speeds have three throughout.
    // German changes only the decimal sign.
    const Case cases[] = {
        {"en", 23.976, "24.0", "23.976"},
        {"en", 99.96, "100.0",
         "99.960"}, // rounds up, but the digit rule looks at the unrounded value
        {"en", 100, "100", "100.000"},
        {"en", 1234.5678, "1235", "1234.568"}, // no grouping
        {"en", 0, "0.0", "0.000"},
        {"en", 1, "1.0", "1.000"},
        {"de", 23.976, "24,0", "23,976"},
        {"de", 12345.5, "12346", "12345,500"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.language) + " " + std::to_string(c.value));
        useLanguage(c.language);
        EXPECT_EQ(formatFPS(c.value), QString::fromUtf8(c.fps));
        EXPECT_EQ(formatSpeed(c.value), QString::fromUtf8(c.speed));
    }
}

TEST_F(NumberFormatsTest, ResolutionText)
{
    useLanguage("en");
    // Unlike the frame rate, each dimension is grouped in thousands.
    EXPECT_EQ(resolutionText({1920, 1080}), QString::fromUtf8("1,920\u00D71,080"));
    EXPECT_EQ(resolutionText({}), "");
    EXPECT_EQ(resolutionText({720}), "720");
    useLanguage("de");
    EXPECT_EQ(resolutionText({3840, 2160, 2}), QString::fromUtf8("3.840\u00D72.160\u00D72"));
}

TEST(Color, FromHex)
{
    struct Case {
        const char* text;
        int r, g, b, a;
    };
    // The length after trimming picks the format: three digits are doubled (e becomes 0xEE, 238),
    // six are red, green, blue, and eight begin with alpha. Other lengths give opaque black.
    const Case cases[] = {
        {"#0ef", 0, 238, 255, 255},
        {"#abc", 170, 187, 204, 255},
        {"#91AFD7", 0x91, 0xAF, 0xD7, 255},
        {"  #47ff30;", 0x47, 0xFF, 0x30, 255}, // every non-alphanumeric end goes
        {"#80112233", 0x11, 0x22, 0x33, 128},  // alpha first
        {"#12345", 0, 0, 0, 255},              // five digits: opaque black
        {"#12345g", 0x01, 0x23, 0x45, 255},    // six characters, value of the hex prefix
        {"#zzz", 0, 0, 0, 255},
        {"", 0, 0, 0, 255},
        {"0x1234", 0, 0x12, 0x34, 255}, // a scanner's 0x prefix
        {"#FFFFFFFFFFFF", 0, 0, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const Color color = Color::fromHex(QString::fromUtf8(c.text));
        EXPECT_FALSE(color.isSystem());
        const Color::Components k = color.components();
        EXPECT_DOUBLE_EQ(k.red, c.r / 255.0);
        EXPECT_DOUBLE_EQ(k.green, c.g / 255.0);
        EXPECT_DOUBLE_EQ(k.blue, c.b / 255.0);
        EXPECT_DOUBLE_EQ(k.alpha, c.a / 255.0);
    }
    EXPECT_EQ(Color::fromHex(u"#0ef").toQColor(), QColor(0, 238, 255));
}

TEST(Color, SystemColoursResolvePerScheme)
{
    const Color blue = Color::system(Color::System::blue);
    EXPECT_TRUE(blue.isSystem());
    // A system colour depends on the scheme asked for; a colour from hex is the same in both.
    EXPECT_NE(blue.components(true), blue.components(false));
    const Color fixed = Color::fromHex(u"#0ef");
    EXPECT_EQ(fixed.components(true), fixed.components(false));
}
