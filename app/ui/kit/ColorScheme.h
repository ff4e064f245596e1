#pragma once

#include "Color.h"

#include <QColor>
#include <QPalette>

class QWidget;

namespace veltrine {

// The appearance a window is drawn in. Every window gets an explicit, opaque
// palette of one of the two schemes, so it looks the same on every desktop.
enum class ColorScheme { light, dark };

// A model colour as drawn in a scheme: the system's named colours take the
// scheme's variant, fixed colours stay as they are.
QColor resolveColor(const Color& color, ColorScheme scheme);

// The full palette of a scheme for the Fusion style. Secondary texts use the
// PlaceholderText role.
QPalette schemePalette(ColorScheme scheme);

// Gives a window the palette of a scheme and an opaque background.
void applyColorScheme(QWidget* window, ColorScheme scheme);

// The scheme a widget is drawn in, judged from its window colour.
ColorScheme colorSchemeOf(const QWidget* widget);
ColorScheme colorSchemeOf(const QPalette& palette);

// Makes a label or similar widget draw its text in the secondary colour.
void useSecondaryTextColor(QWidget* widget);

} // namespace veltrine
