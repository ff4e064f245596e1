#pragma once

#include "AudioNormalizationSettings.h"
#include "ScriptArguments.h"
#include "VideoEncoderSetting.h"
#include "VideoOutputSetting.h"

#include <QProcessEnvironment>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrine {

class InputFile;
class WorkingFile;
struct ConversionSettings;

// What one run adds to the settings in the argument list.
struct ScriptRun {
    QString inputPath;
    QString outputPath;
    // While MakeMKV still writes the input: its process id and the title's
    // length in seconds; else empty.
    QString extractionProcessId;
    QString titleSeconds;
    std::optional<QString> copyPath; // the 2D copy
};

// The settings of one conversion as the conversion script receives them, made
// from an entry's conversion settings and its probed file. A plain value: built on the main thread, carried to the
// run. Subtitle tracks are passed as zero-based positions in the entry's
// subtitle track list, not as stream indices.
struct ScriptSettings {
    // The entry's settings with its probed file.
    explicit ScriptSettings(const InputFile& file);
    ScriptSettings(const ConversionSettings& settings, const WorkingFile& probed);

    VideoEncoderSetting encoder; // the effective encoder
    int crf;
    QString preset; // "slow", "medium" or "fast"
    AudioNormalizationSettings compression;
    QString audio;      // "ALL", "MAIN", "NONE" or stream indices joined by ","
    QString stereoMode; // as probed
    bool swapEyes;
    QString effectiveStereoMode; // with the eye swap applied
    VideoOutputSetting format;
    QString subtitles; // position of the burn-in track, or "NONE"
    bool enhanceMids;
    bool passthroughAudio;
    QString forcedSubtitles; // positions of forced tracks joined by ","; "" for none
    bool subtitles3D = true;
    QString subtitleEmbed; // "ALL", "NONE" or positions joined by ","

    // The script's 20 arguments, at the positions of ScriptArguments.h.
    QStringList arguments(const ScriptRun& run) const;

    // The variable that carries `forcedSubtitles` to the script.
    static constexpr const char* forcedSubtitlesVariable
        = protocol::argument::forcedSubtitlesVariable;
    // `base` (the application's own environment) with that variable set.
    QProcessEnvironment environment(QProcessEnvironment base
                                    = QProcessEnvironment::systemEnvironment()) const;
};

} // namespace veltrine
