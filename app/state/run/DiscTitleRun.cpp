#include "DiscTitleRun.h"

#include "AppState.h"
#include "BatchRunner.h"
#include "ByteCountText.h"
#include "ChildProcess.h"
#include "ConversionJob.h"
#include "Date.h"
#include "DiscSourceEntries.h"
#include "DiskSpace.h"
#include "InputFile.h"
#include "Localizer.h"
#include "MainDispatcher.h"
#include "MakeMKVExtraction.h"
#include "MakeMKVMessageLog.h"
#include "MakeMKVTool.h"
#include "ProcessTree.h"
#include "ProgressTracker.h"
#include "SettingsManager.h"
#include "UniqueFileName.h"
#include "VolumeEjector.h"
#include "WorkingFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QUuid>

#include <algorithm>
#include <filesystem>
#include <limits>
#include <system_error>
#include <thread>

namespace veltrine {

namespace {

// Added to the title's size: room for the conversion's first products.
constexpr std::int64_t spaceMargin = 2'000'000'000;

std::int64_t saturatedSum(std::int64_t a, std::int64_t b)
{
    if (a > std::numeric_limits<std::int64_t>::max() - b)
        return std::numeric_limits<std::int64_t>::max();
    return a + b;
}

QString parentFolder(const QString& path) { return QFileInfo(path).path(); }

QString lastComponent(const QString& path)
{
    QString trimmed = path;
    while (trimmed.size() > 1 && trimmed.endsWith(u'/'))
        trimmed.chop(1);
    return QFileInfo(trimmed).fileName();
}

} // namespace

DiscTitleRun::DiscTitleRun(AppState& model, BatchRunner& runner, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_runner(runner)
    , m_modelGuard(&model)
{
    connect(&runner, &BatchRunner::jobStarted, this, &DiscTitleRun::followJob);
}

void DiscTitleRun::setAfterLaunch(std::function<void()> hook)
{
    std::lock_guard lock(m_hookLock);
    m_afterLaunch = std::move(hook);
}

template <class F>
void DiscTitleRun::post(F&& fn)
{
    MainDispatcher::instance().post(this, std::forward<F>(fn));
}

void DiscTitleRun::log(const QString& text) const { m_model.log(text); }

void DiscTitleRun::report(const QString& message) const
{
    m_runner.reportExtractionFailure(message);
}

std::int64_t DiscTitleRun::titleBytes(const DiscTitleInfo& title) const
{
    // MakeMKV's size is unsigned; one beyond any volume is as good as the largest.
    return static_cast<std::int64_t>(std::min<std::uint64_t>(
        title.title.bytes, static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())));
}

// --- Extraction ------------------------------------------------------------------------------

std::optional<GrowingExtraction> DiscTitleRun::extractForConversion(
    const std::shared_ptr<InputFile>& entry, const QString& outputFolder)
{
    if (!entry || !entry->disc)
        return std::nullopt;
    const std::optional<Launched> launched = launchMakeMKV(*entry->disc, outputFolder);
    if (!launched)
        return std::nullopt;
    const std::shared_ptr<MakeMKVExtraction>& extraction = launched->extraction;
    const std::shared_ptr<ChildProcess> process = extraction->process();

    while (process->isRunning()) {
        if (m_model.wasStoppedByUser())
            break;
        if (const std::optional<QString> mkv = MakeMKVTool::findGrowingMKV(launched->workFolder)) {
            log(QStringLiteral("Converting while MakeMKV writes ") + QFileInfo(*mkv).fileName()
                + QStringLiteral(".\n"));
            endExtractionPhase();
            // makemkvcon stays the run's until the run has waited for it.
            return GrowingExtraction{*mkv, launched->workFolder, extraction};
        }
        // Wakes at once when makemkvcon exits.
        process->waitForExit(m_timing.growthPoll);
    }

    // A stop ended makemkvcon already, unless it came before makemkvcon was
    // stored; then it is ended here.
    if (m_model.wasStoppedByUser())
        endAndWait(process);
    process->waitUntilExit();
    extraction->waitForOutput();
    m_runner.setExtractionTask(nullptr);
    const std::optional<QString> mkv = finishExtraction(*extraction, launched->workFolder);
    endExtractionPhase();
    if (!mkv)
        return std::nullopt;
    return GrowingExtraction{*mkv, launched->workFolder, nullptr};
}

bool DiscTitleRun::hasRoomFor(const DiscTitleInfo& disc, const QString& outputFolder)
{
    const std::int64_t needed = saturatedSum(titleBytes(disc), spaceMargin);
    const std::optional<std::int64_t> available = DiskSpace::availableCapacity(
        outputFolder, *m_runner.volumeSource());
    if (!available || *available >= needed)
        return true;
    log(QStringLiteral("ERROR: ") + outputFolder + QStringLiteral(" has ")
        + formatByteCount(*available) + QStringLiteral(" free, the title needs ")
        + formatByteCount(needed) + QStringLiteral(".\n"));
    report(L("Not enough space in the output folder for the disc title."));
    return false;
}

std::optional<DiscTitleRun::Launched> DiscTitleRun::launchMakeMKV(const DiscTitleInfo& disc,
                                                                  const QString& outputFolder)
{
    if (!hasRoomFor(disc, outputFolder))
        return std::nullopt;

    // Beside the output, on its file system, so that keeping the MKV is a rename.
    const QString workFolder
        = QDir(outputFolder)
              .filePath(QStringLiteral(".Veltrine-")
                        + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper());
    std::error_code error;
    std::filesystem::create_directories(QFile::encodeName(workFolder).toStdString(), error);
    if (error) {
        log(QStringLiteral("ERROR: could not create ") + workFolder + QStringLiteral(": ")
            + QString::fromStdString(error.message()) + u'\n');
        report(L("Could not write to the output folder."));
        return std::nullopt;
    }

    log(QStringLiteral("Extracting ") + disc.displayName() + QStringLiteral(" from ")
        + disc.discName + QStringLiteral(" with MakeMKV…\n"));
    beginExtractionPhase();

    const MakeMKVResult<ChildProcess::Options> options = MakeMKVTool::makeProcess(
        MakeMKVExtraction::arguments(disc.source, disc.title.id, workFolder));
    if (!options) {
        failLaunch(workFolder, options.error().errorDescription());
        return std::nullopt;
    }
    std::string launchError;
    const std::shared_ptr<ChildProcess> process = ChildProcess::launch(*options, &launchError);
    if (!process) {
        failLaunch(workFolder, QString::fromStdString(launchError));
        return std::nullopt;
    }
    std::function<void()> afterLaunch;
    {
        std::lock_guard lock(m_hookLock);
        afterLaunch = m_afterLaunch;
    }
    if (afterLaunch)
        afterLaunch();
    // Stored at once, then the stop looked at again: a stop sets its flag
    // before it reads the stored process, so one of the two sees the other.
    m_runner.setExtractionTask(process);
    if (m_model.wasStoppedByUser())
        ProcessTree::terminate(process, m_timing.killGrace);

    auto extraction = std::make_shared<MakeMKVExtraction>(process, workFolder, m_timing.killGrace);
    extraction->startReading(
        [this](const MakeMKVMessage& message) { handleMakeMKVMessage(message.code, message.text); },
        [this](double fraction) {
            post([this, fraction] { m_model.progress().setExtractionFraction(fraction); });
        });
    return Launched{extraction, workFolder};
}

void DiscTitleRun::failLaunch(const QString& workFolder, const QString& error)
{
    QDir(workFolder).removeRecursively();
    log(QStringLiteral("ERROR: ") + error + u'\n');
    endExtractionPhase();
    report(L("MakeMKV could not start. See console for details."));
}

std::optional<QString> DiscTitleRun::finishExtraction(const MakeMKVExtraction& extraction,
                                                      const QString& workFolder)
{
    if (m_model.wasStoppedByUser()) {
        QDir(workFolder).removeRecursively();
        report(L("Conversion was stopped."));
        return std::nullopt;
    }
    const std::optional<QString> mkv = extraction.finishedMKV();
    if (!mkv) {
        // MakeMKV's messages are on the console already, as they came; its
        // end is told as well, since it may have said nothing at all.
        const std::shared_ptr<ChildProcess> makemkv = extraction.process();
        const int status = makemkv ? makemkv->terminationStatus().value_or(-1) : -1;
        if (makemkv && makemkv->wasSignalled().value_or(false))
            log(QStringLiteral("ERROR: MakeMKV was ended by signal %1 without finishing the "
                               "title.\n")
                    .arg(status));
        else if (status != 0)
            log(QStringLiteral("ERROR: MakeMKV ended with status %1 without finishing the title.\n")
                    .arg(status));
        QDir(workFolder).removeRecursively();
        report(m_model.ranOutOfSpace()
                   ? conversionStoppedOutOfSpaceMessage(parentFolder(workFolder),
                                                        *m_runner.volumeSource())
                   : L("MakeMKV could not extract the title. See console for details."));
        return std::nullopt;
    }
    log(QStringLiteral("MakeMKV wrote ") + QFileInfo(*mkv).fileName() + QStringLiteral(".\n"));
    return mkv;
}

void DiscTitleRun::endAndWait(const std::shared_ptr<ChildProcess>& process) const
{
    if (!process)
        return;
    ProcessTree::terminate(process, m_timing.killGrace);
    process->waitUntilExit();
}

void DiscTitleRun::beginExtractionPhase()
{
    const Date started = Date::now();
    post([this, started] {
        ProgressTracker& progress = m_model.progress();
        progress.setIsExtracting(true);
        progress.setExtractionFraction(0);
        progress.setExtractionStarted(started);
    });
}

void DiscTitleRun::endExtractionPhase()
{
    post([this] { m_model.progress().setIsExtracting(false); });
}

void DiscTitleRun::handleMakeMKVMessage(qint64 code, const QString& text)
{
    const MakeMKVTool::MessageAction action = MakeMKVTool::messageAction(code, text);
    if (action.logged)
        log(text + u'\n');
    if (!action.endsExtraction)
        return;
    if (action.outOfSpace)
        m_model.setRanOutOfSpace(true);
    m_model.setExtractionFailed(true);
    // Before the program is up nothing is ended: the wait sees MakeMKV's end
    // and judges it, and a program started after this is ended at its start.
    const std::shared_ptr<ChildProcess> script = m_runner.task();
    if (!script || !script->isRunning())
        return;
    if (const std::shared_ptr<ChildProcess> makemkv = m_runner.extractionTask();
        makemkv && makemkv->isRunning())
        makemkv->terminate();
    ProcessTree::terminate(script, m_timing.killGrace);
}

void DiscTitleRun::monitorGrowingExtraction(const std::shared_ptr<DiscExtraction>& extraction,
                                            const QString& mkvPath, VideoOutputSetting layout)
{
    if (!extraction)
        return;
    // A detached thread: a pool would be waited for at quit. It holds the
    // extraction, never this object or the model.
    std::thread([extraction, mkvPath, layout, model = m_modelGuard] {
        if (const std::shared_ptr<ChildProcess> makemkv = extraction->process())
            makemkv->waitUntilExit();
        const qint64 frames = WorkingFile(mkvPath).totalFrames();
        if (frames <= 0)
            return; // the estimate stays
        const qint64 total = layout == VideoOutputSetting::spatial ? frames * 2 : frames;
        MainDispatcher::instance().post([model, total] {
            if (model && model->isIn(StateId::running))
                model->progress().setTotalFrames(total);
        });
    }).detach();
}

void DiscTitleRun::abandonExtraction(const GrowingExtraction& growing,
                                     const std::shared_ptr<InputFile>& entry)
{
    bool finished = true;
    if (growing.extraction) {
        const std::shared_ptr<ChildProcess> makemkv = growing.extraction->process();
        // A title MakeMKV is still writing would be kept truncated.
        const bool wasRunning = makemkv && makemkv->isRunning();
        if (wasRunning)
            endAndWait(makemkv);
        m_runner.setExtractionTask(nullptr);
        // Judged after the end as well: its output is then read to the end.
        const bool finishedTitle = growing.extraction->finishedTitle();
        finished = !wasRunning && finishedTitle;
    }
    if (!growing.workFolder)
        return;
    if (finished) {
        keepExtractedMKV(*growing.workFolder, entry);
        return;
    }
    QDir(*growing.workFolder).removeRecursively();
}

// --- After the run ---------------------------------------------------------------------------

void DiscTitleRun::keepExtractedMKV(const QString& workFolder,
                                    const std::shared_ptr<InputFile>& entry)
{
    if (const std::optional<QString> mkv = MakeMKVTool::firstMKV(workFolder); mkv && entry) {
        const MoveResult moved = moveWithoutReplacing(*mkv, entry->fileName,
                                                      parentFolder(workFolder));
        if (!moved.destination) {
            log(QStringLiteral("Could not keep the MKV: ") + moved.error + u'\n');
        } else {
            log(QStringLiteral("Kept the MKV at ") + *moved.destination
                + QStringLiteral(". Start converts it without reading the disc again.\n"));
            offerKeptMKV(*moved.destination, entry);
        }
    }
    QDir(workFolder).removeRecursively();
}

void DiscTitleRun::offerKeptMKV(const QString& mkvPath, const std::shared_ptr<InputFile>& disc)
{
    // Probed here, off the main thread; the list changes on the main thread.
    const std::shared_ptr<InputFile> file = InputFile::fromFileURL(QUrl::fromLocalFile(mkvPath),
                                                                   m_model.settings());
    post([this, file, disc] {
        // In a batch the disc entry stays; a file that does not validate is
        // dropped (the console says where the MKV is).
        if (m_model.processAll() || file->status != InputFileStatus::ok)
            return;
        QList<InputFilePtr> files = m_model.inputFiles();
        const auto it = std::find_if(files.begin(), files.end(), [&disc](const InputFilePtr& item) {
            return item && item->id == disc->id;
        });
        if (it == files.end())
            return;
        // The container stays the one a new file entry gets.
        const VideoContainerSetting container = file->settings.selectedContainer;
        file->settings = disc->settings;
        file->settings.selectedContainer = container;
        file->outputFolder = disc->outputFolder;
        file->outputName = disc->outputName;
        *it = file;
        m_model.setInputFiles(files);
    });
}

void DiscTitleRun::cleanUpDiscWork(const std::optional<QString>& workFolder,
                                   const std::shared_ptr<InputFile>& entry, bool completed)
{
    if (!workFolder)
        return;
    if (!completed) {
        keepExtractedMKV(*workFolder, entry);
        return;
    }
    if (m_model.settings().keepDiscMKV()) {
        if (const std::optional<QString> mkv = MakeMKVTool::firstMKV(*workFolder)) {
            const MoveResult moved = moveWithoutReplacing(*mkv, QFileInfo(*mkv).fileName(),
                                                          parentFolder(*workFolder));
            if (moved.destination)
                log(QStringLiteral("Kept the MKV at ") + *moved.destination + QStringLiteral(".\n"));
            else
                log(QStringLiteral("Could not keep the MKV: ") + moved.error + u'\n');
        }
    }
    QDir(*workFolder).removeRecursively();
    // Marking the entry and ejecting follow the job's end (followJob).
}

void DiscTitleRun::followJob(ConversionJob* job)
{
    if (!job || job->context().discSupport.get() != this || !job->context().disc)
        return;
    connect(job, &ConversionJob::finished, this, [this, job](const ConversionJob::Result& result) {
        // Judged as the runner judges it: a stop that came after the program
        // ended is still a stop.
        if (result.outcome != ConversionJob::Outcome::succeeded || job->flags()->wasStoppedByUser)
            return;
        const std::shared_ptr<InputFile> entry = job->context().entry;
        // Marked first, so the entry never counts itself as pending.
        entry->isConverted = true;
        ejectDiscIfDone(entry);
    });
}

void DiscTitleRun::ejectDiscIfDone(const std::shared_ptr<InputFile>& entry)
{
    if (!entry || !entry->disc)
        return;
    const DiscTitleInfo& disc = *entry->disc;
    const qsizetype pending
        = pendingTitlesFromDisc(m_model.inputFiles(), disc.source, m_model.processAll()).size();
    if (pending > 0) {
        log(pending == 1
                ? QStringLiteral("Not ejecting: 1 more title from this disc in the list.\n")
                : QStringLiteral("Not ejecting: %1 more titles from this disc in the list.\n")
                      .arg(pending));
        return;
    }
    m_model.setFinishedDiscSource(disc.source);
    if (!disc.volumeURL) {
        log(QStringLiteral("Not ejecting: no mounted volume behind this title.\n"));
        return;
    }
    const QString volume = disc.volumeURL->toLocalFile();
    const QString name = lastComponent(volume);
    log(QStringLiteral("Ejecting ") + volume + QStringLiteral("…\n"));
    if (!m_ejector) {
        log(QStringLiteral("Could not eject ") + name
            + QStringLiteral(": nothing to eject with (eject -1)\n"));
        return;
    }
    m_ejector->eject(
        volume, [self = QPointer<DiscTitleRun>(this), name](const VolumeEjector::Result& result) {
            if (!self)
                return;
            if (result.ok)
                self->log(QStringLiteral("Ejected ") + name + QStringLiteral(".\n"));
            else
                self->log(QStringLiteral("Could not eject ") + name + QStringLiteral(": ")
                          + result.errorText + QStringLiteral(" (eject ")
                          + QString::number(result.code) + QStringLiteral(")\n"));
        });
}

} // namespace veltrine
