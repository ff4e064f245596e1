#pragma once

#include "AudioNormalizationSettings.h"
#include "VideoEncoderSetting.h"
#include "VideoOutputSetting.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

namespace veltrine {

class InputFile;

// The settings of one conversion as the conversion script receives them, taken
// from an input entry. A plain value: built on the main thread, carried to the
// run. Subtitle tracks are passed as zero-based positions in the entry's
// subtitle track list, not as stream indices.
struct ScriptSettings {
    explicit ScriptSettings(const InputFile& file);

    VideoEncoderSetting encoder;          // the effective encoder
    int crf;
    QString preset;                       // "slow", "medium" or "fast"
    AudioNormalizationSettings compression;
    QString audio;                        // "ALL", "MAIN", "NONE" or stream indices joined by ","
    QString stereoMode;                   // as probed
    bool swapEyes;
    QString effectiveStereoMode;          // with the eye swap applied
    VideoOutputSetting format;
    QString subtitles;                    // position of the burn-in track, or "NONE"
    bool enhanceMids;
    bool passthroughAudio;
    QString forcedSubtitles;              // positions of forced tracks joined by ","; "" for none
    bool subtitles3D = true;
    QString subtitleEmbed;                // "ALL", "NONE" or positions joined by ","

    // Positions 0 to 13 of the script's argument list.
    QStringList arguments(const QString& inputPath, const QString& outputPath) const;

    // The variable that carries `forcedSubtitles` to the script.
    static constexpr char forcedSubtitlesVariable[] = "FORCED_SUBTITLES";
    // `base` (the application's own environment) with that variable set.
    QProcessEnvironment environment(QProcessEnvironment base = QProcessEnvironment::systemEnvironment()) const;
};

} // namespace veltrine
