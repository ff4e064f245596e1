/*
 * Turns a named SVG resource into a coloured image or icon. The drawing is first painted as it is,
 * then a fill replaces its colours and keeps its alpha, so one file serves every colour. Anything
 * that cannot be drawn gives a null image or an empty icon, so callers can test the result instead
 * of checking first.
 */
#include "SymbolPainter.h"

#include <QFile>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

#include <cmath>

namespace veltrine {

QString SymbolPainter::resourcePath(const QString& name)
{
    return QStringLiteral(":/symbols/") + name + QStringLiteral(".svg");
}

bool SymbolPainter::exists(const QString& name)
{
    return !name.isEmpty() && QFile::exists(resourcePath(name));
}

QImage SymbolPainter::render(const QString& name, QSize size, const QList<QColor>& colors,
                             qreal devicePixelRatio)
{
    if (colors.isEmpty() || size.isEmpty() || !exists(name))
        return {};
    QSvgRenderer renderer(resourcePath(name));
    if (!renderer.isValid())
        return {};
    // Rounding up keeps a fractional size whole: 15 at ratio 1.5 is 22.5 and becomes 23 pixels.
    const QSize pixels(int(std::ceil(size.width() * devicePixelRatio)),
                       int(std::ceil(size.height() * devicePixelRatio)));
    QImage image(pixels, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);

    // Fit the drawing's own aspect ratio into the target.
    QSizeF drawn = renderer.viewBoxF().size();
    // A drawing without a usable view box gives its default size for the aspect ratio.
    if (drawn.isEmpty())
        drawn = renderer.defaultSize();
    // A 20 by 10 drawing in 32 by 32 pixels becomes 32 by 16, and the target then starts at y = 8.
    drawn.scale(QSizeF(pixels), Qt::KeepAspectRatio);
    const QRectF target((pixels.width() - drawn.width()) / 2.0,
                        (pixels.height() - drawn.height()) / 2.0, drawn.width(), drawn.height());

    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    renderer.render(&painter, target); // the mask: only its alpha counts
    // SourceIn multiplies the fill by the alpha already there, so empty areas stay clear and
    // half-opaque layers stay half-opaque.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // A single colour needs its own branch, as the gradient stops divide by size - 1. Three
    // colours land at 0, 0.5 and 1.
    if (colors.size() == 1) {
        painter.fillRect(image.rect(), colors.front());
    } else {
        // The gradient spans the drawing, not the image, so a wide symbol still shows the full
        // range of colours.
        QLinearGradient gradient(QPointF(0, target.top()), QPointF(0, target.bottom()));
        for (qsizetype i = 0; i < colors.size(); ++i)
            gradient.setColorAt(qreal(i) / qreal(colors.size() - 1), colors[i]);
        painter.fillRect(image.rect(), gradient);
    }
    painter.end();
    // Set only after painting, because the code above works in device pixels.
    image.setDevicePixelRatio(devicePixelRatio);
    return image;
}

QIcon SymbolPainter::icon(const QString& name, const QColor& color, const QColor& disabledColor)
{
    QIcon result;
    if (!exists(name))
        return result;
    for (const int side : {16, 24, 32, 48}) {
        result.addPixmap(QPixmap::fromImage(render(name, QSize(side, side), {color})),
                         QIcon::Normal);
        // Without a valid disabled colour the normal one is used at half alpha, so 255 becomes
        // 127.
        const QColor dimmed = disabledColor.isValid() ? disabledColor
                                                      : QColor(color.red(), color.green(),
                                                               color.blue(), color.alpha() / 2);
        result.addPixmap(QPixmap::fromImage(render(name, QSize(side, side), {dimmed})),
                         QIcon::Disabled);
    }
    return result;
}

} // namespace veltrine
