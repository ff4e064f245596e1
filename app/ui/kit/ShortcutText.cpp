/*
 * Appends the shortcut in native notation, in brackets, or returns the text unchanged without one.
 */
#include "ShortcutText.h"

namespace veltrine {

QString tooltipWithShortcut(const QString& text, const QKeySequence& shortcut)
{
    if (shortcut.isEmpty())
        return text;
    return text + QStringLiteral(" (") + shortcut.toString(QKeySequence::NativeText) + u')';
}

} // namespace veltrine
