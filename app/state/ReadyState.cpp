// The Ready state's entry work: loads the selected entry into the model.

#include "AppStates.h"

#include "AppState.h"
#include "DockIcon.h"
#include "OutputNaming.h"
#include "ProgressTracker.h"
#include "SettingsManager.h"
#include "StatePalette.h"

#include <QUrl>

#include <algorithm>

namespace veltrine {

namespace {

QSet<qint64> streamIndices(const QList<TrackInfo>& tracks)
{
    QSet<qint64> indices;
    for (const TrackInfo& track : tracks)
        indices.insert(track.streamIndex);
    return indices;
}

} // namespace

template <class T>
T ReadyState::selectedFileValue(T InputFile::*field, T fallback) const
{
    const AppState* m = model();
    if (!m)
        return fallback;
    const InputFilePtr entry = m->selectedEntry();
    if (!entry)
        return fallback;
    return (*entry).*field;
}

void ReadyState::loadSelectedFile()
{
    AppState* m = model();
    if (!m || !m->droppedFileURL() || !m->selectedEntry())
        return;

    DockIcon::set(QStringLiteral("IconBlue"));
    const InputFilePtr entry = m->selectedEntry();

    QString folder = entry->outputFolder;
    if (folder.isEmpty()) {
        // The folder that holds the input.
        const QUrl parent = m->droppedFileURL()->adjusted(QUrl::RemoveFilename | QUrl::StripTrailingSlash);
        folder = parent.path(QUrl::FullyDecoded);
        if (folder.isEmpty())
            return;
    }

    Settings s;
    s.outputFormat = selectedFileValue(&InputFile::selectedOutputFormat, VideoOutputSetting::sideBySide);
    s.container = selectedFileValue(&InputFile::selectedContainer, VideoContainerSetting::mp4);
    s.outputFolder = folder;
    s.outputName = !entry->outputName.isEmpty() ? entry->outputName
                                                : makeOutputName(folder, entry->fileName, s.outputFormat, s.container);
    s.encoder = selectedFileValue(&InputFile::selectedEncoder, VideoEncoderSetting::libx265);
    s.quality = selectedFileValue(&InputFile::selectedQuality, VideoQualitySetting::medium);
    s.customCRF = selectedFileValue(&InputFile::customCRF, 23);
    s.swapEyes = selectedFileValue(&InputFile::swapEyes, false);
    s.enhanceMids = selectedFileValue(&InputFile::enhanceMids, false);
    s.channel = selectedFileValue(&InputFile::selectedChannel, AudioChannelsSetting::all);
    s.passthroughAudio = selectedFileValue(&InputFile::passthroughAudio, false);
    s.make2DCopy = selectedFileValue(&InputFile::make2DCopy, false);
    s.compression = selectedFileValue(&InputFile::selectedCompression, AudioNormalizationSettings::presetMedium);

    if (m->selectedEntry()) {
        const qint64 frames = entry->workingFile.totalFrames();
        m->progress().setTotalFrames(s.outputFormat == VideoOutputSetting::spatial ? frames * 2 : frames);
        m->setAudioTracks(entry->workingFile.audioTracks());
        m->setSubsTracks(entry->workingFile.subtitleTracks());
        if (m->audioTracks().isEmpty()) {
            s.channel = AudioChannelsSetting::none;
            entry->selectedChannel = AudioChannelsSetting::none;
        }
        if (entry->selectedAudioTrackIndices.isEmpty())
            entry->selectedAudioTrackIndices = streamIndices(m->audioTracks());
        if (entry->selectedSubtitleEmbedIndices.isEmpty())
            entry->selectedSubtitleEmbedIndices = streamIndices(m->subsTracks());
        if (!entry->selectedSubtitleMode)
            chooseSubtitlesAutomatically(*entry);
    }

    const std::optional<SubtitleModeSetting> unset;
    s.subtitleMode = selectedFileValue(&InputFile::selectedSubtitleMode, unset).value_or(SubtitleModeSetting::embed);
    s.subtitleEmbed = selectedFileValue(&InputFile::selectedSubtitleEmbed, SubtitleEmbedSetting::all);
    s.subtitleBurnIn = selectedFileValue(&InputFile::selectedSubtitleBurnIn, SubtitleBurnInSetting::none);
    s.subtitleTrackIndex = selectedFileValue(&InputFile::selectedSubtitleTrackIndex, qint64(-1));

    applySelectedFileSettings(s);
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
        entry.selectedSubtitleMode = SubtitleModeSetting::none;
        return;
    case SubtitleModeSetting::embed:
        entry.selectedSubtitleMode = SubtitleModeSetting::embed;
        entry.selectedSubtitleEmbed = SubtitleEmbedSetting::all;
        return;
    case SubtitleModeSetting::burnIn: break;
    }
    const QList<TrackInfo>& subs = m->subsTracks();
    if (const std::optional<TrackInfo> forced = TrackInfo::forcedSubtitleTrack(m->audioTracks(), subs)) {
        entry.selectedSubtitleMode = SubtitleModeSetting::burnIn;
        entry.selectedSubtitleBurnIn = SubtitleBurnInSetting::forced;
        entry.selectedSubtitleTrackIndex = forced->streamIndex;
        return;
    }
    const auto pgs = std::find_if(subs.cbegin(), subs.cend(), [](const TrackInfo& track) {
        return track.codecName == QLatin1String("hdmv_pgs_subtitle");
    });
    if (pgs != subs.cend()) {
        entry.selectedSubtitleMode = SubtitleModeSetting::burnIn;
        entry.selectedSubtitleBurnIn = SubtitleBurnInSetting::select;
        entry.selectedSubtitleTrackIndex = pgs->streamIndex;
        return;
    }
    entry.selectedSubtitleMode = SubtitleModeSetting::none;
}

void ReadyState::applySelectedFileSettings(const Settings& s)
{
    AppState* m = model();
    if (!m)
        return;
    // The order matters: the layout's handling names the output afresh and
    // the burn-in's handling may pick a track; the track index, folder and
    // name assigned after them restore the gathered values.
    m->setSelectedEncoder(s.encoder);
    m->setSelectedQuality(s.quality);
    m->setCustomCRF(s.customCRF);
    m->setSwapEyes(s.swapEyes);
    m->setEnhanceMids(s.enhanceMids);
    m->setSelectedOutputFormat(s.outputFormat);
    m->setSelectedContainer(s.container);
    m->setSelectedChannel(s.channel);
    m->setPassthroughAudio(s.passthroughAudio);
    m->setMake2DCopy(s.make2DCopy);
    m->setSelectedSubtitleMode(s.subtitleMode);
    m->setSelectedSubtitleEmbed(s.subtitleEmbed);
    m->setSelectedCompression(s.compression);
    m->setSelectedSubtitleBurnIn(s.subtitleBurnIn);
    m->setSelectedSubtitleTrackIndex(s.subtitleTrackIndex);
    m->setOutputFolder(s.outputFolder);
    m->setOutputName(s.outputName);

    m->setFrameColor(palette::blue());
    m->setStateColors(palette::readyStateColors());
    m->setStateSymbol(QStringLiteral("visionpro"));
    ProgressTracker& progress = m->progress();
    progress.setCurrentFrame(0);
    progress.setCurrentFps(0);
    progress.setCurrentSpeed(0);
    progress.setElapsedSeconds(0);
    progress.setElapsedSecondsUpdated(Date::never());
    progress.setSecondsRemaining(0);
    m->setAnimateDropWell(false);
}

} // namespace veltrine
