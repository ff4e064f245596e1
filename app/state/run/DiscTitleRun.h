#pragma once

#include "DiscRunSupport.h"
#include "DiscTitleInfo.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

namespace veltrine {

class AppState;
class BatchRunner;
class ChildProcess;
class ConversionJob;
class InputFile;
class MakeMKVExtraction;
class VolumeEjector;

// The disc work of a disc title's run: MakeMKV extracts the title into a
// hidden folder beside the output, and the conversion starts on the MKV as
// soon as it has grown past 64 MiB, while MakeMKV still writes it. After the
// run the MKV is kept or dropped, the folder removed, and the disc ejected
// once no more of its titles wait in the batch.
//
// Runs on the conversion job's thread unless a member says otherwise; every
// change of the model is posted to the main thread. The shared fields of the
// run (the flags, makemkvcon's process, the script's) are the model's and
// the runner's.
class DiscTitleRun final : public QObject, public DiscRunSupport {
    Q_OBJECT
public:
    struct Timing {
        std::chrono::milliseconds growthPoll{500}; // between looks for the growing MKV
        std::chrono::milliseconds killGrace{1000}; // SIGTERM to SIGKILL
    };

    // Listens to the runner's jobs (main thread).
    DiscTitleRun(AppState& model, BatchRunner& runner, QObject* parent = nullptr);

    // The ejector for discs (none: nothing is ejected, and the console says
    // so). Main thread, before a run.
    void setEjector(std::shared_ptr<VolumeEjector> ejector) { m_ejector = std::move(ejector); }
    void setTiming(const Timing& timing) { m_timing = timing; }
    // Runs on the run's thread between makemkvcon's launch and its store in
    // the run (tests of a stop that comes right then).
    void setAfterLaunch(std::function<void()> hook);

    // --- DiscRunSupport ---
    // MakeMKV's size, saturated to the largest signed 64-bit value.
    std::int64_t titleBytes(const DiscTitleInfo& title) const override;
    std::optional<GrowingExtraction> extractForConversion(const std::shared_ptr<InputFile>& entry,
                                                          const QString& outputFolder) override;
    void monitorGrowingExtraction(const std::shared_ptr<DiscExtraction>& extraction,
                                  const QString& mkvPath, VideoOutputSetting layout) override;
    void keepExtractedMKV(const QString& workFolder,
                          const std::shared_ptr<InputFile>& entry) override;
    void cleanUpDiscWork(const std::optional<QString>& workFolder,
                         const std::shared_ptr<InputFile>& entry, bool completed) override;
    void abandonExtraction(const GrowingExtraction& extraction,
                           const std::shared_ptr<InputFile>& entry) override;

    // One of MakeMKV's messages (its output's reading thread): logs it, and
    // a fatal one ends the extraction and a running conversion.
    void handleMakeMKVMessage(qint64 code, const QString& text);
    // After a converted disc title (main thread): releases the disc unless
    // more of its titles wait in the batch, and ejects a mounted one.
    void ejectDiscIfDone(const std::shared_ptr<InputFile>& entry);

private:
    struct Launched {
        std::shared_ptr<MakeMKVExtraction> extraction;
        QString workFolder;
    };

    // Checks the space, makes the work folder and starts makemkvcon.
    std::optional<Launched> launchMakeMKV(const DiscTitleInfo& disc, const QString& outputFolder);
    bool hasRoomFor(const DiscTitleInfo& disc, const QString& outputFolder);
    void failLaunch(const QString& workFolder, const QString& error);
    // After makemkvcon has exited in the wait: the finished MKV, or none
    // (reported).
    std::optional<QString> finishExtraction(const MakeMKVExtraction& extraction,
                                            const QString& workFolder);
    // Ends a running makemkvcon (SIGTERM, SIGKILL after the grace) and waits.
    void endAndWait(const std::shared_ptr<ChildProcess>& process) const;
    // The progress bar's phase; posted.
    void beginExtractionPhase();
    void endExtractionPhase();
    // A kept MKV as the file entry that replaces the disc entry (single runs).
    void offerKeptMKV(const QString& mkvPath, const std::shared_ptr<InputFile>& disc);
    void log(const QString& text) const;
    void report(const QString& message) const;
    template <class F>
    void post(F&& fn);
    // The runner's new job: a converted disc title of ours is marked and its
    // disc released before the runner counts the entry, so the batch's
    // titles that still wait (also a failed one) keep the disc.
    void followJob(ConversionJob* job);

    AppState& m_model;
    BatchRunner& m_runner;
    const QPointer<AppState> m_modelGuard;
    std::shared_ptr<VolumeEjector> m_ejector;
    Timing m_timing;
    mutable std::mutex m_hookLock;
    std::function<void()> m_afterLaunch;
};

} // namespace veltrine
