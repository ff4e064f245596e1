/*
 * Turns ffprobe's stream data into TrackInfo values by two routes: fromStream() takes a decoded
 * JSON stream, fromDictionary() the key and value pairs gathered from the text listing. The JSON
 * route words the frame rate and audio details itself, while the listing route takes them over
 * ready-made. The subtitle selectors work on the finished lists and match the language of the
 * first audio track, so the order of the lists matters. The hash covers the same fields as the
 * defaulted equality.
 */
#include "TrackInfo.h"

#include "NumberText.h"
#include "ProbeText.h"

#include <QHashFunctions>

#include <cmath>

namespace veltrine {

namespace {

QString withCapitalCodec(QString name)
{
    // The match is case-sensitive: "h264" gives "H.264", while "hevc" stays as it is.
    return name.replace(QLatin1String("h26"), QLatin1String("H.26"));
}

// "24000/1001" gives "23.98 fps"; anything that is not two numbers with a
// positive divisor is shown as it stands.
QString frameRateText(const std::optional<QString>& rate)
{
    if (!rate)
        return {};
    QList<double> numbers;
    for (const QString& piece : probetext::split(*rate, u'/'))
        if (const auto n = readNumber(piece))
            numbers.append(*n);
    // 24000 / 1001 is 23.976, shown as "23.98 fps". The divisor test keeps "0/0", which ffprobe
    // reports for streams without a rate, from being divided; it comes out as "0/0 fps".
    if (numbers.size() == 2 && numbers[1] > 0)
        return QString::fromStdString(formatFixed(numbers[0] / numbers[1], 2))
               + QLatin1String(" fps");
    return *rate + QLatin1String(" fps");
}

// Text that is not a number counts as 0 and gives "0 kHz". The fraction is cut, not rounded:
// "48000" gives "48 kHz" and "22050" gives "22 kHz".
QString sampleRateText(const QString& sampleRate)
{
    double khz = readNumber(sampleRate).value_or(0.0) / 1000.0;
    // Only finite quotients inside the 64-bit range may be converted to an integer.
    constexpr double limit = 9223372036854775808.0; // 2^63
    if (!std::isfinite(khz) || khz >= limit || khz < -limit)
        khz = 0.0;
    // The exact comparison holds because 44100 / 1000.0 rounds to the same double as the literal
    // 44.1. Without this branch the cast below would give "44 kHz".
    if (khz == 44.1)
        return QStringLiteral("44.1 kHz");
    return QString::number(static_cast<qint64>(khz)) + QLatin1String(" kHz");
}

QString audioDetailsText(const FFProbeOutput::Stream& stream)
{
    QStringList items;
    if (stream.sample_rate)
        items << sampleRateText(*stream.sample_rate);
    if (stream.channels)
        items << QString::number(*stream.channels) + QLatin1String(" ch");
    if (stream.channel_layout)
        items << u'(' + *stream.channel_layout + u')';
    QString text = items.join(QLatin1String(", "));
    // The layout was put in brackets above; these two lines reword known cases, so 48000, 6 and
    // "5.1(side)" end as "48 kHz, 6 ch, 5.1 (side)". Other layouts keep their brackets, as in
    // "(mono)".
    text.replace(QLatin1String("(stereo)"), QLatin1String("stereo"));
    text.replace(QLatin1String("(5.1(side))"), QLatin1String("5.1 (side)"));
    return text;
}

// Tells a missing key from one with an empty value: the first gives nothing, the second an empty
// string.
std::optional<QString> entryValue(const QHash<QString, QString>& entry, const char* key)
{
    const auto it = entry.constFind(QLatin1String(key));
    if (it == entry.constEnd())
        return std::nullopt;
    return *it;
}

std::optional<qint64> entryInteger(const QHash<QString, QString>& entry, const char* key)
{
    if (const auto text = entryValue(entry, key))
        return readInteger(*text);
    return std::nullopt;
}

} // namespace

TrackInfo TrackInfo::fromStream(const FFProbeOutput::Stream& stream)
{
    TrackInfo t;
    t.streamIndex = stream.index;
    t.codecType = stream.codec_type;
    t.codecName = withCapitalCodec(stream.codec_name);
    // Set only when both sizes are known, so the list holds either no element or exactly two.
    if (stream.codec_type == u"video" && stream.width && stream.height)
        t.resolution = {*stream.width, *stream.height};
    t.fps = frameRateText(stream.r_frame_rate);
    if (stream.codec_type == u"audio")
        t.audioDetails = audioDetailsText(stream);
    if (stream.tags) {
        t.language = stream.tags->language.value_or(QString());
        t.title = stream.tags->title;
        t.stereoMode = stream.tags->stereo_mode;
    }
    t.bitRate = stream.bit_rate;
    t.pixelFormat = stream.pix_fmt;
    t.channels = stream.channels;
    if (stream.sample_rate)
        t.sampleRate = readInteger(*stream.sample_rate);
    // A stream without disposition data counts as not forced.
    t.isForced = stream.disposition && stream.disposition->forced == 1;
    return t;
}

std::optional<TrackInfo> TrackInfo::fromDictionary(const QHash<QString, QString>& entry)
{
    const auto index = entryInteger(entry, "stream_index");
    const auto codecType = entryValue(entry, "codec_type");
    const auto codecName = entryValue(entry, "codec_name");
    if (!index || !codecType || !codecName)
        return std::nullopt;

    TrackInfo t;
    t.streamIndex = *index;
    t.codecType = *codecType;
    t.codecName = withCapitalCodec(*codecName);
    if (t.codecType == u"video") {
        // "1920x1080" splits into 1920 and 1080. Anything that is not two integers leaves the
        // resolution empty but keeps the track.
        const QStringList size = probetext::split(entry.value(QStringLiteral("resolution")), u'x');
        if (size.size() == 2) {
            const auto width = readInteger(size[0]);
            const auto height = readInteger(size[1]);
            if (width && height)
                t.resolution = {*width, *height};
        }
    }
    t.audioDetails = entry.value(QStringLiteral("audio_details"));
    t.language = entry.value(QStringLiteral("language"));
    t.fps = entry.value(QStringLiteral("fps"));
    t.title = entryValue(entry, "title");
    t.duration = entryValue(entry, "DURATION-eng");
    t.bitRate = entryValue(entry, "BPS-eng");
    t.pixelFormat = entryValue(entry, "pix_fmt");
    t.stereoMode = entryValue(entry, "stereo_mode");
    t.channels = entryInteger(entry, "channels");
    t.sampleRate = entryInteger(entry, "sample_rate");
    t.isForced = false; // the listing's "(forced)" is not read
    return t;
}

std::optional<TrackInfo> TrackInfo::forcedSubtitleTrack(const QList<TrackInfo>& audioTracks,
                                                        const QList<TrackInfo>& subtitleTracks)
{
    // An untagged audio track must stop here: its empty language would otherwise equal that of
    // every untagged subtitle track.
    if (audioTracks.isEmpty() || audioTracks.first().language.isEmpty())
        return std::nullopt;
    const QString& language = audioTracks.first().language;
    for (const TrackInfo& track : subtitleTracks)
        if (track.isForced && track.codecName == u"hdmv_pgs_subtitle" && track.language == language)
            return track;
    return std::nullopt;
}

QList<TrackInfo> TrackInfo::mainSubtitleTracks(const QList<TrackInfo>& audioTracks,
                                               const QList<TrackInfo>& subtitleTracks)
{
    if (audioTracks.isEmpty() || audioTracks.first().language.isEmpty())
        return {};
    const QString& language = audioTracks.first().language;
    QList<TrackInfo> result;
    // Two passes keep the unforced track in front whatever the stream order: with a forced track
    // at stream 3 and an unforced one at stream 4, the result is 4, then 3. Each pass stops at its
    // first match, so at most two tracks come back.
    for (const TrackInfo& track : subtitleTracks)
        if (!track.isForced && track.language == language) {
            result.append(track);
            break;
        }
    for (const TrackInfo& track : subtitleTracks)
        if (track.isForced && track.language == language) {
            result.append(track);
            break;
        }
    return result;
}

// Equal tracks must hash equal, so a field may be mixed in here only if operator== compares it
// too. The seed is carried from one field to the next, which makes the order of the fields count.
size_t qHash(const TrackInfo& t, size_t seed)
{
    using ::qHash;
    const auto mix = [&seed](size_t h) {
        seed ^= h + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
    };
    // An absent value hashes apart from every present one.
    const auto optional = [&mix](const auto& value) {
        mix(value.has_value());
        if (value)
            mix(qHash(*value));
    };
    mix(qHash(t.streamIndex));
    mix(qHash(t.codecType));
    mix(qHash(t.codecName));
    mix(qHash(t.audioDetails));
    mix(qHash(t.language));
    optional(t.title);
    optional(t.duration);
    optional(t.bitRate);
    mix(qHashRange(t.resolution.begin(), t.resolution.end()));
    mix(qHash(t.fps));
    optional(t.pixelFormat);
    optional(t.channels);
    optional(t.sampleRate);
    optional(t.stereoMode);
    mix(t.isForced);
    return seed;
}

} // namespace veltrine
