#pragma once

#include "DiscRunSupport.h"
#include "DiscTitleInfo.h"
#include "RunFlags.h"
#include "ScriptSettings.h"
#include "StopWatchdog.h"
#include "VideoOutputSetting.h"

#include <QObject>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace veltrine {

class ChildProcess;
class InputFile;
class OutputHeartbeat;
class RunLog;

// `name` in `folder`: the output's path and its 2D copy's.
QString joinPath(const QString& folder, const QString& name);

// The frames a run counts for an input of `frames` frames: MV-HEVC output
// counts them twice, once side by side, once encoded.
std::int64_t framesForLayout(std::int64_t frames, VideoOutputSetting layout);

// One conversion of one entry: runs the conversion program on a thread of
// its own, reads its output, judges its exit and cleans up after it. It owns
// the program's process (and, for a disc title, MakeMKV's), the run's flags
// and the output path, and tells what happened through its signals; what the
// application makes of that (messages, the batch, sounds) is its listeners'.
//
// Made and started on the main thread. lineRead is emitted on the job's
// thread; every other signal is delivered on the main thread, in the order
// the job posted it, after the lines posted before it.
class ConversionJob : public QObject {
    Q_OBJECT
public:
    // What the job takes from the model on the main thread; its thread reads
    // nothing else.
    struct Context {
        std::shared_ptr<InputFile> entry;
        QString outputFolder;
        QString outputName;
        QString inputPath;
        VideoOutputSetting layout = VideoOutputSetting::sideBySide;
        std::optional<ScriptSettings> settings;
        bool make2DCopy = false;
        std::int64_t workingFileFrames = 0;
        QString logName;
        std::optional<DiscTitleInfo> disc;
        std::shared_ptr<DiscRunSupport> discSupport;
        // The application's environment with the program's variable, read
        // on the main thread.
        QStringList environment;
    };

    enum class Outcome {
        reported,  // the disc title failed before the program; already reported
        error,     // no output name, no program, no work folder
        aborted,   // the program could not be started
        failed,    // the program's exit status was not 0 (status)
        succeeded, // the program exited with 0
    };
    struct Result {
        Outcome outcome = Outcome::reported;
        int status = 0;
    };

    // `log` is the one road of console messages (any thread).
    ConversionJob(Context context, std::function<void(const QString&)> log, RunLog& runLog,
                  StopWatchdog::Timing timing, QObject* parent = nullptr);
    // Ends a running program's tree and waits for the thread.
    ~ConversionJob() override;

    // Starts the thread (main thread, once).
    void start();

    const Context& context() const { return m_context; }
    const std::shared_ptr<RunFlags>& flags() const { return m_flags; }
    const std::shared_ptr<OutputHeartbeat>& heartbeat() const { return m_heartbeat; }

    // Ends a running makemkvcon; then ends the program's tree, or asks it to
    // finish (SIGUSR1) and watches that it does. A stop that comes before the
    // program has started is carried out as soon as it has. Returns at once.
    void stop(bool keepPartial);

    // The application quits (main thread): ends MakeMKV and the program's
    // tree as a discarding stop does, waits for the program (up to the kill's
    // grace and a little more) and removes its work folder, which the job's
    // thread would not live to remove. Nothing more is cleaned up: the
    // program removes its own unfinished output on the signal.
    void endAtQuit();

    // Any thread.
    std::shared_ptr<ChildProcess> task() const;
    std::shared_ptr<ChildProcess> extractionTask() const;
    void setExtractionTask(std::shared_ptr<ChildProcess> process);

signals:
    // A piece of the program's output, as the pipe delivered it (job's thread).
    void lineRead(const QString& text);
    // A disc title's growing MKV is the input now, with its frame total.
    void inputChanged(const QString& inputPath, qint64 totalFrames);
    // The program is about to start; each frame passes `frameSteps` steps.
    // (The figures themselves come from its output, through the parser.)
    void scriptStarting(qint64 frameSteps);
    // The job has ended; nothing more comes from it.
    void finished(veltrine::ConversionJob::Result result);

private:
    // What one launch of the conversion program is made of.
    struct ProgramLaunch {
        QString inputPath;
        QString outputPath;
        std::optional<QString> copyPath; // the 2D copy
        QString workFolder;              // the program's own folder
        std::shared_ptr<ChildProcess> process;
        // A stop made before the process was known: whether it keeps the
        // partial output.
        std::optional<bool> stopBeforeTask;
    };

    // The whole run, on the job's thread: the input, the program, the judgement.
    void run();
    // A disc title's input: waits for the extraction; none when it failed
    // (already reported).
    std::optional<GrowingExtraction> extractDiscTitle();
    void logSummary(const ProgramLaunch& script) const;
    // Finds and starts the program in a folder of its own; false when it
    // could not (the run has ended then).
    bool launchScript(ProgramLaunch& script, const std::optional<GrowingExtraction>& growing);
    // What must happen at once to a program just started: a stop or a
    // MakeMKV failure that came before it, the title's frame count.
    void followLaunchedScript(const ProgramLaunch& script,
                              const std::optional<GrowingExtraction>& growing);
    // Reads the program's output until it exits; its status.
    int readScriptOutput(const ProgramLaunch& script);
    // After the program: waits for MakeMKV and judges its title; the status
    // it makes. Forgets the disc work folder once removed.
    int judgeGrowingTitle(int status, const GrowingExtraction& growing, const QString& outputPath,
                          std::optional<QString>& discWork);
    // Cleans up after the program and reports the end.
    void judgeEnd(int status, const ProgramLaunch& script, const std::optional<QString>& discWork);
    bool quitting() const;
    // Ends before the program started.
    void endBeforeScript(const std::optional<GrowingExtraction>& growing, Outcome outcome);
    void finish(Result result);
    // Ends the program's tree, or asks it to finish and watches that it does.
    void stopProgram(const std::shared_ptr<ChildProcess>& script, bool keepPartial);
    template <class F>
    void post(F&& fn);

    const Context m_context;
    const std::function<void(const QString&)> m_log;
    RunLog& m_runLog;
    const StopWatchdog::Timing m_timing;
    const std::shared_ptr<RunFlags> m_flags;
    const std::shared_ptr<OutputHeartbeat> m_heartbeat;
    std::thread m_thread;
    mutable std::mutex m_taskLock;
    std::shared_ptr<ChildProcess> m_task;
    std::optional<bool> m_stopBeforeTask; // the kind of a stop that found no program yet
    std::shared_ptr<ChildProcess> m_extractionTask;
    QString m_workFolder;    // the program's, once made
    bool m_quitting = false; // the application quits: nothing more is made or cleaned up
};

} // namespace veltrine
