#include "ConversionJob.h"

#include "ChildProcess.h"
#include "ConversionScript.h"
#include "Date.h"
#include "InputFile.h"
#include "MainDispatcher.h"
#include "OutputFiles.h"
#include "OutputHeartbeat.h"
#include "OutputNaming.h"
#include "ProcessTree.h"
#include "RunLog.h"
#include "Utf8ChunkDecoder.h"

#include <QDir>
#include <QFile>

#include <csignal>
#include <filesystem>
#include <system_error>
#include <utility>

namespace veltrine {

QString joinPath(const QString& folder, const QString& name)
{
    if (folder.endsWith(u'/'))
        return folder + name;
    return folder + u'/' + name;
}

std::int64_t framesForLayout(std::int64_t frames, VideoOutputSetting layout)
{
    return layout == VideoOutputSetting::spatial ? frames * 2 : frames;
}

namespace {

std::vector<std::string> toNative(const QStringList& list)
{
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& item : list)
        result.push_back(QFile::encodeName(item).toStdString());
    return result;
}

} // namespace

ConversionJob::ConversionJob(Context context, std::function<void(const QString&)> log,
                             RunLog& runLog, StopWatchdog::Timing timing, QObject* parent)
    : QObject(parent)
    , m_context(std::move(context))
    , m_log(std::move(log))
    , m_runLog(runLog)
    , m_timing(timing)
    , m_flags(std::make_shared<RunFlags>())
    , m_heartbeat(std::make_shared<OutputHeartbeat>())
{
    qRegisterMetaType<veltrine::ConversionJob::Result>();
}

ConversionJob::~ConversionJob()
{
    if (m_thread.joinable()) {
        // makemkvcon too, or a run still waiting for its title would wait on.
        if (const std::shared_ptr<ChildProcess> makemkv = extractionTask())
            ProcessTree::terminate(makemkv, m_timing.killGrace);
        ProcessTree::terminate(task(), m_timing.killGrace);
        m_thread.join();
    }
}

void ConversionJob::start()
{
    if (!m_thread.joinable())
        m_thread = std::thread([this] { run(); });
}

template <class F>
void ConversionJob::post(F&& fn)
{
    MainDispatcher::instance().post(this, std::forward<F>(fn));
}

void ConversionJob::finish(Result result)
{
    post([this, result] { emit finished(result); });
}

void ConversionJob::endBeforeScript(const std::optional<GrowingExtraction>& growing, Outcome outcome)
{
    // A disc title's extraction is given up: MakeMKV ended, its folder taken back.
    if (growing)
        m_context.discSupport->abandonExtraction(*growing, m_context.entry);
    finish({outcome, 0});
}

void ConversionJob::run()
{
    const Context& context = m_context;
    m_runLog.begin(context.logName, Date::now());
    m_log(QStringLiteral("Started conversion...\n"));

    // Without a name the output path would be the folder itself.
    if (context.outputName.isEmpty()) {
        m_log(QStringLiteral("ERROR: The output file has no name.\n\n"));
        endBeforeScript(std::nullopt, Outcome::error);
        return;
    }

    QString inputPath = context.inputPath;
    std::optional<GrowingExtraction> growing;
    if (context.disc) {
        growing = extractDiscTitle();
        if (!growing) {
            finish({Outcome::reported, 0});
            return;
        }
        inputPath = growing->mkvPath;
    }

    ProgramLaunch script;
    script.inputPath = inputPath;
    script.outputPath = joinPath(context.outputFolder, context.outputName);
    m_flags->setOutputPath(script.outputPath);
    const qint64 frameSteps = context.layout == VideoOutputSetting::spatial ? 2 : 1;
    post([this, frameSteps] { emit scriptStarting(frameSteps); });
    logSummary(script);

    if (!launchScript(script, growing))
        return;
    followLaunchedScript(script, growing);
    int status = readScriptOutput(script);
    // Ended by the quit: what it leaves is left (the quit took its folder).
    if (quitting())
        return;
    std::optional<QString> discWork = growing ? growing->workFolder : std::nullopt;
    if (growing && growing->extraction)
        status = judgeGrowingTitle(status, *growing, script.outputPath, discWork);
    judgeEnd(status, script, discWork);
}

std::optional<GrowingExtraction> ConversionJob::extractDiscTitle()
{
    std::optional<GrowingExtraction> growing = m_context.discSupport->extractForConversion(
        m_context.entry, m_context.outputFolder);
    if (!growing)
        return std::nullopt;
    const QString inputPath = growing->mkvPath;
    const qint64 frames = framesForLayout(m_context.workingFileFrames, m_context.layout);
    post([this, inputPath, frames] { emit inputChanged(inputPath, frames); });
    return growing;
}

void ConversionJob::logSummary(const ProgramLaunch& script) const
{
    const ScriptSettings& settings = *m_context.settings;
    m_log(QStringLiteral("Input: ") + script.inputPath + u'\n');
    m_log(QStringLiteral("Output: ") + script.outputPath + u'\n');
    m_log(QStringLiteral("Format: ") + rawValue(settings.format) + u'\n');
    m_log(QStringLiteral("Quality: CRF ") + QString::number(settings.crf)
          + QStringLiteral(", preset ") + settings.preset + u'\n');
    m_log(QStringLiteral("Stereo mode: ") + settings.stereoMode
          + (settings.swapEyes ? QStringLiteral(" (eyes swapped by user)") : QString()) + u'\n');
    m_log(QStringLiteral("Audio: ") + settings.audio + u'\n');
    // "Subtitles" names the track burnt in; the tracks to embed have a line
    // of their own, or a run that embeds tracks would read as one without.
    m_log(QStringLiteral("Subtitles: ") + settings.subtitles + u'\n');
    m_log(QStringLiteral("Embedded subtitles: ") + settings.subtitleEmbed + QStringLiteral("\n\n"));
}

bool ConversionJob::launchScript(ProgramLaunch& script,
                                 const std::optional<GrowingExtraction>& growing)
{
    const Context& context = m_context;
    const QString program = ConversionScript::path();
    if (program.isEmpty()) {
        m_log(QStringLiteral("ERROR: Script or input file not found.\n\n"));
        endBeforeScript(growing, Outcome::error);
        return false;
    }

    script.workFolder = ConversionScript::newWorkFolderPath();
    std::error_code folderError;
    {
        // Made under the lock: a quit either finds the folder to remove or
        // keeps it from being made (and then nothing more happens here).
        std::lock_guard lock(m_taskLock);
        if (m_quitting)
            return false;
        std::filesystem::create_directories(QFile::encodeName(script.workFolder).toStdString(),
                                            folderError);
        if (!folderError)
            m_workFolder = script.workFolder;
    }
    if (folderError) {
        m_log(QStringLiteral("ERROR: Could not create working directory: ")
              + QString::fromStdString(folderError.message()) + u'\n');
        endBeforeScript(growing, Outcome::error);
        return false;
    }

    QString extractionProcessId;
    QString titleSeconds;
    if (growing && growing->extraction && context.disc) {
        if (const std::shared_ptr<ChildProcess> makemkv = growing->extraction->process())
            extractionProcessId = QString::number(makemkv->processIdentifier());
        titleSeconds = QString::number(context.disc->durationSeconds());
    }
    if (context.make2DCopy)
        script.copyPath = joinPath(context.outputFolder,
                                   make2DCopyName(context.outputFolder, context.outputName));

    ChildProcess::Options options;
    options.program = QFile::encodeName(program).toStdString();
    options.arguments = toNative(context.settings->arguments(
        {script.inputPath, script.outputPath, extractionProcessId, titleSeconds, script.copyPath}));
    options.workingDirectory = QFile::encodeName(script.workFolder).toStdString();
    options.environment = toNative(context.environment);

    std::string launchError;
    script.process = ChildProcess::launch(options, &launchError);
    if (!script.process) {
        QDir(script.workFolder).removeRecursively();
        // MakeMKV may still be writing: it is ended, and the MKV is kept only
        // when it had finished the title.
        if (growing)
            context.discSupport->abandonExtraction(*growing, context.entry);
        m_log(QStringLiteral("ERROR: ") + QString::fromStdString(launchError));
        finish({Outcome::aborted, 0});
        return false;
    }
    {
        // Under the lock a stop either finds the program or leaves its kind
        // here; it is never lost between the start and this point, and never
        // carried out twice.
        std::lock_guard lock(m_taskLock);
        m_task = script.process;
        script.stopBeforeTask = std::exchange(m_stopBeforeTask, std::nullopt);
    }
    return true;
}

void ConversionJob::followLaunchedScript(const ProgramLaunch& script,
                                         const std::optional<GrowingExtraction>& growing)
{
    // A stop that came while the run waited for its input (or while the
    // program started) found nothing to signal; it is carried out now, of the
    // kind it was.
    if (script.stopBeforeTask)
        stopProgram(script.process, *script.stopBeforeTask);
    if (m_flags->extractionFailed) {
        if (const std::shared_ptr<ChildProcess> makemkv = extractionTask();
            makemkv && makemkv->isRunning())
            makemkv->terminate();
        ProcessTree::terminate(script.process, m_timing.killGrace);
    }
    if (growing && growing->extraction)
        m_context.discSupport->monitorGrowingExtraction(growing->extraction, script.inputPath,
                                                        m_context.layout);
}

int ConversionJob::readScriptOutput(const ProgramLaunch& script)
{
    Utf8ChunkDecoder decoder;
    // A chunk begins on a line of its own. The line feed that puts it there
    // is added only after a chunk that left its line open: the program ends
    // its lines itself, and a line feed before every chunk would put an empty
    // line after each of them (and halve the console's history).
    bool lineOpen = false;
    script.process->readUntilExit([this, &decoder, &lineOpen](const char* data, std::size_t size) {
        const std::optional<QString> text = decoder.decode(data, size);
        if (!text)
            return;
        m_heartbeat->beat();
        emit lineRead(*text);
        m_log(lineOpen ? u'\n' + *text : *text);
        lineOpen = !text->endsWith(u'\n');
    });
    QDir(script.workFolder).removeRecursively();
    return script.process->terminationStatus().value_or(-1);
}

int ConversionJob::judgeGrowingTitle(int status, const GrowingExtraction& growing,
                                     const QString& outputPath, std::optional<QString>& discWork)
{
    if (const std::shared_ptr<ChildProcess> makemkv = growing.extraction->process())
        makemkv->waitUntilExit();
    setExtractionTask(nullptr);
    // Judged (and MakeMKV's output read to its end) also after a stop, so
    // nothing of the extraction outlives the run.
    const bool finished = growing.extraction->finishedTitle();
    if (!m_flags->wasStoppedByUser && !finished) {
        for (const QString& message : growing.extraction->significantMessages())
            m_log(message + u'\n');
        m_log(QStringLiteral("ERROR: MakeMKV did not finish the title, so the converted file is "
                             "incomplete and deleted.\n"));
        deleteFileIfExists(outputPath);
        status = 1;
    }
    if (m_flags->wasStoppedByUser || status != 0) {
        if (discWork)
            QDir(*discWork).removeRecursively();
        discWork.reset();
    }
    return status;
}

void ConversionJob::judgeEnd(int status, const ProgramLaunch& script,
                             const std::optional<QString>& discWork)
{
    if (status != 0) {
        removeIntermediateFiles(script.outputPath);
        if (script.copyPath)
            removeIntermediateFiles(*script.copyPath);
        m_context.discSupport->cleanUpDiscWork(discWork, m_context.entry, false);
        m_log(QStringLiteral("\nERROR: Script execution failed with status: ")
              + QString::number(status));
        finish({Outcome::failed, status});
        return;
    }
    m_context.discSupport->cleanUpDiscWork(discWork, m_context.entry, !m_flags->wasStoppedByUser);
    finish({Outcome::succeeded, 0});
}

void ConversionJob::stop(bool keepPartial)
{
    if (const std::shared_ptr<ChildProcess> makemkv = extractionTask();
        makemkv && makemkv->isRunning())
        makemkv->terminate();
    std::shared_ptr<ChildProcess> script;
    {
        std::lock_guard lock(m_taskLock);
        script = m_task;
        if (!script) {
            m_stopBeforeTask = keepPartial;
            return;
        }
    }
    if (script->isRunning())
        stopProgram(script, keepPartial);
}

void ConversionJob::stopProgram(const std::shared_ptr<ChildProcess>& script, bool keepPartial)
{
    if (!keepPartial) {
        ProcessTree::terminate(script, m_timing.killGrace);
        return;
    }
    script->sendSignal(SIGUSR1);
    StopWatchdog::start(m_flags->outputPath(), script, m_heartbeat, m_timing);
}

void ConversionJob::endAtQuit()
{
    std::shared_ptr<ChildProcess> script;
    QString workFolder;
    {
        std::lock_guard lock(m_taskLock);
        m_quitting = true;
        script = m_task;
        workFolder = m_workFolder;
    }
    stop(false);
    if (workFolder.isEmpty())
        return;
    // Removed once the program has gone, so that nothing it writes in the
    // meantime keeps the folder; the SIGKILL after the grace ends the wait.
    if (script)
        script->waitForExit(m_timing.killGrace + std::chrono::milliseconds(500));
    QDir(workFolder).removeRecursively();
}

bool ConversionJob::quitting() const
{
    std::lock_guard lock(m_taskLock);
    return m_quitting;
}

std::shared_ptr<ChildProcess> ConversionJob::task() const
{
    std::lock_guard lock(m_taskLock);
    return m_task;
}

std::shared_ptr<ChildProcess> ConversionJob::extractionTask() const
{
    std::lock_guard lock(m_taskLock);
    return m_extractionTask;
}

void ConversionJob::setExtractionTask(std::shared_ptr<ChildProcess> process)
{
    std::lock_guard lock(m_taskLock);
    m_extractionTask = std::move(process);
}

} // namespace veltrine
