/*
 * Builds the three lists above a status bar and turns each width the Subs list reports into a new
 * input for the column layout. The width travels from contentWidthMeasured through
 * reportSubsWidth() to setSubsContentWidth(), either directly or in animation steps, with at most
 * one animation running.
 */
#include "BottomPanelView.h"

#include "Animations.h"
#include "AppState.h"
#include "AudioStreamsView.h"
#include "BottomColumnsLayout.h"
#include "StatusBarView.h"
#include "SubsListView.h"
#include "VideoStreamsView.h"

#include <QEasingCurve>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace veltrine {

BottomPanelView::BottomPanelView(AppState& appState, QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("bottomPanel"));
    auto* lists = new QWidget(this);
    lists->setObjectName(QStringLiteral("bottomColumns"));
    m_columns = new BottomColumnsLayout(lists);
    m_sources = new VideoStreamsView(appState, lists);
    m_audio = new AudioStreamsView(appState, lists);
    m_subs = new SubsListView(appState, lists);
    // The layout gives out widths by index, so the items must be added in the order Sources,
    // Audio, Subs.
    m_columns->addWidget(m_sources);
    m_columns->addWidget(m_audio);
    m_columns->addWidget(m_subs);
    m_statusBar = new StatusBarView(appState.progress(), this);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    column->addWidget(lists, 1);
    column->addWidget(m_statusBar);

    connect(m_subs, &SubsListView::contentWidthMeasured, this, &BottomPanelView::reportSubsWidth);
    // A width measured before the connection above was made would be missed, so the current one is
    // read once.
    reportSubsWidth(m_subs->measuredWidth());
}

double BottomPanelView::subsContentWidth() const { return m_columns->subsContentWidth(); }

void BottomPanelView::reportSubsWidth(double width)
{
    // A running glide would keep writing its own values. Stopping it leaves the width reached so
    // far, from which the next glide starts.
    if (m_animation)
        m_animation->stop();
    const double current = m_columns->subsContentWidth();
    const int duration = Animations::durationMs(Animation::panelSpring);
    if (current <= 0 || duration <= 0 || current == width) {
        m_columns->setSubsContentWidth(width);
        return;
    }
    // Only the layout's input moves; the lists are placed again, not rebuilt.
    auto* animation = new QVariantAnimation(this);
    animation->setStartValue(current);
    animation->setEndValue(width);
    animation->setDuration(duration);
    animation->setEasingCurve(QEasingCurve::OutCubic);
    connect(animation, &QVariantAnimation::valueChanged, this,
            [this](const QVariant& value) { m_columns->setSubsContentWidth(value.toDouble()); });
    m_animation = animation;
    animation->start(QAbstractAnimation::DeleteWhenStopped);
}

} // namespace veltrine
