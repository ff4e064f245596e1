/*
 * Builds the widget colours of the light or dark appearance, gives them to a window, and works out
 * from a palette which appearance it belongs to. The chosen scheme is not stored anywhere: the
 * lightness of the window colour carries it, so a child that inherits the palette gives the same
 * answer as its window. Both window colours therefore have to stay on their own side of the
 * threshold in colorSchemeOf().
 */
#include "ColorScheme.h"

#include <QWidget>

namespace veltrine {

namespace {

// Without this, a role could look different when the window loses focus or a widget is disabled;
// the few wanted differences are set afterwards.
void setAllGroups(QPalette& p, QPalette::ColorRole role, const QColor& color)
{
    p.setColor(QPalette::Active, role, color);
    p.setColor(QPalette::Inactive, role, color);
    p.setColor(QPalette::Disabled, role, color);
}

} // namespace

QColor resolveColor(const Color& color, ColorScheme scheme)
{
    return color.toQColor(scheme == ColorScheme::dark);
}

QPalette schemePalette(ColorScheme scheme)
{
    QPalette p;
    const bool dark = scheme == ColorScheme::dark;
    // Window backgrounds stand in for the platform's thick translucent material.
    const QColor window = dark ? QColor(0x26, 0x26, 0x28) : QColor(0xEC, 0xEC, 0xEE);
    const QColor base = dark ? QColor(0x1C, 0x1C, 0x1E) : QColor(0xFF, 0xFF, 0xFF);
    const QColor text = dark ? QColor(0xF2, 0xF2, 0xF2) : QColor(0x1D, 0x1D, 0x1F);
    const QColor button = dark ? QColor(0x3A, 0x3A, 0x3C) : QColor(0xFB, 0xFB, 0xFB);
    // Secondary and disabled texts are translucent, at 153/255 = 60 % and 77/255 = about 30 %, so
    // they blend with whatever surface they are drawn on.
    const QColor secondary = dark ? QColor(235, 235, 245, 153) : QColor(60, 60, 67, 153);
    const QColor disabledText = dark ? QColor(235, 235, 245, 77) : QColor(60, 60, 67, 77);
    const QColor accent = resolveColor(Color::system(Color::System::blue), scheme);

    setAllGroups(p, QPalette::Window, window);
    setAllGroups(p, QPalette::WindowText, text);
    setAllGroups(p, QPalette::Base, base);
    setAllGroups(p, QPalette::AlternateBase,
                 dark ? QColor(0x2C, 0x2C, 0x2E) : QColor(0xF4, 0xF5, 0xF5));
    setAllGroups(p, QPalette::ToolTipBase, button);
    setAllGroups(p, QPalette::ToolTipText, text);
    setAllGroups(p, QPalette::PlaceholderText, secondary);
    setAllGroups(p, QPalette::Text, text);
    setAllGroups(p, QPalette::Button, button);
    setAllGroups(p, QPalette::ButtonText, text);
    setAllGroups(p, QPalette::BrightText, dark ? Qt::white : Qt::black);
    setAllGroups(p, QPalette::Light, dark ? QColor(0x55, 0x55, 0x58) : Qt::white);
    setAllGroups(p, QPalette::Midlight, dark ? QColor(0x48, 0x48, 0x4A) : QColor(0xE3, 0xE3, 0xE5));
    setAllGroups(p, QPalette::Mid, dark ? QColor(0x30, 0x30, 0x32) : QColor(0xB8, 0xB8, 0xBC));
    setAllGroups(p, QPalette::Dark, dark ? QColor(0x18, 0x18, 0x1A) : QColor(0x9A, 0x9A, 0x9E));
    setAllGroups(p, QPalette::Shadow, Qt::black);
    setAllGroups(p, QPalette::Highlight, accent);
    setAllGroups(p, QPalette::HighlightedText, Qt::white);
    setAllGroups(p, QPalette::Link, accent);
    setAllGroups(p, QPalette::LinkVisited,
                 resolveColor(Color::system(Color::System::purple), scheme));
    // The overrides from here on must follow the setAllGroups() calls, which would overwrite them.
    // An unfocused selection turns grey, and its text takes the normal text colour because white
    // would hardly show on the light scheme's grey.
    p.setColor(QPalette::Inactive, QPalette::Highlight,
               dark ? QColor(0x46, 0x46, 0x4A) : QColor(0xDC, 0xDC, 0xDC));
    p.setColor(QPalette::Inactive, QPalette::HighlightedText, text);
    for (const auto role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText})
        p.setColor(QPalette::Disabled, role, disabledText);
    p.setColor(QPalette::Disabled, QPalette::Highlight,
               dark ? QColor(0x46, 0x46, 0x4A) : QColor(0xDC, 0xDC, 0xDC));
    return p;
}

void applyColorScheme(QWidget* window, ColorScheme scheme)
{
    // The new palette reaches the window as a PaletteChange event, which is what
    // ColorSchemeObserver listens for.
    window->setPalette(schemePalette(scheme));
    window->setAutoFillBackground(true);
}

ColorScheme colorSchemeOf(const QPalette& palette)
{
    // Lightness is the mean of the largest and smallest channel: the dark window colour gives (38
    // + 40) / 2 = 39, the light one (236 + 238) / 2 = 237, both far from 128.
    return palette.color(QPalette::Active, QPalette::Window).lightness() < 128 ? ColorScheme::dark
                                                                               : ColorScheme::light;
}

ColorScheme colorSchemeOf(const QWidget* widget) { return colorSchemeOf(widget->palette()); }

void useSecondaryTextColor(QWidget* widget)
{
    // Choosing a role and not a fixed colour lets the text follow a later change of scheme.
    widget->setForegroundRole(QPalette::PlaceholderText);
}

} // namespace veltrine
