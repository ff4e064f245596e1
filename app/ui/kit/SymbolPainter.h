#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QList>
#include <QSize>
#include <QString>

namespace veltrine {

// Draws the application's symbols: one single-colour SVG per name under
// ":/symbols/<name>.svg" (secondary layers at half opacity), rendered into an
// alpha mask and then filled with a colour or a top-to-bottom gradient.
class SymbolPainter {
public:
    static QString resourcePath(const QString& name);
    static bool exists(const QString& name);

    // The symbol fitted (aspect kept, centred) into `size` logical pixels,
    // filled top to bottom with `colors` (one colour fills flat). A null
    // image for an unknown symbol or no colours.
    static QImage render(const QString& name, QSize size, const QList<QColor>& colors,
                         qreal devicePixelRatio = 1.0);

    // An icon for menus and buttons in one colour (normal and disabled look).
    static QIcon icon(const QString& name, const QColor& color,
                      const QColor& disabledColor = QColor());
};

} // namespace veltrine
