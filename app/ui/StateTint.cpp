/*
 * Paints a faint vertical gradient and cross-fades it when its colour changes. setColor keeps the
 * outgoing colour beside the new one and lets an animation move m_fade from 0 to 1. paintEvent
 * turns that share into the two opacities. A non-null m_animation is what marks a fade as running,
 * so it is reset whenever one ends or is replaced.
 */
#include "StateTint.h"

#include "AppState.h"
#include "ColorScheme.h"

#include <QLinearGradient>
#include <QPaintEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace veltrine {

namespace {

// A light-to-dark variation of one colour, top to bottom, at `alpha`.
void fillTint(QPainter& painter, const QRect& rect, QColor color, qreal alpha)
{
    if (alpha <= 0)
        return;
    // The gradient spans the whole rect even when painting is clipped, so a partial repaint
    // matches the pixels around it.
    QLinearGradient gradient(rect.topLeft(), rect.bottomLeft());
    QColor top = color.lighter(115);
    QColor bottom = color.darker(115);
    top.setAlphaF(float(color.alphaF() * alpha));
    bottom.setAlphaF(float(color.alphaF() * alpha));
    gradient.setColorAt(0, top);
    gradient.setColorAt(1, bottom);
    painter.fillRect(rect, gradient);
}

} // namespace

StateTint::StateTint(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("stateTint"));
}

void StateTint::setColor(const Color& color, Animation animation)
{
    if (color == m_color)
        return;
    const int duration = Animations::durationMs(animation);
    m_previous = m_color;
    m_color = color;
    // The old animation has to stop before m_fade is reset, or its next step would overwrite the
    // new fade's share.
    if (m_animation) {
        m_animation->stop();
        m_animation->deleteLater();
        m_animation = nullptr;
    }
    if (duration <= 0) {
        m_fade = 1.0;
        update();
        return;
    }
    m_fade = 0.0;
    m_animation = new QVariantAnimation(this);
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setDuration(duration);
    m_animation->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_fade = value.toDouble();
        update();
    });
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        m_fade = 1.0;
        m_animation->deleteLater();
        m_animation = nullptr;
        update();
    });
    m_animation->start();
    update();
}

void StateTint::followFrameColor(AppState& appState)
{
    // The starting colour is set without animation; only later changes can fade.
    setColor(appState.frameColor());
    connect(&appState, &AppState::frameColorChanged, this,
            [this, &appState] { setColor(appState.frameColor(), Animations::current()); });
}

bool StateTint::isFading() const { return m_animation != nullptr; }

void StateTint::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setClipRegion(event->region());
    const ColorScheme scheme = colorSchemeOf(this);
    // The shares add up to the full opacity: at m_fade 0.25 the old colour gets 0.0375 and the new
    // one 0.0125, together 0.05.
    if (m_fade < 1.0)
        fillTint(painter, rect(), resolveColor(m_previous, scheme), opacity * (1.0 - m_fade));
    fillTint(painter, rect(), resolveColor(m_color, scheme), opacity * m_fade);
}

} // namespace veltrine
