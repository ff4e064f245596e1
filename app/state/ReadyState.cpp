// The Ready state's entry work: loads the selected entry into the model.

#include "AppStates.h"

#include "Animations.h"
#include "AppState.h"
#include "OutputNaming.h"
#include "ProgressTracker.h"
#include "SettingsManager.h"
#include "StatePalette.h"

#include <QUrl>

#include <algorithm>

namespace veltrine {

namespace {

// Gathers the tracks' stream indices into a set: order is lost, a repeated index counts once, and
// no tracks give an empty set.
QSet<qint64> streamIndices(const QList<TrackInfo>& tracks)
{
    QSet<qint64> indices;
    for (const TrackInfo& track : tracks)
        indices.insert(track.streamIndex);
    return indices;
}

} // namespace

// Fills the entry's unset choices, then hands a copy of its settings to applySelectedFileSettings.
// Without a model, a dropped file or a selected entry it returns before changing anything.
void ReadyState::loadSelectedFile()
{
    AppState* m = model();
    if (!m || !m->droppedFileURL() || !m->selectedEntry())
        return;

    m->setApplicationIcon(QStringLiteral("IconBlue"));
    const InputFilePtr entry = m->selectedEntry();

    QString folder = entry->outputFolder;
    // An entry without a folder of its own gets the input's: /films/a.mkv gives /films. If that is
    // empty too, loading stops here, after the icon has been set.
    if (folder.isEmpty()) {
        // The folder that holds the input.
        const QUrl parent = m->droppedFileURL()->adjusted(QUrl::RemoveFilename
                                                          | QUrl::StripTrailingSlash);
        folder = parent.path(QUrl::FullyDecoded);
        if (folder.isEmpty())
            return;
    }

    // Gathered before the entry's tracks are looked at; the subtitle choice
    // made below is taken afresh.
    ConversionSettings s = entry->settings;
    // A name already on the entry wins; otherwise one is made from the folder, the input's name
    // and the format and container chosen.
    const QString outputName = !entry->outputName.isEmpty()
                                   ? entry->outputName
                                   : makeOutputName(folder, entry->fileName, s.selectedOutputFormat,
                                                    s.selectedContainer);

    const qint64 frames = entry->workingFile.totalFrames();
    // The spatial format counts each source frame twice, so 240 frames give a total of 480.
    m->progress().setTotalFrames(s.selectedOutputFormat == VideoOutputSetting::spatial ? frames * 2
                                                                                       : frames);
    m->setAudioTracks(entry->workingFile.audioTracks());
    m->setSubsTracks(entry->workingFile.subtitleTracks());
    // Without audio there is no channel choice. It is written twice because s was copied from the
    // entry earlier: s goes to the model, the entry keeps it for the next load.
    if (m->audioTracks().isEmpty()) {
        s.selectedChannel = AudioChannelsSetting::none;
        entry->settings.selectedChannel = AudioChannelsSetting::none;
    }
    // An empty set counts as "not chosen yet" and is filled with all tracks of its kind, here and
    // for the subtitles below.
    if (entry->settings.selectedAudioTrackIndices.isEmpty())
        entry->settings.selectedAudioTrackIndices = streamIndices(m->audioTracks());
    if (entry->settings.selectedSubtitleEmbedIndices.isEmpty())
        entry->settings.selectedSubtitleEmbedIndices = streamIndices(m->subsTracks());
    // Must come after setAudioTracks and setSubsTracks, because the automatic choice reads the
    // tracks from the model.
    if (!entry->settings.selectedSubtitleMode)
        chooseSubtitlesAutomatically(*entry);

    s.selectedSubtitleMode = entry->settings.selectedSubtitleMode.value_or(
        SubtitleModeSetting::embed);
    s.selectedSubtitleEmbed = entry->settings.selectedSubtitleEmbed;
    s.selectedSubtitleBurnIn = entry->settings.selectedSubtitleBurnIn;
    s.selectedSubtitleTrackIndex = entry->settings.selectedSubtitleTrackIndex;

    // Named, so that it lives to the end of the method and spans the model changes made by the
    // call below.
    Animate scope(Animation::stateChange);
    applySelectedFileSettings(s, folder, outputName);
}

// The stored default subtitle mode, applied once: to an entry whose own mode
// is still unset.
void ReadyState::chooseSubtitlesAutomatically(InputFile& entry) const
{
    const AppState* m = model();
    if (!m)
        return;
    switch (m->settings().subtitleMode()) {
    case SubtitleModeSetting::none:
        entry.settings.selectedSubtitleMode = SubtitleModeSetting::none;
        return;
    case SubtitleModeSetting::embed:
        entry.settings.selectedSubtitleMode = SubtitleModeSetting::embed;
        entry.settings.selectedSubtitleEmbed = SubtitleEmbedSetting::all;
        return;
    case SubtitleModeSetting::burnIn:
        break;
    }
    // Only the burn-in default gets here, as it needs a concrete track: a forced one first, then
    // the first PGS one, else no subtitles. With no forced track and a PGS track at stream 4, the
    // result is burn-in, select, 4.
    const QList<TrackInfo>& subs = m->subsTracks();
    if (const std::optional<TrackInfo> forced = TrackInfo::forcedSubtitleTrack(m->audioTracks(),
                                                                               subs)) {
        entry.settings.selectedSubtitleMode = SubtitleModeSetting::burnIn;
        entry.settings.selectedSubtitleBurnIn = SubtitleBurnInSetting::forced;
        entry.settings.selectedSubtitleTrackIndex = forced->streamIndex;
        return;
    }
    const auto pgs = std::find_if(subs.cbegin(), subs.cend(), [](const TrackInfo& track) {
        return track.codecName == QLatin1String("hdmv_pgs_subtitle");
    });
    if (pgs != subs.cend()) {
        entry.settings.selectedSubtitleMode = SubtitleModeSetting::burnIn;
        entry.settings.selectedSubtitleBurnIn = SubtitleBurnInSetting::select;
        entry.settings.selectedSubtitleTrackIndex = pgs->streamIndex;
        return;
    }
    entry.settings.selectedSubtitleMode = SubtitleModeSetting::none;
}

// Publishes the gathered values to the model. The order of the first three setters matters.
void ReadyState::applySelectedFileSettings(const ConversionSettings& settings,
                                           const QString& outputFolder, const QString& outputName)
{
    AppState* m = model();
    if (!m)
        return;
    m->setMirroredSettings(settings);
    // After the settings: the layout's handling has named the output afresh;
    // the gathered folder and name are restored.
    m->setOutputFolder(outputFolder);
    m->setOutputName(outputName);

    m->setFrameColor(palette::blue());
    m->setStateColors(palette::readyStateColors());
    m->setStateSymbol(QStringLiteral("visionpro"));
    // Clears what an earlier run left in the tracker. The total is not touched, since
    // loadSelectedFile has just set it.
    ProgressTracker& progress = m->progress();
    progress.setCurrentFrame(0);
    progress.setCurrentFps(0);
    progress.setCurrentSpeed(0);
    progress.setElapsedSeconds(0);
    progress.setElapsedSecondsUpdated(Date::never());
    progress.setSecondsRemaining(0);
    // The scanning state turns this on while a disc is read; a loaded entry shows the well at
    // rest.
    m->setAnimateDropWell(false);
}

} // namespace veltrine
