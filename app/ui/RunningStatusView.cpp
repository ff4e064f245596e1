/*
 * Shows the progress of a running conversion as painted text: step, percentage, stage and title in
 * a middle column, times and speeds in the four corners. Signals from the tracker and the model
 * lead to refresh, which builds a fresh set of items, has layOut place them, and compares them
 * with the stored set so that only changed items are prepared again and repainted. paintEvent
 * draws from that stored set and never reads the tracker or the model. A changed percentage can
 * also start a roll, an animation that keeps the old number beside the new one until it ends.
 */
#include "RunningStatusView.h"

#include "AppState.h"
#include "BalancedTitleLines.h"
#include "ClockText.h"
#include "ColorBlend.h"
#include "ColorScheme.h"
#include "Localizer.h"
#include "NumberFormats.h"
#include "ProgressTracker.h"
#include "TextStyle.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QPaintEvent>
#include <QPainter>
#include <QVariantAnimation>

#include <cmath>

namespace veltrine {

namespace {

// Font pixel sizes must be whole and above zero, so the scaled size is rounded and held to at
// least 1: 25 at scale 0.5 is 12.5 and gives 13, while 25 at scale 0.01 rounds to 0 and gives 1.
QFont roundedFont(qreal pixels)
{
    QFont font = textFont(TextStyle::body, FontDesign::rounded);
    font.setPixelSize(std::max(1, int(std::lround(pixels))));
    return font;
}

// Measures text that may hold line breaks: the widest line gives the width, and each line after
// the first adds one line spacing to the height. With a height of 16 and a spacing of 18, two
// lines need 34. Empty text still counts as one line, so an item without content keeps its row in
// the column.
QSizeF textSize(const QFont& font, const QString& text)
{
    const QFontMetricsF metrics(font);
    const QStringList lines = text.split(u'\n');
    qreal width = 0;
    for (const QString& line : lines)
        width = std::max(width, metrics.horizontalAdvance(line));
    // The width later becomes the text's wrapping width, so it is rounded up with a pixel to
    // spare; a line measured at 80.2 gets 82 and does not wrap through rounding.
    return QSizeF(std::ceil(width) + 1,
                  std::ceil(metrics.lineSpacing() * (lines.size() - 1) + metrics.height()));
}

} // namespace

RunningStatusView::RunningStatusView(AppState& model, ProgressTracker& progress, QWidget* parent)
    : StatusView(model, parent)
    , m_progress(progress)
{
    setObjectName(QStringLiteral("RunningStatusView"));
    // Mouse events pass through the text to whatever lies beneath it.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // The braced list needs one common pointer type, so a signal with a different signature has to
    // be connected on its own. A new value read in refresh needs its change signal in one of these
    // two lists, or the text goes stale.
    for (auto signal :
         {&ProgressTracker::stepChanged, &ProgressTracker::stepCountChanged,
          &ProgressTracker::isExtractingChanged, &ProgressTracker::percentageCompletedChanged,
          &ProgressTracker::stepNameChanged, &ProgressTracker::isFinishingChanged,
          &ProgressTracker::finishingStepNameChanged, &ProgressTracker::isInSpatialConversionChanged,
          &ProgressTracker::elapsedSecondsChanged, &ProgressTracker::secondsRemainingChanged,
          &ProgressTracker::currentFpsChanged, &ProgressTracker::currentSpeedChanged})
        refreshOn(&progress, signal);
    for (auto signal : {&AppState::frameColorChanged, &AppState::stateColorsChanged,
                        &AppState::processAllChanged, &AppState::batchProcessCountChanged,
                        &AppState::selectedFileChanged, &AppState::inputFilesChanged,
                        &AppState::workingFileChanged, &AppState::droppedFileNameChanged})
        refreshOn(&model, signal);
}

RunningStatusView::~RunningStatusView() = default;

void RunningStatusView::refresh(Animation animation)
{
    const AppState& m = model();
    const ColorScheme scheme = colorSchemeOf(this);
    const QColor frame = resolveColor(m.frameColor(), scheme);
    QList<QColor> stateColors;
    for (const Color& c : m.stateColors())
        stateColors << resolveColor(c, scheme);
    m_tint = frame;
    m_primary = palette().color(QPalette::WindowText);
    const QColor half = perceptualBlend(stateColors, 0.5, frame);
    const QColor threeQuarters = perceptualBlend(stateColors, 0.75, frame);
    // The list is tested for emptiness before front() is called; an empty list and the dark scheme
    // both use the frame colour.
    const QColor corner = scheme == ColorScheme::dark || stateColors.isEmpty()
                              ? frame
                              : stateColors.front();
    const qreal s = scale();

    Text next[itemCount];
    next[step].content = Lf("Step %lld of %lld", m_progress.step(), m_progress.stepCount());
    next[step].font = textFont(TextStyle::subheadline);
    next[step].tinted = true;
    // The cast matches %lld and drops any fraction, so 99.9 shows as 99 and 100 appears only once
    // it is reached.
    next[number].content = Lf("%lld", qint64(m_progress.percentageCompleted()));
    next[number].font = roundedFont(50 * s);
    next[number].color = half;
    next[percent].content = L("%");
    next[percent].font = roundedFont(25 * s);
    next[percent].color = half;
    next[percent].opacity = 0.75;
    next[stage].content = m_progress.stageText();
    next[stage].font = textFont(TextStyle::body);
    next[stage].tinted = true;

    QString titleLine = balancedTitleLines(m.displayTitle());
    // In a batch the title gets its place in the list in front: index 2 of 5 files gives "3/5 "
    // and then the title. Without a selection the index counts as 0, which shows 1.
    if (m.processAll() && m.batchProcessCount() > 0) {
        const int position = m.selectedFile().value_or(0) + 1;
        titleLine = QString::number(position) + u'/' + QString::number(m.inputFiles().size()) + u' '
                    + titleLine;
    }
    next[title].content = titleLine;
    QFont titleFont = textFont(TextStyle::subheadline);
    titleFont.setWeight(QFont::DemiBold);
    next[title].font = titleFont;
    next[title].color = m_primary;

    const QFont corners = textFont(TextStyle::largeTitle, FontDesign::condensed);
    next[elapsedLabel].content = L("Elapsed");
    next[remainingLabel].content = L("Remain");
    for (Item label : {elapsedLabel, remainingLabel}) {
        next[label].font = textFont(TextStyle::body);
        next[label].tinted = true;
    }
    next[elapsedValue].content = clockText(m_progress.elapsedSeconds());
    next[remainingValue].content = clockText(m_progress.secondsRemaining());
    for (Item value : {elapsedValue, remainingValue}) {
        next[value].font = corners;
        next[value].color = threeQuarters;
    }
    next[fps].content = formatFPS(m_progress.currentFps()) + QStringLiteral(" FPS");
    next[speed].content = Lf("%.3fx", m_progress.currentSpeed());
    for (Item item : {fps, speed}) {
        next[item].font = corners;
        next[item].color = corner;
    }
    for (Item item : {elapsedLabel, elapsedValue, fps})
        next[item].alignment = Qt::AlignLeft;
    for (Item item : {remainingLabel, remainingValue, speed})
        next[item].alignment = Qt::AlignRight;

    // Step 2 of 3 is shown; a single-step job, step 0 and the extracting phase hide the line.
    // Hiding only sets the opacity to 0, so the line keeps its height in the column and the number
    // does not jump when it appears.
    m_stepVisible = m_progress.stepCount() > 1 && m_progress.step() > 0
                    && !m_progress.isExtracting();
    next[step].opacity = m_stepVisible ? 1 : 0;
    layOut(next);

    // Repaint only what changed.
    QRegion dirty;
    const bool numberChanged = next[number].content != m_items[number].content;
    // Copied before the loop overwrites the stored item, because the roll needs the old text
    // together with its old font and position.
    const Text previousNumber = m_items[number];
    for (int i = 0; i < itemCount; ++i) {
        if (next[i] == m_items[i])
            continue;
        // Both the old and the new place are marked, so text that moves or shrinks leaves nothing
        // behind.
        dirty += m_items[i].rect.toAlignedRect();
        dirty += next[i].rect.toAlignedRect();
        m_items[i] = next[i];
        m_items[i].prepared = QStaticText(m_items[i].content);
        m_items[i].prepared.setTextFormat(Qt::PlainText);
        QTextOption option;
        option.setAlignment(m_items[i].alignment);
        m_items[i].prepared.setTextOption(option);
        // Alignment works within this width, which lets the shorter lines of a multi-line item
        // line up against the longest one.
        m_items[i].prepared.setTextWidth(m_items[i].rect.width());
        // Prepared with the same font that drawText sets on the painter; a different one would
        // force the layout to be computed again while painting.
        m_items[i].prepared.prepare(QTransform(), m_items[i].font);
    }
    // The first fill has no previous number, so it appears without a roll.
    if (numberChanged && !previousNumber.content.isEmpty() && animation != Animation::none)
        startRoll(previousNumber, animation);
    if (!dirty.isEmpty())
        update(dirty.boundingRect().adjusted(-2, -2, 2, 2));
}

// Sets the rect of every item from its font and content, so both must be filled in before the
// call. All sizes are measured first, since the column's start depends on the sum of its rows.
void RunningStatusView::layOut(Text* t) const
{
    const qreal w = width();
    const qreal h = height();
    const qreal s = scale();
    for (int i = 0; i < itemCount; ++i) {
        const QSizeF size = textSize(t[i].font, t[i].content);
        t[i].rect = QRectF(QPointF(0, 0), size);
    }

    // The middle column, centred in the view with 30 points free below it.
    const QFontMetricsF numberMetrics(t[number].font);
    const qreal rowHeight = t[number].rect.height();
    const qreal columnHeight = t[step].rect.height() + rowHeight + t[stage].rect.height()
                               + t[title].rect.height();
    // In a view 330 high with a column of 120, y is 90: 90 points stay free above and 120 below,
    // which is the same 90 plus the 30 reserved.
    qreal y = (h - 30 - columnHeight) / 2;
    t[step].rect.moveTo((w - t[step].rect.width()) / 2, y);
    y += t[step].rect.height();
    const qreal rowWidth = t[number].rect.width() + 4 + t[percent].rect.width();
    const qreal x0 = (w - rowWidth) / 2;
    t[number].rect.moveTo(x0, y);
    // Bottom edges aligned, the sign raised by 6 × scale.
    t[percent].rect.moveTo(x0 + t[number].rect.width() + 4,
                           y + rowHeight - t[percent].rect.height() - 6 * s);
    y += rowHeight;
    // The stage line is drawn closer to the number, but y itself is not reduced, so the title
    // below keeps its place.
    t[stage].rect.moveTo((w - t[stage].rect.width()) / 2, y - 5 - 1 * s);
    y += t[stage].rect.height();
    t[title].rect.moveTo((w - t[title].rect.width()) / 2, y);

    // Lower corners: 18 from the bottom, 25 from the sides, value and label 5 up.
    const qreal valueTop = h - 18 - t[elapsedValue].rect.height();
    // With a height of 330 and a value 40 high, valueTop is 272 and the value runs from 267 to
    // 307. A label 20 high then starts at 247 and ends exactly where the value begins.
    t[elapsedValue].rect.moveTo(25, valueTop - 5);
    t[elapsedLabel].rect.moveTo(25, valueTop - t[elapsedLabel].rect.height() - 5);
    t[remainingValue].rect.moveTo(w - 25 - t[remainingValue].rect.width(), valueTop - 5);
    t[remainingLabel].rect.moveTo(w - 25 - t[remainingLabel].rect.width(),
                                  valueTop - t[remainingLabel].rect.height() - 5);
    // Upper corners: 18 from the top.
    t[fps].rect.moveTo(25, 18);
    t[speed].rect.moveTo(w - 25 - t[speed].rect.width(), 18);
    Q_UNUSED(numberMetrics);
}

// Expects the new number to be in m_items already, since the roll runs from the given previous
// text to the stored one. A roll still under way is dropped and the next starts from the
// beginning, with the previous number fully in place.
void RunningStatusView::startRoll(const Text& previous, Animation animation)
{
    m_oldNumber = previous;
    if (m_roll) {
        m_roll->stop();
        // Stopping an animation before its end does not emit finished, so the handler below would
        // not delete it.
        m_roll->deleteLater();
    }
    m_roll = new QVariantAnimation(this);
    m_roll->setStartValue(0.0);
    m_roll->setEndValue(1.0);
    m_roll->setDuration(std::max(Animations::durationMs(animation), 1));
    m_roll->setEasingCurve(QEasingCurve::InOutQuad);
    m_rollProgress = 0;
    connect(m_roll, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_rollProgress = value.toDouble();
        update(m_items[number].rect.united(m_oldNumber.rect).toAlignedRect());
    });
    connect(m_roll, &QVariantAnimation::finished, this, [this] {
        m_rollProgress = 1;
        // Deletion is deferred because the animation is still emitting this signal. Clearing
        // m_roll is what returns paintEvent to drawing the number plainly.
        m_roll->deleteLater();
        m_roll = nullptr;
        update(m_items[number].rect.united(m_oldNumber.rect).toAlignedRect());
    });
    m_roll->start();
}

QRectF RunningStatusView::digitsRect(const Text& text)
{
    // The glyphs' own box, from the baseline where the text is drawn, with a
    // pixel for the antialiased edges.
    const QFontMetricsF metrics(text.font);
    const QRectF ink = metrics.tightBoundingRect(text.content);
    // The tight box is relative to the baseline, while rect.top() is the top of the line, so the
    // ascent is added: a top of 100, an ascent of 40 and ink starting at -36 put the digits at
    // 104, or 103 with the margin.
    return ink.translated(text.rect.left(), text.rect.top() + metrics.ascent())
        .adjusted(-1, -1, 1, 1);
}

// Adds up the item rects one by one, so the gaps between them stay outside the region. An item at
// opacity 0 is still included.
QRegion RunningStatusView::inkRegion() const
{
    QRegion region;
    for (const Text& text : m_items)
        region += text.rect.toAlignedRect();
    return region;
}

void RunningStatusView::drawText(QPainter& painter, const Text& text, const QPointF& shift,
                                 qreal opacity) const
{
    if (text.opacity * opacity <= 0 || text.content.isEmpty())
        return;
    painter.setFont(text.font);
    const QPointF at = text.rect.topLeft() + shift;
    // Tinted text is painted twice in the same place, the primary colour at half strength and then
    // the tint at a quarter. With opaque colours and full opacity the two layers together cover
    // 62.5 percent of the background.
    if (text.tinted) {
        QColor primary = m_primary;
        primary.setAlphaF(float(primary.alphaF() * 0.5 * text.opacity * opacity));
        painter.setPen(primary);
        painter.drawStaticText(at, text.prepared);
        QColor tint = m_tint;
        tint.setAlphaF(float(tint.alphaF() * 0.25 * text.opacity * opacity));
        painter.setPen(tint);
        painter.drawStaticText(at, text.prepared);
        return;
    }
    QColor color = text.color;
    color.setAlphaF(float(color.alphaF() * text.opacity * opacity));
    painter.setPen(color);
    painter.drawStaticText(at, text.prepared);
}

void RunningStatusView::paintEvent(QPaintEvent* event)
{
    const QRegion& region = event->region();
    QPainter painter(this);
    painter.setRenderHint(QPainter::TextAntialiasing);
    for (int i = 0; i < itemCount; ++i) {
        if (!region.intersects(m_items[i].rect.toAlignedRect()))
            continue;
        if (i == number && m_roll) {
            // The digits roll: the old number slides up and out, the new one
            // in from below, both seen only where digits stand. The text's
            // rect is taller than its digits by the font's leading and
            // descent, room the step and stage lines above and below it use.
            const QRectF digits = digitsRect(m_items[number]).united(digitsRect(m_oldNumber));
            // One full digit height is the distance for both numbers. At 40 high and progress 0.25
            // the old number sits 10 up at opacity 0.75 and the new one 30 down at 0.25, so they
            // stay exactly one height apart.
            const qreal travel = digits.height();
            painter.save();
            painter.setClipRect(digits);
            drawText(painter, m_oldNumber, QPointF(0, -travel * m_rollProgress), 1 - m_rollProgress);
            drawText(painter, m_items[number], QPointF(0, travel * (1 - m_rollProgress)),
                     m_rollProgress);
            // Lifts the clip again, as the items after the number lie outside the digits.
            painter.restore();
            continue;
        }
        drawText(painter, m_items[i]);
    }
}

void RunningStatusView::changeEvent(QEvent* event)
{
    StatusView::changeEvent(event);
    if (event->type() == QEvent::PaletteChange) {
        scheduleRefresh();
        // Tinted items take m_primary and m_tint when painted rather than holding a colour of
        // their own, so the comparison in refresh does not notice a palette change for them; the
        // whole view is repainted instead.
        update();
    }
}

} // namespace veltrine
