#include "BatchRunner.h"

#include "ConversionJob.h"

#include "AppDialogs.h"
#include "AppState.h"
#include "ChildProcess.h"
#include "Date.h"
#include "DiscTitleRun.h"
#include "InputFile.h"
#include "Localizer.h"
#include "MainDispatcher.h"
#include "NumberText.h"
#include "OutputFiles.h"
#include "OutputHeartbeat.h"
#include "OutputNaming.h"
#include "ProgressTracker.h"
#include "RunLog.h"
#include "ScriptSettings.h"
#include "SettingsManager.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTimer>

#include <cmath>

namespace veltrine {

namespace {

// The main video track's frames per second, from the rate its row shows
// ("23.98 fps"); 0 when there is none.
double movieFrameRate(const WorkingFile& file)
{
    const QList<TrackInfo> video = file.mainVideoTracks();
    if (video.isEmpty())
        return 0;
    const std::optional<double> rate = readDecimal(video.first().fps.section(u' ', 0, 0));
    return rate && *rate > 0 ? *rate : 0;
}

// Texts of a failed run; built on the main thread, where the locale is read.
QString errorMessage() { return L("Error. See console for details."); }

// The console's closing line of a stop that keeps nothing (console texts are
// not translated); the pair of the line of a stop that keeps the part.
QString stoppedAndDeletedLine()
{
    return QStringLiteral("\nConversion stopped. The part converted so far is deleted.");
}

} // namespace

BatchRunner::BatchRunner(AppState& model, QObject* parent)
    : QObject(parent)
    , m_model(model)
    , m_discTitleRun(std::make_shared<DiscTitleRun>(model, *this))
    , m_disc(m_discTitleRun)
    , m_volumes(DiskSpace::systemVolumes())
{
    AppState::RunHooks hooks;
    hooks.confirmDiskSpace = [this](const QList<std::shared_ptr<InputFile>>& files) {
        return confirmDiskSpace(files);
    };
    hooks.startRun = [this] { startRun(); };
    hooks.canStart = [this] { return canStart(); };
    hooks.stopByUser = [this] { stopByUser(); };
    m_model.setRunHooks(std::move(hooks));
    // Quitting ends the script's tree and removes its work folder, and
    // deletes nothing else: the script removes its unfinished output on that
    // signal, and a part it had no time to remove stays under the name that
    // marks it unfinished (the output's name with ".partial"), so it is never
    // taken for a whole one.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] {
            if (m_job)
                m_job->endAtQuit();
        });
}

BatchRunner::~BatchRunner()
{
    m_model.setRunHooks({});
    m_job.reset(); // ends a running program and waits for its thread
}

void BatchRunner::setDiscSupport(std::shared_ptr<DiscRunSupport> support)
{
    if (support)
        m_disc = std::move(support);
}

void BatchRunner::setVolumeSource(std::shared_ptr<const DiskSpace::VolumeSource> source)
{
    if (source)
        m_volumes = std::move(source);
}

template <class F>
void BatchRunner::post(F&& fn)
{
    MainDispatcher::instance().post(this, std::forward<F>(fn));
}

void BatchRunner::log(const QString& text) const { m_model.log(text); }

// --- Disk space --------------------------------------------------------------------------

DiskSpace::Estimate BatchRunner::diskSpaceEstimate(const InputFile& file) const
{
    const std::int64_t size = file.disc ? m_disc->titleBytes(*file.disc)
                                        : DiskSpace::fileSize(file.fileURL.toLocalFile());
    return DiskSpace::estimate(DiskSpace::estimateInput(file, size));
}

bool BatchRunner::confirmDiskSpace(const QList<std::shared_ptr<InputFile>>& files)
{
    return DiskSpace::confirm(
        files, [this](const InputFile& file) { return diskSpaceEstimate(file); }, *m_volumes,
        [this](const DiskSpace::Warning& warning) {
            AlertRequest alert;
            alert.style = AlertRequest::Style::warning;
            alert.message = warning.title;
            alert.informative = warning.informative;
            alert.buttons = {L("Convert Anyway"), L("Cancel")};
            alert.cancelButton = 1;
            return m_model.dialogs().runAlert(alert) == 0;
        });
}

// --- Starting ----------------------------------------------------------------------------

std::int64_t BatchRunner::estimatedTotalFrames(const InputFile& file)
{
    return file.workingFile.totalFrames();
}

void BatchRunner::startRun()
{
    m_model.setRunStarted(Date::now());
    if (m_model.processAll()) {
        QList<BatchItem> batch;
        const QList<std::shared_ptr<InputFile>>& files = m_model.inputFiles();
        for (int i = 0; i < files.size(); ++i)
            if (files[i] && files[i]->status == InputFileStatus::ok)
                batch.append(BatchItem{i, files[i]});
        m_model.setBatchProcessCount(static_cast<int>(batch.size()));
        m_model.setBatchFailedCount(0);
        if (batch.isEmpty()) {
            // Nothing would ever end this batch.
            m_model.setProcessAll(false);
            m_model.enter(StateId::ready);
            return;
        }
        processBatch(batch);
        return;
    }
    if (const std::shared_ptr<InputFile> entry = m_model.selectedEntry()) {
        prepareAndStart(entry);
        return;
    }
    log(QStringLiteral("ERROR: No file is selected.\n"));
    post([this] { m_model.publishFinalMessage(errorMessage()); });
}

void BatchRunner::prepareAndStart(const std::shared_ptr<InputFile>& entry)
{
    ProgressTracker& progress = m_model.progress();
    progress.reset();
    progress.setTotalFrames(
        framesForLayout(estimatedTotalFrames(*entry), entry->settings.selectedOutputFormat));
    // For the speed while the program reports only a frame rate.
    progress.setMovieFrameRate(movieFrameRate(entry->workingFile));
    // Named again, so that a file that appeared meanwhile is not overwritten.
    if (!m_model.outputFolder().isEmpty() && !m_model.outputName().isEmpty())
        m_model.setOutputName(makeOutputName(m_model.outputFolder(), m_model.outputName(),
                                             entry->settings.selectedOutputFormat,
                                             entry->settings.selectedContainer));
    progress.setProcessingStarted(Date::now());
    startConversion();
}

void BatchRunner::processBatch(const QList<BatchItem>& batch)
{
    if (!m_model.processAll() || batch.isEmpty())
        return;
    // Polls of an earlier batch that are still ticking see the new number
    // and step aside.
    ++m_batchGeneration;
    scheduleBatchEntry(batch, 0);
}

void BatchRunner::scheduleBatchEntry(const QList<BatchItem>& batch, qsizetype position)
{
    const std::uint64_t generation = m_batchGeneration;
    if (!m_model.processAll()) {
        continueBatch(batch, position, generation);
        return;
    }
    // Taken before the entry starts, so the first change the poll can see
    // is the end of this entry.
    const int snapshot = m_model.batchProcessCount();
    const BatchItem item = batch.at(position);
    QMetaObject::invokeMethod(
        this,
        [this, item, generation] {
            if (generation == m_batchGeneration && m_model.processAll())
                startBatchEntry(item.index, item.entry);
        },
        Qt::QueuedConnection);

    auto* timer = new QTimer(this);
    timer->setInterval(m_timing.batchPoll);
    connect(timer, &QTimer::timeout, this, [this, timer, snapshot, batch, position, generation] {
        if (generation == m_batchGeneration && m_model.processAll()
            && m_model.batchProcessCount() == snapshot)
            return; // the entry still runs
        timer->stop();
        timer->deleteLater();
        continueBatch(batch, position, generation);
    });
    timer->start();
}

void BatchRunner::continueBatch(const QList<BatchItem>& batch, qsizetype position,
                                std::uint64_t generation)
{
    if (generation != m_batchGeneration || !m_model.processAll())
        return;
    const qsizetype next = position + 1;
    if (next >= batch.size())
        return; // the last entry's end has shown the final message
    scheduleBatchEntry(batch, next);
}

void BatchRunner::startBatchEntry(int index, const std::shared_ptr<InputFile>& entry)
{
    m_model.setSelectedFile(index);
    prepareAndStart(entry);
}

void BatchRunner::startConversion()
{
    const std::shared_ptr<InputFile> entry = m_model.selectedEntry();
    if (!entry) {
        log(QStringLiteral("ERROR: No file is selected.\n"));
        post([this] { m_model.publishFinalMessage(errorMessage()); });
        return;
    }
    // The previous run has posted its last message; its thread is ending.
    m_job.reset();

    ConversionJob::Context context;
    context.entry = entry;
    context.outputFolder = m_model.outputFolder();
    context.outputName = m_model.outputName();
    context.inputPath = m_model.droppedFilePath();
    context.layout = entry->settings.selectedOutputFormat;
    context.settings.emplace(*entry);
    context.make2DCopy = entry->settings.make2DCopy;
    context.workingFileFrames = entry->workingFile.totalFrames();
    context.logName = entry->outputName.isEmpty() ? entry->fileName : entry->outputName;
    context.disc = entry->disc;
    context.discSupport = m_disc;
    context.environment
        = context.settings->environment(QProcessEnvironment::systemEnvironment()).toStringList();

    m_job = std::make_unique<ConversionJob>(
        std::move(context), [this](const QString& text) { log(text); }, m_model.runLog(),
        m_timing.watchdog);
    connect(m_job.get(), &ConversionJob::inputChanged, this,
            [this](const QString& inputPath, qint64 frames) {
                m_model.setDroppedFilePath(inputPath);
                m_model.progress().setTotalFrames(frames);
            });
    connect(m_job.get(), &ConversionJob::scriptStarting, this, [this](qint64 frameSteps) {
        ProgressTracker& progress = m_model.progress();
        progress.setStepCount(0);
        progress.setStep(0);
        progress.setStepName(QString());
        progress.setFrameSteps(frameSteps);
    });
    // The job's flags are the model's from now on: a stop that arrives while
    // the run still waits for its input must not be forgotten.
    m_model.setRunFlags(m_job->flags());
    m_runActive = true;
    m_runLayout = entry->settings.selectedOutputFormat;
    // The effects of the job's end connect first, so they act before it is
    // judged: a converted disc title is marked and its disc released while
    // the batch still counts the entries that wait for it.
    emit jobStarted(m_job.get());
    connect(m_job.get(), &ConversionJob::finished, this, &BatchRunner::jobFinished);
    m_job->start();
}

void BatchRunner::jobFinished(const ConversionJob::Result& result)
{
    switch (result.outcome) {
    case ConversionJob::Outcome::reported:
        break; // the disc title's failure routed itself
    case ConversionJob::Outcome::error:
    case ConversionJob::Outcome::aborted:
        // In a batch the entry counts as failed, so the batch goes on.
        if (m_model.processAll())
            batchFailed();
        else
            m_model.publishFinalMessage(result.outcome == ConversionJob::Outcome::aborted
                                            ? L("Aborted. See console for details.")
                                            : errorMessage());
        break;
    case ConversionJob::Outcome::failed: {
        // Judged here: the output's last chunks (a full disk among them)
        // have been parsed by now.
        const bool stopped = m_model.wasStoppedByUser();
        if (m_model.ranOutOfSpace() && !stopped)
            reportExtractionFailure(
                conversionStoppedOutOfSpaceMessage(m_job->context().outputFolder, *m_volumes));
        else if (m_model.processAll())
            batchFailed();
        else {
            // The failure line gives the status a stop ends the program with;
            // this line says that it was the user's stop.
            if (stopped)
                log(stoppedAndDeletedLine());
            m_model.publishFinalMessage(stopped ? L("Conversion was stopped.")
                                                : L("Conversion failed. See console for details."));
        }
        break;
    }
    case ConversionJob::Outcome::succeeded:
        // Judged here, where stops are made: a stop that comes after the
        // program ended but before this result is handled is still a stop,
        // and its output may already be deleted.
        if (m_model.wasStoppedByUser()) {
            if (!m_stopKeptPartial) {
                log(stoppedAndDeletedLine());
                m_model.publishFinalMessage(L("Conversion was stopped."));
                break;
            }
            log(QStringLiteral("\nConversion stopped. The part converted so far is kept."));
            m_model.publishFinalMessage(
                L("Conversion was stopped. The part converted so far is kept."));
            break;
        }
        m_model.progress().markFinished();
        if (m_model.processAll())
            batchNext();
        else
            singleSuccess();
        break;
    }
    m_runActive = false;
    emit runEnded();
}

// --- Stopping --------------------------------------------------------------------------------

void BatchRunner::stopByUser()
{
    if (!m_model.isIn(StateId::running))
        return;
    m_model.setProcessAll(false);
    m_model.setBatchProcessCount(0);
    m_model.setWasStoppedByUser(true);
    const QString outputPath = joinPath(m_model.outputFolder(), m_model.outputName());
    const bool keep = canKeepPartialOnStop();
    m_stopKeptPartial = keep;
    stopConversion(keep);
    if (!keep && !m_model.outputName().isEmpty())
        if (const std::optional<QString> error = deleteFileIfExists(outputPath))
            log(QStringLiteral("Error deleting file: ") + *error);
    m_model.enter(StateId::ready);
}

bool BatchRunner::canKeepPartialOnStop() const
{
    if (!m_model.settings().keepPartialOnStop())
        return false;
    // MV-HEVC output cannot be cut short; it is always discarded.
    if (m_runLayout == VideoOutputSetting::spatial)
        return false;
    const std::shared_ptr<ChildProcess> makemkv = extractionTask();
    return !makemkv || !makemkv->isRunning();
}

void BatchRunner::stopConversion(bool keepPartial)
{
    if (m_job)
        m_job->stop(keepPartial);
}

// --- End of a run ----------------------------------------------------------------------------

void BatchRunner::setProcessExitMessage(const QString& text)
{
    post([this, text] { m_model.publishFinalMessage(text); });
}

void BatchRunner::batchNext()
{
    m_model.setBatchProcessCount(m_model.batchProcessCount() - 1);
    if (m_model.batchProcessCount() != 0) {
        log(QStringLiteral("\nStarting next conversion..."));
        return;
    }
    m_model.setProcessAll(false);
    log(QStringLiteral("\nScript executed successfully!"));
    setProcessExitMessage(batchFinishedMessage());
    playFinishedSound();
}

void BatchRunner::singleSuccess()
{
    log(QStringLiteral("\nScript executed successfully!"));
    setProcessExitMessage(finishedMessage());
    playFinishedSound();
}

void BatchRunner::batchFailed()
{
    m_model.setBatchFailedCount(m_model.batchFailedCount() + 1);
    m_model.setBatchProcessCount(m_model.batchProcessCount() - 1);
    if (m_model.batchProcessCount() != 0) {
        log(QStringLiteral("\nContinuing with next file..."));
        return;
    }
    m_model.setProcessAll(false);
    setProcessExitMessage(batchFinishedMessage());
    playFinishedSound();
}

QString BatchRunner::finishedMessage() const { return totalTimeText(); }

QString BatchRunner::batchFinishedMessage() const
{
    if (m_model.batchFailedCount() == 0)
        return finishedMessage();
    return L("Finished with %1 failed files. See console.").arg(m_model.batchFailedCount())
           + QStringLiteral("\n\n") + totalTimeText();
}

QString BatchRunner::totalTimeText() const
{
    const double elapsed = Date::now() - m_model.runStarted();
    return totalTimeText(elapsed < 1.0 ? 0 : static_cast<std::int64_t>(std::trunc(elapsed)));
}

QString BatchRunner::totalTimeText(std::int64_t seconds)
{
    const long long hours = seconds / 3600;
    const long long minutes = (seconds % 3600) / 60;
    const long long rest = seconds % 60;
    return L("Total time: %1").arg(QString::asprintf("%02lld:%02lld:%02lld", hours, minutes, rest));
}

void BatchRunner::reportExtractionFailure(const QString& message)
{
    post([this, message] {
        if (m_model.ranOutOfSpace()) {
            // A full disk ends the whole batch.
            if (m_model.processAll())
                m_model.setBatchFailedCount(m_model.batchFailedCount() + 1);
            m_model.setProcessAll(false);
            m_model.setBatchProcessCount(0);
            m_model.publishFinalMessage(message);
            return;
        }
        if (!m_model.processAll()) {
            m_model.publishFinalMessage(message);
            return;
        }
        m_model.setBatchFailedCount(m_model.batchFailedCount() + 1);
        m_model.setBatchProcessCount(m_model.batchProcessCount() - 1);
        if (m_model.batchProcessCount() != 0) {
            log(QStringLiteral("\nContinuing with next file..."));
            return;
        }
        m_model.setProcessAll(false);
        m_model.publishFinalMessage(batchFinishedMessage());
    });
}

void BatchRunner::playFinishedSound() { emit completed(); }

// --- Shared fields -----------------------------------------------------------------------------

std::shared_ptr<ChildProcess> BatchRunner::task() const { return m_job ? m_job->task() : nullptr; }

std::shared_ptr<ChildProcess> BatchRunner::extractionTask() const
{
    return m_job ? m_job->extractionTask() : nullptr;
}

void BatchRunner::setExtractionTask(std::shared_ptr<ChildProcess> process)
{
    if (m_job)
        m_job->setExtractionTask(std::move(process));
}

std::shared_ptr<OutputHeartbeat> BatchRunner::scriptOutput() const
{
    return m_job ? m_job->heartbeat() : nullptr;
}

} // namespace veltrine
