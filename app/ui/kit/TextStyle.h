#pragma once

#include <QFont>

namespace veltrine {

// The text styles the views use, in Qt logical pixels. Fonts are always sized
// by pixels: point sizes come out about a third larger on Linux screens.
enum class TextStyle {
    largeTitle,  // 26
    title,       // 22
    title2,      // 17
    title3,      // 15
    headline,    // 13, bold
    body,        // 13
    callout,     // 12
    subheadline, // 11
    footnote,    // 10
    caption,     // 10
};

// Type designs. Debian has no rounded face: "rounded" is DejaVu Sans semibold.
enum class FontDesign { standard, monospaced, condensed, rounded };

int pixelSize(TextStyle style);

// The font of a text style, optionally in another design.
QFont textFont(TextStyle style, FontDesign design = FontDesign::standard);

// The same font, bold.
QFont boldTextFont(TextStyle style, FontDesign design = FontDesign::standard);

} // namespace veltrine
