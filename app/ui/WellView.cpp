/*
 * Draws a dashed rounded outline, in one colour or a vertical gradient, and moves its dashes by
 * repainting. A timer tick only asks for a repaint of the outline's band; paintEvent then works
 * out the dash offset from the current time, so late or lost ticks cause no drift. The timer runs
 * only while the view is marching, visible and in a window that isn't minimised, which updateTimer
 * decides. The clock is shared by all instances.
 */
#include "WellView.h"

#include "ColorScheme.h"

#include <QDateTime>
#include <QEvent>
#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QPainterPath>

#include <cmath>

namespace veltrine {

namespace {

std::function<qint64()>& clock()
{
    static std::function<qint64()> c;
    return c;
}

// 2001-01-01 00:00:00 UTC in milliseconds since the Unix epoch.
constexpr qint64 referenceDateMsecs = 978307200000;

// The band the march redraws: the outline lies within 5 px of each edge (the
// corner arcs of radius 10 come closest at 45°, about 4 px in, plus half the
// line width).
constexpr int bandWidth = 6;

} // namespace

WellView::WellView(QWidget* parent) : QWidget(parent)
{
    setMinimumSize(100, 100);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    m_timer.setInterval(stepMs);
    connect(&m_timer, &QTimer::timeout, this, &WellView::advance);
}

void WellView::setColors(const QList<Color>& colors)
{
    if (colors == m_colors)
        return;
    m_colors = colors;
    update();
}

void WellView::setMarching(bool marching)
{
    if (marching == m_marching)
        return;
    m_marching = marching;
    updateTimer();
    // The phase jumps to or from 0 here, so the outline needs a repaint even when the timer has
    // just stopped.
    update(ringRegion());
}

double WellView::dashPhase(double secondsSince2001)
{
    const double f = secondsSince2001 - std::trunc(secondsSince2001);
    // One second covers 20 points, exactly one period of 10 on and 10 off, so the jump from nearly
    // -20 back to 0 doesn't show. At 0.25 s the phase is -5.
    return -20.0 * f;
}

void WellView::setClock(std::function<qint64()> c) { clock() = std::move(c); }

qint64 WellView::nowMsecs() { return clock() ? clock()() : QDateTime::currentMSecsSinceEpoch(); }

double WellView::secondsSince2001(qint64 msecsSinceEpoch)
{
    // Whole seconds and the rest apart, so the fraction stays exact.
    const qint64 ms = msecsSinceEpoch - referenceDateMsecs;
    return double(ms / 1000) + double(ms % 1000) / 1000.0;
}

QRegion WellView::ringRegion() const
{
    const QRect outer = rect();
    return QRegion(outer).subtracted(
        QRegion(outer.adjusted(bandWidth, bandWidth, -bandWidth, -bandWidth)));
}

void WellView::advance() { update(ringRegion()); }

void WellView::paintEvent(QPaintEvent* event)
{
    if (m_colors.isEmpty())
        return;
    QPainter painter(this);
    painter.setClipRegion(event->region());
    painter.setRenderHint(QPainter::Antialiasing);
    const ColorScheme scheme = colorSchemeOf(this);

    // Inset by half the line width to keep the stroke inside the widget: a 100 by 100 view gets a
    // path from 1 to 99.
    const QRectF frame = QRectF(rect()).adjusted(lineWidth / 2, lineWidth / 2, -lineWidth / 2,
                                                 -lineWidth / 2);
    QBrush brush;
    // A single colour is handled apart because the stop formula below would divide 0 by 0. Three
    // colours get stops at 0, 0.5 and 1, top to bottom.
    if (m_colors.size() == 1) {
        brush = QBrush(resolveColor(m_colors.front(), scheme));
    } else {
        QLinearGradient gradient(QPointF(0, 0), QPointF(0, height()));
        for (qsizetype i = 0; i < m_colors.size(); ++i)
            gradient.setColorAt(qreal(i) / qreal(m_colors.size() - 1),
                                resolveColor(m_colors[i], scheme));
        brush = QBrush(gradient);
    }
    QPen pen(brush, lineWidth, Qt::CustomDashLine, Qt::FlatCap, Qt::MiterJoin);
    pen.setMiterLimit(10);
    // Qt measures dashes in line widths: 10 points on, 10 off.
    pen.setDashPattern({10 / lineWidth, 10 / lineWidth});
    const double phase = m_marching ? dashPhase(secondsSince2001(nowMsecs())) : 0.0;
    // The offset is in line widths too: -5 points become -2.5.
    pen.setDashOffset(phase / lineWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    QPainterPath path;
    path.addRoundedRect(frame, cornerRadius, cornerRadius);
    painter.drawPath(path);
}

void WellView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The view may sit in another window than when last shown, so the filter moves along.
    // Minimising is reported to the window, not to its children.
    if (QWidget* w = window(); w != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = w;
        if (w && w != this)
            w->installEventFilter(this);
    }
    updateTimer();
}

void WellView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

bool WellView::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_watchedWindow && event->type() == QEvent::WindowStateChange)
        updateTimer();
    return QWidget::eventFilter(watched, event);
}

void WellView::updateTimer()
{
    const QWidget* w = window();
    // isVisible() stays true in a minimised window, hence the separate check.
    if (m_marching && isVisible() && !(w && w->isMinimized()))
        m_timer.start();
    else
        m_timer.stop();
}

} // namespace veltrine
