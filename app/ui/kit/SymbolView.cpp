/*
 * Shows one symbol and animates it by redrawing a cached image under a changing opacity, scale or
 * rotation. The clock gives the position in the effect, and the timer only asks for repaints, so a
 * late tick skips ahead rather than slowing the motion. updateTimer decides whether the timer
 * runs, and has to be called after a change to the effect, the clock or the visibility. Colours
 * are resolved at paint time, so a palette change needs only a repaint.
 */
#include "SymbolView.h"

#include "ColorScheme.h"
#include "SymbolPainter.h"

#include <QEvent>
#include <QPainter>
#include <QWindowStateChangeEvent>

#include <cmath>
#include <numbers>

namespace veltrine {

SymbolView::SymbolView(QWidget* parent) : QWidget(parent)
{
    // About 30 repaints a second.
    m_timer.setInterval(33);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        // The update after the stop paints the last frame, where bounceScale is back at 1.
        if (m_effect == Effect::bounceOnce && m_clock.elapsed() * m_speed / 1000.0 >= bounceSeconds)
            m_timer.stop();
        update();
    });
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void SymbolView::setSymbol(const QString& name)
{
    if (name == m_name)
        return;
    m_name = name;
    update();
}

void SymbolView::setColors(const QList<Color>& colors)
{
    if (colors == m_colors)
        return;
    m_colors = colors;
    update();
}

void SymbolView::setSymbolSize(int pixels)
{
    pixels = std::max(pixels, 1);
    if (pixels == m_size)
        return;
    m_size = pixels;
    updateGeometry();
    update();
}

void SymbolView::setEffect(Effect effect, qreal speed)
{
    m_effect = effect;
    // Zero or a negative speed counts as normal speed, so effect time always runs forward.
    m_speed = speed > 0 ? speed : 1.0;
    m_clock.restart();
    updateTimer();
    update();
}

void SymbolView::replayBounce()
{
    m_clock.restart();
    updateTimer();
}

QSize SymbolView::sizeHint() const { return QSize(m_size, m_size); }

qreal SymbolView::pulseOpacity(qreal seconds)
{
    // A soft breath between full and 40 % every two seconds.
    const qreal phase = std::fmod(std::max(seconds, 0.0), 2.0) / 2.0;
    // The cosine swings between 1 and -1, so the opacity runs from 1.0 at 0 s to 0.4 at 1 s and
    // back at 2 s.
    return 0.7 + 0.3 * std::cos(2 * std::numbers::pi * phase);
}

qreal SymbolView::bounceScale(qreal seconds)
{
    if (seconds <= 0 || seconds >= bounceSeconds)
        return 1.0;
    // One damped hop: up by 12 %, a small overshoot down, then rest.
    const qreal t = seconds / bounceSeconds;
    // At t = 0.25 the scale is about 1.057, at t = 0.75 about 0.994. The sine is zero at t = 0.5,
    // so the switch of the last factor there causes no jump.
    return 1.0
           + 0.12 * std::sin(2 * std::numbers::pi * t) * std::exp(-3.0 * t) * (t < 0.5 ? 1.0 : 0.5);
}

qreal SymbolView::rotationDegrees(qreal seconds)
{
    // Half a turn a second: 2.5 s gives 450, which wraps to 90 degrees.
    return std::fmod(std::max(seconds, 0.0) * 180.0, 360.0);
}

const QImage& SymbolView::image()
{
    const ColorScheme scheme = colorSchemeOf(this);
    QList<QColor> colors;
    for (const Color& c : m_colors)
        colors << resolveColor(c, scheme);
    const qreal ratio = devicePixelRatioF();
    // The key holds all inputs of the render, with colours already resolved. Moving to a screen
    // with another pixel ratio or changing the scheme therefore renders again, while animation
    // frames reuse the image.
    QString key = m_name + u'|' + QString::number(m_size) + u'|' + QString::number(ratio);
    for (const QColor& c : colors)
        key += u'|' + QString::number(c.rgba(), 16);
    if (key != m_imageKey) {
        m_imageKey = key;
        m_image = SymbolPainter::render(m_name, QSize(m_size, m_size), colors, ratio);
    }
    return m_image;
}

void SymbolView::paintEvent(QPaintEvent* /*event*/)
{
    const QImage& img = image();
    if (img.isNull())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const qreal seconds = m_clock.isValid() ? m_clock.elapsed() * m_speed / 1000.0 : 0.0;
    const QPointF centre = QRectF(rect()).center();
    // With the origin at the centre, scaling and rotation leave the symbol in place.
    painter.translate(centre);
    switch (m_effect) {
    case Effect::none:
        break;
    case Effect::pulse:
        painter.setOpacity(pulseOpacity(seconds));
        break;
    case Effect::bounceOnce: {
        const qreal s = bounceScale(seconds);
        painter.scale(s, s);
        break;
    }
    case Effect::rotate:
        painter.rotate(rotationDegrees(seconds));
        break;
    }
    painter.drawImage(QPointF(-m_size / 2.0, -m_size / 2.0), img);
}

void SymbolView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // The window can differ from the last show if the widget was moved to another parent, so the
    // filter moves along with it.
    if (QWidget* w = window(); w != m_watchedWindow) {
        if (m_watchedWindow)
            m_watchedWindow->removeEventFilter(this);
        m_watchedWindow = w;
        if (w && w != this)
            w->installEventFilter(this);
    }
    if (m_effect == Effect::bounceOnce)
        m_clock.restart(); // bounces each time it comes on screen
    updateTimer();
}

void SymbolView::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    updateTimer();
}

void SymbolView::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::PaletteChange)
        update();
}

bool SymbolView::eventFilter(QObject* watched, QEvent* event)
{
    // Minimising leaves isVisible() true for the widget, so the window's own events are watched.
    // They are only observed here, not consumed.
    if (watched == m_watchedWindow
        && (event->type() == QEvent::WindowStateChange || event->type() == QEvent::Show
            || event->type() == QEvent::Hide))
        updateTimer();
    return QWidget::eventFilter(watched, event);
}

void SymbolView::updateTimer()
{
    const QWidget* w = window();
    const bool onScreen = isVisible() && !(w && w->isMinimized());
    bool moving = false;
    switch (m_effect) {
    case Effect::none:
        break;
    case Effect::pulse:
    case Effect::rotate:
        moving = true;
        break;
    case Effect::bounceOnce:
        // A clock not yet started counts as a bounce still to play; a finished one no longer needs
        // the timer.
        moving = !m_clock.isValid() || m_clock.elapsed() * m_speed / 1000.0 < bounceSeconds;
        break;
    }
    if (moving && onScreen) {
        // The clock is started only if it never ran. It goes on while the timer is stopped, so a
        // pulse or rotation comes back where it would have been by then.
        if (!m_clock.isValid())
            m_clock.start();
        if (!m_timer.isActive())
            m_timer.start();
    } else {
        m_timer.stop();
    }
}

} // namespace veltrine
