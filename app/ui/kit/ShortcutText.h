#pragma once

#include <QKeySequence>
#include <QString>

namespace veltrine {

// "Open (Ctrl+O)": a tooltip that names its keyboard shortcut the way the
// desktop writes it.
QString tooltipWithShortcut(const QString& text, const QKeySequence& shortcut);

} // namespace veltrine
