/*
 * Paints a single line of text, shortening it anew from the full text at each paint, so a resize
 * needs no bookkeeping. Size hints come from the full text and the font, not from what is
 * currently drawn.
 */
#include "ElidedLabel.h"

#include <QEvent>
#include <QPainter>

namespace veltrine {

ElidedLabel::ElidedLabel(const QString& text, Qt::TextElideMode mode, QWidget* parent)
    : QWidget(parent)
    , m_mode(mode)
{
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    setText(text);
}

void ElidedLabel::setText(const QString& text)
{
    // One line: line breaks would be drawn as nothing and hide words.
    QString line = text;
    line.replace(QLatin1Char('\n'), QLatin1Char(' '));
    // Compared after the replacement, so setting "a\nb" over "a b" causes no new layout or
    // repaint.
    if (line == m_text)
        return;
    m_text = line;
    setToolTip(m_text);
    // The layout must ask for the new width, and the repaint is needed even if the size stays the
    // same.
    updateGeometry();
    update();
}

void ElidedLabel::setElideMode(Qt::TextElideMode mode)
{
    m_mode = mode;
    // The size hints do not depend on the mode, so a repaint is enough.
    update();
}

QString ElidedLabel::displayedText() const
{
    return fontMetrics().elidedText(m_text, m_mode, width());
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(m_text), metrics.height()};
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics = fontMetrics();
    return {metrics.horizontalAdvance(QStringLiteral("\u2026")), metrics.height()};
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setPen(palette().color(foregroundRole()));
    painter.drawText(rect(), Qt::AlignLeft | Qt::AlignVCenter, displayedText());
}

void ElidedLabel::changeEvent(QEvent* event)
{
    // Both size hints are measured with the font, so the layout has to ask again.
    if (event->type() == QEvent::FontChange)
        updateGeometry();
    QWidget::changeEvent(event);
}

} // namespace veltrine
