/*
 * Defines the loudness presets and turns settings into JSON text and back. Reading is all or
 * nothing: a missing key or a wrong type gives std::nullopt, never a partly filled value.
 * jsonString() writes the same three keys that fromJson() reads, so they must change together.
 */
#include "AudioNormalizationSettings.h"

#include <QHashFunctions>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <limits>

namespace veltrine {

// The -999 is what isNone() tests; the other two fields play no part in that.
const AudioNormalizationSettings AudioNormalizationSettings::presetNone{-999, 0, 0.0};
const AudioNormalizationSettings AudioNormalizationSettings::presetLight{-18, 15, -2.0};
const AudioNormalizationSettings AudioNormalizationSettings::presetMedium{-16, 11, -1.5};
const AudioNormalizationSettings AudioNormalizationSettings::presetStrong{-14, 7, -1.0};

const std::vector<AudioNormalizationSettings::Preset>& AudioNormalizationSettings::presets()
{
    // Entries point at the static presets above, not at copies.
    static const std::vector<Preset> list{
        {&presetNone, "None"},
        {&presetLight, "Light"},
        {&presetMedium, "Medium"},
        {&presetStrong, "Strong"},
    };
    return list;
}

namespace {

// An integral JSON number; 1.5 or a text is not one.
std::optional<std::int64_t> integerField(const QJsonObject& object, const char* key)
{
    const QJsonValue value = object.value(QLatin1String(key));
    if (!value.isDouble())
        return std::nullopt;
    constexpr qint64 sentinel = std::numeric_limits<qint64>::min();
    const qint64 integer = value.toInteger(sentinel);
    // Getting the sentinel back usually means the number was not integral: 1.5 differs from it and
    // is refused. A stored number that really equals the sentinel passes.
    if (integer == sentinel && value.toDouble() != static_cast<double>(sentinel))
        return std::nullopt;
    return integer;
}

} // namespace

std::optional<AudioNormalizationSettings> AudioNormalizationSettings::fromJson(const QByteArray& utf8)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return std::nullopt;
    const QJsonObject object = doc.object();
    const auto integrated = integerField(object, "integratedLoudness");
    const auto range = integerField(object, "loudnessRange");
    const QJsonValue peak = object.value(QLatin1String("truePeak"));
    if (!integrated || !range || !peak.isDouble())
        return std::nullopt;
    return AudioNormalizationSettings{*integrated, *range, peak.toDouble()};
}

std::optional<AudioNormalizationSettings> AudioNormalizationSettings::fromJsonString(
    const QString& json)
{
    return fromJson(json.toUtf8());
}

QString AudioNormalizationSettings::jsonString() const
{
    QJsonObject object;
    // The cast picks the qint64 overload; std::int64_t can be a different type of the same size,
    // which would make the call ambiguous.
    object.insert(QLatin1String("integratedLoudness"), static_cast<qint64>(integratedLoudness));
    object.insert(QLatin1String("loudnessRange"), static_cast<qint64>(loudnessRange));
    object.insert(QLatin1String("truePeak"), truePeak);
    return QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact));
}

std::size_t qHash(const AudioNormalizationSettings& value, std::size_t seed)
{
    // Covers the fields that operator== compares, so equal values hash alike.
    return qHashMulti(seed, value.integratedLoudness, value.loudnessRange, value.truePeak);
}

} // namespace veltrine
