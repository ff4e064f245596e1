#pragma once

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
#include <mutex>
#include <optional>
#include <thread>

namespace veltrine {

class AppState;
class ChildProcess;
class InputFile;
class OutputHeartbeat;
struct RunContext;

// The conversion run of the application model: the disk-space check before a
// start, starting a single run or a batch, running the conversion program on
// a thread of its own, judging its end, and stopping it.
//
// Main thread only, except where a member says otherwise. A run takes what
// it needs from the model on the main thread when it starts (RunContext) and
// never reads the model's observable fields from its thread; everything it
// changes in the model it posts to the main thread, without waiting.
class ConversionRun : public QObject {
    Q_OBJECT
public:
    struct Timing {
        StopWatchdog::Timing watchdog;                // silence, poll, kill grace
        std::chrono::milliseconds batchPoll{1000};    // how often a batch looks for its entry's end
    };

    // Plugs itself into the model's start and stop hooks.
    explicit ConversionRun(AppState& model, QObject* parent = nullptr);
    // Unplugs, ends a running script and waits for the run's thread, so
    // that nothing outlives the model it reports to. Destroy it before the
    // model.
    ~ConversionRun() override;

    // The runs of the application's model (AppState::shared()), created with
    // it and never destroyed.
    static ConversionRun& shared();
    static void attachShared(AppState& model);

    // --- Seams ---
    void setDiscSupport(std::shared_ptr<DiscRunSupport> support);
    DiscRunSupport& discSupport() const { return *m_disc; }
    void setVolumeSource(std::shared_ptr<const DiskSpace::VolumeSource> source);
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
    // Runs the selected entry on a new thread.
    void startConversion();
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
    std::shared_ptr<OutputHeartbeat> scriptOutput() const { return m_scriptOutput; }

signals:
    // A run has posted everything it had to say; a new one may start.
    void runEnded();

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

    // The run's thread.
    void runConversion(const RunContext& context);
    // A run that ends before its script: counted as a failed batch entry in
    // a batch, otherwise ends with "Error..." or "Aborted...".
    enum class EarlyFailure { error, aborted };
    void earlyFailure(const RunContext& context, const std::optional<GrowingExtraction>& growing, EarlyFailure kind);
    void log(const QString& text) const;
    template <class F>
    void post(F&& fn);
    void playFinishedSound() const;
    void setTask(std::shared_ptr<ChildProcess> process);

    AppState& m_model;
    std::shared_ptr<DiscRunSupport> m_disc;
    std::shared_ptr<const DiskSpace::VolumeSource> m_volumes;
    Timing m_timing;

    bool m_runActive = false;
    std::thread m_thread;
    std::uint64_t m_batchGeneration = 0;
    // The layout of the entry being converted (for keep-partial).
    std::optional<VideoOutputSetting> m_runLayout;
    // Whether the user's stop kept the part converted so far (main thread).
    bool m_stopKeptPartial = false;

    mutable std::mutex m_taskLock;
    std::shared_ptr<ChildProcess> m_task;
    std::shared_ptr<ChildProcess> m_extractionTask;
    const std::shared_ptr<OutputHeartbeat> m_scriptOutput;
};

} // namespace veltrine
