#pragma once

#include "ColorScheme.h"

#include <QColor>
#include <QString>

#include <optional>

namespace veltrine {

// The platform-style named colours the views and the model use. Each has a
// variant for dark and one for light windows.
enum class NamedColor { blue, cyan, purple, red, green, teal, orange, white, black };

QColor resolveNamedColor(NamedColor color, ColorScheme scheme);

// Lower-case name ("blue") and back; nullopt for an unknown name.
QString namedColorName(NamedColor color);
std::optional<NamedColor> namedColorFromName(const QString& name);

} // namespace veltrine
