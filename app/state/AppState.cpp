/*
 * Keeps the application's model: the list of inputs, the selected entry, a mirror of that entry's
 * settings and a state machine that runs from idle through validating, ready and running. Setters
 * write the member, send signals and, for mirrored values, copy the value into the selected entry;
 * selecting an entry loads its file, output location and message the other way. Changes to the
 * list or the selection can themselves move the state machine. Conversions are started, checked
 * and stopped through hooks, and a one-second clock refreshes the progress figures while one runs.
 * The setters belong to the main thread; the run flags are guarded by a lock.
 */
#include "AppState.h"

#include "Animations.h"
#include "AppDialogs.h"
#include "ConsoleManager.h"
#include "ConsoleMirror.h"
#include "DiscMonitor.h"
#include "DiscSourceEntries.h"
#include "Localizer.h"
#include "LogFanOut.h"
#include "MainDispatcher.h"
#include "MakeMKVTool.h"
#include "NumberText.h"
#include "OutputNaming.h"
#include "OutputParser.h"
#include "ProgressTracker.h"
#include "RunLog.h"
#include "ScreenSaverWatch.h"
#include "SettingsManager.h"
#include "StatePalette.h"

#include <QDir>
#include <QFileInfo>
#include <QTimer>

#include <algorithm>

namespace veltrine {

// Q_ASSERT_X is compiled out of builds with QT_NO_DEBUG, so there this checks nothing and keeping
// to the main thread is up to the caller.
#define VELTRINE_ASSERT_MAIN_THREAD() \
    Q_ASSERT_X(isMainThread(), "AppState", "the model is used on the main thread only")

namespace {

constexpr int clockIntervalMs = 1000;
// How long refreshInputFiles leaves the selection empty before it selects the entry again.
constexpr int reselectDelayMs = 100;
constexpr int outputFolderPromptDelayMs = 500;

// Refuses an empty selection, a negative index and one past the end. Both sides of the comparison
// are signed, so -1 is not turned into a large number.
bool isValidIndex(std::optional<int> index, qsizetype count)
{
    return index && *index >= 0 && *index < count;
}

} // namespace

// With no service given, each falls back to its default in the constructor below.
AppState::AppState() : AppState(Services{}) {}

// Each service left out is replaced: the shared settings, console and run log, a disc monitor
// owned by this object, dialogs that answer everything as cancelled, and the system's volumes. A
// mount table path counts only when no disc monitor is given. Settings, console, run log and disc
// monitor are kept as plain pointers, so those passed in must outlive the model.
AppState::AppState(Services services, QObject* parent)
    : QObject(parent)
    , m_settings(services.settings ? services.settings : &SettingsManager::shared())
    , m_console(services.console ? services.console : &ConsoleManager::shared())
    , m_runLog(services.runLog ? services.runLog : &RunLog::shared())
    , m_progress(new ProgressTracker(this))
    ,
    // After the progress tracker and before the state machine.
    m_discMonitor(services.discMonitor ? services.discMonitor
                  : services.mountTablePath.isEmpty()
                      ? new DiscMonitor(*m_settings, this)
                      : new DiscMonitor(*m_settings, services.mountTablePath, this))
    , m_dialogs(services.dialogs ? std::move(services.dialogs)
                                 : std::make_shared<CancellingDialogs>())
    , m_volumes(services.volumes ? std::move(services.volumes) : DiskSpace::systemVolumes())
    , m_logFanOut(std::make_unique<LogFanOut>(
          *m_console, *m_runLog, ConsoleMirror::shared(), MainDispatcher::instance(),
          [this](const QString& text) {
              // Only a running conversion moves the figures. A stop enters
              // Ready, which resets them, while the program may still write;
              // its last lines would put figures of the run beside the reset
              // ones.
              if (isIn(StateId::running))
                  parseOutputLine(text, *m_progress, runFlags()->ranOutOfSpace);
              else
                  noteFullDisk(text, runFlags()->ranOutOfSpace);
          },
          this))
    , m_runStarted(Date::now())
    , m_frameColor(palette::purple())
    , m_stateColors(palette::initialStateColors())
{
    VELTRINE_ASSERT_MAIN_THREAD();
    setUpStateMachine();
    startClock();
    watchScreenSaver(services.screenSaver);
    // No entry exists yet, so the setters called by this fill the mirror alone.
    loadSettings();
    // A listing still running at quit would outlive the application: the
    // scan that waits for it is never cancelled.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, [] { MakeMKVTool::terminateAll(); });
}

// Defined here, where types held by unique_ptr, such as LogFanOut, are complete; unique_ptr cannot
// delete an incomplete type.
AppState::~AppState() = default;

void AppState::setDialogs(std::shared_ptr<AppDialogs> dialogs)
{
    // A null pointer is ignored, so m_dialogs always points to something and the panels and alerts
    // below use it without a test.
    if (dialogs)
        m_dialogs = std::move(dialogs);
}

// Any hook may be left empty. A missing canStart or confirmDiskSpace counts as consent, and the
// other hooks are skipped when missing.
void AppState::setRunHooks(RunHooks hooks) { m_runHooks = std::move(hooks); }

void AppState::log(const QString& text) const { m_logFanOut->log(text); }

void AppState::setScanHook(std::function<void(const DiscScanRequest&)> hook)
{
    m_scanHook = std::move(hook);
}

void AppState::startRunHook()
{
    // Without a hook nothing starts and the state stays as it is.
    if (m_runHooks.startRun)
        m_runHooks.startRun();
}

void AppState::failScan(const QString& message)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    if (!isIn(StateId::scanning))
        return; // left meanwhile: the scan's answer is dropped
    // The log and the message are written before the move to Error, so whoever reacts to
    // stateEntered finds the reason in place.
    log(QStringLiteral("ERROR: ") + message + u'\n');
    {
        // The block bounds the life of the animation object: it covers the two setters and is gone
        // before the state changes.
        const Animate animate(Animation::standard);
        setAnimateDropWell(false);
        setMessage(message);
    }
    enter(StateId::error);
}

// --- State machine -----------------------------------------------------------

void AppState::setUpStateMachine()
{
    m_console->setIsConsoleWindowOpen(false);
    // Built in a local first, so currentState() has no answer until all six states are added.
    auto machine = std::make_unique<StateMachine<StateId>>();
    machine->add(std::make_unique<IdleState>(*this));
    machine->add(std::make_unique<ValidatingState>(*this));
    machine->add(std::make_unique<ReadyState>(*this));
    machine->add(std::make_unique<ErrorState>(*this));
    machine->add(std::make_unique<RunningState>(*this));
    machine->add(std::make_unique<ScanningState>(*this));
    m_stateMachine = std::move(machine);
    enter(StateId::idle);
}

// Returns false, without a signal, when there is no machine or the machine refuses the move. An
// entry action may call this again: if entering Validating led straight on to Ready, the inner
// call announces ready, and the outer one finds another current state, stays silent and still
// returns true.
bool AppState::enter(StateId state)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    if (!m_stateMachine)
        return false;
    if (!m_stateMachine->enter(state))
        return false;
    // A move made inside the entry action has already announced its own state.
    if (currentState() == state)
        emit stateEntered(stateName(state));
    return true;
}

// Empty before the machine is built and before its first state is entered; currentStateName() then
// gives an empty string.
std::optional<StateId> AppState::currentState() const
{
    if (!m_stateMachine || !m_stateMachine->currentState())
        return std::nullopt;
    return m_stateMachine->currentState()->id();
}

QString AppState::currentStateName() const
{
    const std::optional<StateId> state = currentState();
    return state ? stateName(*state) : QString();
}

// --- Plain observable setters -------------------------------------------------

void AppState::notify(Field field)
{
    // Setters call this after writing the member, so slots read the new value; directly connected
    // ones run before the setter returns. The field's own signal goes out first, then the general
    // one. There is no default case: a new field without a case here would send only the general
    // signal.
    switch (field) {
    case Field::systemColorScheme:
        emit systemColorSchemeChanged();
        break;
    case Field::colorScheme:
        emit colorSchemeChanged();
        break;
    case Field::selectedColorScheme:
        emit selectedColorSchemeChanged();
        break;
    case Field::batchProcessCount:
        emit batchProcessCountChanged();
        break;
    case Field::processAll:
        emit processAllChanged();
        break;
    case Field::isTextFieldFocused:
        emit isTextFieldFocusedChanged();
        break;
    case Field::selectedFile:
        emit selectedFileChanged();
        break;
    case Field::inputFiles:
        emit inputFilesChanged();
        break;
    case Field::allInputFilesAreOk:
        emit allInputFilesAreOkChanged();
        break;
    case Field::selectedOutputFormat:
        emit selectedOutputFormatChanged();
        break;
    case Field::selectedContainer:
        emit selectedContainerChanged();
        break;
    case Field::selectedEncoder:
        emit selectedEncoderChanged();
        break;
    case Field::selectedQuality:
        emit selectedQualityChanged();
        break;
    case Field::customCRF:
        emit customCRFChanged();
        break;
    case Field::swapEyes:
        emit swapEyesChanged();
        break;
    case Field::enhanceMids:
        emit enhanceMidsChanged();
        break;
    case Field::selectedCompression:
        emit selectedCompressionChanged();
        break;
    case Field::selectedChannel:
        emit selectedChannelChanged();
        break;
    case Field::passthroughAudio:
        emit passthroughAudioChanged();
        break;
    case Field::selectedSubtitleMode:
        emit selectedSubtitleModeChanged();
        break;
    case Field::selectedSubtitleEmbed:
        emit selectedSubtitleEmbedChanged();
        break;
    case Field::make2DCopy:
        emit make2DCopyChanged();
        break;
    case Field::selectedSubtitleBurnIn:
        emit selectedSubtitleBurnInChanged();
        break;
    case Field::selectedSubtitleTrackIndex:
        emit selectedSubtitleTrackIndexChanged();
        break;
    case Field::animateDropWell:
        emit animateDropWellChanged();
        break;
    case Field::workingFile:
        emit workingFileChanged();
        break;
    case Field::droppedFileURL:
        emit droppedFileURLChanged();
        break;
    case Field::droppedFileName:
        emit droppedFileNameChanged();
        break;
    case Field::droppedFilePath:
        emit droppedFilePathChanged();
        break;
    case Field::outputFolder:
        emit outputFolderChanged();
        break;
    case Field::outputName:
        emit outputNameChanged();
        break;
    case Field::message:
        emit messageChanged();
        break;
    case Field::fileDropped:
        emit fileDroppedChanged();
        break;
    case Field::frameColor:
        emit frameColorChanged();
        break;
    case Field::stateColors:
        emit stateColorsChanged();
        break;
    case Field::stateSymbol:
        emit stateSymbolChanged();
        break;
    case Field::processExitMessage:
        emit processExitMessageChanged();
        break;
    case Field::isConversionFinished:
        emit isConversionFinishedChanged();
        break;
    case Field::audioTracks:
        emit audioTracksChanged();
        break;
    case Field::subsTracks:
        emit subsTracksChanged();
        break;
    }
    emit changed(field);
}

// Defines a setter from one name, which must exist both as a member with the prefix m_ and as a
// Field: processAll writes m_processAll and sends Field::processAll. The old value is not
// compared, so assigning an equal value signals as well.
#define VELTRINE_OBSERVABLE(Type, name, Setter) \
    void AppState::Setter(Type value) \
    { \
        VELTRINE_ASSERT_MAIN_THREAD(); \
        m_##name = value; \
        notify(Field::name); \
    }

VELTRINE_OBSERVABLE(std::optional<WindowAppearance>, colorScheme, setColorScheme)
VELTRINE_OBSERVABLE(int, batchProcessCount, setBatchProcessCount)
VELTRINE_OBSERVABLE(bool, processAll, setProcessAll)
VELTRINE_OBSERVABLE(bool, isTextFieldFocused, setIsTextFieldFocused)
VELTRINE_OBSERVABLE(bool, animateDropWell, setAnimateDropWell)
VELTRINE_OBSERVABLE(const std::optional<WorkingFile>&, workingFile, setWorkingFile)
VELTRINE_OBSERVABLE(const std::optional<QUrl>&, droppedFileURL, setDroppedFileURL)
VELTRINE_OBSERVABLE(const QString&, droppedFileName, setDroppedFileName)
VELTRINE_OBSERVABLE(const QString&, droppedFilePath, setDroppedFilePath)
VELTRINE_OBSERVABLE(const QString&, message, setMessage)
VELTRINE_OBSERVABLE(bool, fileDropped, setFileDropped)
VELTRINE_OBSERVABLE(const Color&, frameColor, setFrameColor)
VELTRINE_OBSERVABLE(const QList<Color>&, stateColors, setStateColors)
VELTRINE_OBSERVABLE(const QString&, stateSymbol, setStateSymbol)
VELTRINE_OBSERVABLE(const QString&, processExitMessage, setProcessExitMessage)
VELTRINE_OBSERVABLE(const QList<TrackInfo>&, audioTracks, setAudioTracks)
VELTRINE_OBSERVABLE(const QList<TrackInfo>&, subsTracks, setSubsTracks)

#undef VELTRINE_OBSERVABLE

void AppState::setBatchFailedCount(int value)
{
    // This count and the start time below are not Field values, so setting them sends no signal.
    VELTRINE_ASSERT_MAIN_THREAD();
    m_batchFailedCount = value;
}

void AppState::setRunStarted(Date value)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    m_runStarted = value;
}

std::shared_ptr<RunFlags> AppState::runFlags() const
{
    // The caller gets its own share of the flags. Whoever holds those of an earlier run keeps them
    // valid after setRunFlags has put new ones in place.
    QMutexLocker lock(&m_runFlagsLock);
    return m_runFlags;
}

void AppState::setRunFlags(std::shared_ptr<RunFlags> flags)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    // Null is refused because the log callback in the constructor uses the flags without testing
    // the pointer.
    if (!flags)
        return;
    // The lock lets another thread read the pointer while it is being replaced.
    QMutexLocker lock(&m_runFlagsLock);
    m_runFlags = std::move(flags);
}

// --- Appearance ---------------------------------------------------------------

void AppState::setSystemColorScheme(WindowAppearance value)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    m_systemColorScheme = value;
    notify(Field::systemColorScheme);
    // The chosen setting alone decides the result, but applying it again sends colorSchemeChanged
    // even when the value stays the same.
    applyColorScheme();
}

void AppState::setSelectedColorScheme(ColorSchemeSetting value)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    m_selectedColorScheme = value;
    notify(Field::selectedColorScheme);
    applyColorScheme();
}

void AppState::applyColorScheme()
{
    switch (m_selectedColorScheme) {
    case ColorSchemeSetting::dark:
        setColorScheme(WindowAppearance::dark);
        break;
    case ColorSchemeSetting::light:
        setColorScheme(WindowAppearance::light);
        break;
    case ColorSchemeSetting::system:
        // An empty scheme means that neither light nor dark is forced.
        setColorScheme(std::nullopt);
        break;
    }
}

// --- Settings mirror ------------------------------------------------------------

InputFile* AppState::selectedInputFile() const
{
    // The entry belongs to the list. The plain pointer is good only while the entry stays there,
    // so look it up again after anything that may change the list, such as a modal dialog.
    if (!isValidIndex(m_selectedFile, m_inputFiles.size()))
        return nullptr;
    return m_inputFiles.at(*m_selectedFile).get();
}

InputFilePtr AppState::selectedEntry() const
{
    // The same lookup, but with a share in the entry, for callers that hand it on or keep it
    // beyond a change of the list.
    if (!isValidIndex(m_selectedFile, m_inputFiles.size()))
        return nullptr;
    return m_inputFiles.at(*m_selectedFile);
}

// The member pointer picks the field to write. With no entry selected the value stays in the
// mirror alone.
template <class T>
void AppState::storeInSelectedFile(T ConversionSettings::*field, const T& value)
{
    if (InputFile* entry = selectedInputFile())
        entry->settings.*field = value;
}

// Chosen by the class of the member pointer: this overload writes fields of the entry itself, such
// as the output folder, the one above fields of its settings.
template <class T>
void AppState::storeInSelectedFile(T InputFile::*field, const T& value)
{
    if (InputFile* entry = selectedInputFile())
        entry->*field = value;
}

// The name must be the same in the mirror, in Field and in ConversionSettings. The signal goes out
// before the entry is written, so a directly connected slot sees the new mirror while the entry
// still holds the old value.
#define VELTRINE_MIRROR(Type, name, Setter) \
    void AppState::Setter(Type value) \
    { \
        VELTRINE_ASSERT_MAIN_THREAD(); \
        m_mirror.name = value; \
        notify(Field::name); \
        storeInSelectedFile(&ConversionSettings::name, m_mirror.name); \
    }

VELTRINE_MIRROR(VideoEncoderSetting, selectedEncoder, setSelectedEncoder)
VELTRINE_MIRROR(VideoQualitySetting, selectedQuality, setSelectedQuality)
VELTRINE_MIRROR(bool, swapEyes, setSwapEyes)
VELTRINE_MIRROR(bool, enhanceMids, setEnhanceMids)
VELTRINE_MIRROR(AudioChannelsSetting, selectedChannel, setSelectedChannel)
VELTRINE_MIRROR(bool, passthroughAudio, setPassthroughAudio)
VELTRINE_MIRROR(bool, make2DCopy, setMake2DCopy)
VELTRINE_MIRROR(SubtitleEmbedSetting, selectedSubtitleEmbed, setSelectedSubtitleEmbed)
VELTRINE_MIRROR(int, customCRF, setCustomCRF)
VELTRINE_MIRROR(qint64, selectedSubtitleTrackIndex, setSelectedSubtitleTrackIndex)
VELTRINE_MIRROR(const AudioNormalizationSettings&, selectedCompression, setSelectedCompression)

#undef VELTRINE_MIRROR

void AppState::setSelectedSubtitleMode(SubtitleModeSetting value)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    m_mirror.selectedSubtitleMode = value;
    notify(Field::selectedSubtitleMode);
    // The entry's mode is optional: storing it makes it set.
    storeInSelectedFile(&ConversionSettings::selectedSubtitleMode,
                        std::optional<SubtitleModeSetting>(value));
}

void AppState::setSelectedOutputFormat(VideoOutputSetting value)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    m_mirror.selectedOutputFormat = value;
    notify(Field::selectedOutputFormat);
    selectedOutputFormatDidSet();
}

// Runs on each assignment, even of the same layout, and so replaces a name that was edited.
// setOutputName carries the new name on into the entry.
void AppState::selectedOutputFormatDidSet()
{
    storeInSelectedFile(&ConversionSettings::selectedOutputFormat, m_mirror.selectedOutputFormat);
    // A new layout names the output afresh from the input's name.
    if (const InputFile* entry = selectedInputFile())
        setOutputName(makeOutputName(m_outputFolder, entry->fileName, m_mirror.selectedOutputFormat,
                                     m_mirror.selectedContainer));
}

void AppState::setSelectedContainer(VideoContainerSetting value)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    m_mirror.selectedContainer = value;
    notify(Field::selectedContainer);
    selectedContainerDidSet();
}

void AppState::selectedContainerDidSet()
{
    InputFile* entry = selectedInputFile();
    // Unlike the layout, an unchanged container ends here, so assigning the entry its own
    // container does not touch the name.
    if (!entry || entry->settings.selectedContainer == m_mirror.selectedContainer)
        return;
    entry->settings.selectedContainer = m_mirror.selectedContainer;
    // A new container keeps an edited base name: the name is derived from the
    // current output name.
    setOutputName(makeOutputName(m_outputFolder, m_outputName, m_mirror.selectedOutputFormat,
                                 m_mirror.selectedContainer));
}

void AppState::setSelectedSubtitleBurnIn(SubtitleBurnInSetting value)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    m_mirror.selectedSubtitleBurnIn = value;
    notify(Field::selectedSubtitleBurnIn);
    selectedSubtitleBurnInDidSet();
}

// Settles which track is burned in after the choice has changed. Without a selected entry the
// track index is left alone as well.
void AppState::selectedSubtitleBurnInDidSet()
{
    if (!selectedInputFile())
        return;
    storeInSelectedFile(&ConversionSettings::selectedSubtitleBurnIn,
                        m_mirror.selectedSubtitleBurnIn);
    switch (m_mirror.selectedSubtitleBurnIn) {
    case SubtitleBurnInSetting::none:
        // An index of -1 stands for no track.
        setSelectedSubtitleTrackIndex(-1);
        break;
    case SubtitleBurnInSetting::forced: {
        // The track's own rule is asked first. If it finds none, the first forced PGS track is
        // taken: among a forced text track with stream index 3 and a forced PGS track with index
        // 5, this fallback picks 5. If that fails too, the index keeps its value.
        std::optional<TrackInfo> track = TrackInfo::forcedSubtitleTrack(m_audioTracks, m_subsTracks);
        if (!track) {
            const auto it = std::find_if(
                m_subsTracks.cbegin(), m_subsTracks.cend(), [](const TrackInfo& t) {
                    return t.isForced && t.codecName == QLatin1String("hdmv_pgs_subtitle");
                });
            if (it != m_subsTracks.cend())
                track = *it;
        }
        if (track)
            setSelectedSubtitleTrackIndex(track->streamIndex);
        break;
    }
    // The index already set is the user's choice and stays.
    case SubtitleBurnInSetting::select:
        break;
    }
}

void AppState::setOutputFolder(const QString& value)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    m_outputFolder = value;
    notify(Field::outputFolder);
    outputLocationDidSet(Field::outputFolder);
}

void AppState::setOutputName(const QString& value)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    m_outputName = value;
    notify(Field::outputName);
    outputLocationDidSet(Field::outputName);
}

void AppState::outputLocationDidSet(Field field)
{
    // Idle's reset clears the mirror without touching any entry.
    if (!currentState() || isIn(StateId::idle))
        return;
    if (field == Field::outputFolder)
        storeInSelectedFile(&InputFile::outputFolder, m_outputFolder);
    else
        storeInSelectedFile(&InputFile::outputName, m_outputName);
}

// Pass a copy, not the selected entry's own settings. The setters write into that entry as they
// go, so with forced burn-in the track index would already be replaced when the last line reads
// it.
void AppState::setMirroredSettings(const ConversionSettings& s)
{
    // The order matters: the layout's handling names the output afresh and
    // the burn-in's handling may pick a track; the track index assigned after
    // them restores the given one (the caller restores the output folder and
    // name after this).
    setSelectedEncoder(s.selectedEncoder);
    setSelectedQuality(s.selectedQuality);
    setCustomCRF(s.customCRF);
    setSwapEyes(s.swapEyes);
    setEnhanceMids(s.enhanceMids);
    setSelectedOutputFormat(s.selectedOutputFormat);
    setSelectedContainer(s.selectedContainer);
    setSelectedChannel(s.selectedChannel);
    setPassthroughAudio(s.passthroughAudio);
    setMake2DCopy(s.make2DCopy);
    // An entry without a mode counts as embed, and this setter then stores that mode in it.
    setSelectedSubtitleMode(s.selectedSubtitleMode.value_or(SubtitleModeSetting::embed));
    setSelectedSubtitleEmbed(s.selectedSubtitleEmbed);
    setSelectedCompression(s.selectedCompression);
    setSelectedSubtitleBurnIn(s.selectedSubtitleBurnIn);
    setSelectedSubtitleTrackIndex(s.selectedSubtitleTrackIndex);
}

// Meant for a time when no entry is selected: these setters also write to the selected entry and
// would replace its settings with the stored defaults.
void AppState::loadSettings()
{
    // The stored defaults an entry starts from; the eye swap and the subtitle
    // settings are not stored and keep their values until an entry is loaded.
    const ConversionSettings d = ConversionSettings::fromDefaults(*m_settings);
    setSelectedEncoder(d.selectedEncoder);
    setSelectedQuality(d.selectedQuality);
    setCustomCRF(d.customCRF);
    setEnhanceMids(d.enhanceMids);
    setSelectedOutputFormat(d.selectedOutputFormat);
    setSelectedContainer(d.selectedContainer);
    setSelectedChannel(d.selectedChannel);
    setPassthroughAudio(d.passthroughAudio);
    setMake2DCopy(d.make2DCopy);
    setSelectedCompression(d.selectedCompression);
    setSelectedColorScheme(m_settings->colorScheme());
}

// --- Input list and selection -----------------------------------------------------

void AppState::setSelectedFile(std::optional<int> value)
{
    // The index is not checked; the lookups treat one out of range as no selection. Selecting the
    // same index again loads the entry again, which refreshInputFiles relies on.
    VELTRINE_ASSERT_MAIN_THREAD();
    m_selectedFile = value;
    notify(Field::selectedFile);
    loadSelectedFile();
}

void AppState::setInputFiles(const QList<InputFilePtr>& value)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    // The list is replaced as a whole. To add an entry, copy the list, append and set it, as
    // addInputURLs does; only then are the state and the selection brought into line.
    m_inputFiles = value;
    notify(Field::inputFiles);
    refreshInputFiles();
}

// Copies the selected entry's file, output location and message into the model. Outside a batch it
// then asks for Ready if the entry is already ok and for Validating otherwise. With nothing
// selected it only clears the message and leaves the state alone.
void AppState::loadSelectedFile()
{
    VELTRINE_ASSERT_MAIN_THREAD();
    setMessage(QString());
    if (!isValidIndex(m_selectedFile, m_inputFiles.size()))
        return;
    // Holding a share keeps the entry alive even if a slot called by the setters below changes the
    // list.
    const InputFilePtr entry = m_inputFiles.at(*m_selectedFile);
    if (!entry)
        return;

    // For a disc title the note about extraction takes the place of the status text.
    setMessage(entry->disc ? L("3D title on the disc, MakeMKV extracts it first.")
                           : localizedDescription(entry->status));
    setDroppedFileURL(entry->fileURL);
    setDroppedFileName(entry->fileURL.fileName());
    setDroppedFilePath(entry->fileURL.toLocalFile());
    setOutputFolder(entry->outputFolder);
    setOutputName(entry->outputName);
    m_progress->setTotalFrames(entry->workingFile.totalFrames());
    setWorkingFile(entry->workingFile);
    setFileDropped(true);
    // A running batch selects its entries itself and stays Running.
    if (!m_processAll)
        enter(entry->status == InputFileStatus::ok ? StateId::ready : StateId::validating);
}

// Brings the state and the selection into line with a new list. Nothing selected becomes the first
// entry, an index past the end becomes the last one (4 with three entries left gives 2), and an
// index still in range is selected anew after a pause.
void AppState::refreshInputFiles()
{
    VELTRINE_ASSERT_MAIN_THREAD();
    const qsizetype count = m_inputFiles.size();
    // Handled first because all_of is true for an empty list, which would report it as all ok.
    if (count == 0) {
        // Idle's entry clears the selection and the flag.
        enter(StateId::idle);
        return;
    }
    // A null entry counts as not ok.
    const bool allOk = std::all_of(
        m_inputFiles.cbegin(), m_inputFiles.cend(),
        [](const InputFilePtr& file) { return file && file->status == InputFileStatus::ok; });
    m_allInputFilesAreOk = allOk;
    notify(Field::allInputFilesAreOk);

    if (!m_selectedFile) {
        setSelectedFile(0);
    } else if (*m_selectedFile < count) {
        // Publish the selection empty for a moment, then again, so that views
        // bound to it see the entry anew.
        const int index = *m_selectedFile;
        // Clearing the selection this way empties the message but does not move the state machine.
        setSelectedFile(std::nullopt);
        // A counter and not a flag: addInputURLs can add several files in a row, and each may
        // start a timer before the one before it has fired.
        ++m_pendingReselections;
        QTimer::singleShot(reselectDelayMs, this, [this, index] {
            --m_pendingReselections;
            // The list may have changed during the pause. An index that no longer fits falls back
            // to the last entry, 2 with two entries left to 1, and an empty list is left without a
            // selection.
            const qsizetype now = m_inputFiles.size();
            if (index < now)
                setSelectedFile(index);
            else if (now > 0)
                setSelectedFile(static_cast<int>(now - 1));
        });
    } else {
        setSelectedFile(static_cast<int>(count - 1));
    }
}

QString AppState::displayTitle() const
{
    // The title on the disc comes first, then the title held by the working file, and the dropped
    // file's name only when neither is there.
    if (const InputFile* entry = selectedInputFile(); entry && entry->disc)
        return entry->disc->displayName();
    if (m_workingFile)
        if (const std::optional<QString> title = m_workingFile->title())
            return *title;
    return m_droppedFileName;
}

void AppState::announceChange() { emit entrySelectionsChanged(); }

bool AppState::canEmbedSubtitles() const
{
    return m_mirror.selectedOutputFormat != VideoOutputSetting::spatial
           && m_mirror.selectedContainer == VideoContainerSetting::mkv;
}

// --- End of a run ------------------------------------------------------------------

void AppState::setIsConversionFinished(bool value)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    m_isConversionFinished = value;
    notify(Field::isConversionFinished);
    // Only true moves the state; clearing the flag just stores and signals it.
    if (m_isConversionFinished)
        enter(StateId::ready);
}

void AppState::publishFinalMessage(const QString& text)
{
    // The text comes first, because setting the flag enters Ready and its listeners may show the
    // message.
    setProcessExitMessage(text);
    setIsConversionFinished(true);
}

// Removes the entries of a finished disc source from the list. The run log is closed on every
// call, even when there is no such source.
void AppState::finishDiscSource()
{
    VELTRINE_ASSERT_MAIN_THREAD();
    m_runLog->close();
    if (!m_finishedDiscSource)
        return;
    // Copied and cleared before the list changes. The setters send signals, and a call coming back
    // in through them then finds nothing left to do.
    const MakeMKVSource source = *m_finishedDiscSource;
    m_finishedDiscSource.reset();
    // If nothing else is in the list, Idle's reset clears everything in one step.
    if (allFilesFromSource(m_inputFiles, source)) {
        enter(StateId::idle);
        return;
    }
    setInputFiles(filesNotFromSource(m_inputFiles, source));
    // An empty selection here is the pause made by refreshInputFiles, whose timer will fill it
    // again.
    if (!m_selectedFile || *m_selectedFile < m_inputFiles.size())
        return;
    setSelectedFile(m_inputFiles.isEmpty() ? std::nullopt
                                           : std::optional<int>(m_inputFiles.size() - 1));
}

// --- Starting and ejecting -----------------------------------------------------------

void AppState::start()
{
    VELTRINE_ASSERT_MAIN_THREAD();
    // Starts from Ready alone, which also makes a second press during a run do nothing.
    if (!isIn(StateId::ready) || (m_runHooks.canStart && !m_runHooks.canStart()))
        return;
    // The question about disk space covers just the entry that will be converted, and a refusal
    // leaves the state at Ready.
    if (const InputFilePtr entry = selectedEntry())
        if (m_runHooks.confirmDiskSpace && !m_runHooks.confirmDiskSpace({entry}))
            return;
    // Settled before Running is entered, because loadSelectedFile reads the flag to decide whether
    // it may move the state.
    setProcessAll(false);
    enter(StateId::running);
}

void AppState::startAll()
{
    VELTRINE_ASSERT_MAIN_THREAD();
    if (!isIn(StateId::ready) || (m_runHooks.canStart && !m_runHooks.canStart()))
        return;
    // Entries that are null or not ok are left out: with three files of which one failed, the disk
    // space question is about two.
    QList<InputFilePtr> ready;
    for (const InputFilePtr& file : m_inputFiles)
        if (file && file->status == InputFileStatus::ok)
            ready << file;
    // A batch without entries would never end.
    if (ready.isEmpty()) {
        setProcessAll(false);
        return;
    }
    if (m_runHooks.confirmDiskSpace && !m_runHooks.confirmDiskSpace(ready))
        return;
    // From here on loadSelectedFile leaves the state alone, so the batch can change the selection
    // while it runs.
    setProcessAll(true);
    enter(StateId::running);
}

void AppState::stopByUser()
{
    VELTRINE_ASSERT_MAIN_THREAD();
    // Passes the wish on and does not leave Running itself; without a hook nothing happens.
    if (isIn(StateId::running) && m_runHooks.stopByUser)
        m_runHooks.stopByUser();
}

void AppState::eject()
{
    VELTRINE_ASSERT_MAIN_THREAD();
    // Asks for Idle from whatever state is current. The machine may refuse, and the answer is not
    // looked at.
    enter(StateId::idle);
}

// --- Adding inputs and choosing the output folder ----------------------------------------

void AppState::showOpenPanel()
{
    VELTRINE_ASSERT_MAIN_THREAD();
    if (!isIn(StateId::idle))
        return;
    // MakeMKV's presence is asked each time: with it, disc images and folders
    // (BDMV folders) can be picked too.
    const bool makeMKV = MakeMKVTool::isInstalled();
    OpenPanelRequest request;
    request.canChooseFolders = makeMKV;
    request.canCreateFolders = true;
    request.allowsMultiple = true;
    const QString movies = QStringLiteral(
        "*.mkv *.mp4 *.m4v *.mov *.m2ts *.mts *.ts *.avi *.mpg *.mpeg *.webm");
    const QString images = QStringLiteral("*.iso *.img *.udf");
    // Builds the form the panel expects: "MKV files" and "*.mkv" give "MKV files (*.mkv)".
    const auto filter = [](const QString& label, const QString& patterns) {
        return label + QStringLiteral(" (") + patterns + u')';
    };
    // The first filter is the one preselected in the panel, so the widest one has to come first.
    request.nameFilters << (makeMKV ? filter(L("Movies and disc images"), movies + u' ' + images)
                                    : filter(L("Movies"), movies));
    request.nameFilters << filter(L("MKV files"), QStringLiteral("*.mkv"));
    if (makeMKV)
        request.nameFilters << filter(L("Disc images"), images);

    // No value means cancelled, and nothing changes.
    const std::optional<QStringList> chosen = m_dialogs->runOpenPanel(request);
    if (!chosen)
        return;
    // After the panel has closed.
    QTimer::singleShot(0, this, [this, paths = *chosen] { addInputURLs(paths); });
}

// Adds files one at a time, each with its own update of list and selection, unless one of the
// paths is a disc source: then a scan is requested instead.
void AppState::addInputURLs(const QStringList& paths)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    // The first disc source wins; nothing of this panel is added as a file.
    for (const QString& path : paths) {
        if (const std::optional<DiscScanRequest> request = DiscScanRequest::fromFile(path)) {
            requestDiscScan(*request);
            return;
        }
    }
    // Remembers the first file whose folder calls for a question, so that one round of adding asks
    // at most once.
    std::optional<QString> promptPath;
    for (const QString& path : paths) {
        // Cleaning gives one spelling to paths such as /a/b/../c.mkv and /a/c.mkv, so that the
        // check below catches a file that is already listed.
        const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
        const QUrl url = QUrl::fromLocalFile(absolute);
        if (hasInputPath(absolute))
            continue;
        // The new entry is probed: the window shows what it holds so far
        // (and no longer the open panel that asked for the files).
        emit aboutToProbe();
        QList<InputFilePtr> files = m_inputFiles;
        files << InputFile::fromFileURL(url, *m_settings);
        setInputFiles(files);
        // Selects the first entry, not the one just added, and so ends the empty selection that
        // setInputFiles may have left behind.
        setSelectedFile(0);
        if (!promptPath) {
            const QString filePath = url.toLocalFile();
            if (isOnExternalVolume(filePath, *m_volumes) || !canWrite(parentFolderOf(filePath)))
                promptPath = filePath;
        }
    }
    if (promptPath)
        checkOutputFolderAccess(*promptPath);
}

bool AppState::hasInputPath(const QString& path) const
{
    // Cleaned again because callers may pass a relative path. Links are not resolved, so a link
    // and its target count as two inputs.
    const QString absolute = QDir::cleanPath(QFileInfo(path).absoluteFilePath());
    return std::any_of(m_inputFiles.cbegin(), m_inputFiles.cend(), [&](const InputFilePtr& file) {
        return file && QDir::cleanPath(file->fileURL.toLocalFile()) == absolute;
    });
}

void AppState::checkOutputFolderAccess(const QString& inputPath)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    // New entries go to the default folder (whether it still resolves is not
    // examined here).
    if (m_settings->defaultOutputFolderBookmark())
        return;
    // Asked before the write test: a folder on an external drive that is also read-only gets the
    // external drive's text.
    if (isOnExternalVolume(inputPath, *m_volumes)) {
        scheduleOutputFolderPrompt(inputPath, OutputFolderPromptReason::externalVolume);
        return;
    }
    if (!canWrite(parentFolderOf(inputPath)))
        scheduleOutputFolderPrompt(inputPath, OutputFolderPromptReason::notWritable);
}

void AppState::scheduleOutputFolderPrompt(const QString& inputPath, OutputFolderPromptReason reason)
{
    // Cannot be withdrawn: it acts on whatever entry is selected when it fires.
    QTimer::singleShot(outputFolderPromptDelayMs, this,
                       [this, inputPath, reason] { askForOutputFolder(reason, inputPath); });
}

// Asks twice, first with an alert and then with a folder panel, and applies the answer to the
// entry selected at that time.
void AppState::askForOutputFolder(OutputFolderPromptReason reason, const QString& inputPath)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    const QString inputFolder = parentFolderOf(inputPath);
    AlertRequest alert;
    alert.style = AlertRequest::Style::informational;
    switch (reason) {
    case OutputFolderPromptReason::notWritable:
        alert.message = L("Output Folder Permission Needed");
        alert.informative
            = L("The app can't write to \"%1\". Please choose where to save the output file.")
                  .arg(QFileInfo(inputFolder).fileName());
        break;
    case OutputFolderPromptReason::externalVolume:
        alert.message = L("External Drive Detected");
        alert.informative = L(
            "The selected file is on an external drive. Please choose where to save the output "
            "file to grant write permissions.");
        break;
    }
    // The answer is an index into this list, so cancelButton and the test for 0 below must change
    // along with the order.
    alert.buttons = {L("Choose Output Folder"), L("Cancel")};
    alert.cancelButton = 1;
    // An alert closed without a choice answers -1 and counts as Cancel.
    if (m_dialogs->runAlert(alert) != 0)
        return;

    FolderPanelRequest panel;
    panel.message = L("Select output folder for converted files");
    panel.startFolder = inputFolder;
    panel.canCreateFolders = true;
    const FolderPanelResult result = m_dialogs->runFolderPanel(panel);
    std::optional<QString> folder;
    // Cancelling the panel after agreeing to the alert falls back to the movies folder. Confirming
    // without a folder leaves the output as it was.
    if (result.confirmed)
        folder = result.folder;
    else
        folder = moviesFolder();
    if (!folder)
        return;

    // Looked up only now, since the selection may have changed while the dialogs were open.
    InputFile* entry = selectedInputFile();
    if (!entry)
        return;
    entry->setOutputFolder(QUrl::fromLocalFile(*folder));
    setOutputFolder(QDir::cleanPath(*folder));
}

void AppState::chooseOutputFolder()
{
    VELTRINE_ASSERT_MAIN_THREAD();
    if (!isIn(StateId::ready))
        return;
    FolderPanelRequest panel;
    // Opens at the current output folder.
    panel.startFolder = m_outputFolder;
    panel.canCreateFolders = false;
    const FolderPanelResult result = m_dialogs->runFolderPanel(panel);
    if (!result.confirmed || !result.folder)
        return;
    const QString folder = QDir::cleanPath(*result.folder);
    if (InputFile* entry = selectedInputFile())
        entry->setOutputFolder(QUrl::fromLocalFile(folder));
    setOutputFolder(folder);
    // Outputs in a "Title (Year)" folder take the folder's name.
    if (const InputFile* entry = selectedInputFile()) {
        // The layout mark comes off before the test, so that a marked folder is judged by its
        // title and year alone.
        const QString folderName = removeLayoutMark(QFileInfo(m_outputFolder).fileName());
        if (isTitleYearName(folderName))
            setOutputName(makeOutputName(m_outputFolder, entry->fileName,
                                         m_mirror.selectedOutputFormat, m_mirror.selectedContainer));
    }
}

// Starts a scan from Idle, Ready or Error. The last two pass through Idle first, which drops the
// inputs loaded so far; in the other states the request is ignored.
void AppState::requestDiscScan(const DiscScanRequest& request)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    const std::optional<StateId> state = currentState();
    if (!state)
        return;
    if (*state == StateId::ready || *state == StateId::error)
        enter(StateId::idle);
    else if (*state != StateId::idle)
        return; // a validation, a run or another scan is under way
    // Stored after any reset by Idle and before Scanning is entered, so that takePendingDiscScan
    // can already return it during the entry.
    m_pendingDiscScan = request;
    enter(StateId::scanning);
}

void AppState::readInsertedDisc()
{
    VELTRINE_ASSERT_MAIN_THREAD();
    // Takes the first disc the monitor reports; without one nothing happens.
    if (const std::optional<QString> disc = m_discMonitor->firstDisc())
        requestDiscScan(DiscScanRequest::volume(*disc));
}

std::optional<DiscScanRequest> AppState::takePendingDiscScan()
{
    // Moving out of an optional leaves it holding an emptied value, so it is reset explicitly. A
    // second call then returns nothing and the same request is not scanned twice.
    std::optional<DiscScanRequest> request = std::move(m_pendingDiscScan);
    m_pendingDiscScan.reset();
    return request;
}

// --- The clock -----------------------------------------------------------------------------

void AppState::startClock()
{
    // Overwrites m_timer, so the previous timer must be gone; otherwise two clocks would tick side
    // by side.
    m_timer = new QTimer(this);
    m_timer->setInterval(clockIntervalMs);
    connect(m_timer, &QTimer::timeout, this, &AppState::tick);
    m_timer->start();
}

void AppState::setApplicationIcon(const QString& name, const QString& overlayText)
{
    VELTRINE_ASSERT_MAIN_THREAD();
    m_applicationIcon = {name, overlayText};
    emit applicationIconChanged(m_applicationIcon);
}

bool AppState::isTimerRunning() const { return m_timer && m_timer->isActive(); }

// Refreshes the icon and the figures once a second and does nothing outside Running.
void AppState::tick()
{
    VELTRINE_ASSERT_MAIN_THREAD();
    if (!isIn(StateId::running))
        return;
    ProgressTracker& progress = *m_progress;

    // The icon shows at most 99 % while the run is not over.
    const QString text = QString::number(std::min(progress.percent(), 99)) + u'%';
    // The icon is published only when its text changes: a run that stays at 42 % for ten ticks
    // sends one signal, not ten.
    if (text != m_lastIconText) {
        m_lastIconText = text;
        setApplicationIcon(QStringLiteral("GreenEmptyIcon"), text);
    }

    // One reading of the time serves the elapsed and the remaining figure, so the two fit
    // together.
    const Date now = Date::now();
    const std::int64_t elapsed = saturatingInt64(now - progress.processingStarted());
    // If the system clock was set back, the difference is negative and 0 is shown.
    progress.setElapsedSeconds(elapsed < 1 ? 0 : elapsed);
    progress.setElapsedSecondsUpdated(now);

    const double percent = progress.percent();
    // The comparison keeps an animation from starting on every tick while the percentage stands
    // still.
    if (progress.percentageCompleted() != percent) {
        Animate scope(Animation::standard);
        progress.setPercentageCompleted(percent);
    }
    const qint64 remaining = progress.estimateSecondsRemaining(now);
    if (progress.secondsRemaining() != remaining)
        progress.setSecondsRemaining(remaining);
}

// Pauses the clock only; the conversion goes on. Elapsed time is worked out from the start time
// and not by counting ticks, so after a pause of 300 s the first tick shows those seconds as well.
void AppState::handleScreensaverStart()
{
    VELTRINE_ASSERT_MAIN_THREAD();
    if (m_timer) {
        m_timer->stop();
        // Deleted from the event loop, while the cleared pointer makes isTimerRunning() false at
        // once.
        m_timer->deleteLater();
        m_timer = nullptr;
    }
    m_isTimerPaused = true;
}

void AppState::handleScreensaverStop()
{
    VELTRINE_ASSERT_MAIN_THREAD();
    resumeTimer();
}

void AppState::resumeTimer()
{
    // Only a paused clock is started, so a second report that the screen saver has ended does not
    // create another timer.
    if (!m_isTimerPaused)
        return;
    startClock();
    m_isTimerPaused = false;
}

void AppState::watchScreenSaver(ScreenSaverWatch* watch)
{
    if (!watch)
        return; // the clock simply keeps running
    connect(watch, &ScreenSaverWatch::activeChanged, this, [this](bool active) {
        if (active)
            handleScreensaverStart();
        else
            handleScreensaverStop();
    });
}

// --- The Idle reset -------------------------------------------------------------------------

void AppState::resetForIdle()
{
    VELTRINE_ASSERT_MAIN_THREAD();
    // The selection goes first, so that none of the setters below can write an empty value into an
    // entry. Encoder, quality and the other mirrored settings are not reset here.
    setSelectedFile(std::nullopt);
    setInputFiles({}); // asks for Idle, which is current: refused
    setDroppedFileURL(std::nullopt);
    setDroppedFileName(QString());
    setDroppedFilePath(QString());
    setOutputFolder(QString());
    setOutputName(QString());
    setMessage(QString());
    m_progress->reset();
    setWorkingFile(std::nullopt);
    setFileDropped(false);
    setFrameColor(palette::purple());
    setStateColors(palette::idleStateColors());
    setStateSymbol(QStringLiteral("tray.and.arrow.down"));
    setAnimateDropWell(false);
    setAudioTracks({});
    setSubsTracks({});
}

} // namespace veltrine
