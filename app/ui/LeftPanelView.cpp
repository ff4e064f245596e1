/*
 * Shows the view of the current state and cross-fades when the state changes. Model signals lead
 * to showStatusFor(), which grabs the old view as a picture, deletes it, builds its successor and
 * animates m_fadeProgress from 0 to 1. FadingPicture reads the picture and the progress through
 * pointers to the panel's members, so a new value needs just an update(). m_fade is non-null while
 * a fade runs, and both its normal end and finishCrossFade() reset the same members.
 */
#include "LeftPanelView.h"

#include "AppState.h"
#include "ColorScheme.h"
#include "ErrorStatusView.h"
#include "IdleStatusView.h"
#include "ReadyStatusView.h"
#include "RunningStatusView.h"
#include "ScanningStatusView.h"
#include "StateTint.h"
#include "ValidatingStatusView.h"
#include "WellView.h"

#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QVariantAnimation>

namespace veltrine {

namespace {

// A picture of the previous status view, fading out over the new one.
class FadingPicture : public QWidget {
public:
    // Both pointers must stay valid while this widget paints; the panel passes its own members.
    FadingPicture(QWidget* parent, const QPixmap* picture, const qreal* progress)
        : QWidget(parent)
        , m_picture(picture)
        , m_progress(progress)
    {
        setAttribute(Qt::WA_TransparentForMouseEvents);
    }

protected:
    void paintEvent(QPaintEvent* /*event*/) override
    {
        if (m_picture->isNull() || *m_progress >= 1)
            return;
        QPainter painter(this);
        painter.setOpacity(1 - *m_progress);
        painter.drawPixmap(0, 0, *m_picture);
    }

private:
    const QPixmap* m_picture;
    const qreal* m_progress;
};

} // namespace

LeftPanelView::LeftPanelView(AppState& model, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_tint(new StateTint(this))
    , m_well(new WellView(this))
    , m_layer(new QWidget(this))
{
    setObjectName(QStringLiteral("leftPanel"));
    setAccessibleName(QStringLiteral("leftPanel"));
    m_well->setObjectName(QStringLiteral("dropWell"));
    m_layer->setObjectName(QStringLiteral("statusLayer"));
    m_tint->followFrameColor(model);
    appearanceChanged();

    connect(&model, &AppState::frameColorChanged, this, [this] { update(); });
    connect(&model, &AppState::stateColorsChanged, this, &LeftPanelView::appearanceChanged);
    connect(&model, &AppState::animateDropWellChanged, this, &LeftPanelView::appearanceChanged);
    connect(&model, &AppState::stateEntered, this, [this](const QString& name) {
        showStatusFor(name, Animations::current() != Animation::none ? Animations::current()
                                                                     : Animation::stateChange);
    });
    // A probe blocks the main thread next: the current state's view goes up
    // at once, without a cross-fade, which could not run meanwhile.
    connect(&model, &AppState::aboutToProbe, this, [this] {
        // If this state's view is already up, showStatusFor() returns early and a running fade
        // would stand still through the probe; finishCrossFade() ends it.
        showStatusFor(m_model.currentStateName());
        finishCrossFade();
    });
    showStatusFor(model.currentStateName());
}

void LeftPanelView::finishCrossFade()
{
    if (!m_fade)
        return;
    // stop() before the end does not emit finished, so the cleanup of that handler is repeated
    // here.
    m_fade->stop();
    m_fade->deleteLater();
    m_fade = nullptr;
    m_fadeProgress = 1;
    m_oldPicture = QPixmap();
    delete m_layer->findChild<QWidget*>(QStringLiteral("fadingPicture"), Qt::FindDirectChildrenOnly);
}

void LeftPanelView::appearanceChanged()
{
    m_well->setColors(m_model.stateColors());
    m_well->setMarching(m_model.animateDropWell());
}

StatusView* LeftPanelView::makeStatusView(const QString& name)
{
    if (name == QLatin1String("Idle"))
        return new IdleStatusView(m_model, m_layer);
    if (name == QLatin1String("Validating"))
        return new ValidatingStatusView(m_model, m_layer);
    if (name == QLatin1String("Ready"))
        return new ReadyStatusView(m_model, m_layer);
    if (name == QLatin1String("Error"))
        return new ErrorStatusView(m_model, m_layer);
    if (name == QLatin1String("Running"))
        return new RunningStatusView(m_model, m_model.progress(), m_layer);
    if (name == QLatin1String("Scanning"))
        return new ScanningStatusView(m_model, m_layer);
    return nullptr;
}

void LeftPanelView::showStatusFor(const QString& stateName, Animation animation)
{
    // An unchanged name keeps the present view. Without a view, a non-empty name is tried again,
    // while an empty one has nothing to build.
    if (stateName == m_shownName && (m_status || stateName.isEmpty()))
        return;
    const int duration = Animations::durationMs(animation);
    // Grabbing m_status leaves out its sibling, the fading picture: if a fade from A to B is
    // interrupted by C, the new fade starts from B in full.
    if (m_status && duration > 0 && isVisible())
        m_oldPicture = m_status->grab();
    else
        m_oldPicture = QPixmap();
    delete m_status;
    m_shownName = stateName;
    m_status = makeStatusView(stateName);
    if (m_status) {
        // Size and contents are set before show(), so the first paint is already complete.
        m_status->setGeometry(m_layer->rect());
        m_status->refreshNow();
        m_status->show();
    }

    // Old one out while the new one is already in place.
    auto* fading = m_layer->findChild<QWidget*>(QStringLiteral("fadingPicture"),
                                                Qt::FindDirectChildrenOnly);
    if (m_fade) {
        m_fade->stop();
        m_fade->deleteLater();
        m_fade = nullptr;
    }
    // No picture means no fade: the old view was hidden or missing, or the duration was zero.
    if (m_oldPicture.isNull()) {
        delete fading;
        m_fadeProgress = 1;
        return;
    }
    if (!fading) {
        fading = new FadingPicture(m_layer, &m_oldPicture, &m_fadeProgress);
        fading->setObjectName(QStringLiteral("fadingPicture"));
    }
    fading->setGeometry(m_layer->rect());
    fading->raise();
    fading->show();
    // At progress 0 the old picture is opaque; at 0.25 it is drawn with opacity 0.75.
    m_fadeProgress = 0;
    m_fade = new QVariantAnimation(this);
    m_fade->setStartValue(0.0);
    m_fade->setEndValue(1.0);
    m_fade->setDuration(duration);
    m_fade->setEasingCurve(QEasingCurve::InOutQuad);
    connect(m_fade, &QVariantAnimation::valueChanged, this, [this, fading](const QVariant& value) {
        m_fadeProgress = value.toDouble();
        fading->update();
    });
    connect(m_fade, &QVariantAnimation::finished, this, [this, fading] {
        m_fadeProgress = 1;
        m_oldPicture = QPixmap();
        m_fade->deleteLater();
        m_fade = nullptr;
        fading->deleteLater();
    });
    m_fade->start();
}

void LeftPanelView::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    // No layout manages these children, so they are placed by hand. A 200 × 100 panel gives the
    // well 184 × 84 at (8, 8).
    m_tint->setGeometry(rect());
    m_well->setGeometry(rect().adjusted(wellInset, wellInset, -wellInset, -wellInset));
    m_layer->setGeometry(rect());
    if (m_status)
        m_status->setGeometry(m_layer->rect());
}

void LeftPanelView::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    QColor fill = resolveColor(m_model.frameColor(), colorSchemeOf(this));
    // A tenth of the colour's own alpha. Because the fill is translucent, a spot painted twice in
    // one pass would look darker; the rectangles of a region do not overlap.
    fill.setAlphaF(fill.alphaF() * 0.1f);
    for (const QRect& r : event->region())
        painter.fillRect(r, fill);
}

void LeftPanelView::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    event->accept();
}

// Qt reports a double click as press, release, double click, release. Clearing the flag keeps the
// second release from asking for another open panel.
void LeftPanelView::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Single clicks only.
    m_pressed = false;
    event->accept();
}

void LeftPanelView::mouseReleaseEvent(QMouseEvent* event)
{
    // As with a button, the press must be released inside the panel; dragging off it cancels the
    // click.
    const bool click = m_pressed && event->button() == Qt::LeftButton
                       && rect().contains(event->position().toPoint());
    m_pressed = false;
    if (click && m_model.isIn(StateId::idle))
        m_model.showOpenPanel();
}

} // namespace veltrine
