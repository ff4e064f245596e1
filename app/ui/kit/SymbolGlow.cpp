/*
 * Renders a blurred symbol once per distinct request and keeps the image in a process-wide cache.
 * On a miss the symbol is drawn by SymbolPainter, padded, blurred through a temporary graphics
 * scene and stored. The work uses pixmaps and an unlocked cache, so it belongs on the GUI thread.
 */
#include "SymbolGlow.h"

#include "SymbolPainter.h"

#include <QGraphicsBlurEffect>
#include <QGraphicsPixmapItem>
#include <QGraphicsScene>
#include <QHash>
#include <QPainter>
#include <QPixmap>

#include <cmath>

namespace veltrine {

namespace {

// Everything that changes the pixels must be a field here and in qHash, or two different glows
// would share one image. The blur radius is part of it.
struct Key {
    QString name;
    QSize size;
    QRgb color;
    qreal radius;
    qreal ratio;
    friend bool operator==(const Key&, const Key&) = default;
};

size_t qHash(const Key& key, size_t seed = 0)
{
    return qHashMulti(seed, key.name, key.size.width(), key.size.height(), key.color, key.radius,
                      key.ratio);
}

QHash<Key, QImage>& cache()
{
    static QHash<Key, QImage> images;
    return images;
}

int g_renders = 0;

} // namespace

QImage SymbolGlow::image(const QString& name, QSize size, const QColor& color, qreal blurRadius,
                         qreal devicePixelRatio)
{
    const Key key{name, size, color.rgba(), blurRadius, devicePixelRatio};
    if (auto it = cache().constFind(key); it != cache().constEnd())
        return *it;

    // Counts each miss, including one whose symbol turns out null; clearCache does not reset it.
    ++g_renders;
    const QImage symbol = SymbolPainter::render(name, size, {color}, devicePixelRatio);
    QImage result;
    if (!symbol.isNull()) {
        // Room for the blur, then Qt's blur effect rendered once into an image.
        const int margin = int(std::ceil(blurRadius * 2 * devicePixelRatio));
        // All sizes from here on are device pixels. A radius of 8 at ratio 2 gives a margin of 32
        // on every side.
        QImage padded(symbol.width() + 2 * margin, symbol.height() + 2 * margin,
                      QImage::Format_ARGB32_Premultiplied);
        padded.fill(Qt::transparent);
        {
            QPainter p(&padded);
            QImage plain = symbol;
            // At ratio 1 one image pixel fills one pixel of the padded canvas; a ratio of 2 would
            // draw the symbol at half size and off centre.
            plain.setDevicePixelRatio(1.0);
            p.drawImage(margin, margin, plain);
        }
        QGraphicsScene scene;
        auto* item = new QGraphicsPixmapItem(QPixmap::fromImage(padded));
        auto* blur = new QGraphicsBlurEffect;
        blur->setBlurRadius(blurRadius * devicePixelRatio);
        blur->setBlurHints(QGraphicsBlurEffect::QualityHint);
        item->setGraphicsEffect(blur);
        // The scene now owns the item, and the item its effect, so both go when the scene does.
        scene.addItem(item);
        result = QImage(padded.size(), QImage::Format_ARGB32_Premultiplied);
        result.fill(Qt::transparent);
        {
            QPainter p(&result);
            // Source and target have the same size, so the scene is copied without scaling.
            scene.render(&p, QRectF(result.rect()), QRectF(padded.rect()));
        }
        result.setDevicePixelRatio(devicePixelRatio);
    }
    // A null result is stored too, so an unknown symbol is not tried again on each call.
    cache().insert(key, result);
    return result;
}

int SymbolGlow::renderCount() { return g_renders; }

void SymbolGlow::clearCache() { cache().clear(); }

} // namespace veltrine
