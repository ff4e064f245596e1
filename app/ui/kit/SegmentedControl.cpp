/*
 * Draws a row of text segments and turns clicks and arrow keys into a choice. Mouse and key
 * handlers both end in choose, which marks the segment and then emits activated, while
 * setCurrentIndex changes the mark silently. Painting and hit testing share segmentRect, so what
 * is drawn is also what can be clicked. The pressed index lives only between press and release and
 * gives the lighter preview mark.
 */
#include "SegmentedControl.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>

namespace veltrine {

namespace {
constexpr int padding = 12; // each side of a segment's text
constexpr int segmentHeight = 22;
constexpr qreal radius = 5;
} // namespace

SegmentedControl::SegmentedControl(QWidget* parent) : QWidget(parent)
{
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void SegmentedControl::setSegments(const QStringList& texts)
{
    m_texts = texts;
    // The mark stays at its index, not with its text, and is dropped only when the new list is too
    // short for it.
    if (m_current >= count())
        m_current = -1;
    updateGeometry();
    update();
}

void SegmentedControl::setSegmentText(int index, const QString& text)
{
    if (index < 0 || index >= count())
        return;
    m_texts[index] = text;
    updateGeometry();
    update();
}

void SegmentedControl::setCurrentIndex(int index)
{
    // An index out of range clears the mark: with three segments, 3 becomes -1.
    if (index < -1 || index >= count())
        index = -1;
    if (index == m_current)
        return;
    m_current = index;
    update();
}

int SegmentedControl::segmentWidth(int index) const
{
    return fontMetrics().horizontalAdvance(m_texts[index]) + 2 * padding;
}

QSize SegmentedControl::sizeHint() const
{
    int width = 0;
    for (int i = 0; i < count(); ++i)
        width += segmentWidth(i);
    // With no segments the width is still 24, the padding of both sides; the height grows beyond
    // 22 when a large font needs it.
    return {std::max(width, 2 * padding), std::max(segmentHeight, fontMetrics().height() + 6)};
}

QSize SegmentedControl::minimumSizeHint() const { return sizeHint(); }

QRect SegmentedControl::segmentRect(int index) const
{
    // This check also keeps the divisions by count() below from dividing by zero.
    if (index < 0 || index >= count())
        return {};
    // The natural widths, stretched evenly when the control is wider.
    const int natural = sizeHint().width();
    // Each segment gets the same whole share. With 10 spare pixels and three segments each grows
    // by 3, and the last pixel on the right belongs to none. A control narrower than its hint gets
    // 0, so segments are never shrunk.
    const int extra = std::max(0, width() - natural);
    int x = 0;
    for (int i = 0; i < index; ++i)
        x += segmentWidth(i) + extra / count();
    return QRect(x, 0, segmentWidth(index) + extra / count(), height());
}

int SegmentedControl::segmentAt(const QPoint& point) const
{
    for (int i = 0; i < count(); ++i)
        if (segmentRect(i).contains(point))
            return i;
    return -1;
}

void SegmentedControl::choose(int index)
{
    // Emits even when the segment is already marked, so a listener must accept a repeated index.
    // The mark is set before the signal, so currentIndex() is already the new one in the slot.
    if (index < 0 || index >= count() || !isEnabled())
        return;
    setCurrentIndex(index);
    emit activated(index);
}

void SegmentedControl::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool enabled = isEnabled();
    // A disabled control is the enabled one dimmed to half opacity, so the
    // marked segment still shows (the disabled colours hide it).
    QPalette pal = palette();
    if (!enabled) {
        // Reads the active colours instead of the disabled group, leaving the dimming to the
        // opacity alone.
        pal.setCurrentColorGroup(QPalette::Active);
        painter.setOpacity(0.5);
    }
    const QRectF outer = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);

    QColor fill = pal.color(QPalette::Button);
    QColor border = pal.color(QPalette::WindowText);
    border.setAlphaF(0.2);
    painter.setPen(QPen(border, 1));
    painter.setBrush(fill);
    painter.drawRoundedRect(outer, radius, radius);

    QPainterPath clip;
    clip.addRoundedRect(outer, radius, radius);
    // The clip cuts the square fills of the first and last segment to the rounded outline.
    painter.setClipPath(clip);
    for (int i = 0; i < count(); ++i) {
        const QRect r = segmentRect(i);
        if (i == m_current || i == m_pressed) {
            QColor marked = pal.color(QPalette::Highlight);
            // A segment that is pressed but not yet chosen shows a fainter highlight.
            if (i != m_current)
                marked.setAlphaF(0.35);
            painter.fillRect(r, marked);
        }
        if (i > 0) {
            painter.setPen(QPen(border, 1));
            painter.drawLine(QPointF(r.left() + 0.5, 3), QPointF(r.left() + 0.5, height() - 3));
        }
        painter.setPen(i == m_current ? pal.color(QPalette::HighlightedText)
                                      : pal.color(QPalette::ButtonText));
        painter.drawText(r, Qt::AlignCenter, m_texts[i]);
    }
    if (hasFocus()) {
        // Without the clip the wider focus line is drawn whole; inside it, its outer edge would be
        // cut off.
        painter.setClipping(false);
        QColor focus = pal.color(QPalette::Highlight);
        painter.setPen(QPen(focus, 1.5));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(outer, radius, radius);
    }
}

void SegmentedControl::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || !isEnabled())
        return;
    m_pressed = segmentAt(event->position().toPoint());
    update();
}

void SegmentedControl::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    // The press is taken and cleared first, so it ends whether or not it leads to a choice. Only a
    // release over the same segment chooses; dragging off cancels.
    const int pressed = m_pressed;
    m_pressed = -1;
    update();
    if (pressed >= 0 && segmentAt(event->position().toPoint()) == pressed)
        choose(pressed);
}

void SegmentedControl::keyPressEvent(QKeyEvent* event)
{
    // With none marked, either arrow starts at segment 0. At the ends the index stays put, so
    // Right on the last segment reports it again. With no segments, choose rejects the index.
    if (event->key() == Qt::Key_Left)
        choose(m_current < 0 ? 0 : std::max(0, m_current - 1));
    else if (event->key() == Qt::Key_Right)
        choose(m_current < 0 ? 0 : std::min(count() - 1, m_current + 1));
    else
        QWidget::keyPressEvent(event);
}

void SegmentedControl::changeEvent(QEvent* event)
{
    // Segment widths come from the font metrics, so the layout has to ask for the size hint again.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace veltrine
