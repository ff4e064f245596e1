/*
 * Turns an entry's settings and its probed file into the positional arguments and the environment
 * of the conversion script. The constructor resolves the choices to their final values once;
 * arguments() then places them beside the paths of one run, and environment() adds the forced
 * subtitle positions, which do not travel in the argument list. Both leave the object unchanged,
 * so it can serve several runs. Subtitle positions are valid only against the track list of the
 * probed file it was built from.
 */
#include "ScriptSettings.h"

#include "ConversionSettings.h"
#include "InputFile.h"
#include "NumberText.h"
#include "ScriptArguments.h"
#include "TrackInfo.h"

#include <algorithm>

namespace veltrine {

namespace {

// Takes a copy, so sorting leaves the caller's list alone. Sorting also gives a stable text for
// values that come from a QSet, whose order is unspecified. An empty list gives "", so callers
// that need "NONE" test for it first.
QString joinNumbers(QList<qint64> numbers)
{
    std::sort(numbers.begin(), numbers.end()); // numerically: 9 before 10
    QStringList texts;
    for (qint64 n : numbers)
        texts << QString::number(n);
    return texts.join(u',');
}

// Positions (ascending) of the tracks whose stream index is in `indices`.
QList<qint64> positionsOf(const QList<TrackInfo>& subtitles, const QSet<qint64>& indices)
{
    QList<qint64> positions;
    for (qsizetype i = 0; i < subtitles.size(); ++i)
        if (indices.contains(subtitles[i].streamIndex))
            positions << i;
    return positions;
}

// Translates the chosen stream index into a list position: with subtitle streams 3, 5 and 8, index
// 5 gives "1". An index that is not in the probed list gives "NONE", as does a negative one.
QString burnInPosition(const ConversionSettings& file, const QList<TrackInfo>& subtitles)
{
    if (file.selectedSubtitleMode != SubtitleModeSetting::burnIn
        || file.selectedSubtitleBurnIn == SubtitleBurnInSetting::none
        || file.selectedSubtitleTrackIndex < 0)
        return QStringLiteral("NONE");
    for (qsizetype i = 0; i < subtitles.size(); ++i)
        if (subtitles[i].streamIndex == file.selectedSubtitleTrackIndex)
            return QString::number(i);
    return QStringLiteral("NONE");
}

// Yields nothing to embed when burning in, so a track set is never both burnt in and embedded.
QString embeddedPositions(const ConversionSettings& file, const WorkingFile& probed,
                          const QList<TrackInfo>& subtitles)
{
    // A mode not set yet counts as embedding.
    if (file.selectedSubtitleMode == SubtitleModeSetting::none
        || file.selectedSubtitleMode == SubtitleModeSetting::burnIn)
        return QStringLiteral("NONE");
    QSet<qint64> indices;
    switch (file.selectedSubtitleEmbed) {
    case SubtitleEmbedSetting::all:
        return QStringLiteral("ALL");
    case SubtitleEmbedSetting::main:
        // Which tracks count as main is decided from the audio tracks as well as the subtitles,
        // hence the need for the whole probed file here.
        for (const TrackInfo& t : TrackInfo::mainSubtitleTracks(probed.audioTracks(), subtitles))
            indices.insert(t.streamIndex);
        break;
    case SubtitleEmbedSetting::select:
        indices = file.selectedSubtitleEmbedIndices;
        break;
    }
    // Chosen indices that the file does not have drop out here. With streams 3, 5 and 8, a choice
    // of 5, 8 and 11 gives "1,2", and a choice of 11 alone gives "NONE".
    const QList<qint64> positions = positionsOf(subtitles, indices);
    return positions.isEmpty() ? QStringLiteral("NONE") : joinNumbers(positions);
}

QString audioSelection(const ConversionSettings& file)
{
    switch (file.selectedChannel) {
    case AudioChannelsSetting::all:
        return QStringLiteral("ALL");
    case AudioChannelsSetting::main:
        return QStringLiteral("MAIN");
    case AudioChannelsSetting::none:
        return QStringLiteral("NONE");
    case AudioChannelsSetting::select:
        break;
    }
    if (file.selectedAudioTrackIndices.isEmpty())
        return QStringLiteral("NONE");
    // Unlike the subtitle choices, these remain stream indices and are not checked against the
    // probed file.
    return joinNumbers(QList<qint64>(file.selectedAudioTrackIndices.begin(),
                                     file.selectedAudioTrackIndices.end()));
}

// A lower CRF gets a slower preset: 23 gives "slow", 24 and 27 "medium", 28 "fast".
QString presetFor(int crf)
{
    if (crf < 24)
        return QStringLiteral("slow");
    if (crf < 28)
        return QStringLiteral("medium");
    return QStringLiteral("fast");
}

} // namespace

ScriptSettings::ScriptSettings(const InputFile& file)
    : ScriptSettings(file.settings, file.workingFile)
{}

// `preset` is computed from the member `crf`, and members are initialised in declaration order, so
// `crf` must stay declared before `preset`. A custom quality takes the number from customCRF;
// otherwise the quality's raw value is itself the CRF.
ScriptSettings::ScriptSettings(const ConversionSettings& settings, const WorkingFile& probed)
    : encoder(effective(settings.selectedEncoder, settings.selectedOutputFormat))
    , crf(settings.selectedQuality == VideoQualitySetting::custom
              ? settings.customCRF
              : rawValue(settings.selectedQuality))
    , preset(presetFor(crf))
    , compression(settings.selectedCompression)
    , stereoMode(probed.stereoMode())
    , swapEyes(settings.swapEyes)
    , format(settings.selectedOutputFormat)
    , enhanceMids(settings.enhanceMids)
    , passthroughAudio(settings.passthroughAudio)
{
    // With the swap on, "block_rl" becomes "block_lr" and every other probed value, an empty one
    // included, becomes "block_rl". `stereoMode` keeps the probed text.
    if (!swapEyes)
        effectiveStereoMode = stereoMode;
    else
        effectiveStereoMode = stereoMode == u"block_rl" ? QStringLiteral("block_lr")
                                                        : QStringLiteral("block_rl");

    // The burn-in, embedded and forced positions all come from this one list, so they number the
    // tracks alike. The local name hides the member, hence `this->` below.
    const QList<TrackInfo> subtitles = probed.subtitleTracks();
    this->subtitles = burnInPosition(settings, subtitles);
    subtitleEmbed = embeddedPositions(settings, probed, subtitles);

    QList<qint64> forced;
    for (qsizetype i = 0; i < subtitles.size(); ++i)
        if (subtitles[i].isForced)
            forced << i;
    // No forced tracks gives an empty text here, not "NONE".
    forcedSubtitles = joinNumbers(forced);
    audio = audioSelection(settings);
}

QStringList ScriptSettings::arguments(const ScriptRun& run) const
{
    namespace at = protocol::argument;
    // Creates all entries as empty strings up front, so the assignments by position below are
    // within bounds and may come in any order.
    QStringList list(at::count);
    list[at::inputPath] = run.inputPath;
    list[at::outputPath] = run.outputPath;
    list[at::encoder] = rawValue(encoder);
    list[at::crf] = QString::number(crf);
    list[at::preset] = preset;
    list[at::integratedLoudness] = QString::number(compression.integratedLoudness);
    list[at::loudnessRange] = QString::number(compression.loudnessRange);
    // Shortest text that reads back the same, with ".0" for whole numbers.
    list[at::truePeak] = QString::fromStdString(formatShortestWithPoint(compression.truePeak));
    list[at::audio] = audio;
    list[at::stereoMode] = effectiveStereoMode;
    list[at::layout] = rawValue(format);
    list[at::burnInSubtitle] = subtitles;
    list[at::enhanceMids] = enhanceMids ? QStringLiteral("LIGHT") : QStringLiteral("NONE");
    list[at::audioCodec] = passthroughAudio ? QStringLiteral("copy") : QStringLiteral("aac");
    list[at::extractionProcessId] = run.extractionProcessId;
    list[at::titleSeconds] = run.titleSeconds;
    list[at::subtitlesInDepth] = subtitles3D ? QStringLiteral("YES") : QStringLiteral("NO");
    // Without a copy the argument is still passed, as an empty string, so the number of arguments
    // stays the same.
    list[at::copyPath] = run.copyPath.value_or(QString());
    list[at::embeddedSubtitles] = subtitleEmbed;
    return list;
}

// Works on its own copy of `base`. The variable is set even when there are no forced tracks, which
// replaces a value inherited from the parent process.
QProcessEnvironment ScriptSettings::environment(QProcessEnvironment base) const
{
    base.insert(QLatin1String(forcedSubtitlesVariable), forcedSubtitles);
    return base;
}

} // namespace veltrine
