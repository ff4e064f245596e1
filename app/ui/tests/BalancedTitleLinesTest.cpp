/*
 * Checks balancedTitleLines() against a table of titles and the exact text expected for each,
 * where a newline marks the chosen break.
 */
#include "BalancedTitleLines.h"

#include <gtest/gtest.h>

using namespace veltrine;

TEST(BalancedTitleLinesTest, CapitalisesOutsideBracketsAndBalancesLongTitles)
{
    struct Case {
        const char* title;
        const char* lines;
    };
    // An unmatched closing bracket leaves capitalising on, while an unclosed one switches it off
    // to the end. Spaces in a row collapse to one, but a tab stays and starts no new word, and
    // neither does a hyphen.
    const Case cases[] = {
        {"the lord of the rings", "The Lord\nOf The Rings"},
        {"avatar [3D] {extended} (2009)", "Avatar [3D] {extended} (2009)"},
        {"movie [director's cut] final part two", "Movie\n[director's cut] Final Part Two"},
        {"a] b c", "A] B C"},
        {"a [b c d", "A [b c d"},
        {"STAR   WARS", "Star Wars"},
        {"", ""},
        {"    ", ""},
        {"Supercalifragilistic a b c d", "\nSupercalifragilistic A B C D"},
        {"(the x-men director's", "(The X-men Director's"},
        {"tab\tseparated", "Tab\tseparated"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(balancedTitleLines(QString::fromUtf8(c.title)), QString::fromUtf8(c.lines))
            << c.title;
}
