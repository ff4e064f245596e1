#pragma once

#include <QColor>
#include <QImage>
#include <QSize>
#include <QString>

namespace veltrine {

// A symbol in one colour, blurred: the glow laid over a toolbar button's
// icon. Each (symbol, size, colour, device pixel ratio) is rendered once and
// then taken from a cache.
class SymbolGlow {
public:
    // The glow image: `size` plus room for the blur on every side, in logical
    // pixels (the symbol centred). Null for an unknown symbol.
    static QImage image(const QString& name, QSize size, const QColor& color, qreal blurRadius,
                        qreal devicePixelRatio = 1.0);
    // How many glows were rendered (not taken from the cache) so far.
    static int renderCount();
    static void clearCache();
};

} // namespace veltrine
