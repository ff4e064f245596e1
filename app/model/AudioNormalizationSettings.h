#pragma once

#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace veltrine {

// The loudness-normalisation target passed to the conversion script.
struct AudioNormalizationSettings {
    std::int64_t integratedLoudness = -16; // LUFS; -999: no normalisation
    std::int64_t loudnessRange = 11;       // LU
    double truePeak = -1.5;                // dBTP

    static const AudioNormalizationSettings presetNone;
    static const AudioNormalizationSettings presetLight;
    static const AudioNormalizationSettings presetMedium;
    static const AudioNormalizationSettings presetStrong;

    struct Preset {
        const AudioNormalizationSettings* value;
        const char* offered;
    };
    // The presets in the order they are offered.
    static const std::vector<Preset>& presets();

    // Decodes the stored JSON text; std::nullopt when it is not a JSON object
    // with the three keys of the right types.
    static std::optional<AudioNormalizationSettings> fromJsonString(const QString& json);
    static std::optional<AudioNormalizationSettings> fromJson(const QByteArray& utf8);
    // The stored text form, compact JSON in UTF-8.
    QString jsonString() const;

    bool isNone() const { return integratedLoudness == -999; }

    friend bool operator==(const AudioNormalizationSettings&, const AudioNormalizationSettings&)
        = default;
};

std::size_t qHash(const AudioNormalizationSettings& value, std::size_t seed = 0);

} // namespace veltrine
