#pragma once

#include "Date.h"

#include <QMetaType>
#include <QObject>
#include <QString>
#include <QStringView>

#include <optional>

namespace veltrine {

// Every figure of the current conversion that the running views show, and
// the handling of the script's "STEP" and "FINISH" progress lines.
//
// Main thread only: every setter asserts it. Observable fields publish on
// every store (the signal follows the store, also when the value is equal).
// Not final: the operations are virtual so tests and views may extend them.
class ProgressTracker : public QObject {
    Q_OBJECT
    Q_PROPERTY(veltrine::Date processingStarted READ processingStarted WRITE setProcessingStarted
                   NOTIFY processingStartedChanged)
    Q_PROPERTY(qint64 elapsedSeconds READ elapsedSeconds WRITE setElapsedSeconds NOTIFY
                   elapsedSecondsChanged)
    Q_PROPERTY(veltrine::Date elapsedSecondsUpdated READ elapsedSecondsUpdated WRITE
                   setElapsedSecondsUpdated NOTIFY elapsedSecondsUpdatedChanged)
    Q_PROPERTY(qint64 secondsRemaining READ secondsRemaining WRITE setSecondsRemaining NOTIFY
                   secondsRemainingChanged)
    Q_PROPERTY(qint64 totalFrames READ totalFrames WRITE setTotalFrames NOTIFY totalFramesChanged)
    Q_PROPERTY(qint64 currentFrame READ currentFrame WRITE setCurrentFrame NOTIFY currentFrameChanged)
    Q_PROPERTY(double currentFps READ currentFps WRITE setCurrentFps NOTIFY currentFpsChanged)
    Q_PROPERTY(double currentSpeed READ currentSpeed WRITE setCurrentSpeed NOTIFY currentSpeedChanged)
    Q_PROPERTY(double percentageCompleted READ percentageCompleted WRITE setPercentageCompleted
                   NOTIFY percentageCompletedChanged)
    Q_PROPERTY(bool isExtracting READ isExtracting WRITE setIsExtracting NOTIFY isExtractingChanged)
    Q_PROPERTY(double extractionFraction READ extractionFraction WRITE setExtractionFraction NOTIFY
                   extractionFractionChanged)
    Q_PROPERTY(qint64 stepCount READ stepCount WRITE setStepCount NOTIFY stepCountChanged)
    Q_PROPERTY(qint64 step READ step WRITE setStep NOTIFY stepChanged)
    Q_PROPERTY(QString stepName READ stepName WRITE setStepName NOTIFY stepNameChanged)
    Q_PROPERTY(bool isFinishing READ isFinishing WRITE setIsFinishing NOTIFY isFinishingChanged)
    Q_PROPERTY(
        qint64 finishingStep READ finishingStep WRITE setFinishingStep NOTIFY finishingStepChanged)
    Q_PROPERTY(QString finishingStepName READ finishingStepName WRITE setFinishingStepName NOTIFY
                   finishingStepNameChanged)
    Q_PROPERTY(double finishingFraction READ finishingFraction WRITE setFinishingFraction NOTIFY
                   finishingFractionChanged)
    Q_PROPERTY(bool isInSpatialConversion READ isInSpatialConversion WRITE setIsInSpatialConversion
                   NOTIFY isInSpatialConversionChanged)
    Q_PROPERTY(qint64 spatialConversionStartFrame READ spatialConversionStartFrame WRITE
                   setSpatialConversionStartFrame NOTIFY spatialConversionStartFrameChanged)

public:
    // Duration and frames of the last finished run.
    struct FinishedRun {
        qint64 seconds = 0;
        qint64 frames = 0;
        friend bool operator==(const FinishedRun&, const FinishedRun&) = default;
    };

    explicit ProgressTracker(QObject* parent = nullptr);

    // --- Fields, in declaration order (observable ones publish) ---
    Date processingStarted() const { return m_processingStarted; }
    void setProcessingStarted(Date value);
    qint64 elapsedSeconds() const { return m_elapsedSeconds; }
    void setElapsedSeconds(qint64 value);
    Date elapsedSecondsUpdated() const { return m_elapsedSecondsUpdated; }
    void setElapsedSecondsUpdated(Date value);
    // 0 means no estimate; negative when more frames than expected came.
    qint64 secondsRemaining() const { return m_secondsRemaining; }
    void setSecondsRemaining(qint64 value);
    // Frames of the whole run (doubled for MV-HEVC output).
    qint64 totalFrames() const { return m_totalFrames; }
    void setTotalFrames(qint64 value);
    qint64 currentFrame() const { return m_currentFrame; }
    void setCurrentFrame(qint64 value);
    double currentFps() const { return m_currentFps; }
    void setCurrentFps(double value);
    double currentSpeed() const { return m_currentSpeed; }
    void setCurrentSpeed(double value);
    std::optional<FinishedRun> finishedRun() const { return m_finishedRun; }
    void setFinishedRun(std::optional<FinishedRun> value);
    double percentageCompleted() const { return m_percentageCompleted; }
    void setPercentageCompleted(double value);
    bool isExtracting() const { return m_isExtracting; }
    void setIsExtracting(bool value);
    double extractionFraction() const { return m_extractionFraction; }
    void setExtractionFraction(double value);
    Date extractionStarted() const { return m_extractionStarted; }
    void setExtractionStarted(Date value);
    qint64 stepCount() const { return m_stepCount; }
    void setStepCount(qint64 value);
    qint64 step() const { return m_step; }
    void setStep(qint64 value);
    QString stepName() const { return m_stepName; }
    void setStepName(const QString& value);
    qint64 frameSteps() const { return m_frameSteps; }
    void setFrameSteps(qint64 value);
    // The movie's frames per second of media time, from its probe; 0 when
    // unknown. Known, it gives the speed: the conversion's frame rate against
    // it (the encoder's own speed trails the frames by its delay and reads
    // 0.000x for the first seconds; the MV-HEVC tool reports none).
    double movieFrameRate() const { return m_movieFrameRate; }
    void setMovieFrameRate(double value);
    bool isFinishing() const { return m_isFinishing; }
    void setIsFinishing(bool value);
    qint64 finishingStep() const { return m_finishingStep; }
    void setFinishingStep(qint64 value);
    QString finishingStepName() const { return m_finishingStepName; }
    void setFinishingStepName(const QString& value);
    double finishingFraction() const { return m_finishingFraction; }
    void setFinishingFraction(double value);
    qint64 finishingPasses() const { return m_finishingPasses; }
    void setFinishingPasses(qint64 value);
    double finishingDuration() const { return m_finishingDuration; }
    void setFinishingDuration(double value);
    Date finishingStarted() const { return m_finishingStarted; }
    void setFinishingStarted(Date value);
    Date finishingStepStarted() const { return m_finishingStepStarted; }
    void setFinishingStepStarted(Date value);
    double finishingWithin() const { return m_finishingWithin; }
    void setFinishingWithin(double value);
    double finishingAudioSeconds() const { return m_finishingAudioSeconds; }
    void setFinishingAudioSeconds(double value);
    double finishingStepBytes() const { return m_finishingStepBytes; }
    void setFinishingStepBytes(double value);
    bool finishingStepMeasured() const { return m_finishingStepMeasured; }
    void setFinishingStepMeasured(bool value);
    double finishingFrameRate() const { return m_finishingFrameRate; }
    void setFinishingFrameRate(double value);
    bool isInSpatialConversion() const { return m_isInSpatialConversion; }
    void setIsInSpatialConversion(bool value);
    qint64 spatialConversionStartFrame() const { return m_spatialConversionStartFrame; }
    void setSpatialConversionStartFrame(qint64 value);
    Date spatialConversionStartTime() const { return m_spatialConversionStartTime; }
    void setSpatialConversionStartTime(Date value);
    qint64 previousFrame() const { return m_previousFrame; }
    void setPreviousFrame(qint64 value);
    Date previousFrameTime() const { return m_previousFrameTime; }
    void setPreviousFrameTime(Date value);

    // --- Operations ---
    // Stage caption for the running views (localised).
    virtual QString stageText() const;
    // 0 to 100: extraction, then finishing, then frames.
    virtual int percent() const;
    // Every field back to its initial value; each observable field publishes.
    virtual void reset();
    // Whole seconds left, 0 when there is no estimate.
    virtual qint64 estimateSecondsRemaining(Date now) const;
    // Completes the figures at the end of a successful run.
    virtual void markFinished();
    virtual void markFinished(Date now);
    // A line that begins with "STEP"; true for a "STEPS" or "STEP" line.
    virtual bool handleStepLine(QStringView line);
    // A line that begins with "FINISH"; true for one of the four finishing
    // lines, also when it changed nothing.
    virtual bool handleFinishLine(QStringView line, Date now);

    // Share of the finishing phase that lies before pass `k` of `passes`:
    // the first pass weighs 20 units, every later one 1.
    static double finishingWeight(qint64 k, qint64 passes);

signals:
    void processingStartedChanged();
    void elapsedSecondsChanged();
    void elapsedSecondsUpdatedChanged();
    void secondsRemainingChanged();
    void totalFramesChanged();
    void currentFrameChanged();
    void currentFpsChanged();
    void currentSpeedChanged();
    void finishedRunChanged();
    void percentageCompletedChanged();
    void isExtractingChanged();
    void extractionFractionChanged();
    void stepCountChanged();
    void stepChanged();
    void stepNameChanged();
    void isFinishingChanged();
    void finishingStepChanged();
    void finishingStepNameChanged();
    void finishingFractionChanged();
    void isInSpatialConversionChanged();
    void spatialConversionStartFrameChanged();

private:
    double weight(qint64 k) const { return finishingWeight(k, m_finishingPasses); }
    void recomputeFinishingFraction();
    qint64 finishingEstimate(Date now) const;

    Date m_processingStarted;
    qint64 m_elapsedSeconds = 0;
    Date m_elapsedSecondsUpdated;
    qint64 m_secondsRemaining = 0;
    qint64 m_totalFrames = 0;
    qint64 m_currentFrame = 0;
    double m_currentFps = 0;
    double m_currentSpeed = 0;
    std::optional<FinishedRun> m_finishedRun;
    double m_percentageCompleted = 0;
    bool m_isExtracting = false;
    double m_extractionFraction = 0;
    Date m_extractionStarted;
    qint64 m_stepCount = 0;
    qint64 m_step = 0;
    QString m_stepName;
    qint64 m_frameSteps = 1;
    double m_movieFrameRate = 0;
    bool m_isFinishing = false;
    qint64 m_finishingStep = 0;
    QString m_finishingStepName;
    double m_finishingFraction = 0;
    qint64 m_finishingPasses = 1;
    double m_finishingDuration = 0;
    Date m_finishingStarted;
    Date m_finishingStepStarted;
    double m_finishingWithin = 0;
    double m_finishingAudioSeconds = 0;
    double m_finishingStepBytes = 0;
    bool m_finishingStepMeasured = false;
    double m_finishingFrameRate = 0;
    bool m_isInSpatialConversion = false;
    qint64 m_spatialConversionStartFrame = 0;
    Date m_spatialConversionStartTime;
    qint64 m_previousFrame = 0;
    Date m_previousFrameTime;
};

} // namespace veltrine

Q_DECLARE_METATYPE(veltrine::Date)
