// The model: the settings mirror, loading an entry in Ready, the list and
// the selection, the clock, the screen saver and the defaults.

#include "ModelTestSupport.h"
#include "OutputNaming.h"
#include "SettingsKeys.h"

#include <QElapsedTimer>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

namespace veltrine {
namespace {

using test::AppModel;

// The values stored here are what the new entries start from. The checks then follow them into the
// mirror, the first entry and the output name.
TEST_F(AppModel, AddingTwoFilesSelectsTheFirstAndMirrorsItsSettings)
{
    // Stored before add(), because an entry takes its settings when it is created and loaded. Eye
    // swapping and the audio channel are not set here, and are expected at false and at all
    // further down.
    settings.setEncoder(VideoEncoderSetting::libx264);
    settings.setQuality(VideoQualitySetting::high);
    settings.setCustomCRF(21);
    settings.setEnhanceMids(true);
    settings.setOutputFormat(VideoOutputSetting::halfTopAndBottom);
    settings.setContainer(VideoContainerSetting::mkv);
    settings.setMake2DCopy(true);
    settings.setAudioPassthrough(true);
    // The compression is stored as JSON text but compared as a preset below, so the conversion
    // from text back to a value is covered too.
    settings.setCompressionStorage(AudioNormalizationSettings::presetStrong.jsonString());
    const QString folder = test::makeTempDir();
    const QString first = test::copyFixture("ok.mkv", folder, "First.mkv");
    const QString second = test::copyFixture("ok_rl.mkv", folder, "Second.mkv");

    add({first, second});
    EXPECT_EQ(model->currentStateName(), "Ready");
    ASSERT_EQ(model->inputFiles().size(), 2);
    EXPECT_EQ(model->selectedFile(), 0);
    EXPECT_TRUE(model->allInputFilesAreOk());
    // The selection is published again 0.1 s later; still the first entry.
    ASSERT_TRUE(test::waitForReselection(*model));
    EXPECT_EQ(model->selectedFile(), 0);
    EXPECT_EQ(model->currentStateName(), "Ready");

    // The pointer shares the entry with the list, so whatever the model writes to the selected
    // entry can be read through it.
    const InputFilePtr entry = model->inputFiles().front();
    EXPECT_EQ(entry->filePath, first);
    EXPECT_EQ(model->selectedEncoder(), VideoEncoderSetting::libx264);
    EXPECT_EQ(model->selectedQuality(), VideoQualitySetting::high);
    EXPECT_EQ(model->customCRF(), 21);
    EXPECT_TRUE(model->enhanceMids());
    EXPECT_FALSE(model->swapEyes());
    EXPECT_EQ(model->selectedOutputFormat(), VideoOutputSetting::halfTopAndBottom);
    EXPECT_EQ(model->selectedContainer(), VideoContainerSetting::mkv);
    EXPECT_TRUE(model->make2DCopy());
    EXPECT_TRUE(model->passthroughAudio());
    EXPECT_EQ(model->selectedCompression(), AudioNormalizationSettings::presetStrong);
    EXPECT_EQ(model->selectedChannel(), AudioChannelsSetting::all);
    // No output folder was chosen, so the input's own folder is taken.
    EXPECT_EQ(model->outputFolder(), folder);
    // "First.mkv" loses its extension, then gains the tag of the half top-and-bottom layout and
    // the extension of the stored mkv container.
    EXPECT_EQ(model->outputName(), "First - 3D.HTAB.mkv");
    EXPECT_EQ(entry->outputName, "First - 3D.HTAB.mkv");
    EXPECT_EQ(model->droppedFilePath(), first);
    EXPECT_EQ(model->droppedFileName(), "First.mkv");
    EXPECT_EQ(model->message(), "MakeMKV 3D AVC+MVC.");
    EXPECT_EQ(model->displayTitle(), "Main Feature");
    EXPECT_TRUE(model->fileDropped());
    EXPECT_EQ(model->audioTracks().size(), 2);
    EXPECT_EQ(model->subsTracks().size(), 3);
    // Audio and subtitle tracks share one numbering across the file: 1 and 2 are the audio tracks,
    // 3 to 5 the subtitles. The indices are not positions within either list.
    EXPECT_EQ(entry->settings.selectedAudioTrackIndices, (QSet<qint64>{1, 2}));
    EXPECT_EQ(entry->settings.selectedSubtitleEmbedIndices, (QSet<qint64>{3, 4, 5}));
    // The second entry is untouched by the mirror.
    EXPECT_TRUE(model->inputFiles().at(1)->settings.selectedAudioTrackIndices.isEmpty());
}

// Each setter has to change two places, the mirror and the selected entry. The entry is checked
// here, since a run takes its settings from there.
TEST_F(AppModel, MirrorWritesThroughToTheSelectedEntryOnEveryAssignment)
{
    add({test::copyFixture("ok.mkv")});
    const InputFilePtr entry = model->selectedEntry();
    ASSERT_TRUE(entry);

    model->setSelectedQuality(VideoQualitySetting::custom);
    model->setCustomCRF(30);
    model->setSwapEyes(true);
    model->setSelectedChannel(AudioChannelsSetting::select);
    model->setSelectedSubtitleMode(SubtitleModeSetting::burnIn);
    model->setSelectedCompression(AudioNormalizationSettings::presetNone);
    EXPECT_EQ(entry->settings.selectedQuality, VideoQualitySetting::custom);
    EXPECT_EQ(entry->settings.customCRF, 30);
    EXPECT_TRUE(entry->settings.swapEyes);
    EXPECT_EQ(entry->settings.selectedChannel, AudioChannelsSetting::select);
    EXPECT_EQ(entry->settings.selectedSubtitleMode, SubtitleModeSetting::burnIn);
    EXPECT_EQ(entry->settings.selectedCompression, AudioNormalizationSettings::presetNone);

    // An equal value is stored again (and published).
    entry->settings.swapEyes = false;
    // The mirror still holds true while the entry was set to false directly. A setter that skipped
    // equal values would leave the entry at false. Emptying the recorded changes makes the count
    // cover this one assignment.
    changes.clear();
    model->setSwapEyes(true);
    EXPECT_TRUE(entry->settings.swapEyes);
    EXPECT_EQ(count(AppState::Field::swapEyes), 1);

    // Without a selection only the mirror changes.
    model->setSelectedFile(std::nullopt);
    // The entry is still held by the local pointer, so it can be checked after it is no longer
    // selected. It must keep the 30 assigned earlier while the mirror goes to 17.
    model->setCustomCRF(17);
    model->setOutputName("Other.mp4");
    EXPECT_EQ(model->customCRF(), 17);
    EXPECT_EQ(entry->settings.customCRF, 30);
    EXPECT_NE(entry->outputName, "Other.mp4");
}

// Two rules for renaming are kept apart: a new container replaces the extension of the current
// name, while a layout discards that name and builds one from the input.
TEST_F(AppModel, LayoutRenamesFromTheInputAndContainerKeepsTheEditedName)
{
    const QString folder = test::makeTempDir();
    add({test::copyFixture("ok.mkv", folder, "Heat.1995.mkv")});
    const InputFilePtr entry = model->selectedEntry();
    // Only the last suffix of the input name is cut, so "Heat.1995.mkv" gives "Heat.1995" and the
    // year stays.
    ASSERT_EQ(model->outputName(), "Heat.1995 - 3D.FSBS.mp4");

    // An edited name survives a container change...
    model->setOutputName("My Cut - 3D.FSBS.mp4");
    // Just the ending changes, from ".mp4" to ".mkv"; the edited part and the layout tag in front
    // of it stay as typed.
    model->setSelectedContainer(VideoContainerSetting::mkv);
    EXPECT_EQ(model->outputName(), "My Cut - 3D.FSBS.mkv");
    EXPECT_EQ(entry->outputName, "My Cut - 3D.FSBS.mkv");
    EXPECT_EQ(entry->settings.selectedContainer, VideoContainerSetting::mkv);

    // ...and the entry's own container renames nothing.
    model->setOutputName("Kept.mkv");
    model->setSelectedContainer(VideoContainerSetting::mkv);
    EXPECT_EQ(model->outputName(), "Kept.mkv");

    // The layout, even unchanged, names the output afresh from the input.
    model->setSelectedOutputFormat(VideoOutputSetting::sideBySide);
    EXPECT_EQ(model->outputName(), "Heat.1995 - 3D.FSBS.mkv");
    EXPECT_EQ(entry->outputName, "Heat.1995 - 3D.FSBS.mkv");
    // The spatial layout brings its own extension: the name ends in ".mov" although mkv was the
    // container chosen last. It also rules out embedded subtitles, which the next layout allows
    // again.
    model->setSelectedOutputFormat(VideoOutputSetting::spatial);
    EXPECT_EQ(model->outputName(), "Heat.1995 - 3D.MV-HEVC.mov");
    EXPECT_EQ(entry->settings.selectedOutputFormat, VideoOutputSetting::spatial);
    EXPECT_FALSE(model->canEmbedSubtitles());
    model->setSelectedOutputFormat(VideoOutputSetting::fullTopAndBottom);
    EXPECT_TRUE(model->canEmbedSubtitles());
}

TEST_F(AppModel, LoadingKeepsTheEntrysNameAndFillsInTheMissingOnes)
{
    const QString folder = test::makeTempDir();
    const QString path = test::copyFixture("ok.mkv", folder, "Movie.mkv");
    add({path});
    const InputFilePtr entry = model->selectedEntry();

    // A chosen name survives loading, although the layout's handling derives
    // another one on the way.
    entry->outputName = "Chosen.mp4";
    // Entering Ready again repeats the load of the selected entry, so no second file has to be
    // added.
    model->enter(StateId::ready);
    EXPECT_EQ(model->outputName(), "Chosen.mp4");
    EXPECT_EQ(entry->outputName, "Chosen.mp4");

    // A cleared name and folder are filled in from the input.
    entry->outputName.clear();
    // An empty string counts as missing. Both are cleared together, since the folder and the name
    // are filled in separately and each has to be written back to the entry.
    entry->outputFolder.clear();
    model->enter(StateId::ready);
    EXPECT_EQ(model->outputFolder(), folder);
    EXPECT_EQ(entry->outputFolder, folder);
    EXPECT_EQ(model->outputName(), "Movie - 3D.FSBS.mp4");
    EXPECT_EQ(entry->outputName, "Movie - 3D.FSBS.mp4");
}

// The expected frame count is worked out from the entry's layout at each load: 24 frames in the
// file become 48 for the spatial layout.
TEST_F(AppModel, SpatialEntryExpectsTwiceTheFrames)
{
    add({test::copyFixture("ok.mkv")});
    const InputFilePtr entry = model->selectedEntry();
    const qint64 frames = entry->workingFile.totalFrames();
    ASSERT_EQ(frames, 24);
    EXPECT_EQ(model->progress().totalFrames(), 24);

    // Written to the entry directly, past the mirror, so nothing is recalculated yet. Selecting
    // the same index again loads the entry and picks the layout up.
    entry->settings.selectedOutputFormat = VideoOutputSetting::spatial;
    model->setSelectedFile(0);
    EXPECT_EQ(model->progress().totalFrames(), 48);

    // Another layout brings the total back to 24. The count starts from the file's own frames each
    // time, not from the 48 left by the previous load.
    entry->settings.selectedOutputFormat = VideoOutputSetting::tvHalfTopAndBottom;
    model->setSelectedFile(0);
    EXPECT_EQ(model->progress().totalFrames(), 24);
}

// The stored default decides only for an entry that has no subtitle choice yet; the end of the
// test checks that a later load leaves the choice alone.
TEST_F(AppModel, DefaultSubtitleModeIsAppliedOnTheFirstLoadOnly)
{
    // Each row gives the stored default and the file, then the expected mode, burn-in choice,
    // track and embed choice. A track of -1 means that none is chosen.
    const struct {
        SubtitleModeSetting stored;
        const char* file;
        SubtitleModeSetting mode;
        SubtitleBurnInSetting burnIn;
        qint64 track;
        SubtitleEmbedSetting embed;
    } cases[] = {
        // ok.mkv: first audio eng; subtitles 3 (eng, forced PGS), 4 (eng PGS), 5 (ger PGS).
        {SubtitleModeSetting::burnIn, "ok.mkv", SubtitleModeSetting::burnIn,
         SubtitleBurnInSetting::forced, 3, SubtitleEmbedSetting::all},
        // listing.mkv: the same tracks, none marked forced: the first PGS track.
        {SubtitleModeSetting::burnIn, "listing.mkv", SubtitleModeSetting::burnIn,
         SubtitleBurnInSetting::select, 3, SubtitleEmbedSetting::all},
        {SubtitleModeSetting::none, "ok.mkv", SubtitleModeSetting::none,
         SubtitleBurnInSetting::none, -1, SubtitleEmbedSetting::all},
        {SubtitleModeSetting::embed, "ok.mkv", SubtitleModeSetting::embed,
         SubtitleBurnInSetting::none, -1, SubtitleEmbedSetting::all},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        // Ejecting first leaves the next file as the only entry, so its load is a first load and
        // it is the one selected. The default has to be stored before the add for the same reason.
        model->eject();
        settings.setSubtitleMode(c.stored);
        add({test::copyFixture(c.file)});
        const InputFilePtr entry = model->selectedEntry();
        ASSERT_TRUE(entry);
        EXPECT_EQ(entry->settings.selectedSubtitleMode, c.mode);
        EXPECT_EQ(entry->settings.selectedSubtitleBurnIn, c.burnIn);
        EXPECT_EQ(entry->settings.selectedSubtitleTrackIndex, c.track);
        EXPECT_EQ(entry->settings.selectedSubtitleEmbed, c.embed);
        EXPECT_EQ(model->selectedSubtitleMode(), c.mode);
        EXPECT_EQ(model->selectedSubtitleBurnIn(), c.burnIn);
        EXPECT_EQ(model->selectedSubtitleTrackIndex(), c.track);
    }

    // Once chosen, a changed default does not choose again.
    settings.setSubtitleMode(SubtitleModeSetting::burnIn);
    // The last case left an entry with embed selected. Loading it again with burn-in as the new
    // default must not move it away from embed.
    model->enter(StateId::ready);
    EXPECT_EQ(model->selectedEntry()->settings.selectedSubtitleMode, SubtitleModeSetting::embed);
}

// Changing the burn-in choice also sets the track index, in the mirror and in the entry.
TEST_F(AppModel, BurnInChoicePicksTheTrack)
{
    add({test::copyFixture("ok.mkv")});
    // Starting from 5 makes the move visible: the forced track of this file is 3.
    model->setSelectedSubtitleTrackIndex(5);
    model->setSelectedSubtitleBurnIn(SubtitleBurnInSetting::forced);
    EXPECT_EQ(model->selectedSubtitleTrackIndex(), 3);
    EXPECT_EQ(model->selectedEntry()->settings.selectedSubtitleTrackIndex, 3);
    // Track 3 is the forced one and also the first PGS track, so changing to a free selection
    // leaves the index where it is.
    model->setSelectedSubtitleBurnIn(SubtitleBurnInSetting::select);
    EXPECT_EQ(model->selectedSubtitleTrackIndex(), 3);
    model->setSelectedSubtitleBurnIn(SubtitleBurnInSetting::none);
    EXPECT_EQ(model->selectedSubtitleTrackIndex(), -1);
    EXPECT_EQ(model->selectedEntry()->settings.selectedSubtitleTrackIndex, -1);

    // No forced PGS track: the index stays.
    model->eject();
    add({test::copyFixture("listing.mkv")});
    model->setSelectedSubtitleTrackIndex(4);
    // The choice itself is stored as forced even though no track matches it; only the index is
    // left at 4.
    model->setSelectedSubtitleBurnIn(SubtitleBurnInSetting::forced);
    EXPECT_EQ(model->selectedSubtitleTrackIndex(), 4);
    EXPECT_EQ(model->selectedEntry()->settings.selectedSubtitleBurnIn,
              SubtitleBurnInSetting::forced);
}

TEST_F(AppModel, EntryWithoutAudioEndsWithNoChannels)
{
    // A file with video only, written like MakeMKV's.
    const QString folder = test::makeTempDir();
    const QString path = folder + "/silent.mkv";
    // The options -A and -S leave out audio and subtitles. A result of 0 is required, so a tool
    // that is missing or that ends with a warning fails the test here, not later in the probe.
    ASSERT_EQ(
        QProcess::execute("mkvmerge", {"-q", "-o", path, "-A", "-S", test::fixture("ok.mkv")}), 0);
    // mkvmerge writes its own muxing application into the file, so that field has to be replaced
    // afterwards.
    ASSERT_EQ(QProcess::execute("mkvpropedit", {"-q", path, "--edit", "info", "--set",
                                                "muxing-application=libmakemkv v1.17.7"}),
              0);
    // The stored default asks for the main channels, which a file without audio cannot give;
    // loading must override it with none.
    settings.setAudioChannel(AudioChannelsSetting::main);
    add({path});
    ASSERT_EQ(model->currentStateName(), "Ready");
    EXPECT_EQ(model->selectedChannel(), AudioChannelsSetting::none);
    EXPECT_EQ(model->selectedEntry()->settings.selectedChannel, AudioChannelsSetting::none);
    EXPECT_TRUE(model->selectedEntry()->settings.selectedAudioTrackIndices.isEmpty());
}

TEST_F(AppModel, AssigningTheListRefreshesTheSelection)
{
    const QString folder = test::makeTempDir();
    add({test::copyFixture("ok.mkv", folder, "A.mkv"), test::copyFixture("ok.mkv", folder, "B.mkv"),
         test::copyFixture("ok.mkv", folder, "C.mkv")});
    // Adding files also schedules a delayed selection. It is waited for here so that it cannot
    // turn up among the values collected below.
    ASSERT_TRUE(test::waitForReselection(*model));
    model->setSelectedFile(2);
    ASSERT_EQ(model->droppedFileName(), "C.mkv");

    // A selection inside the list is published empty, then again 0.1 s later.
    QList<std::optional<int>> published;
    QObject::connect(model, &AppState::changed, [&](AppState::Field f) {
        if (f == AppState::Field::selectedFile)
            published << model->selectedFile();
    });
    // Assigning the same list is enough to start the refresh. The empty selection is published
    // before the call returns, so exactly one value is there at once; index 2 follows later.
    model->setInputFiles(model->inputFiles());
    EXPECT_EQ(published, (QList<std::optional<int>>{std::nullopt}));
    ASSERT_TRUE(test::waitUntil([&] { return published.size() == 2; }));
    EXPECT_EQ(published.last(), 2);
    EXPECT_EQ(model->droppedFileName(), "C.mkv");

    // A selection beyond a shortened list moves to the last entry.
    model->setInputFiles(model->inputFiles().mid(0, 2));
    // The list now holds A and B. Index 2 no longer exists, so the selection becomes 1 and B is
    // loaded.
    EXPECT_EQ(model->selectedFile(), 1);
    EXPECT_EQ(model->droppedFileName(), "B.mkv");

    // An empty list ends in Idle; in Idle it changes nothing.
    model->setInputFiles({});
    EXPECT_EQ(model->currentStateName(), "Idle");
    // The recorded states are emptied so that the next assignment shows whether Idle is entered a
    // second time.
    entered.clear();
    model->setInputFiles({});
    EXPECT_TRUE(entered.isEmpty());
    ASSERT_TRUE(test::waitForReselection(*model)); // it finds an empty list
    EXPECT_FALSE(model->selectedFile());
}

// Ticks are called by hand, so the figures come from the values set on the tracker and not from a
// real conversion.
TEST_F(AppModel, ClockDrawsTheFigureOnlyWhenItChanges)
{
    add({test::copyFixture("ok.mkv")});
    model->start();
    ASSERT_EQ(model->currentStateName(), "Running");
    ProgressTracker& progress = model->progress();
    // Set after start(), so that starting cannot overwrite them. With 200 of 200 frames done the
    // percentage is 100.
    progress.setProcessingStarted(Date::now() + -3.5);
    progress.setTotalFrames(200);
    progress.setCurrentFrame(200);

    // 100 % shows as 99 % on the icon while the figure itself is 100.
    QElapsedTimer duration;
    duration.start();
    model->tick();
    EXPECT_EQ(model->lastIconText(), "99%");
    EXPECT_EQ(model->applicationIcon(), (ApplicationIcon{"GreenEmptyIcon", "99%"}));
    EXPECT_EQ(progress.percentageCompleted(), 100);
    // Whole seconds, truncated: 3.5 s (plus the time the tick took).
    EXPECT_GE(progress.elapsedSeconds(), 3);
    EXPECT_LE(progress.elapsedSeconds(), 3.5 + duration.elapsed() / 1000.0);

    // A steady figure publishes nothing and draws nothing.
    int percentChanges = 0;
    int remainingChanges = 0;
    QObject::connect(&progress, &ProgressTracker::percentageCompletedChanged,
                     [&] { ++percentChanges; });
    QObject::connect(&progress, &ProgressTracker::secondsRemainingChanged,
                     [&] { ++remainingChanges; });
    // Taken after the first tick has drawn its figure; from here on, each further icon is one
    // drawn by a later tick.
    const qsizetype iconCount = icons.size();
    for (int i = 0; i < 60; ++i)
        model->tick();
    EXPECT_EQ(percentChanges, 0);
    EXPECT_EQ(remainingChanges, 0);
    EXPECT_EQ(icons.size(), iconCount);

    // 100 of 200 frames are 50 %, and the other 100 at 10 frames per second leave 10 seconds.
    // Several figures change, but the icon is drawn once.
    progress.setCurrentFrame(100);
    progress.setCurrentFps(10);
    model->tick();
    EXPECT_EQ(model->lastIconText(), "50%");
    EXPECT_EQ(progress.percentageCompleted(), 50);
    EXPECT_EQ(progress.secondsRemaining(), 10);
    EXPECT_EQ(icons.size(), iconCount + 1);

    // Outside Running the clock does nothing; the last figure is kept.
    model->publishFinalMessage("Done.");
    // 20 of 200 frames would show as 10 % if the tick still counted, so the unchanged 50 % proves
    // that it was ignored.
    progress.setCurrentFrame(20);
    model->tick();
    EXPECT_EQ(model->lastIconText(), "50%");

    // A start time in the future counts as 0 seconds.
    model->start();
    // The difference to now is about -30 seconds, which has to be cut off at zero instead of
    // showing as negative time.
    progress.setProcessingStarted(Date::now() + 30);
    model->tick();
    EXPECT_EQ(progress.elapsedSeconds(), 0);
}

TEST_F(AppModel, ScreenSleepStopsTheClockAndWakeRestartsIt)
{
    // Counts the running timers that belong to the model directly, since a second clock would not
    // show in isTimerRunning(). Timers of nested objects are left out.
    const auto timers = [&] {
        int active = 0;
        for (const QTimer* timer :
             model->findChildren<QTimer*>(QString(), Qt::FindDirectChildrenOnly))
            active += timer->isActive();
        return active;
    };
    ASSERT_TRUE(model->isTimerRunning());
    // A wake without a sleep makes no second clock.
    model->handleScreensaverStop();
    EXPECT_EQ(timers(), 1);
    EXPECT_FALSE(model->isTimerPaused());

    // Sleep stops the clock and marks it as paused. That mark is what lets the wake restart it,
    // and the wake clears it again.
    model->handleScreensaverStart();
    EXPECT_FALSE(model->isTimerRunning());
    EXPECT_TRUE(model->isTimerPaused());
    model->handleScreensaverStop();
    EXPECT_TRUE(model->isTimerRunning());
    EXPECT_FALSE(model->isTimerPaused());
    // Gives the event loop a moment, so a second timer started with a delay would be counted as
    // well.
    test::spin(20);
    EXPECT_EQ(timers(), 1);
}

TEST_F(AppModel, StoredDefaultsAndTheColourScheme)
{
    // The stored values are read when a model is made, so the existing one goes first and a new
    // one is built after they are set.
    delete model;
    settings.setColorScheme(ColorSchemeSetting::dark);
    // Written as raw text under its key, past the setter of the settings. An object with this
    // single key ends as the medium preset.
    defaults.setValue(keys::defaultCompression, "{\"integratedLoudness\": -16}");
    settings.setQuality(VideoQualitySetting::veryHigh);
    // Stored to show that a new model does not take it over: the mode stays at embed, and the
    // default waits for the first load of an entry.
    settings.setSubtitleMode(SubtitleModeSetting::burnIn);
    model = makeModel();
    EXPECT_EQ(model->colorScheme(), WindowAppearance::dark);
    EXPECT_EQ(model->selectedColorScheme(), ColorSchemeSetting::dark);
    EXPECT_EQ(model->selectedCompression(), AudioNormalizationSettings::presetMedium);
    EXPECT_EQ(model->selectedQuality(), VideoQualitySetting::veryHigh);
    // The subtitle settings are not loaded.
    EXPECT_EQ(model->selectedSubtitleMode(), SubtitleModeSetting::embed);
    EXPECT_EQ(model->selectedSubtitleTrackIndex(), -1);

    model->setSelectedColorScheme(ColorSchemeSetting::light);
    EXPECT_EQ(model->colorScheme(), WindowAppearance::light);
    model->setSelectedColorScheme(ColorSchemeSetting::system);
    EXPECT_EQ(model->colorScheme(), std::nullopt);
    // The system's scheme only re-applies the choice.
    model->setColorScheme(WindowAppearance::dark);
    // The choice is still the system setting, so the dark value set just before is replaced by no
    // value at all, and not by the light one reported here.
    model->setSystemColorScheme(WindowAppearance::light);
    EXPECT_EQ(model->colorScheme(), std::nullopt);
}

// Text added after the message is dismissed must not reach the finished log.
TEST_F(AppModel, DismissingTheFinalMessageClosesTheRunLog)
{
    add({test::copyFixture("ok.mkv")});
    runLog.begin("Movie", Date::now());
    runLog.append("during\n");
    // Log writes complete in the background, so the test waits for them before it closes the log
    // and again before it reads the file.
    ASSERT_TRUE(runLog.waitForIdle());

    model->setIsConversionFinished(false);
    EXPECT_EQ(model->currentStateName(), "Ready");
    model->finishDiscSource();
    runLog.append("after\n");
    ASSERT_TRUE(runLog.waitForIdle());
    const QStringList logs = QDir(runLog.folder()).entryList({"*.log"});
    // A single file shows that the late text did not open another log either.
    ASSERT_EQ(logs.size(), 1);
    QFile file(runLog.folder() + u'/' + logs.front());
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    EXPECT_TRUE(text.contains("during"));
    EXPECT_FALSE(text.contains("after"));
    // Without a finished disc the list stays.
    EXPECT_EQ(model->inputFiles().size(), 1);
    EXPECT_EQ(model->currentStateName(), "Ready");
}

TEST_F(AppModel, FinishingADiscSourceDropsItsTitles)
{
    const QString folder = test::makeTempDir();
    add({test::copyFixture("ok.mkv", folder, "A.mkv")});
    ASSERT_TRUE(test::waitForReselection(*model));
    const InputFilePtr file = model->inputFiles().front();
    const MakeMKVSource source = MakeMKVSource::folder(folder + QStringLiteral("/MOVIE"));
    // Builds a disc entry for a given source and title number without a real disc.
    const auto titleOf = [&](const MakeMKVSource& from, qint64 id) {
        DiscTitleInfo disc;
        disc.source = from;
        disc.title.id = id;
        disc.discName = QStringLiteral("Movie");
        return InputFile::fromDisc(disc, folder);
    };
    // The path is the same as that of the finished source, but the kind differs: an image is not a
    // folder, so this title has to stay.
    const InputFilePtr other = titleOf(MakeMKVSource::iso(folder + QStringLiteral("/MOVIE")), 0);
    model->setInputFiles({titleOf(source, 0), file, other, titleOf(source, 2)});
    // The selected title is one of those to be dropped. Removing indices 0 and 3 leaves two
    // entries, and the selection moves from 3 to the last one, index 1.
    model->setSelectedFile(3);

    model->setFinishedDiscSource(source);
    model->finishDiscSource();
    // The finished source is used up by the call, so it has to be set again before the next one
    // below.
    EXPECT_FALSE(model->finishedDiscSource());
    EXPECT_EQ(model->inputFiles(), (QList<InputFilePtr>{file, other}));
    ASSERT_TRUE(test::waitUntil([&] { return model->selectedFile() == 1; }));
    EXPECT_EQ(model->currentStateName(), "Ready");

    // A list of nothing but the finished source's titles empties the window.
    model->setInputFiles({titleOf(source, 0), titleOf(source, 1)});
    model->setFinishedDiscSource(source);
    model->finishDiscSource();
    EXPECT_EQ(model->currentStateName(), "Idle");
}

} // namespace
} // namespace veltrine
