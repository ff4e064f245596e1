#include "ScriptSettings.h"

#include "InputFile.h"
#include "NumberText.h"
#include "TrackInfo.h"

#include <algorithm>

namespace veltrine {

namespace {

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

QString burnInPosition(const InputFile& file, const QList<TrackInfo>& subtitles)
{
    if (file.selectedSubtitleMode != SubtitleModeSetting::burnIn
        || file.selectedSubtitleBurnIn == SubtitleBurnInSetting::none || file.selectedSubtitleTrackIndex < 0)
        return QStringLiteral("NONE");
    for (qsizetype i = 0; i < subtitles.size(); ++i)
        if (subtitles[i].streamIndex == file.selectedSubtitleTrackIndex)
            return QString::number(i);
    return QStringLiteral("NONE");
}

QString embeddedPositions(const InputFile& file, const QList<TrackInfo>& subtitles)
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
        for (const TrackInfo& t : TrackInfo::mainSubtitleTracks(file.workingFile.audioTracks(), subtitles))
            indices.insert(t.streamIndex);
        break;
    case SubtitleEmbedSetting::select:
        indices = file.selectedSubtitleEmbedIndices;
        break;
    }
    const QList<qint64> positions = positionsOf(subtitles, indices);
    return positions.isEmpty() ? QStringLiteral("NONE") : joinNumbers(positions);
}

QString audioSelection(const InputFile& file)
{
    switch (file.selectedChannel) {
    case AudioChannelsSetting::all: return QStringLiteral("ALL");
    case AudioChannelsSetting::main: return QStringLiteral("MAIN");
    case AudioChannelsSetting::none: return QStringLiteral("NONE");
    case AudioChannelsSetting::select: break;
    }
    if (file.selectedAudioTrackIndices.isEmpty())
        return QStringLiteral("NONE");
    return joinNumbers(QList<qint64>(file.selectedAudioTrackIndices.begin(), file.selectedAudioTrackIndices.end()));
}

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
    : encoder(effective(file.selectedEncoder, file.selectedOutputFormat))
    , crf(file.selectedQuality == VideoQualitySetting::custom ? file.customCRF : rawValue(file.selectedQuality))
    , preset(presetFor(crf))
    , compression(file.selectedCompression)
    , stereoMode(file.workingFile.stereoMode())
    , swapEyes(file.swapEyes)
    , format(file.selectedOutputFormat)
    , enhanceMids(file.enhanceMids)
    , passthroughAudio(file.passthroughAudio)
{
    if (!swapEyes)
        effectiveStereoMode = stereoMode;
    else
        effectiveStereoMode = stereoMode == u"block_rl" ? QStringLiteral("block_lr") : QStringLiteral("block_rl");

    const QList<TrackInfo> subtitles = file.workingFile.subtitleTracks();
    this->subtitles = burnInPosition(file, subtitles);
    subtitleEmbed = embeddedPositions(file, subtitles);

    QList<qint64> forced;
    for (qsizetype i = 0; i < subtitles.size(); ++i)
        if (subtitles[i].isForced)
            forced << i;
    forcedSubtitles = joinNumbers(forced);
    audio = audioSelection(file);
}

QStringList ScriptSettings::arguments(const QString& inputPath, const QString& outputPath) const
{
    return {
        inputPath,
        outputPath,
        rawValue(encoder),
        QString::number(crf),
        preset,
        QString::number(compression.integratedLoudness),
        QString::number(compression.loudnessRange),
        // Shortest text that reads back the same, with ".0" for whole numbers.
        QString::fromStdString(formatShortestWithPoint(compression.truePeak)),
        audio,
        effectiveStereoMode,
        rawValue(format),
        subtitles,
        enhanceMids ? QStringLiteral("LIGHT") : QStringLiteral("NONE"),
        passthroughAudio ? QStringLiteral("copy") : QStringLiteral("aac"),
    };
}

QProcessEnvironment ScriptSettings::environment(QProcessEnvironment base) const
{
    base.insert(QLatin1String(forcedSubtitlesVariable), forcedSubtitles);
    return base;
}

} // namespace veltrine
