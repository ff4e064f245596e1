/*
 * Keeps the figures of one run and derives the stage text, percentage and remaining time from
 * them. During the frame-counting part, progress is the current frame against the total. A
 * finishing line switches to the second part, where step, progress and byte lines set how far the
 * current pass is, and pass weights turn that into a fraction of the whole. That opening line has
 * to precede the others, because it clears the state they build on. Writes go through main-thread
 * setters, and `reset` restores the starting values between runs.
 */
#include "ProgressTracker.h"

#include "Animations.h"

#include "ProgressLines.h"

#include "Localizer.h"
#include "MainDispatcher.h"
#include "NumberText.h"
#include "ScriptProtocol.h"

#include <algorithm>

namespace veltrine {

namespace {

// A double percentage as the 0…100 integer the views show.
int clampedPercent(double value)
{
    // Clamping happens on the 64-bit value, before narrowing to int, so an overshoot shows as 100
    // and negative progress as 0.
    return static_cast<int>(std::clamp<std::int64_t>(saturatingInt64(value), 0, 100));
}

} // namespace

ProgressTracker::ProgressTracker(QObject* parent) : QObject(parent) {}

// Expands to two statements, so it needs a braced body around it. Builds without Qt assertions
// keep just the assignment.
#define VELTRINE_STORE(member, value) \
    Q_ASSERT_X(isMainThread(), "ProgressTracker", "figures are written on the main thread only"); \
    member = value

// The signal follows every store, even of an equal value, and comes after the assignment so that
// directly connected slots read the new figure.
#define VELTRINE_OBSERVABLE_SETTER(Type, name, Setter) \
    void ProgressTracker::Setter(Type value) \
    { \
        VELTRINE_STORE(m_##name, value); \
        emit name##Changed(); \
    }

// Stores without a signal: a change to one of these figures becomes visible only through whatever
// is computed from it later.
#define VELTRINE_PLAIN_SETTER(Type, name, Setter) \
    void ProgressTracker::Setter(Type value) { VELTRINE_STORE(m_##name, value); }

VELTRINE_OBSERVABLE_SETTER(Date, processingStarted, setProcessingStarted)
VELTRINE_OBSERVABLE_SETTER(qint64, elapsedSeconds, setElapsedSeconds)
VELTRINE_OBSERVABLE_SETTER(Date, elapsedSecondsUpdated, setElapsedSecondsUpdated)
VELTRINE_OBSERVABLE_SETTER(qint64, secondsRemaining, setSecondsRemaining)
VELTRINE_OBSERVABLE_SETTER(qint64, totalFrames, setTotalFrames)
VELTRINE_OBSERVABLE_SETTER(qint64, currentFrame, setCurrentFrame)
VELTRINE_OBSERVABLE_SETTER(double, currentFps, setCurrentFps)
VELTRINE_OBSERVABLE_SETTER(double, currentSpeed, setCurrentSpeed)
VELTRINE_OBSERVABLE_SETTER(std::optional<FinishedRun>, finishedRun, setFinishedRun)
VELTRINE_OBSERVABLE_SETTER(double, percentageCompleted, setPercentageCompleted)
VELTRINE_OBSERVABLE_SETTER(bool, isExtracting, setIsExtracting)
VELTRINE_OBSERVABLE_SETTER(double, extractionFraction, setExtractionFraction)
VELTRINE_PLAIN_SETTER(Date, extractionStarted, setExtractionStarted)
VELTRINE_OBSERVABLE_SETTER(qint64, stepCount, setStepCount)
VELTRINE_OBSERVABLE_SETTER(qint64, step, setStep)
VELTRINE_OBSERVABLE_SETTER(const QString&, stepName, setStepName)
VELTRINE_PLAIN_SETTER(qint64, frameSteps, setFrameSteps)
VELTRINE_PLAIN_SETTER(double, movieFrameRate, setMovieFrameRate)
VELTRINE_OBSERVABLE_SETTER(bool, isFinishing, setIsFinishing)
VELTRINE_OBSERVABLE_SETTER(qint64, finishingStep, setFinishingStep)
VELTRINE_OBSERVABLE_SETTER(const QString&, finishingStepName, setFinishingStepName)
VELTRINE_OBSERVABLE_SETTER(double, finishingFraction, setFinishingFraction)
VELTRINE_PLAIN_SETTER(qint64, finishingPasses, setFinishingPasses)
VELTRINE_PLAIN_SETTER(double, finishingDuration, setFinishingDuration)
VELTRINE_PLAIN_SETTER(Date, finishingStarted, setFinishingStarted)
VELTRINE_PLAIN_SETTER(Date, finishingStepStarted, setFinishingStepStarted)
VELTRINE_PLAIN_SETTER(double, finishingWithin, setFinishingWithin)
VELTRINE_PLAIN_SETTER(double, finishingAudioSeconds, setFinishingAudioSeconds)
VELTRINE_PLAIN_SETTER(double, finishingStepBytes, setFinishingStepBytes)
VELTRINE_PLAIN_SETTER(bool, finishingStepMeasured, setFinishingStepMeasured)
VELTRINE_PLAIN_SETTER(double, finishingFrameRate, setFinishingFrameRate)
VELTRINE_OBSERVABLE_SETTER(bool, isInSpatialConversion, setIsInSpatialConversion)
VELTRINE_OBSERVABLE_SETTER(qint64, spatialConversionStartFrame, setSpatialConversionStartFrame)
VELTRINE_PLAIN_SETTER(Date, spatialConversionStartTime, setSpatialConversionStartTime)
VELTRINE_PLAIN_SETTER(qint64, previousFrame, setPreviousFrame)
VELTRINE_PLAIN_SETTER(Date, previousFrameTime, setPreviousFrameTime)

#undef VELTRINE_OBSERVABLE_SETTER
#undef VELTRINE_PLAIN_SETTER
#undef VELTRINE_STORE

QString ProgressTracker::stageText() const
{
    // The order sets the precedence: extraction hides everything else, and the two step names
    // below win even while finishing is under way.
    if (m_isExtracting)
        return L("Extracting");
    if (m_stepName == u"copy2d")
        return L("Finishing 2D Copy");
    if (m_stepName == u"spatial")
        return L("Converting to MV-HEVC");
    if (!m_isFinishing)
        return L("Converting");
    if (m_finishingStepName == u"audio")
        return L("Adding audio");
    if (m_finishingStepName == u"subtitle")
        return L("Adding subtitles");
    if (m_finishingStepName == u"chapters")
        return L("Adding chapters");
    // Also the answer before the first finishing pass has a name, and for pass names not listed
    // above.
    return L("Finishing");
}

int ProgressTracker::percent() const
{
    if (m_isExtracting)
        return clampedPercent(m_extractionFraction * 100);
    // Without announced steps the bar covers the whole finishing part; with them it starts again
    // for each pass and shows that pass alone.
    if (m_isFinishing)
        return clampedPercent((m_stepCount < 1 ? m_finishingFraction : m_finishingWithin) * 100);
    if (m_stepCount > 0 && m_totalFrames > 0) {
        // The bar runs from 0 to 100 once per frame-counting pass.
        const double done = m_isInSpatialConversion
                                ? static_cast<double>(m_currentFrame)
                                      - static_cast<double>(m_spatialConversionStartFrame)
                                : static_cast<double>(m_currentFrame);
        // Example: 2000 total frames in 2 frame steps make 1000 per pass, so frame 1500 of a
        // spatial conversion that started at 1000 gives 50. The lower bound of 1 prevents a
        // division by zero.
        const double perStep = static_cast<double>(m_totalFrames)
                               / static_cast<double>(std::max<qint64>(m_frameSteps, 1));
        return clampedPercent(done / perStep * 100);
    }
    if (m_totalFrames <= 0)
        return 0;
    return clampedPercent(static_cast<double>(m_currentFrame) / static_cast<double>(m_totalFrames)
                          * 100);
}

// Uses the setters rather than assigning members, so observers hear of each observable figure. A
// new figure needs a line here, or its value carries over into the next run.
void ProgressTracker::reset()
{
    setProcessingStarted(Date::never());
    setElapsedSeconds(0);
    setElapsedSecondsUpdated(Date::never());
    setSecondsRemaining(0);
    setTotalFrames(0);
    setCurrentFrame(0);
    setCurrentFps(0);
    setCurrentSpeed(0);
    setFinishedRun(std::nullopt);
    setPercentageCompleted(0);
    setIsExtracting(false);
    setExtractionFraction(0);
    setExtractionStarted(Date::never());
    setStepCount(0);
    setStep(0);
    setStepName(QString());
    setFrameSteps(1);
    setMovieFrameRate(0);
    setIsFinishing(false);
    setFinishingStep(0);
    setFinishingStepName(QString());
    setFinishingFraction(0);
    setFinishingPasses(1);
    setFinishingDuration(0);
    setFinishingStarted(Date::never());
    setFinishingStepStarted(Date::never());
    setFinishingWithin(0);
    setFinishingAudioSeconds(0);
    setFinishingStepBytes(0);
    setFinishingStepMeasured(false);
    setFinishingFrameRate(0);
    setIsInSpatialConversion(false);
    setSpatialConversionStartFrame(0);
    setSpatialConversionStartTime(Date::never());
    setPreviousFrame(0);
    setPreviousFrameTime(Date::never());
}

qint64 ProgressTracker::estimateSecondsRemaining(Date now) const
{
    if (m_isExtracting) {
        const double elapsed = now - m_extractionStarted;
        // A tiny fraction would make the projection swing wildly, so up to 2 percent the answer is
        // 0. After 30 s at 0.25, the projected 120 s leave 90.
        if (m_extractionFraction > 0.02)
            return saturatingInt64(elapsed / m_extractionFraction - elapsed);
        return 0;
    }
    if (m_isFinishing)
        return finishingEstimate(now);
    // Any figure still missing means no estimate, reported as 0. With 10000 frames in total, 4000
    // counted and 30 per second, the result is 200.
    if (m_totalFrames <= 0 || m_currentFrame <= 0 || m_currentFps <= 0)
        return 0;
    // Negative when more frames than expected have been counted.
    return saturatingInt64(
        (static_cast<double>(m_totalFrames) - static_cast<double>(m_currentFrame)) / m_currentFps);
}

void ProgressTracker::markFinished() { markFinished(Date::now()); }

void ProgressTracker::markFinished(Date now)
{
    // Only the part the run ended in is filled up; a run that ends while finishing keeps its last
    // counted frame.
    if (m_isFinishing) {
        setFinishingWithin(1);
        setFinishingFraction(1);
    } else if (m_totalFrames > 0) {
        setCurrentFrame(m_totalFrames);
    }
    setSecondsRemaining(0);
    {
        // The inner block ends the scope object's life before the finished run is stored.
        Animate scope(Animation::standard);
        setPercentageCompleted(100);
    }
    const double took = now - m_processingStarted;
    // Anything under a second is recorded as 0, which also absorbs a negative difference after the
    // clock was set back.
    setFinishedRun(FinishedRun{took < 1 ? 0 : saturatingInt64(took), m_totalFrames});
}

bool ProgressTracker::handleStepLine(QStringView line)
{
    const QList<QStringView> f = protocol::fields(line);
    if (f.isEmpty())
        return false;
    // The whole first field is compared, since `parseOutputLine` picks its lines by prefix alone.
    // The result tells whether the keyword was recognised, not whether its values could be read.
    if (f[0] == QLatin1String(protocol::keyword::steps)) {
        setStepCount(protocol::integer(protocol::field(f, 1)).value_or(0));
        return true;
    }
    if (f[0] == QLatin1String(protocol::keyword::step)) {
        // Without a readable number the step simply advances by one, saturating instead of
        // overflowing.
        const qint64 next
            = protocol::integer(protocol::field(f, 1)).value_or(protocol::saturatingAdd(m_step, 1));
        setStep(next);
        setStepName(protocol::field(f, 2).toString());
        // Raises the count when a step goes beyond it: 3 announced steps and step 4 make the count
        // 4.
        setStepCount(std::max(m_stepCount, m_step));
        return true;
    }
    return false;
}

// The share of finishing that is complete when pass `k` begins. With several passes, the first
// counts 20 units and each later one 1: for 3 passes, passes 1, 2 and 3 begin at 0, 20/22 and
// 21/22, and `k` = 4 gives 1. A single pass runs from 0 at `k` = 1 to 1 at `k` = 2.
double ProgressTracker::finishingWeight(qint64 k, qint64 passes)
{
    // In doubles: pass numbers come from the script and may be any 64-bit value.
    if (passes >= 2)
        return k < 2 ? 0.0
                     : (static_cast<double>(k) - 2 + 20) / (static_cast<double>(passes) - 1 + 20);
    return k >= 2 ? static_cast<double>(k) - 1 : 0.0;
}

// Interpolates between the weights at which this pass and the next begin: between 0 and 0.9, a
// pass half done gives 0.45. Has to run after `m_finishingWithin` changes, since the fraction does
// not follow by itself.
void ProgressTracker::recomputeFinishingFraction()
{
    const double from = weight(m_finishingStep);
    const double to = weight(protocol::saturatingAdd(m_finishingStep, 1));
    setFinishingFraction(from + m_finishingWithin * (to - from));
}

bool ProgressTracker::handleFinishLine(QStringView line, Date now)
{
    const QList<QStringView> f = protocol::fields(line);
    if (f.isEmpty())
        return false;
    const QStringView keyword = f[0];

    if (keyword == QLatin1String(protocol::keyword::finishing)) {
        setIsFinishing(true);
        const std::optional<qint64> passes = protocol::integer(protocol::field(f, 1));
        // A missing, unreadable or smaller count becomes 1, so the weights are never computed for
        // zero or negative passes.
        setFinishingPasses(passes && *passes >= 2 ? *passes : 1);
        setFinishingDuration(protocol::decimal(protocol::field(f, 2)).value_or(0));
        setFinishingStep(0);
        setFinishingStepName(QString());
        setFinishingFraction(0);
        // finishingStepStarted keeps its value until the first pass begins.
        setFinishingStarted(now);
        setFinishingWithin(0);
        setFinishingAudioSeconds(0);
        setFinishingStepBytes(0);
        setFinishingStepMeasured(false);
        // During spatial conversion the total is taken to count the movie's frames twice: 48000
        // over 1000 s then gives 24 frames per second, not 48.
        const qint64 movieFrames = m_isInSpatialConversion ? m_totalFrames / 2 : m_totalFrames;
        setFinishingFrameRate(
            m_finishingDuration > 0 ? static_cast<double>(movieFrames) / m_finishingDuration : 0);
        // Clears the rates of the frame-counting part, which would otherwise stay on display until
        // a progress line supplies new ones.
        setCurrentFps(0);
        setCurrentSpeed(0);
        return true;
    }

    if (keyword == QLatin1String(protocol::keyword::finishStep)) {
        // The audio pass is timed when the next pass begins.
        if (m_finishingStep == 1 && m_finishingStepName == u"audio")
            setFinishingAudioSeconds(now - m_finishingStepStarted);
        // Replaces the step number that the audio timing above tests, and the lines below replace
        // the name and start time it reads, so the timing must come first.
        setFinishingStep(protocol::integer(protocol::field(f, 1))
                             .value_or(protocol::saturatingAdd(m_finishingStep, 1)));
        setFinishingStepName(protocol::field(f, 2).toString());
        // Zero stands for an unknown size: byte lines are then ignored, and progress lines without
        // a time may fall back on the audio pass's duration.
        setFinishingStepBytes(protocol::decimal(protocol::field(f, 4)).value_or(0));
        setFinishingStepMeasured(false);
        setFinishingStepStarted(now);
        setFinishingWithin(0);
        setFinishingFraction(weight(m_finishingStep));
        return true;
    }

    if (keyword == QLatin1String(protocol::keyword::finishProgress)) {
        const double elapsed = now - m_finishingStepStarted;
        if (const std::optional<double> micros = protocol::decimal(protocol::field(f, 1))) {
            const double t = *micros / 1000000;
            if (m_finishingDuration > 0) {
                // A reported 30000000 is 30 s, which for a duration of 120 s gives 0.25.
                double r = t / m_finishingDuration;
                // The negated comparison catches NaN as well as negative values.
                if (!(r > 0))
                    r = 0;
                if (r > 1) {
                    setFinishingWithin(std::max(m_finishingWithin, 1.0));
                    setFinishingStepMeasured(true);
                } else {
                    // Taking the maximum keeps the pass from moving backwards when a line reports
                    // less than an earlier one.
                    setFinishingWithin(std::max(m_finishingWithin, r));
                    // A time of zero does not count as a measurement, so `finishingEstimate` stays
                    // with its projection over the whole of finishing.
                    if (r > 0)
                        setFinishingStepMeasured(true);
                }
            }
            // The first second is skipped because dividing by a very short time gives meaningless
            // rates. The speed is stored first as the frame rate is computed from it: 60 s of
            // media in 20 s is 3, at 24 frames per second 72.
            if (elapsed > 1) {
                setCurrentSpeed(t / elapsed);
                setCurrentFps(m_currentSpeed * m_finishingFrameRate);
            }
        } else if (m_finishingAudioSeconds > 0 && m_finishingStepBytes == 0) {
            // Assume the pass takes as long per unit of weight as the audio pass did.
            const double w1 = weight(2) - weight(1);
            const double share = weight(protocol::saturatingAdd(m_finishingStep, 1))
                                 - weight(m_finishingStep);
            // If the audio pass took 40 s and weighs 20 times as much as this one, 2 s are
            // expected, so 1 s in counts as half. The cap of 0.95 below keeps a slow pass from
            // looking complete, and the pass is not marked as measured.
            const double expected = share * m_finishingAudioSeconds / w1;
            if (expected > 0)
                setFinishingWithin(std::max(m_finishingWithin, std::min(0.95, elapsed / expected)));
        }
        recomputeFinishingFraction();
        return true;
    }

    if (keyword == QLatin1String(protocol::keyword::finishBytes)) {
        // Without an expected size there is nothing to compare with; the line still counts as
        // recognised.
        if (m_finishingStepBytes > 0) {
            if (const std::optional<double> bytes = protocol::decimal(protocol::field(f, 1))) {
                // 250 of 1000 expected bytes give 0.25. The cap keeps the pass short of complete
                // even if the output outgrows its expected size.
                setFinishingWithin(
                    std::max(m_finishingWithin, std::min(0.99, *bytes / m_finishingStepBytes)));
                setFinishingStepMeasured(true);
                recomputeFinishingFraction();
            }
        }
        return true;
    }

    return false;
}

qint64 ProgressTracker::finishingEstimate(Date now) const
{
    const double total = now - m_finishingStarted;
    // Too little progress for a projection, or NaN, gives 0.
    if (!(m_finishingFraction > 0.02))
        return 0;
    const double elapsed = now - m_finishingStepStarted;
    // A measured pass is projected by itself, then the later passes are added. Until 2 s and 2
    // percent have gone by, the overall projection at the end is used instead.
    if (m_finishingStepMeasured && m_finishingWithin > 0.02 && elapsed > 2) {
        const double projected = elapsed / m_finishingWithin;
        // The first pass serves as its own reference; later passes use the timed audio pass. If
        // none was timed, that is 0 and the passes still to come add nothing.
        const double reference = m_finishingStep == 1 ? projected : m_finishingAudioSeconds;
        const double w1 = weight(2) - weight(1);
        // Example with 3 passes: 30 s into pass 1 at 0.25 projects 120 s. The other two weigh 2
        // units against 20, adding 12 s, so 120 - 30 + 12 = 102 remain.
        double rest = (1 - weight(protocol::saturatingAdd(m_finishingStep, 1))) * reference / w1;
        // A step number beyond the announced passes has a following weight above 1, which would
        // make this negative.
        if (rest < 0)
            rest = 0;
        return saturatingInt64(projected - elapsed + rest);
    }
    // Projects from the start of finishing: 60 s at a fraction of 0.5 leave another 60.
    return saturatingInt64(total / m_finishingFraction - total);
}

} // namespace veltrine
