/*
 * Maps each text style to a pixel size and builds the fonts: the design picks the family, the
 * style then sets the size and, for a headline, the weight.
 */
#include "TextStyle.h"

namespace veltrine {

int pixelSize(TextStyle style)
{
    switch (style) {
    case TextStyle::largeTitle:
        return 26;
    case TextStyle::title:
        return 22;
    case TextStyle::title2:
        return 17;
    case TextStyle::title3:
        return 15;
    case TextStyle::headline:
        return 13;
    case TextStyle::body:
        return 13;
    case TextStyle::callout:
        return 12;
    case TextStyle::subheadline:
        return 11;
    case TextStyle::footnote:
        return 10;
    case TextStyle::caption:
        return 10;
    }
    // Reached only by a value outside the enumerators; it gets the body size.
    return 13;
}

QFont textFont(TextStyle style, FontDesign design)
{
    QFont font;
    switch (design) {
    case FontDesign::standard:
        font.setFamily(QStringLiteral("DejaVu Sans"));
        break;
    case FontDesign::monospaced:
        font.setFamily(QStringLiteral("DejaVu Sans Mono"));
        // Lets Qt pick another fixed-pitch font if this family is missing.
        font.setStyleHint(QFont::Monospace);
        break;
    case FontDesign::condensed:
        font.setFamily(QStringLiteral("DejaVu Sans Condensed"));
        font.setStretch(QFont::SemiCondensed);
        break;
    case FontDesign::rounded:
        font.setFamily(QStringLiteral("DejaVu Sans"));
        font.setWeight(QFont::DemiBold);
        break;
    }
    font.setPixelSize(pixelSize(style));
    // Runs after the design switch, so a rounded headline ends up Bold, not DemiBold.
    if (style == TextStyle::headline)
        font.setWeight(QFont::Bold);
    return font;
}

QFont boldTextFont(TextStyle style, FontDesign design)
{
    // Bold replaces whatever weight the design set; family, stretch and size stay.
    QFont font = textFont(style, design);
    font.setWeight(QFont::Bold);
    return font;
}

} // namespace veltrine
