#pragma once

#include "ConversionJob.h"
#include "DiscRunSupport.h"
#include "DiskSpace.h"
#include "StopWatchdog.h"
#include "VideoOutputSetting.h"

#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

namespace veltrine {

class AppState;
class ChildProcess;
class DiscTitleRun;
class InputFile;
class OutputHeartbeat;

// The runs of the application model: the disk-space check before a start,
// a single run or a batch (its counters and the one-second poll that starts
// the next entry), one ConversionJob per entry, the judgement of each job's
// end into the model's fields and final message, and stopping.
//
// Main thread only, except where a member says otherwise. A job takes what
// it needs from the model on the main thread when it starts and never reads
// the model's observable fields from its thread; what it reports arrives
// here on the main thread. Effects after a run (the finishing sound) listen
// to completed().
class BatchRunner : public QObject {
    Q_OBJECT
public:
    struct Timing {
        StopWatchdog::Timing watchdog;             // silence, poll, kill grace
        std::chrono::milliseconds batchPoll{1000}; // how often a batch looks for its entry's end
    };

    // Plugs itself into the model's start and stop hooks.
    explicit BatchRunner(AppState& model, QObject* parent = nullptr);
    // Unplugs, ends a running script and waits for the run's thread, so
    // that nothing outlives the model it reports to. Destroy it before the
    // model.
    ~BatchRunner() override;

    // --- Seams ---
    // The disc work of disc titles: the runner's own DiscTitleRun unless
    // another support is set.
    void setDiscSupport(std::shared_ptr<DiscRunSupport> support);
    DiscRunSupport& discSupport() const { return *m_disc; }
    DiscTitleRun& discTitleRun() const { return *m_discTitleRun; }
    void setVolumeSource(std::shared_ptr<const DiskSpace::VolumeSource> source);
    // Any thread (set before a run starts).
    std::shared_ptr<const DiskSpace::VolumeSource> volumeSource() const { return m_volumes; }
    void setTiming(const Timing& timing) { m_timing = timing; }
    const Timing& timing() const { return m_timing; }

    // --- Starting ---
    // Whether a new run may start: not while a run (also a stopped one that
    // is still winding down) has not yet posted its final message.
    bool canStart() const { return !m_runActive; }
    bool isRunActive() const { return m_runActive; }
    // Asks about volumes that are too small; true to go on.
    bool confirmDiskSpace(const QList<std::shared_ptr<InputFile>>& files);
    DiskSpace::Estimate diskSpaceEstimate(const InputFile& file) const;
    // The entry work of Running: a single run or a batch.
    void startRun();
    // Runs the selected entry in a new job.
    void startConversion();
    // The current (or last) entry's job; none before the first run.
    ConversionJob* job() const { return m_job.get(); }
    static std::int64_t estimatedTotalFrames(const InputFile& file);

    // --- Stopping ---
    // The user confirmed Stop (Running only): ends the batch, stops the
    // script and enters Ready at once; the run reports when it has ended.
    void stopByUser();
    bool canKeepPartialOnStop() const;
    // Ends a running makemkvcon; then ends the script's tree, or asks it to
    // finish (SIGUSR1) and watches that it does. Returns at once.
    void stopConversion(bool keepPartial);

    // --- End of a run ---
    // Publishes the final message on the main thread (any thread; queued).
    void setProcessExitMessage(const QString& text);
    void batchNext();
    void singleSuccess();
    void batchFailed();
    QString finishedMessage() const;
    QString batchFinishedMessage() const;
    QString totalTimeText() const;
    static QString totalTimeText(std::int64_t seconds);
    // The routing of a disc title's failure, also of a full disk (any thread).
    void reportExtractionFailure(const QString& message);

    // --- Shared with the run's threads (any thread) ---
    std::shared_ptr<ChildProcess> task() const;
    std::shared_ptr<ChildProcess> extractionTask() const;
    void setExtractionTask(std::shared_ptr<ChildProcess> process);
    std::shared_ptr<OutputHeartbeat> scriptOutput() const;

signals:
    // A job was made and is about to start: effects of its end listen to
    // it, and hear its end before the runner judges it and counts the batch
    // down.
    void jobStarted(veltrine::ConversionJob* job);
    // A run has posted everything it had to say; a new one may start.
    void runEnded();
    // A single run or a whole batch came to its end by itself (not by a
    // stop) and its final message is on its way: the moment for the
    // finishing sound.
    void completed();

private:
    struct BatchItem {
        int index;
        std::shared_ptr<InputFile> entry;
    };

    void processBatch(const QList<BatchItem>& batch);
    void scheduleBatchEntry(const QList<BatchItem>& batch, qsizetype position);
    void continueBatch(const QList<BatchItem>& batch, qsizetype position, std::uint64_t generation);
    void startBatchEntry(int index, const std::shared_ptr<InputFile>& entry);
    // Name, frame total and start time of the selected entry, then the run.
    void prepareAndStart(const std::shared_ptr<InputFile>& entry);

    // A job's end, judged into the model.
    void jobFinished(const ConversionJob::Result& result);
    void log(const QString& text) const;
    template <class F>
    void post(F&& fn);
    void playFinishedSound();

    AppState& m_model;
    std::shared_ptr<DiscTitleRun> m_discTitleRun;
    std::shared_ptr<DiscRunSupport> m_disc;
    std::shared_ptr<const DiskSpace::VolumeSource> m_volumes;
    Timing m_timing;

    bool m_runActive = false;
    std::unique_ptr<ConversionJob> m_job;
    std::uint64_t m_batchGeneration = 0;
    // The layout of the entry being converted (for keep-partial).
    std::optional<VideoOutputSetting> m_runLayout;
    // Whether the user's stop kept the part converted so far (main thread).
    bool m_stopKeptPartial = false;
};

} // namespace veltrine
