#pragma once

class QWidget;

namespace veltrine {

// Draws a caption at full strength or dimmed to half: its text colour (of its
// foreground role, as its parent would give it) at alpha 1.0 or 0.5. Call it
// again after a palette change of the window.
void setCaptionDimmed(QWidget* caption, bool dimmed);
bool isCaptionDimmed(const QWidget* caption);

} // namespace veltrine
