/*
 * Runs conversions one after another, each on its own thread, and reports their results to the
 * model on the main thread. startRun() chooses a single file or a batch, startConversion() copies
 * what the run needs into a RunContext, and runConversion() launches the script, reads its output
 * until it exits and posts the outcome. A batch moves on through the model's batch process count:
 * the end of an entry lowers it, and a timer that notices the change schedules the next entry.
 * Stops come from the main thread through flags in the model and the process pointers under
 * m_taskLock. The run's last post clears m_runActive, which is what lets another run start.
 */
#include "ConversionRun.h"

#include "AppState.h"
#include "ChildProcess.h"
#include "AppDialogs.h"
#include "ConversionScript.h"
#include "Date.h"
#include "InputFile.h"
#include "Localizer.h"
#include "MainDispatcher.h"
#include "OutputFiles.h"
#include "OutputHeartbeat.h"
#include "OutputNaming.h"
#include "ProcessTree.h"
#include "ProgressTracker.h"
#include "RunLog.h"
#include "ScriptSettings.h"
#include "SettingsKeys.h"
#include "SettingsManager.h"
#include "SoundPlayer.h"
#include "UserDefaults.h"
#include "Utf8ChunkDecoder.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTimer>

#include <cmath>
#include <csignal>
#include <filesystem>
#include <system_error>

namespace veltrine {

// What a run takes from the model on the main thread when it starts; its
// thread reads nothing else of the model but the shared flags.
struct RunContext {
    // Shared ownership keeps the entry alive until the run's thread is done, even if the model
    // drops it from its list.
    std::shared_ptr<InputFile> entry;
    QString outputFolder;
    QString outputName;
    QString inputPath;
    VideoOutputSetting layout = VideoOutputSetting::sideBySide;
    // Filled by startConversion() before the thread exists, so runConversion() dereferences it
    // without a check.
    std::optional<ScriptSettings> settings;
    bool make2DCopy = false;
    // The plain count, not yet doubled for spatial output; runConversion() applies
    // framesForLayout() to it for a disc title.
    std::int64_t workingFileFrames = 0;
    QString logName;
    std::optional<DiscTitleInfo> disc;
    std::shared_ptr<DiscRunSupport> discSupport;
    // The application's environment with the script's variable, read here
    // rather than on the run's thread.
    QStringList environment;
};

namespace {

// Avoids a double slash when the folder already ends in one: "/" and "a.mkv" give "/a.mkv", "/out"
// and "a.mkv" give "/out/a.mkv".
QString joinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

std::int64_t framesForLayout(std::int64_t frames, VideoOutputSetting layout)
{
    // MV-HEVC output counts the frames twice: once side by side, once encoded.
    return layout == VideoOutputSetting::spatial ? frames * 2 : frames;
}

// Arguments and environment go through the file-name encoding too, so that a path inside them has
// the same bytes as the path used to open the file.
std::vector<std::string> toNative(const QStringList& list)
{
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& item : list)
        result.push_back(QFile::encodeName(item).toStdString());
    return result;
}

// Texts of a failed run; built on the main thread, where the locale is read.
QString errorMessage() { return L("Error. See console for details."); }

} // namespace

ConversionRun::ConversionRun(AppState& model, QObject* parent)
    : QObject(parent),
      m_model(model),
      m_disc(std::make_shared<DiscRunStandIn>()),
      m_volumes(DiskSpace::systemVolumes()),
      m_scriptOutput(std::make_shared<OutputHeartbeat>())
{
    // The hooks capture this, so the destructor has to replace them before the object goes away.
    AppState::RunHooks hooks;
    hooks.confirmDiskSpace = [this](const QList<std::shared_ptr<InputFile>>& files) { return confirmDiskSpace(files); };
    hooks.startRun = [this] { startRun(); };
    hooks.canStart = [this] { return canStart(); };
    hooks.stopByUser = [this] { stopByUser(); };
    m_model.setRunHooks(std::move(hooks));
    // Quitting ends the script's tree; the partial output stays on disk.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [this] { stopConversion(false); });
}

namespace {
ConversionRun* g_shared = nullptr;
}

ConversionRun& ConversionRun::shared()
{
    // Called for its effect: g_shared is dereferenced without a check, so creating the model must
    // have led to attachShared() by the time this returns.
    AppState::shared();
    return *g_shared;
}

void ConversionRun::attachShared(AppState& model)
{
    // A second call changes nothing; the first model stays attached.
    if (!g_shared)
        g_shared = new ConversionRun(model);
}

ConversionRun::~ConversionRun()
{
    // The hooks go first, so that the model cannot start another run while this one is being
    // ended.
    m_model.setRunHooks({});
    if (m_thread.joinable()) {
        // Ending the script makes readUntilExit() return, so the join need not wait for a whole
        // conversion. The join itself is required: destroying a joinable std::thread ends the
        // program, and the thread still uses members of this object.
        ProcessTree::terminate(task(), m_timing.watchdog.killGrace);
        m_thread.join();
    }
}

void ConversionRun::setDiscSupport(std::shared_ptr<DiscRunSupport> support)
{
    // Null is ignored because m_disc is dereferenced without checks. A run already started keeps
    // the support copied into its RunContext.
    if (support)
        m_disc = std::move(support);
}

void ConversionRun::setVolumeSource(std::shared_ptr<const DiskSpace::VolumeSource> source)
{
    // Null is ignored here too, since confirmDiskSpace() dereferences m_volumes directly.
    if (source)
        m_volumes = std::move(source);
}

template <class F>
void ConversionRun::post(F&& fn)
{
    // The run depends on posted calls being handled in the order they were posted: its result must
    // come before the call that ends it.
    MainDispatcher::instance().post(this, std::forward<F>(fn));
}

void ConversionRun::log(const QString& text) const { m_model.log(text); }

// --- Disk space --------------------------------------------------------------------------

DiskSpace::Estimate ConversionRun::diskSpaceEstimate(const InputFile& file) const
{
    // The size of a disc title comes from the disc support, since it is not a local file that
    // could be measured.
    const std::int64_t size =
        file.disc ? m_disc->titleBytes(*file.disc) : DiskSpace::fileSize(file.fileURL.toLocalFile());
    return DiskSpace::estimate(DiskSpace::estimateInput(file, size));
}

bool ConversionRun::confirmDiskSpace(const QList<std::shared_ptr<InputFile>>& files)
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
            // Button 0 is "Convert Anyway"; any other answer means that the conversion does not
            // start.
            return m_model.dialogs().runAlert(alert) == 0;
        });
}

// --- Starting ----------------------------------------------------------------------------

std::int64_t ConversionRun::estimatedTotalFrames(const InputFile& file) { return file.workingFile.totalFrames(); }

void ConversionRun::startRun()
{
    // Set once for the whole batch, so the total time at the end covers all entries.
    // prepareAndStart() sets a separate start time for each entry.
    m_model.setRunStarted(Date::now());
    if (m_model.processAll()) {
        QList<BatchItem> batch;
        const QList<std::shared_ptr<InputFile>>& files = m_model.inputFiles();
        // The position in the full list is kept with the entry, because skipped files make it
        // differ from the position in the batch. With files ok, bad, ok the batch holds the
        // indexes 0 and 2.
        for (int i = 0; i < files.size(); ++i)
            if (files[i] && files[i]->status == InputFileStatus::ok)
                batch.append(BatchItem{i, files[i]});
        // This count is the number of entries that have not ended yet. Three convertible files
        // start it at 3, and the end that brings it to 0 finishes the batch.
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

void ConversionRun::prepareAndStart(const std::shared_ptr<InputFile>& entry)
{
    ProgressTracker& progress = m_model.progress();
    // Resetting comes first, so that it cannot undo the frame total and the start time set below.
    progress.reset();
    progress.setTotalFrames(framesForLayout(estimatedTotalFrames(*entry), entry->selectedOutputFormat));
    // Named again, so that a file that appeared meanwhile is not overwritten.
    if (!m_model.outputFolder().isEmpty() && !m_model.outputName().isEmpty())
        m_model.setOutputName(makeOutputName(m_model.outputFolder(), m_model.outputName(),
                                             entry->selectedOutputFormat, entry->selectedContainer));
    progress.setProcessingStarted(Date::now());
    // Has to come last: startConversion() copies the output name from the model, so a name chosen
    // later would not reach the script.
    startConversion();
}

void ConversionRun::processBatch(const QList<BatchItem>& batch)
{
    if (!m_model.processAll() || batch.isEmpty())
        return;
    // Polls of an earlier batch that are still ticking see the new number
    // and step aside.
    ++m_batchGeneration;
    scheduleBatchEntry(batch, 0);
}

// Queues the start of one entry and sets up a timer that waits for its end. The entries are thus
// chained through the event loop, and the main thread is never blocked by a running conversion.
void ConversionRun::scheduleBatchEntry(const QList<BatchItem>& batch, qsizetype position)
{
    const std::uint64_t generation = m_batchGeneration;
    // With the batch called off, continueBatch() returns at once and nothing more is scheduled.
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
            // Checked again because a stop or a newer batch may come between queueing this call
            // and running it.
            if (generation == m_batchGeneration && m_model.processAll())
                startBatchEntry(item.index, item.entry);
        },
        Qt::QueuedConnection);

    auto* timer = new QTimer(this);
    timer->setInterval(m_timing.batchPoll);
    connect(timer, &QTimer::timeout, this, [this, timer, snapshot, batch, position, generation] {
        // If the snapshot was 3, the timer keeps ticking while the count is 3. Once the entry's
        // end makes it 2, the next tick moves on, so up to one poll interval passes between two
        // entries. A stop or a newer batch also gets past this test, which lets the timer remove
        // itself.
        if (generation == m_batchGeneration && m_model.processAll() && m_model.batchProcessCount() == snapshot)
            return; // the entry still runs
        timer->stop();
        // Deletion is deferred because this runs inside the timer's own signal, and the captured
        // batch is still needed for the next call.
        timer->deleteLater();
        continueBatch(batch, position, generation);
    });
    timer->start();
}

void ConversionRun::continueBatch(const QList<BatchItem>& batch, qsizetype position, std::uint64_t generation)
{
    // A timer left over from an earlier batch ends here instead of starting entries of the current
    // one.
    if (generation != m_batchGeneration || !m_model.processAll())
        return;
    const qsizetype next = position + 1;
    if (next >= batch.size())
        return; // the last entry's end has shown the final message
    scheduleBatchEntry(batch, next);
}

void ConversionRun::startBatchEntry(int index, const std::shared_ptr<InputFile>& entry)
{
    // startConversion() works on the model's selected entry, so the selection must change first.
    // The index dates from when the batch was built and relies on the list keeping its order until
    // then.
    m_model.setSelectedFile(index);
    prepareAndStart(entry);
}

void ConversionRun::startConversion()
{
    const std::shared_ptr<InputFile> entry = m_model.selectedEntry();
    if (!entry) {
        log(QStringLiteral("ERROR: No file is selected.\n"));
        post([this] { m_model.publishFinalMessage(errorMessage()); });
        return;
    }
    // The previous run has posted its last message; its thread is ending.
    if (m_thread.joinable())
        m_thread.join();

    // Cleared here, before the thread exists: a stop that arrives while the
    // run still waits for its input must not be forgotten.
    m_model.setWasStoppedByUser(false);
    m_model.setRanOutOfSpace(false);
    m_model.setExtractionFailed(false);

    RunContext context;
    context.entry = entry;
    context.outputFolder = m_model.outputFolder();
    context.outputName = m_model.outputName();
    context.inputPath = m_model.droppedFilePath();
    context.layout = entry->selectedOutputFormat;
    context.settings.emplace(*entry);
    context.make2DCopy = entry->make2DCopy;
    context.workingFileFrames = entry->workingFile.totalFrames();
    // The log takes the entry's own output name, or its file name when that is empty.
    context.logName = entry->outputName.isEmpty() ? entry->fileName : entry->outputName;
    context.disc = entry->disc;
    context.discSupport = m_disc;
    context.environment = context.settings->environment(QProcessEnvironment::systemEnvironment()).toStringList();

    // Set before the thread starts, so canStart() refuses a second run from this point on.
    m_runActive = true;
    // Read before the next statement moves the context away.
    m_runLayout = context.layout;
    // The lambda owns the context, so the reference that runConversion() receives stays valid for
    // the whole run.
    m_thread = std::thread([this, context = std::move(context)] { runConversion(context); });
}

// --- The run's thread ------------------------------------------------------------------------

void ConversionRun::earlyFailure(const RunContext& context, const std::optional<GrowingExtraction>& growing,
                                 EarlyFailure kind)
{
    // Given only when an extraction has been started. It is abandoned before the failure is
    // posted, and thus before a batch can move on to its next entry.
    if (growing)
        context.discSupport->abandonExtraction(*growing, context.entry);
    // In a batch the entry counts as failed, so the batch goes on.
    post([this, kind] {
        // Read when the call is handled, since a stop may have ended the batch by then. In a batch
        // the kind of failure makes no difference.
        if (m_model.processAll())
            batchFailed();
        else
            m_model.publishFinalMessage(kind == EarlyFailure::aborted ? L("Aborted. See console for details.")
                                                                      : errorMessage());
    });
}

// Works through the run in order: check the name, obtain a disc title's input if there is one,
// create a working folder, launch the script, read its output, clean up and post the result. A
// step that fails before the launch undoes what earlier steps set up.
void ConversionRun::runConversion(const RunContext& context)
{
    // Each way out of this function must call this after its other posts. Without it m_runActive
    // would stay true and canStart() would refuse all later runs.
    const auto finish = [this] {
        post([this] {
            m_runActive = false;
            emit runEnded();
        });
    };

    m_model.runLog().begin(context.logName, Date::now());
    log(QStringLiteral("Started conversion...\n"));

    // Without a name the output path would be the folder itself.
    if (context.outputName.isEmpty()) {
        log(QStringLiteral("ERROR: The output file has no name.\n\n"));
        earlyFailure(context, std::nullopt, EarlyFailure::error);
        finish();
        return;
    }

    QString inputPath = context.inputPath;
    std::optional<GrowingExtraction> growing;
    if (context.disc) {
        growing = context.discSupport->extractForConversion(context.entry, context.outputFolder);
        // No failure is posted here. If the disc support has already reported one through
        // reportExtractionFailure(), a second would lower the batch count twice for one entry.
        if (!growing) {
            finish();
            return;
        }
        // The script reads the MKV that the extraction is writing, not the path the entry was
        // dropped with.
        inputPath = growing->mkvPath;
        const std::int64_t frames = framesForLayout(context.workingFileFrames, context.layout);
        post([this, inputPath, frames] {
            m_model.setDroppedFilePath(inputPath);
            m_model.progress().setTotalFrames(frames);
        });
    }

    const QString outputPath = joinPath(context.outputFolder, context.outputName);
    // Set directly instead of posted, so that it is in place before the script runs:
    // stopConversion() hands this path to the watchdog.
    m_model.setCurrentOutputPath(outputPath);
    // Matches framesForLayout(): a spatial run of 1000 frames has a total of 2000, counted in two
    // passes of 1000.
    const qint64 frameSteps = context.layout == VideoOutputSetting::spatial ? 2 : 1;
    post([this, frameSteps] {
        ProgressTracker& progress = m_model.progress();
        progress.setStepCount(0);
        progress.setStep(0);
        progress.setStepName(QString());
        progress.setFrameSteps(frameSteps);
    });

    const ScriptSettings& settings = *context.settings;
    log(QStringLiteral("Input: ") + inputPath + u'\n');
    log(QStringLiteral("Output: ") + outputPath + u'\n');
    log(QStringLiteral("Format: ") + rawValue(settings.format) + u'\n');
    log(QStringLiteral("Quality: CRF ") + QString::number(settings.crf) + QStringLiteral(", preset ")
        + settings.preset + u'\n');
    log(QStringLiteral("Stereo mode: ") + settings.stereoMode
        + (settings.swapEyes ? QStringLiteral(" (eyes swapped by user)") : QString()) + u'\n');
    log(QStringLiteral("Audio: ") + settings.audio + u'\n');
    log(QStringLiteral("Subtitles: ") + settings.subtitles + QStringLiteral("\n\n"));

    const QString script = ConversionScript::path();
    if (script.isEmpty()) {
        log(QStringLiteral("ERROR: Script or input file not found.\n\n"));
        earlyFailure(context, growing, EarlyFailure::error);
        finish();
        return;
    }

    const QString workFolder = ConversionScript::newWorkFolderPath();
    std::error_code folderError;
    // The overload with an error code is used because an exception leaving this thread would end
    // the program.
    std::filesystem::create_directories(QFile::encodeName(workFolder).toStdString(), folderError);
    if (folderError) {
        log(QStringLiteral("ERROR: Could not create working directory: ")
            + QString::fromStdString(folderError.message()) + u'\n');
        earlyFailure(context, growing, EarlyFailure::error);
        finish();
        return;
    }

    // Both strings stay empty for an ordinary file. For a growing title the process number can
    // still be empty while the duration is set, when the extraction has no process to ask.
    QString extractionProcessId;
    QString titleSeconds;
    if (growing && growing->extraction && context.disc) {
        if (const std::shared_ptr<ChildProcess> makemkv = growing->extraction->process())
            extractionProcessId = QString::number(makemkv->processIdentifier());
        titleSeconds = QString::number(context.disc->durationSeconds);
    }
    // Unset when no 2D copy is wanted, which also tells the clean-up after a failure that there is
    // nothing of it to remove.
    std::optional<QString> copyPath;
    if (context.make2DCopy)
        copyPath = joinPath(context.outputFolder, make2DCopyName(context.outputFolder, context.outputName));

    ChildProcess::Options options;
    options.program = QFile::encodeName(script).toStdString();
    options.arguments = toNative(
        ConversionScript::arguments(settings, inputPath, outputPath, extractionProcessId, titleSeconds, copyPath));
    options.workingDirectory = QFile::encodeName(workFolder).toStdString();
    options.environment = toNative(context.environment);

    std::string launchError;
    std::shared_ptr<ChildProcess> process = ChildProcess::launch(options, &launchError);
    if (!process) {
        QDir(workFolder).removeRecursively();
        // A copy without the work folder goes to earlyFailure(). The extracted MKV in that folder
        // is being kept, so abandonExtraction() must not be handed the folder as something to give
        // up.
        std::optional<GrowingExtraction> rest = growing;
        if (growing && growing->workFolder) {
            context.discSupport->keepExtractedMKV(*growing->workFolder, context.entry);
            rest->workFolder.reset();
        }
        log(QStringLiteral("ERROR: ") + QString::fromStdString(launchError));
        earlyFailure(context, rest, EarlyFailure::aborted);
        finish();
        return;
    }
    // Must come before the stop flag is read. stopByUser() sets the flag first and looks for the
    // task second, so either the stop finds this process or the check below finds the stop. In the
    // reverse order a stop could fall between the two and be lost.
    setTask(process);

    // A stop that came while the run waited for its input (or while the
    // program started) found nothing to signal.
    if (m_model.wasStoppedByUser())
        ProcessTree::terminate(process, m_timing.watchdog.killGrace);
    // The same gap exists for an extraction that failed before the script was there to be ended.
    if (m_model.extractionFailed()) {
        if (const std::shared_ptr<ChildProcess> makemkv = extractionTask(); makemkv && makemkv->isRunning())
            makemkv->terminate();
        ProcessTree::terminate(process, m_timing.watchdog.killGrace);
    }
    if (growing && growing->extraction)
        context.discSupport->monitorGrowingExtraction(growing->extraction, inputPath, context.layout);

    // Lives outside the callback so that it can carry bytes from one chunk to the next when a read
    // cuts a UTF-8 character in two.
    Utf8ChunkDecoder decoder;
    process->readUntilExit([this, &decoder](const char* data, std::size_t size) {
        const std::optional<QString> text = decoder.decode(data, size);
        if (!text)
            return;
        // Tells the stop watchdog that the script still produces output; a chunk that yields no
        // text does not count.
        m_scriptOutput->beat();
        log(u'\n' + *text);
    });
    // Removed only now because the folder is the script's working directory while it runs.
    QDir(workFolder).removeRecursively();
    // An exit without a known status becomes -1 and so takes the failure path.
    int status = process->terminationStatus().value_or(-1);

    std::optional<QString> discWork = growing ? growing->workFolder : std::nullopt;
    if (growing && growing->extraction) {
        // Waiting comes before finishedTitle() is asked, so the answer is about an extraction that
        // has ended.
        if (const std::shared_ptr<ChildProcess> makemkv = growing->extraction->process())
            makemkv->waitUntilExit();
        // From here on a stop no longer finds an extraction to end or to wait for.
        setExtractionTask(nullptr);
        // The script can exit with 0 after reading a file that was cut short, so an unfinished
        // title turns the status into 1. A user's stop is left out, because it ends the extraction
        // itself and has its own message.
        if (!m_model.wasStoppedByUser() && !growing->extraction->finishedTitle()) {
            for (const QString& message : growing->extraction->significantMessages())
                log(message + u'\n');
            log(QStringLiteral(
                "ERROR: MakeMKV did not finish the title, so the converted file is incomplete and deleted.\n"));
            deleteFileIfExists(outputPath);
            status = 1;
        }
        if (m_model.wasStoppedByUser() || status != 0) {
            if (discWork)
                QDir(*discWork).removeRecursively();
            // Cleared so that cleanUpDiscWork() is not given a folder that is already gone.
            discWork.reset();
        }
    }

    if (status != 0) {
        removeIntermediateFiles(outputPath);
        if (copyPath)
            removeIntermediateFiles(*copyPath);
        context.discSupport->cleanUpDiscWork(discWork, context.entry, false);
        log(QStringLiteral("\nERROR: Script execution failed with status: ") + QString::number(status));
        // Judged on the main thread: the output's last chunks (a full disk
        // among them) have been parsed there by then.
        const QString folder = context.outputFolder;
        post([this, folder] {
            const bool stopped = m_model.wasStoppedByUser();
            // A user's stop outranks a full disk, and a full disk outranks the batch: it ends all
            // remaining entries, while batchFailed() would go on to the next one.
            if (m_model.ranOutOfSpace() && !stopped)
                reportExtractionFailure(conversionStoppedOutOfSpaceMessage(folder, *m_volumes));
            else if (m_model.processAll())
                batchFailed();
            else
                m_model.publishFinalMessage(stopped ? L("Conversion was stopped.")
                                                    : L("Conversion failed. See console for details."));
        });
    } else {
        context.discSupport->cleanUpDiscWork(discWork, context.entry, !m_model.wasStoppedByUser());
        // Judged on the main thread, where stops are made: a stop that comes
        // after the program ended but before this result is handled is still
        // a stop, and its output may already be deleted.
        post([this] {
            if (m_model.wasStoppedByUser()) {
                // Written by stopByUser() on the main thread, where this call also runs, so no
                // lock is needed.
                if (!m_stopKeptPartial) {
                    m_model.publishFinalMessage(L("Conversion was stopped."));
                    return;
                }
                log(QStringLiteral("\nConversion stopped. The part converted so far is kept."));
                m_model.publishFinalMessage(L("Conversion was stopped. The part converted so far is kept."));
                return;
            }
            m_model.progress().markFinished();
            if (m_model.processAll())
                batchNext();
            else
                singleSuccess();
        });
    }
    finish();
}

// --- Stopping --------------------------------------------------------------------------------

void ConversionRun::stopByUser()
{
    // A stop that arrives after the run has left Running must not delete a finished output.
    if (!m_model.isIn(StateId::running))
        return;
    m_model.setProcessAll(false);
    m_model.setBatchProcessCount(0);
    // Set before stopConversion() looks for the script. If none is running yet, runConversion()
    // finds this flag right after the launch and ends the script itself.
    m_model.setWasStoppedByUser(true);
    const QString outputPath = joinPath(m_model.outputFolder(), m_model.outputName());
    // Decided before stopConversion(), which ends the extraction: asked afterwards, the answer
    // could be that no extraction runs and the partial output may stay.
    const bool keep = canKeepPartialOnStop();
    m_stopKeptPartial = keep;
    stopConversion(keep);
    // With an empty name the path would point at the output folder, so nothing is deleted then.
    if (!keep && !m_model.outputName().isEmpty())
        if (const std::optional<QString> error = deleteFileIfExists(outputPath))
            log(QStringLiteral("Error deleting file: ") + *error);
    // Ready is entered while the thread may still be winding down; m_runActive holds back a new
    // start until it is done.
    m_model.enter(StateId::ready);
}

bool ConversionRun::canKeepPartialOnStop() const
{
    if (!m_model.settings().keepPartialOnStop())
        return false;
    // MV-HEVC output cannot be cut short; it is always discarded.
    if (m_runLayout == VideoOutputSetting::spatial)
        return false;
    const std::shared_ptr<ChildProcess> makemkv = extractionTask();
    // While the extraction runs, the script's input is still incomplete, so a partial result is
    // kept only when there is no extraction or it has ended.
    return !makemkv || !makemkv->isRunning();
}

void ConversionRun::stopConversion(bool keepPartial)
{
    // The extraction is ended even when no script runs yet, since a run may still be waiting for
    // its input.
    if (const std::shared_ptr<ChildProcess> makemkv = extractionTask(); makemkv && makemkv->isRunning())
        makemkv->terminate();
    const std::shared_ptr<ChildProcess> script = task();
    // m_task is not cleared at the end of a run, so a process that has already exited can still be
    // found here.
    if (!script || !script->isRunning())
        return;
    if (!keepPartial) {
        ProcessTree::terminate(script, m_timing.watchdog.killGrace);
        return;
    }
    script->sendSignal(SIGUSR1);
    // The watchdog gets the same heartbeat that the reading callback beats, so it can tell a
    // script that is still finishing its file from one that has gone silent.
    StopWatchdog::start(m_model.currentOutputPath(), script, m_scriptOutput, m_timing.watchdog);
}

// --- End of a run ----------------------------------------------------------------------------

void ConversionRun::setProcessExitMessage(const QString& text)
{
    post([this, text] { m_model.publishFinalMessage(text); });
}

void ConversionRun::batchNext()
{
    // Lowering the count is what the batch timer waits for; this method does not start the next
    // entry itself.
    m_model.setBatchProcessCount(m_model.batchProcessCount() - 1);
    if (m_model.batchProcessCount() != 0) {
        log(QStringLiteral("\nStarting next conversion..."));
        return;
    }
    // Cleared at the last entry, so the timer's next tick finds no batch to continue.
    m_model.setProcessAll(false);
    log(QStringLiteral("\nScript executed successfully!"));
    setProcessExitMessage(batchFinishedMessage());
    playFinishedSound();
}

void ConversionRun::singleSuccess()
{
    log(QStringLiteral("\nScript executed successfully!"));
    setProcessExitMessage(finishedMessage());
    playFinishedSound();
}

void ConversionRun::batchFailed()
{
    // Raised before the final message is built, because batchFinishedMessage() reads it to choose
    // between the plain time and the number of failed files.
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

QString ConversionRun::finishedMessage() const { return totalTimeText(); }

QString ConversionRun::batchFinishedMessage() const
{
    if (m_model.batchFailedCount() == 0)
        return finishedMessage();
    return L("Finished with %1 failed files. See console.").arg(m_model.batchFailedCount()) + QStringLiteral("\n\n")
        + totalTimeText();
}

QString ConversionRun::totalTimeText() const
{
    const double elapsed = Date::now() - m_model.runStarted();
    // Anything under a second gives 0, including a negative span after the clock was set back.
    // Other values are cut, not rounded: 59.9 gives 59.
    return totalTimeText(elapsed < 1.0 ? 0 : static_cast<std::int64_t>(std::trunc(elapsed)));
}

QString ConversionRun::totalTimeText(std::int64_t seconds)
{
    // 3725 seconds give 1 hour, 125 / 60 = 2 minutes and 5 seconds, shown as 01:02:05. Two digits
    // are only the minimum width, so 360000 seconds show as 100:00:00.
    const long long hours = seconds / 3600;
    const long long minutes = (seconds % 3600) / 60;
    const long long rest = seconds % 60;
    return L("Total time: %1").arg(QString::asprintf("%02lld:%02lld:%02lld", hours, minutes, rest));
}

void ConversionRun::reportExtractionFailure(const QString& message)
{
    post([this, message] {
        // The flag is read in the posted call, after output handled earlier on the main thread
        // could still set it.
        if (m_model.ranOutOfSpace()) {
            // A full disk ends the whole batch.
            if (m_model.processAll())
                m_model.setBatchFailedCount(m_model.batchFailedCount() + 1);
            m_model.setProcessAll(false);
            // Zero with processAll off makes the batch timer stop without starting the entries
            // that are left.
            m_model.setBatchProcessCount(0);
            m_model.publishFinalMessage(message);
            return;
        }
        if (!m_model.processAll()) {
            m_model.publishFinalMessage(message);
            return;
        }
        // In a batch the message itself is not shown; the entry only counts as failed, and the
        // closing text gives the number of failures.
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

void ConversionRun::playFinishedSound() const
{
    SoundPlayer::play(UserDefaults::standard().string(QLatin1String(keys::finishedSound)).value_or(QString()));
}

// --- Shared fields -----------------------------------------------------------------------------

std::shared_ptr<ChildProcess> ConversionRun::task() const
{
    std::lock_guard lock(m_taskLock);
    // The lock covers only the copying of the pointer. The caller's copy keeps the process object
    // alive even if a new run replaces m_task meanwhile.
    return m_task;
}

void ConversionRun::setTask(std::shared_ptr<ChildProcess> process)
{
    std::lock_guard lock(m_taskLock);
    m_task = std::move(process);
}

std::shared_ptr<ChildProcess> ConversionRun::extractionTask() const
{
    std::lock_guard lock(m_taskLock);
    return m_extractionTask;
}

void ConversionRun::setExtractionTask(std::shared_ptr<ChildProcess> process)
{
    std::lock_guard lock(m_taskLock);
    // Null is a valid value and means that no extraction belongs to the run, which readers test
    // before they use the pointer.
    m_extractionTask = std::move(process);
}

} // namespace veltrine
