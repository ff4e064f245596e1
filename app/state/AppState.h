#pragma once

#include "AppStates.h"
#include "Color.h"
#include "ColorSchemeSetting.h"
#include "Date.h"
#include "DiscScanRequest.h"
#include "InputFile.h"
#include "MakeMKVSource.h"
#include "OutputFolderCheck.h"
#include "RunFlags.h"
#include "StateMachine.h"
#include "TrackInfo.h"
#include "WorkingFile.h"

#include <QList>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>

class QTimer;

namespace veltrine {

class AppDialogs;
class ConsoleManager;
class DiscMonitor;
class LogFanOut;
class ProgressTracker;
class RunLog;
class ScreenSaverWatch;
class SettingsManager;

using InputFilePtr = std::shared_ptr<InputFile>;

// The appearance of the windows.
enum class WindowAppearance { dark, light };

// The application icon the model asks for: the named art ("IconPurple", …)
// with an optional figure drawn on it. The window side draws it (DockIcon).
struct ApplicationIcon {
    QString name;
    QString overlayText;
    friend bool operator==(const ApplicationIcon&, const ApplicationIcon&) = default;
};

// The application's model: the input list and the selection, a mirror of the
// selected entry's settings that the settings panel edits, the state machine
// with the appearance each state publishes, and the flags of a run.
//
// The application builds one instance (VeltrineApp, with its runner and
// services) and never destroys it, so a late call at quit never reaches a
// destroyed model.
//
// Main thread only, except where a member says otherwise: every setter of an
// observable field stores the value, emits changed() with the field, and then
// runs the field's change handling, also when the value is equal. A run that
// works off the main thread takes the values it needs (plain values and
// InputFilePtr) on the main thread before it starts.
class AppState : public QObject {
    Q_OBJECT
    // The observable fields; each notifies through its own signal and
    // through changed(Field).
    Q_PROPERTY(veltrine::WindowAppearance systemColorScheme READ systemColorScheme WRITE
                   setSystemColorScheme NOTIFY systemColorSchemeChanged)
    Q_PROPERTY(std::optional<veltrine::WindowAppearance> colorScheme READ colorScheme WRITE
                   setColorScheme NOTIFY colorSchemeChanged)
    Q_PROPERTY(veltrine::ColorSchemeSetting selectedColorScheme READ selectedColorScheme WRITE
                   setSelectedColorScheme NOTIFY selectedColorSchemeChanged)
    Q_PROPERTY(int batchProcessCount READ batchProcessCount WRITE setBatchProcessCount NOTIFY
                   batchProcessCountChanged)
    Q_PROPERTY(bool processAll READ processAll WRITE setProcessAll NOTIFY processAllChanged)
    Q_PROPERTY(bool isTextFieldFocused READ isTextFieldFocused WRITE setIsTextFieldFocused NOTIFY
                   isTextFieldFocusedChanged)
    Q_PROPERTY(std::optional<int> selectedFile READ selectedFile WRITE setSelectedFile NOTIFY
                   selectedFileChanged)
    Q_PROPERTY(QList<veltrine::InputFilePtr> inputFiles READ inputFiles WRITE setInputFiles NOTIFY
                   inputFilesChanged)
    Q_PROPERTY(bool allInputFilesAreOk READ allInputFilesAreOk NOTIFY allInputFilesAreOkChanged)
    Q_PROPERTY(veltrine::VideoOutputSetting selectedOutputFormat READ selectedOutputFormat WRITE
                   setSelectedOutputFormat NOTIFY selectedOutputFormatChanged)
    Q_PROPERTY(veltrine::VideoContainerSetting selectedContainer READ selectedContainer WRITE
                   setSelectedContainer NOTIFY selectedContainerChanged)
    Q_PROPERTY(veltrine::VideoEncoderSetting selectedEncoder READ selectedEncoder WRITE
                   setSelectedEncoder NOTIFY selectedEncoderChanged)
    Q_PROPERTY(veltrine::VideoQualitySetting selectedQuality READ selectedQuality WRITE
                   setSelectedQuality NOTIFY selectedQualityChanged)
    Q_PROPERTY(int customCRF READ customCRF WRITE setCustomCRF NOTIFY customCRFChanged)
    Q_PROPERTY(bool swapEyes READ swapEyes WRITE setSwapEyes NOTIFY swapEyesChanged)
    Q_PROPERTY(bool enhanceMids READ enhanceMids WRITE setEnhanceMids NOTIFY enhanceMidsChanged)
    Q_PROPERTY(veltrine::AudioNormalizationSettings selectedCompression READ selectedCompression
                   WRITE setSelectedCompression NOTIFY selectedCompressionChanged)
    Q_PROPERTY(veltrine::AudioChannelsSetting selectedChannel READ selectedChannel WRITE
                   setSelectedChannel NOTIFY selectedChannelChanged)
    Q_PROPERTY(bool passthroughAudio READ passthroughAudio WRITE setPassthroughAudio NOTIFY
                   passthroughAudioChanged)
    Q_PROPERTY(veltrine::SubtitleModeSetting selectedSubtitleMode READ selectedSubtitleMode WRITE
                   setSelectedSubtitleMode NOTIFY selectedSubtitleModeChanged)
    Q_PROPERTY(veltrine::SubtitleEmbedSetting selectedSubtitleEmbed READ selectedSubtitleEmbed WRITE
                   setSelectedSubtitleEmbed NOTIFY selectedSubtitleEmbedChanged)
    Q_PROPERTY(bool make2DCopy READ make2DCopy WRITE setMake2DCopy NOTIFY make2DCopyChanged)
    Q_PROPERTY(veltrine::SubtitleBurnInSetting selectedSubtitleBurnIn READ selectedSubtitleBurnIn
                   WRITE setSelectedSubtitleBurnIn NOTIFY selectedSubtitleBurnInChanged)
    Q_PROPERTY(qint64 selectedSubtitleTrackIndex READ selectedSubtitleTrackIndex WRITE
                   setSelectedSubtitleTrackIndex NOTIFY selectedSubtitleTrackIndexChanged)
    Q_PROPERTY(bool animateDropWell READ animateDropWell WRITE setAnimateDropWell NOTIFY
                   animateDropWellChanged)
    Q_PROPERTY(std::optional<veltrine::WorkingFile> workingFile READ workingFile WRITE
                   setWorkingFile NOTIFY workingFileChanged)
    Q_PROPERTY(std::optional<QUrl> droppedFileURL READ droppedFileURL WRITE setDroppedFileURL NOTIFY
                   droppedFileURLChanged)
    Q_PROPERTY(QString droppedFileName READ droppedFileName WRITE setDroppedFileName NOTIFY
                   droppedFileNameChanged)
    Q_PROPERTY(QString droppedFilePath READ droppedFilePath WRITE setDroppedFilePath NOTIFY
                   droppedFilePathChanged)
    Q_PROPERTY(
        QString outputFolder READ outputFolder WRITE setOutputFolder NOTIFY outputFolderChanged)
    Q_PROPERTY(QString outputName READ outputName WRITE setOutputName NOTIFY outputNameChanged)
    Q_PROPERTY(QString message READ message WRITE setMessage NOTIFY messageChanged)
    Q_PROPERTY(bool fileDropped READ fileDropped WRITE setFileDropped NOTIFY fileDroppedChanged)
    Q_PROPERTY(
        veltrine::Color frameColor READ frameColor WRITE setFrameColor NOTIFY frameColorChanged)
    Q_PROPERTY(QList<veltrine::Color> stateColors READ stateColors WRITE setStateColors NOTIFY
                   stateColorsChanged)
    Q_PROPERTY(QString stateSymbol READ stateSymbol WRITE setStateSymbol NOTIFY stateSymbolChanged)
    Q_PROPERTY(QString processExitMessage READ processExitMessage WRITE setProcessExitMessage NOTIFY
                   processExitMessageChanged)
    Q_PROPERTY(bool isConversionFinished READ isConversionFinished WRITE setIsConversionFinished
                   NOTIFY isConversionFinishedChanged)
    Q_PROPERTY(QList<veltrine::TrackInfo> audioTracks READ audioTracks WRITE setAudioTracks NOTIFY
                   audioTracksChanged)
    Q_PROPERTY(QList<veltrine::TrackInfo> subsTracks READ subsTracks WRITE setSubsTracks NOTIFY
                   subsTracksChanged)

public:
    // The observable fields, as changed() names them.
    enum class Field {
        systemColorScheme,
        colorScheme,
        selectedColorScheme,
        batchProcessCount,
        processAll,
        isTextFieldFocused,
        selectedFile,
        inputFiles,
        allInputFilesAreOk,
        selectedOutputFormat,
        selectedContainer,
        selectedEncoder,
        selectedQuality,
        customCRF,
        swapEyes,
        enhanceMids,
        selectedCompression,
        selectedChannel,
        passthroughAudio,
        selectedSubtitleMode,
        selectedSubtitleEmbed,
        make2DCopy,
        selectedSubtitleBurnIn,
        selectedSubtitleTrackIndex,
        animateDropWell,
        workingFile,
        droppedFileURL,
        droppedFileName,
        droppedFilePath,
        outputFolder,
        outputName,
        message,
        fileDropped,
        frameColor,
        stateColors,
        stateSymbol,
        processExitMessage,
        isConversionFinished,
        audioTracks,
        subsTracks,
    };
    Q_ENUM(Field)

    // What the model works with; null members take the shared instances.
    // Without dialogs every question is answered as cancelled (the window
    // hands in its own); without a screen-saver watch the clock never pauses.
    struct Services {
        SettingsManager* settings = nullptr;
        ConsoleManager* console = nullptr;
        RunLog* runLog = nullptr;
        std::shared_ptr<AppDialogs> dialogs;
        ScreenSaverWatch* screenSaver = nullptr;
        // The disc monitor; without one the model makes its own, over the
        // mount table at `mountTablePath` (tests), else the kernel's.
        DiscMonitor* discMonitor = nullptr;
        QString mountTablePath;
        // Which volumes are external; none: the system's.
        std::shared_ptr<const DiskSpace::VolumeSource> volumes;
    };

    // Work that the conversion runner (BatchRunner, which VeltrineApp builds
    // beside the model) plugs into the model.
    struct RunHooks {
        // Whether the outputs of these entries fit on their volumes (may ask
        // the user). Without it every start goes ahead.
        std::function<bool(const QList<InputFilePtr>& files)> confirmDiskSpace;
        // Running was entered and its icon and appearance are set: start the
        // single run or the batch.
        std::function<void()> startRun;
        // Whether a new run may start now (a stopped run may still be ending).
        // Without it every start goes ahead.
        std::function<bool()> canStart;
        // The user confirmed Stop while Running.
        std::function<void()> stopByUser;
    };

    // Builds the machine, enters Idle, starts the one-second clock, follows
    // the screen saver and loads the defaults.
    AppState();
    explicit AppState(Services services, QObject* parent = nullptr);
    ~AppState() override;

    SettingsManager& settings() const { return *m_settings; }
    ConsoleManager& console() const { return *m_console; }
    ProgressTracker& progress() const { return *m_progress; }
    RunLog& runLog() const { return *m_runLog; }
    AppDialogs& dialogs() const { return *m_dialogs; }
    // The mounted Blu-ray volumes and whether MakeMKV was found at start.
    DiscMonitor& discMonitor() const { return *m_discMonitor; }

    // The one road of every console message: the console, the run log, the
    // console mirror file and the output parser (which may raise
    // ranOutOfSpace; it moves the progress figures only while Running).
    // Any thread; returns at once.
    void log(const QString& text) const;
    void setDialogs(std::shared_ptr<AppDialogs> dialogs);

    void setRunHooks(RunHooks hooks);
    // A seam for tests: called in place of the scan when Scanning is entered
    // with a waiting request, after its appearance is set and its console
    // line written; the hook moves on to Ready, Error or Idle itself.
    // Without one, Scanning lists the disc with MakeMKV.
    void setScanHook(std::function<void(const DiscScanRequest& request)> hook);

    // --- State machine ---
    // Moves unless the current state refuses; returns whether it moved.
    bool enter(StateId state);
    // None only before the machine is built.
    std::optional<StateId> currentState() const;
    // "Idle", "Validating", "Ready", "Error", "Running" or "Scanning"; empty
    // before the machine is built.
    QString currentStateName() const;
    bool isIn(StateId state) const { return currentState() == state; }

    // --- Appearance ---
    WindowAppearance systemColorScheme() const { return m_systemColorScheme; }
    // Written by the shell when the system's appearance changes; re-applies
    // the user's choice.
    void setSystemColorScheme(WindowAppearance value);
    // The appearance forced on the windows; none follows the system.
    std::optional<WindowAppearance> colorScheme() const { return m_colorScheme; }
    void setColorScheme(std::optional<WindowAppearance> value);
    ColorSchemeSetting selectedColorScheme() const { return m_selectedColorScheme; }
    void setSelectedColorScheme(ColorSchemeSetting value);
    void applyColorScheme();

    // --- Counters and flags of runs ---
    int batchProcessCount() const { return m_batchProcessCount; }
    void setBatchProcessCount(int value);
    int batchFailedCount() const { return m_batchFailedCount; }
    void setBatchFailedCount(int value);
    Date runStarted() const { return m_runStarted; }
    void setRunStarted(Date value);
    bool processAll() const { return m_processAll; }
    void setProcessAll(bool value);
    // The flags of the current run (its job's); before the first run a set
    // of its own. Any thread.
    bool wasStoppedByUser() const { return runFlags()->wasStoppedByUser.load(); }
    void setWasStoppedByUser(bool value) { runFlags()->wasStoppedByUser.store(value); }
    bool ranOutOfSpace() const { return runFlags()->ranOutOfSpace.load(); }
    void setRanOutOfSpace(bool value) { runFlags()->ranOutOfSpace.store(value); }
    bool extractionFailed() const { return runFlags()->extractionFailed.load(); }
    void setExtractionFailed(bool value) { runFlags()->extractionFailed.store(value); }
    std::optional<QString> currentOutputPath() const { return runFlags()->outputPath(); }
    void setCurrentOutputPath(const std::optional<QString>& value)
    {
        runFlags()->setOutputPath(value);
    }
    std::shared_ptr<RunFlags> runFlags() const;
    // A run's job hands its flags over when it starts (main thread).
    void setRunFlags(std::shared_ptr<RunFlags> flags);

    bool isTextFieldFocused() const { return m_isTextFieldFocused; }
    void setIsTextFieldFocused(bool value);

    // --- Input list and selection ---
    std::optional<int> selectedFile() const { return m_selectedFile; }
    // Stores, then loads the entry (loadSelectedFile).
    void setSelectedFile(std::optional<int> value);
    const QList<InputFilePtr>& inputFiles() const { return m_inputFiles; }
    // Stores, then refreshes (refreshInputFiles).
    void setInputFiles(const QList<InputFilePtr>& value);
    // Whether a refresh's delayed re-selection is still to come (tests wait
    // for it rather than for its delay).
    bool isReselectionPending() const { return m_pendingReselections > 0; }
    bool allInputFilesAreOk() const { return m_allInputFilesAreOk; }
    // The selected entry, when the selection is a valid position.
    InputFilePtr selectedEntry() const;

    void loadSelectedFile();
    void refreshInputFiles();

    // --- Settings mirror of the selected entry ---
    VideoOutputSetting selectedOutputFormat() const { return m_mirror.selectedOutputFormat; }
    void setSelectedOutputFormat(VideoOutputSetting value);
    VideoContainerSetting selectedContainer() const { return m_mirror.selectedContainer; }
    void setSelectedContainer(VideoContainerSetting value);
    VideoEncoderSetting selectedEncoder() const { return m_mirror.selectedEncoder; }
    void setSelectedEncoder(VideoEncoderSetting value);
    VideoQualitySetting selectedQuality() const { return m_mirror.selectedQuality; }
    void setSelectedQuality(VideoQualitySetting value);
    int customCRF() const { return m_mirror.customCRF; }
    void setCustomCRF(int value);
    bool swapEyes() const { return m_mirror.swapEyes; }
    void setSwapEyes(bool value);
    bool enhanceMids() const { return m_mirror.enhanceMids; }
    void setEnhanceMids(bool value);
    AudioNormalizationSettings selectedCompression() const { return m_mirror.selectedCompression; }
    void setSelectedCompression(const AudioNormalizationSettings& value);
    AudioChannelsSetting selectedChannel() const { return m_mirror.selectedChannel; }
    void setSelectedChannel(AudioChannelsSetting value);
    bool passthroughAudio() const { return m_mirror.passthroughAudio; }
    void setPassthroughAudio(bool value);
    SubtitleModeSetting selectedSubtitleMode() const
    {
        return m_mirror.selectedSubtitleMode.value_or(SubtitleModeSetting::embed);
    }
    void setSelectedSubtitleMode(SubtitleModeSetting value);
    SubtitleEmbedSetting selectedSubtitleEmbed() const { return m_mirror.selectedSubtitleEmbed; }
    void setSelectedSubtitleEmbed(SubtitleEmbedSetting value);
    bool make2DCopy() const { return m_mirror.make2DCopy; }
    void setMake2DCopy(bool value);
    SubtitleBurnInSetting selectedSubtitleBurnIn() const { return m_mirror.selectedSubtitleBurnIn; }
    void setSelectedSubtitleBurnIn(SubtitleBurnInSetting value);
    // A subtitle track's stream index; -1 for none.
    qint64 selectedSubtitleTrackIndex() const { return m_mirror.selectedSubtitleTrackIndex; }
    void setSelectedSubtitleTrackIndex(qint64 value);

    // The mirror as one value (the track index sets are not mirrored).
    const ConversionSettings& mirroredSettings() const { return m_mirror; }
    // Assigns every mirrored setting from `settings`, each followed by its
    // change handling, in the order the Ready state's load needs.
    void setMirroredSettings(const ConversionSettings& settings);

    // Copies the stored defaults into the mirror, in a fixed order.
    void loadSettings();

    // --- The selected entry as shown ---
    bool animateDropWell() const { return m_animateDropWell; }
    void setAnimateDropWell(bool value);
    const std::optional<WorkingFile>& workingFile() const { return m_workingFile; }
    void setWorkingFile(const std::optional<WorkingFile>& value);
    std::optional<QUrl> droppedFileURL() const { return m_droppedFileURL; }
    void setDroppedFileURL(const std::optional<QUrl>& value);
    QString droppedFileName() const { return m_droppedFileName; }
    void setDroppedFileName(const QString& value);
    QString droppedFilePath() const { return m_droppedFilePath; }
    void setDroppedFilePath(const QString& value);
    // Stored into the selected entry in every state but Idle.
    QString outputFolder() const { return m_outputFolder; }
    void setOutputFolder(const QString& value);
    QString outputName() const { return m_outputName; }
    void setOutputName(const QString& value);
    QString message() const { return m_message; }
    void setMessage(const QString& value);
    bool fileDropped() const { return m_fileDropped; }
    void setFileDropped(bool value);
    const QList<TrackInfo>& audioTracks() const { return m_audioTracks; }
    void setAudioTracks(const QList<TrackInfo>& value);
    const QList<TrackInfo>& subsTracks() const { return m_subsTracks; }
    void setSubsTracks(const QList<TrackInfo>& value);

    // Announces that a selection set of an entry (the audio or subtitle
    // stream indices) is about to change in place: no field changes, so the
    // views that show the sets hear it through entrySelectionsChanged().
    // Stores nothing.
    void announceChange();

    // The title the status views show: a disc title's name, else the probed
    // title, else the file name.
    QString displayTitle() const;
    // Subtitles can be embedded: not spatial video, and an MKV container.
    bool canEmbedSubtitles() const;

    // --- State appearance ---
    Color frameColor() const { return m_frameColor; }
    void setFrameColor(const Color& value);
    // The top and bottom colours of the state's background tint.
    const QList<Color>& stateColors() const { return m_stateColors; }
    void setStateColors(const QList<Color>& value);
    // Name of the state's symbol image.
    QString stateSymbol() const { return m_stateSymbol; }
    void setStateSymbol(const QString& value);

    // --- Application icon ---
    const ApplicationIcon& applicationIcon() const { return m_applicationIcon; }
    // Stores the icon and announces it (applicationIconChanged), also when equal.
    void setApplicationIcon(const QString& name, const QString& overlayText = QString());

    // --- End of a run ---
    QString processExitMessage() const { return m_processExitMessage; }
    void setProcessExitMessage(const QString& value);
    bool isConversionFinished() const { return m_isConversionFinished; }
    // True also enters Ready; the "Conversion Finished" alert sets it back to false.
    void setIsConversionFinished(bool value);
    // The final message of a run or batch: stores it, then raises
    // isConversionFinished (which enters Ready).
    void publishFinalMessage(const QString& text);
    std::optional<MakeMKVSource> finishedDiscSource() const { return m_finishedDiscSource; }
    void setFinishedDiscSource(const std::optional<MakeMKVSource>& value)
    {
        m_finishedDiscSource = value;
    }
    // Each dismissal of the "Conversion Finished" alert: closes the run log
    // and removes the entries of a finished disc source.
    void finishDiscSource();

    // --- Operations of the window ---
    // Start: the selected entry alone. Start All: every entry whose status is
    // ok (refused when there is none). Both are refused while an earlier run
    // is still ending.
    void start();
    void startAll();
    // Stop, after the user confirmed it (Running only).
    void stopByUser();
    // Back to Idle, which empties the list (refused while validating or running).
    void eject();

    // The open panel (Idle only); the chosen items go to addInputURLs.
    void showOpenPanel();
    // Paths picked in the panel, in its order: a disc image or BDMV folder
    // starts a scan; otherwise new files are added and the first entry of the
    // list is selected, and at most one output-folder prompt follows.
    void addInputURLs(const QStringList& paths);
    // Whether an entry of the list is the file at `path` (paths compared
    // cleaned and absolute, so "/a//b.mkv" is "/a/b.mkv").
    bool hasInputPath(const QString& path) const;
    // For a newly added input: asks for an output folder 0.5 s later when the
    // input is on an external volume or its folder is not writable, unless a
    // default output folder is set.
    void checkOutputFolderAccess(const QString& inputPath);
    void scheduleOutputFolderPrompt(const QString& inputPath, OutputFolderPromptReason reason);
    void askForOutputFolder(OutputFolderPromptReason reason, const QString& inputPath);
    // The Folder button (Ready only).
    void chooseOutputFolder();

    // Parks the request and enters Scanning (from Idle; Ready and Error pass
    // through Idle first); dropped in any other state.
    void requestDiscScan(const DiscScanRequest& request);
    // The Disc button: a scan of the monitor's first disc volume; nothing
    // without one.
    void readInsertedDisc();
    // A scan that failed: logs "ERROR: " and the message, shows the message
    // and enters Error. Dropped unless the state is still Scanning.
    void failScan(const QString& message);
    std::optional<DiscScanRequest> pendingDiscScan() const { return m_pendingDiscScan; }
    std::optional<DiscScanRequest> takePendingDiscScan();

    // --- The clock ---
    // Once a second: while Running, the elapsed and remaining time, the
    // percentage and the figure on the application icon.
    void tick();
    // The screens went to sleep: the clock stops. They woke: it restarts.
    void handleScreensaverStart();
    void handleScreensaverStop();
    void resumeTimer();
    bool isTimerPaused() const { return m_isTimerPaused; }
    bool isTimerRunning() const;
    // The figure last drawn on the icon; kept across runs.
    QString lastIconText() const { return m_lastIconText; }

    // The Idle reset (Idle's entry work).
    void resetForIdle();

signals:
    // An observable field was stored (also with an equal value): its own
    // signal, then changed() with the field.
    void systemColorSchemeChanged();
    void colorSchemeChanged();
    void selectedColorSchemeChanged();
    void batchProcessCountChanged();
    void processAllChanged();
    void isTextFieldFocusedChanged();
    void selectedFileChanged();
    void inputFilesChanged();
    void allInputFilesAreOkChanged();
    void selectedOutputFormatChanged();
    void selectedContainerChanged();
    void selectedEncoderChanged();
    void selectedQualityChanged();
    void customCRFChanged();
    void swapEyesChanged();
    void enhanceMidsChanged();
    void selectedCompressionChanged();
    void selectedChannelChanged();
    void passthroughAudioChanged();
    void selectedSubtitleModeChanged();
    void selectedSubtitleEmbedChanged();
    void make2DCopyChanged();
    void selectedSubtitleBurnInChanged();
    void selectedSubtitleTrackIndexChanged();
    void animateDropWellChanged();
    void workingFileChanged();
    void droppedFileURLChanged();
    void droppedFileNameChanged();
    void droppedFilePathChanged();
    void outputFolderChanged();
    void outputNameChanged();
    void messageChanged();
    void fileDroppedChanged();
    void frameColorChanged();
    void stateColorsChanged();
    void stateSymbolChanged();
    void processExitMessageChanged();
    void isConversionFinishedChanged();
    void audioTracksChanged();
    void subsTracksChanged();
    void changed(veltrine::AppState::Field field);
    // announceChange(): an entry's selection sets are changing in place.
    void entrySelectionsChanged();
    // A state was entered and is still current once its entry work is done.
    void stateEntered(const QString& name);
    // A file is about to be probed on the main thread, which serves no event
    // until ffprobe has answered: views that should be seen meanwhile (the
    // current state's, Validating's above all) draw themselves now, once.
    void aboutToProbe();
    // The application icon was set (also to an equal one).
    void applicationIconChanged(const veltrine::ApplicationIcon& icon);

private:
    friend class RunningState;
    friend class ScanningState;
    void startRunHook();

    // Announces a store of `field`: its own signal, then changed().
    void notify(Field field);
    void setUpStateMachine();
    void startClock();
    void watchScreenSaver(ScreenSaverWatch* watch);
    // The selected entry when the selection is valid.
    InputFile* selectedInputFile() const;
    template <class T>
    void storeInSelectedFile(T ConversionSettings::*field, const T& value);
    template <class T>
    void storeInSelectedFile(T InputFile::*field, const T& value);
    void selectedOutputFormatDidSet();
    void selectedContainerDidSet();
    void selectedSubtitleBurnInDidSet();
    void outputLocationDidSet(Field field);

    SettingsManager* m_settings;
    ConsoleManager* m_console;
    RunLog* m_runLog;
    ProgressTracker* m_progress;
    DiscMonitor* m_discMonitor;
    std::shared_ptr<AppDialogs> m_dialogs;
    std::shared_ptr<const DiskSpace::VolumeSource> m_volumes;
    RunHooks m_runHooks;
    std::function<void(const DiscScanRequest&)> m_scanHook;
    std::unique_ptr<LogFanOut> m_logFanOut;

    WindowAppearance m_systemColorScheme = WindowAppearance::dark;
    std::optional<WindowAppearance> m_colorScheme;
    ColorSchemeSetting m_selectedColorScheme = ColorSchemeSetting::system;
    int m_batchProcessCount = 0;
    int m_batchFailedCount = 0;
    Date m_runStarted;
    mutable QMutex m_runFlagsLock;
    std::shared_ptr<RunFlags> m_runFlags = std::make_shared<RunFlags>();
    bool m_processAll = false;
    bool m_isTextFieldFocused = false;
    std::optional<int> m_selectedFile;
    int m_pendingReselections = 0;
    QList<InputFilePtr> m_inputFiles;
    bool m_allInputFilesAreOk = false;
    // The settings mirror: the entry defaults, but with no compression and
    // the subtitles embedded until the stored defaults or an entry load.
    ConversionSettings m_mirror = [] {
        ConversionSettings mirror;
        mirror.selectedCompression = {-999, 0, 0.0};
        mirror.selectedSubtitleMode = SubtitleModeSetting::embed;
        return mirror;
    }();
    bool m_animateDropWell = false;
    std::optional<WorkingFile> m_workingFile;
    std::optional<QUrl> m_droppedFileURL;
    QString m_droppedFileName;
    std::optional<MakeMKVSource> m_finishedDiscSource;
    QString m_droppedFilePath;
    QString m_outputFolder;
    QString m_outputName;
    QString m_message;
    bool m_fileDropped = false;
    Color m_frameColor;
    QList<Color> m_stateColors;
    QString m_stateSymbol = QStringLiteral("tray.and.arrow.down");
    QString m_processExitMessage;
    bool m_isConversionFinished = false;
    QList<TrackInfo> m_audioTracks;
    QList<TrackInfo> m_subsTracks;
    QTimer* m_timer = nullptr;
    bool m_isTimerPaused = false;
    std::unique_ptr<StateMachine<StateId>> m_stateMachine;
    std::optional<DiscScanRequest> m_pendingDiscScan;
    QString m_lastIconText;
    ApplicationIcon m_applicationIcon;
};

} // namespace veltrine
