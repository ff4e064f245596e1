/*
 * Gives the status views a shared refresh cycle and the small widgets they are built from. Changes
 * set m_pending and queue refreshNow, which clears the flag and hands the remembered animation to
 * the subclass's refresh. A resize takes the same path without waiting for the event loop. The
 * text widgets below keep their own content and repaint when it, or the palette their icon was
 * drawn with, changes.
 */
#include "StatusView.h"

#include "AppState.h"
#include "ColorScheme.h"
#include "SettingsKeys.h"
#include "SettingsManager.h"
#include "SymbolPainter.h"
#include "SymbolView.h"
#include "TextStyle.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QPainter>

#include <cmath>

namespace veltrine {

StatusView::StatusView(AppState& model, QWidget* parent) : QWidget(parent), m_model(model)
{
    connect(&model.settings(), &SettingsManager::changed, this, [this](const QString& key) {
        if (key == QLatin1String(keys::language))
            scheduleRefresh();
    });
    // The first refresh has to be queued: refresh is pure virtual here, and the subclass is not
    // yet constructed.
    scheduleRefresh();
}

void StatusView::scheduleRefresh()
{
    // The strongest animation asked for since the last refresh wins.
    const Animation animation = Animations::current();
    // A change without animation does not erase one remembered earlier; among animated changes the
    // latest is kept. This comes before the pending check so that later changes in a burst still
    // count.
    if (animation != Animation::none)
        m_animation = animation;
    if (m_pending)
        return;
    m_pending = true;
    QMetaObject::invokeMethod(this, &StatusView::refreshNow, Qt::QueuedConnection);
}

void StatusView::refreshNow()
{
    // A queued call can arrive after a resize or a direct call has already done the work; it must
    // not refresh twice.
    if (!m_pending)
        return;
    // Flag and animation are reset before refresh runs, so a change made during it queues a new
    // pass instead of being lost.
    m_pending = false;
    const Animation animation = m_animation;
    m_animation = Animation::none;
    ++m_refreshes;
    refresh(animation);
}

void StatusView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // The scale follows the height: at once, so a grab right after a resize is right.
    m_pending = true;
    refreshNow();
}

void StatusView::updateStateSymbol(SymbolView* symbol)
{
    symbol->setSymbol(m_model.stateSymbol());
    symbol->setColors(m_model.stateColors());
    // At height 437 the scale is 2 and the symbol 100; at 230 it is about 1.053, and 52.6 rounds
    // to 53.
    symbol->setSymbolSize(int(std::lround(50 * scale())));
}

// --- TintedTextLabel -------------------------------------------------------------

TintedTextLabel::TintedTextLabel(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

void TintedTextLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    // The size hint depends on the text, so the layout has to be told; a new tint only needs a
    // repaint.
    updateGeometry();
    update();
}

void TintedTextLabel::setTint(const Color& tint)
{
    if (tint == m_tint)
        return;
    m_tint = tint;
    update();
}

QSize TintedTextLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(metrics.horizontalAdvance(m_text) + 2, metrics.height());
}

void TintedTextLabel::paintEvent(QPaintEvent* /*event*/)
{
    QPainter painter(this);
    painter.setFont(font());
    QColor primary = palette().color(QPalette::WindowText);
    // The factor multiplies the palette colour's own alpha, so a translucent text colour stays
    // proportionally fainter.
    primary.setAlphaF(primary.alphaF() * 0.5f);
    QColor tint = resolveColor(m_tint, colorSchemeOf(this));
    tint.setAlphaF(tint.alphaF() * 0.25f);
    painter.setPen(primary);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
    painter.setPen(tint);
    painter.drawText(rect(), Qt::AlignCenter, m_text);
}

// --- MessageLine ---------------------------------------------------------------------

MessageLine::MessageLine(const QString& symbol, QWidget* parent)
    : QWidget(parent)
    , m_symbol(symbol)
    , m_icon(new QLabel(this))
    , m_text(makeSubheadline(this, false))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 1, 0, 0); // icon and text 1 point down
    row->setSpacing(4);
    row->addStretch(1);
    row->addWidget(m_icon, 0, Qt::AlignVCenter);
    row->addWidget(m_text, 0, Qt::AlignVCenter);
    row->addStretch(1);
    updateIcon();
}

void MessageLine::setText(const QString& text) { m_text->setText(text); }

QString MessageLine::text() const { return m_text->text(); }

void MessageLine::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    // The icon's colour is baked into its pixmap, so unlike the text it has to be rendered again
    // for a new palette.
    if (event->type() == QEvent::PaletteChange)
        updateIcon();
}

void MessageLine::updateIcon()
{
    // The icon is a square as high as the text's line, rendered at the device pixel ratio to stay
    // sharp on scaled screens.
    const int side = QFontMetrics(m_text->font()).height();
    const qreal ratio = devicePixelRatioF();
    QImage image = SymbolPainter::render(m_symbol, QSize(side, side),
                                         {palette().color(QPalette::WindowText)}, ratio);
    m_icon->setPixmap(QPixmap::fromImage(image));
}

QLabel* makeSubheadline(QWidget* parent, bool semibold)
{
    auto* label = new QLabel(parent);
    QFont font = textFont(TextStyle::subheadline);
    if (semibold)
        font.setWeight(QFont::DemiBold);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    label->setTextFormat(Qt::PlainText); // model texts are shown as they are
    return label;
}

} // namespace veltrine
