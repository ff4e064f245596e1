/*
 * Draws a toolbar button in layers: the filled symbol, a glow over it while enabled, and the
 * caption below. The symbol image is kept between paints under a key made of pixel ratio and
 * colours, so hover or press repaints reuse it. The size hint, the icon box and the caption's
 * place rest on the same constants and have to stay in step.
 */
#include "ToolbarButton.h"

#include "ColorScheme.h"
#include "SymbolGlow.h"
#include "SymbolPainter.h"
#include "TextStyle.h"

#include <QEvent>
#include <QPainter>

namespace veltrine {

ToolbarButton::ToolbarButton(const QString& symbol, const QList<Color>& colors,
                             const Color& blurColor, qreal blurOpacity, QWidget* parent)
    : QAbstractButton(parent)
    , m_symbol(symbol)
    , m_colors(colors)
    , m_blurColor(blurColor)
    , m_blurOpacity(blurOpacity)
{
    setFont(textFont(TextStyle::callout));
    setCursor(Qt::ArrowCursor);
    // Without a focus policy, a click leaves the keyboard focus where it was.
    setFocusPolicy(Qt::NoFocus);
}

void ToolbarButton::setCaption(const QString& caption)
{
    setText(caption);
    setAccessibleName(caption);
    // The caption's width goes into sizeHint(), so the layout has to ask for it again.
    updateGeometry();
    update();
}

QSize ToolbarButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // A 30 px caption gives 40 + 12 = 52 px in width, a 70 px one 82.
    const int width = std::max(iconBox, metrics.horizontalAdvance(text()));
    return QSize(width + 2 * inset, inset + iconBox + labelSpacing + metrics.height() + inset);
}

QRect ToolbarButton::iconRect() const
{
    return QRect((width() - iconBox) / 2, inset, iconBox, iconBox);
}

void ToolbarButton::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const bool active = isEnabled();
    const ColorScheme scheme = colorSchemeOf(this);
    const qreal ratio = devicePixelRatioF();

    QList<QColor> colors;
    if (active) {
        for (const Color& c : m_colors)
            colors << resolveColor(c, scheme);
    } else {
        QColor blue = resolveColor(Color::system(Color::System::blue), scheme);
        blue.setAlphaF(0.5f);
        colors << blue;
    }
    // The symbol name is not part of the key because it is fixed at construction. Opaque red at
    // ratio 2 gives "2|ffff0000".
    QString key = QString::number(ratio);
    for (const QColor& c : colors)
        key += u'|' + QString::number(c.rgba(), 16);
    if (key != m_backKey) {
        m_backKey = key;
        m_back = SymbolPainter::render(m_symbol, QSize(symbolSize, symbolSize), colors, ratio);
    }

    const QRect box = iconRect();
    const QPointF symbolAt(box.left() + (iconBox - symbolSize) / 2.0,
                           box.top() + (iconBox - symbolSize) / 2.0);
    if (isDown())
        painter.setOpacity(0.7);
    painter.drawImage(symbolAt, m_back);
    if (active) {
        QColor glowColor = resolveColor(m_blurColor, scheme);
        glowColor.setAlphaF(float(glowColor.alphaF() * m_blurOpacity));
        const QImage glow = SymbolGlow::image(m_symbol, QSize(symbolSize, symbolSize), glowColor,
                                              glowRadius, ratio);
        if (!glow.isNull()) {
            // The glow image is larger than the symbol by its blur margin. At ratio 2 an image 76
            // pixels wide covers 38 units, so it starts (38 - 26) / 2 = 6 units further up and
            // left.
            const qreal margin = (glow.width() / ratio - symbolSize) / 2.0;
            painter.drawImage(symbolAt - QPointF(margin, margin), glow);
        }
    }

    QColor caption(Qt::white);
    if (!active)
        caption.setAlphaF(0.5f);
    // Undoes the pressed state's dimming, which is meant for the symbol and glow, not the caption.
    painter.setOpacity(1);
    painter.setPen(caption);
    painter.setFont(font());
    // QRect::bottom() is the last row inside the box, hence the + 1: rows 6 to 45 put the text at
    // 50, the same offset sizeHint() counts.
    const QRect textRect(0, box.bottom() + 1 + labelSpacing, width(), QFontMetrics(font()).height());
    painter.drawText(textRect, Qt::AlignHCenter | Qt::AlignTop, text());
}

void ToolbarButton::changeEvent(QEvent* event)
{
    QAbstractButton::changeEvent(event);
    if (event->type() == QEvent::EnabledChange || event->type() == QEvent::PaletteChange)
        update();
}

} // namespace veltrine
