#pragma once

#include <QColor>
#include <QList>

namespace veltrine {

// The first colour mixed with the last in OKLab, a perceptual colour space;
// `f` is the share of the last (0.5 is the midpoint). One colour gives that
// colour; an empty list gives `fallback`.
QColor perceptualBlend(const QList<QColor>& colors, qreal f, const QColor& fallback);

// Two colours mixed in OKLab (alpha mixed linearly).
QColor oklabMix(const QColor& from, const QColor& to, qreal f);

} // namespace veltrine
