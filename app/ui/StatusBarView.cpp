/*
 * Shows a run's progress as five labels in one row. Tracker signals only mark a refresh as due and
 * queue it, so a burst of them leads to one pass through refresh. That pass picks the live or the
 * finished form and writes its texts into the labels by position. Both forms therefore have to
 * return their texts in the same left-to-right order.
 */
#include "StatusBarView.h"

#include "ClockText.h"
#include "ColorScheme.h"
#include "Localizer.h"
#include "NumberFormats.h"
#include "ProgressTracker.h"
#include "SettingsKeys.h"
#include "SettingsManager.h"
#include "TextStyle.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace veltrine {

// The tracker is held by reference and has to outlive the view. The labels must exist before the
// refresh at the end, which fills them so that texts() is complete right after construction.
StatusBarView::StatusBarView(ProgressTracker& progress, QWidget* parent)
    : QWidget(parent)
    , m_progress(progress)
{
    setObjectName(QStringLiteral("statusBar"));
    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    divider->setForegroundRole(QPalette::Mid);

    auto* bar = new QWidget(this);
    bar->setMinimumHeight(23);
    // The font is set on the bar, and the labels inherit it as its children.
    bar->setFont(textFont(TextStyle::caption, FontDesign::monospaced));
    auto* row = new QHBoxLayout(bar);
    row->setContentsMargins(0, 8, 0, 10); // 8.5 above and 9.5 below, in whole pixels
    row->setSpacing(6);
    // A stretch goes before every label but the first, so four equal stretches share out the spare
    // width. Only the outer labels get side margins.
    for (int i = 0; i < 5; ++i) {
        if (i > 0)
            row->addStretch(1);
        auto* label = new QLabel(bar);
        label->setObjectName(QStringLiteral("statusText%1").arg(i + 1));
        useSecondaryTextColor(label);
        if (i == 0 || i == 4)
            label->setContentsMargins(8, 0, 8, 0);
        row->addWidget(label);
        m_labels << label;
    }

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(divider);
    column->addWidget(bar);

    // Every figure the two forms show, the stage text's inputs among them.
    for (const auto signal :
         {&ProgressTracker::elapsedSecondsChanged, &ProgressTracker::secondsRemainingChanged,
          &ProgressTracker::totalFramesChanged, &ProgressTracker::currentFrameChanged,
          &ProgressTracker::currentFpsChanged, &ProgressTracker::currentSpeedChanged,
          &ProgressTracker::finishedRunChanged, &ProgressTracker::percentageCompletedChanged,
          &ProgressTracker::isExtractingChanged, &ProgressTracker::extractionFractionChanged,
          &ProgressTracker::stepCountChanged, &ProgressTracker::stepChanged,
          &ProgressTracker::stepNameChanged, &ProgressTracker::isFinishingChanged,
          &ProgressTracker::finishingStepChanged, &ProgressTracker::finishingStepNameChanged,
          &ProgressTracker::finishingFractionChanged, &ProgressTracker::isInSpatialConversionChanged,
          &ProgressTracker::spatialConversionStartFrameChanged})
        connect(&progress, signal, this, &StatusBarView::scheduleRefresh);
    // A new language alters the texts without any tracker signal, so it needs its own trigger;
    // this one refreshes at once instead of queuing.
    connect(&SettingsManager::shared(), &SettingsManager::changed, this, [this](const QString& key) {
        if (key == QLatin1String(keys::language))
            refresh();
    });
    refresh();
}

QStringList StatusBarView::liveTexts(const ProgressTracker& progress)
{
    return {
        Lf("%lld%% %@", progress.percent(), progress.stageText()),
        Lf("%@ Elapsed", clockText(progress.elapsedSeconds())),
        formatFPS(progress.currentFps()) + QStringLiteral(" FPS/")
            + formatSpeed(progress.currentSpeed()) + QLatin1Char('x'),
        Lf("%@ Remain", clockText(progress.secondsRemaining())),
        Lf("Frame %lld/%lld", progress.currentFrame(), progress.totalFrames()),
    };
}

// A finished run has no current rate or time left, so those are fixed at zero. The frame count
// serves as both current and total: 1200 frames give "Frame 1200/1200" before translation.
QStringList StatusBarView::finishedTexts(qint64 seconds, qint64 frames)
{
    return {
        Lf("%lld%% Done", 100),
        Lf("%@ Total", clockText(seconds)),
        Lf("%.1f FPS/%.3fx", 0.0, 0.0),
        Lf("%@ Remain", QStringLiteral("00:00:00")),
        Lf("Frame %lld/%lld", frames, frames),
    };
}

QStringList StatusBarView::texts() const
{
    QStringList out;
    for (const QLabel* label : m_labels)
        out << label->text();
    return out;
}

void StatusBarView::scheduleRefresh()
{
    // One queued call is enough, since it reads the tracker when it runs and so sees every change
    // made until then.
    if (m_refreshQueued)
        return;
    m_refreshQueued = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            // A direct refresh in the meantime clears the flag, and the queued call then has
            // nothing left to do.
            if (m_refreshQueued)
                refresh();
        },
        Qt::QueuedConnection);
}

void StatusBarView::refresh()
{
    m_refreshQueued = false;
    // While the tracker holds a finished run, its stored figures replace the live ones completely.
    const auto finished = m_progress.finishedRun();
    const QStringList texts = finished ? finishedTexts(finished->seconds, finished->frames)
                                       : liveTexts(m_progress);
    for (int i = 0; i < m_labels.size() && i < texts.size(); ++i)
        if (m_labels[i]->text() != texts[i])
            m_labels[i]->setText(texts[i]);
}

} // namespace veltrine
