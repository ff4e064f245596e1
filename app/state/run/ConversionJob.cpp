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

namespace veltrine {

namespace {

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

std::vector<std::string> toNative(const QStringList& list)
{
    std::vector<std::string> result;
    result.reserve(static_cast<std::size_t>(list.size()));
    for (const QString& item : list)
        result.push_back(QFile::encodeName(item).toStdString());
    return result;
}

} // namespace

ConversionJob::ConversionJob(Context context, std::function<void(const QString&)> log, RunLog& runLog,
                             StopWatchdog::Timing timing, QObject* parent)
    : QObject(parent),
      m_context(std::move(context)),
      m_log(std::move(log)),
      m_runLog(runLog),
      m_timing(timing),
      m_flags(std::make_shared<RunFlags>()),
      m_heartbeat(std::make_shared<OutputHeartbeat>())
{
    qRegisterMetaType<veltrine::ConversionJob::Result>();
}

ConversionJob::~ConversionJob()
{
    if (m_thread.joinable()) {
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

void ConversionJob::run()
{
    const Context& context = m_context;
    const auto finish = [this](Result result) { post([this, result] { emit finished(result); }); };
    // Ends before the program: a disc title's extraction is given up.
    const auto early = [&](const std::optional<GrowingExtraction>& growing, Outcome outcome) {
        if (growing)
            context.discSupport->abandonExtraction(*growing, context.entry);
        finish({outcome, 0});
    };

    m_runLog.begin(context.logName, Date::now());
    m_log(QStringLiteral("Started conversion...\n"));

    // Without a name the output path would be the folder itself.
    if (context.outputName.isEmpty()) {
        m_log(QStringLiteral("ERROR: The output file has no name.\n\n"));
        early(std::nullopt, Outcome::error);
        return;
    }

    QString inputPath = context.inputPath;
    std::optional<GrowingExtraction> growing;
    if (context.disc) {
        growing = context.discSupport->extractForConversion(context.entry, context.outputFolder);
        if (!growing) {
            finish({Outcome::reported, 0});
            return;
        }
        inputPath = growing->mkvPath;
        const qint64 frames = framesForLayout(context.workingFileFrames, context.layout);
        post([this, inputPath, frames] { emit inputChanged(inputPath, frames); });
    }

    const QString outputPath = joinPath(context.outputFolder, context.outputName);
    m_flags->setOutputPath(outputPath);
    const qint64 frameSteps = context.layout == VideoOutputSetting::spatial ? 2 : 1;
    post([this, frameSteps] { emit scriptStarting(frameSteps); });

    const ScriptSettings& settings = *context.settings;
    m_log(QStringLiteral("Input: ") + inputPath + u'\n');
    m_log(QStringLiteral("Output: ") + outputPath + u'\n');
    m_log(QStringLiteral("Format: ") + rawValue(settings.format) + u'\n');
    m_log(QStringLiteral("Quality: CRF ") + QString::number(settings.crf) + QStringLiteral(", preset ")
          + settings.preset + u'\n');
    m_log(QStringLiteral("Stereo mode: ") + settings.stereoMode
          + (settings.swapEyes ? QStringLiteral(" (eyes swapped by user)") : QString()) + u'\n');
    m_log(QStringLiteral("Audio: ") + settings.audio + u'\n');
    m_log(QStringLiteral("Subtitles: ") + settings.subtitles + QStringLiteral("\n\n"));

    const QString script = ConversionScript::path();
    if (script.isEmpty()) {
        m_log(QStringLiteral("ERROR: Script or input file not found.\n\n"));
        early(growing, Outcome::error);
        return;
    }

    const QString workFolder = ConversionScript::newWorkFolderPath();
    std::error_code folderError;
    std::filesystem::create_directories(QFile::encodeName(workFolder).toStdString(), folderError);
    if (folderError) {
        m_log(QStringLiteral("ERROR: Could not create working directory: ")
              + QString::fromStdString(folderError.message()) + u'\n');
        early(growing, Outcome::error);
        return;
    }

    QString extractionProcessId;
    QString titleSeconds;
    if (growing && growing->extraction && context.disc) {
        if (const std::shared_ptr<ChildProcess> makemkv = growing->extraction->process())
            extractionProcessId = QString::number(makemkv->processIdentifier());
        titleSeconds = QString::number(context.disc->durationSeconds());
    }
    std::optional<QString> copyPath;
    if (context.make2DCopy)
        copyPath = joinPath(context.outputFolder, make2DCopyName(context.outputFolder, context.outputName));

    ChildProcess::Options options;
    options.program = QFile::encodeName(script).toStdString();
    options.arguments =
        toNative(settings.arguments({inputPath, outputPath, extractionProcessId, titleSeconds, copyPath}));
    options.workingDirectory = QFile::encodeName(workFolder).toStdString();
    options.environment = toNative(context.environment);

    std::string launchError;
    std::shared_ptr<ChildProcess> process = ChildProcess::launch(options, &launchError);
    if (!process) {
        QDir(workFolder).removeRecursively();
        std::optional<GrowingExtraction> rest = growing;
        if (growing && growing->workFolder) {
            context.discSupport->keepExtractedMKV(*growing->workFolder, context.entry);
            rest->workFolder.reset();
        }
        m_log(QStringLiteral("ERROR: ") + QString::fromStdString(launchError));
        early(rest, Outcome::aborted);
        return;
    }
    setTask(process);

    // A stop that came while the run waited for its input (or while the
    // program started) found nothing to signal.
    if (m_flags->wasStoppedByUser)
        ProcessTree::terminate(process, m_timing.killGrace);
    if (m_flags->extractionFailed) {
        if (const std::shared_ptr<ChildProcess> makemkv = extractionTask(); makemkv && makemkv->isRunning())
            makemkv->terminate();
        ProcessTree::terminate(process, m_timing.killGrace);
    }
    if (growing && growing->extraction)
        context.discSupport->monitorGrowingExtraction(growing->extraction, inputPath, context.layout);

    Utf8ChunkDecoder decoder;
    process->readUntilExit([this, &decoder](const char* data, std::size_t size) {
        const std::optional<QString> text = decoder.decode(data, size);
        if (!text)
            return;
        m_heartbeat->beat();
        emit lineRead(*text);
        m_log(u'\n' + *text);
    });
    QDir(workFolder).removeRecursively();
    int status = process->terminationStatus().value_or(-1);

    std::optional<QString> discWork = growing ? growing->workFolder : std::nullopt;
    if (growing && growing->extraction) {
        if (const std::shared_ptr<ChildProcess> makemkv = growing->extraction->process())
            makemkv->waitUntilExit();
        setExtractionTask(nullptr);
        if (!m_flags->wasStoppedByUser && !growing->extraction->finishedTitle()) {
            for (const QString& message : growing->extraction->significantMessages())
                m_log(message + u'\n');
            m_log(QStringLiteral(
                "ERROR: MakeMKV did not finish the title, so the converted file is incomplete and deleted.\n"));
            deleteFileIfExists(outputPath);
            status = 1;
        }
        if (m_flags->wasStoppedByUser || status != 0) {
            if (discWork)
                QDir(*discWork).removeRecursively();
            discWork.reset();
        }
    }

    if (status != 0) {
        removeIntermediateFiles(outputPath);
        if (copyPath)
            removeIntermediateFiles(*copyPath);
        context.discSupport->cleanUpDiscWork(discWork, context.entry, false);
        m_log(QStringLiteral("\nERROR: Script execution failed with status: ") + QString::number(status));
        finish({Outcome::failed, status});
    } else {
        context.discSupport->cleanUpDiscWork(discWork, context.entry, !m_flags->wasStoppedByUser);
        finish({Outcome::succeeded, 0});
    }
}

void ConversionJob::stop(bool keepPartial)
{
    if (const std::shared_ptr<ChildProcess> makemkv = extractionTask(); makemkv && makemkv->isRunning())
        makemkv->terminate();
    const std::shared_ptr<ChildProcess> script = task();
    if (!script || !script->isRunning())
        return;
    if (!keepPartial) {
        ProcessTree::terminate(script, m_timing.killGrace);
        return;
    }
    script->sendSignal(SIGUSR1);
    StopWatchdog::start(m_flags->outputPath(), script, m_heartbeat, m_timing);
}

std::shared_ptr<ChildProcess> ConversionJob::task() const
{
    std::lock_guard lock(m_taskLock);
    return m_task;
}

void ConversionJob::setTask(std::shared_ptr<ChildProcess> process)
{
    std::lock_guard lock(m_taskLock);
    m_task = std::move(process);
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
