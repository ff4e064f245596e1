#include "DiscName.h"

#include <gtest/gtest.h>

#include <QList>

using namespace veltrine;

TEST(DiscName, CleaningTable)
{
    const QList<std::pair<QString, QString>> cases = {
        {"HARBOUR_LIGHTS_3D_BLU-RAY", "Harbour Lights"},
        {"Harbour Lights - Bonus Features - Disc 2", "Harbour Lights"},
        {"Harbour Lights: Extended Edition", "Harbour Lights: Extended"},
        {"Salt™ (3D)", "Salt"},
        {"Salt® (TM)(r) — Blu-ray", "Salt"},
        {"3D", "3D"},
        {"THE 2ND WAVE: PART 1", "The 2ND Wave: Part"},
        {"", ""},
        {"Disc 1 - Disc 2", "Disc"},
        {"STRASSE_3D", "Strasse"},
        {"straße", "straße"},                                // has lower-case letters: unchanged
        {"\U00010400\U00010400_3D", "\U00010400\U00010428"}, // first letter outside the BMP
        {"E\u0301TE\u0301_3D", "E\u0301te\u0301"}, // a combined first grapheme stays whole
        {"  -  ", ""},
        {"A\u00a0\u2013\u00a0Disc\t3", "A"}, // no-break spaces around an en dash
    };
    for (const auto& [name, expected] : cases)
        EXPECT_EQ(cleanDiscName(name), expected) << name.toStdString();
}

TEST(DiscName, NoiseWordsAndTitleCase)
{
    EXPECT_FALSE(isAllNoiseWords(""));
    EXPECT_FALSE(isAllNoiseWords("   "));
    EXPECT_TRUE(isAllNoiseWords("(Blu-ray) Disc 1"));
    EXPECT_TRUE(isAllNoiseWords("Bonus: Disc"));
    EXPECT_FALSE(isAllNoiseWords("Bonus Film"));
    EXPECT_FALSE(isAllNoiseWords("Disc ()")); // a word that trims to nothing is no noise word

    EXPECT_EQ(titleCased("HELLO  WORLD"), "Hello  World");
    EXPECT_EQ(titleCased("ßIG 3RD"), "SSig 3RD");
    EXPECT_EQ(titleCased("ＡＢ ½X"), "Ａｂ ½X"); // a piece that begins with a number stays
    EXPECT_EQ(titleCased(" a "), " A ");
}
