/*
 * Decodes ffprobe's JSON into optional and required fields, rejecting the whole report at the
 * first broken rule. One Reader goes through the format and then each stream; its methods return a
 * placeholder on a bad value and set a flag that stays set. The read functions can therefore fill
 * their records without checking every field, as long as decode tests the flag before it hands out
 * the result.
 */
#include "FFProbeOutput.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

namespace veltrine {

namespace {

// Reads fields of const JSON objects (a non-const QJsonObject's operator[]
// would insert missing keys) and remembers the first broken rule.
class Reader {
public:
    bool failed() const { return m_failed; }

    // A missing key reads as undefined, which is not a string, so missing, null and wrongly typed
    // values all fail alike. The empty string returned then is a placeholder.
    QString requiredText(const QJsonObject& object, const char* key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (!value.isString()) {
            m_failed = true;
            return {};
        }
        return value.toString();
    }

    // A missing or null value gives nothing and is no failure; a number where text is expected
    // fails the report. Numbers that ffprobe writes as text stay text here.
    std::optional<QString> text(const QJsonObject& object, const char* key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (isAbsent(value))
            return std::nullopt;
        if (!value.isString()) {
            m_failed = true;
            return std::nullopt;
        }
        return value.toString();
    }

    // The 0 returned on failure looks like a real value, such as stream index 0; the flag alone
    // tells them apart.
    qint64 requiredInteger(const QJsonObject& object, const char* key)
    {
        const auto value = integerValue(object.value(QLatin1String(key)));
        if (!value)
            m_failed = true;
        return value.value_or(0);
    }

    std::optional<qint64> integer(const QJsonObject& object, const char* key)
    {
        const QJsonValue value = object.value(QLatin1String(key));
        if (isAbsent(value))
            return std::nullopt;
        const auto result = integerValue(value);
        // The key was present with a value, so an empty result here means a wrong type or a number
        // that is not a 64-bit integer, not an absent field.
        if (!result)
            m_failed = true;
        return result;
    }

    // Present and an object; a present value of another type fails.
    std::optional<QJsonObject> object(const QJsonObject& parent, const char* key)
    {
        const QJsonValue value = parent.value(QLatin1String(key));
        if (isAbsent(value))
            return std::nullopt;
        if (!value.isObject()) {
            m_failed = true;
            return std::nullopt;
        }
        return value.toObject();
    }

    std::optional<QJsonArray> array(const QJsonObject& parent, const char* key)
    {
        const QJsonValue value = parent.value(QLatin1String(key));
        if (isAbsent(value))
            return std::nullopt;
        if (!value.isArray()) {
            m_failed = true;
            return std::nullopt;
        }
        return value.toArray();
    }

    // An array element that must be an object.
    QJsonObject element(const QJsonValue& value)
    {
        // The flag matters because toObject turns a non-object into an empty object. A side data
        // entry has no required fields, so a stray number in that list would otherwise pass as an
        // empty record.
        if (!value.isObject())
            m_failed = true;
        return value.toObject();
    }

private:
    static bool isAbsent(const QJsonValue& value) { return value.isUndefined() || value.isNull(); }

    // An integral JSON number within 64 bits (1.5, 1e30 and texts are not).
    static std::optional<qint64> integerValue(const QJsonValue& value)
    {
        if (!value.isDouble())
            return std::nullopt;
        // toInteger gives the default for a number that is not an exact
        // 64-bit integer; two different defaults tell that case apart.
        const qint64 first = value.toInteger(0);
        // For 1.5 the two calls give 0 and 1, so it is rejected; for 7 both give 7, and a real 0
        // or 1 also comes out the same twice.
        if (first != value.toInteger(1))
            return std::nullopt;
        return first;
    }

    // Once set it is never cleared, so a Reader serves one report.
    bool m_failed = false;
};

FFProbeOutput::Format readFormat(Reader& r, const QJsonObject& o)
{
    FFProbeOutput::Format format;
    format.format_name = r.text(o, "format_name");
    format.duration = r.text(o, "duration");
    format.bit_rate = r.text(o, "bit_rate");
    // An empty "tags" object still yields a Tags record with all its fields empty, which is
    // distinct from having no tags.
    if (const auto tags = r.object(o, "tags")) {
        FFProbeOutput::Format::Tags t;
        t.encoder = r.text(*tags, "encoder");
        t.title = r.text(*tags, "title");
        t.DURATION = r.text(*tags, "DURATION");
        format.tags = t;
    }
    return format;
}

// The index, type and codec name must be present for every stream. The other fields may be
// missing, because which ones apply depends on the kind of stream: an audio stream has no width,
// for example.
FFProbeOutput::Stream readStream(Reader& r, const QJsonObject& o)
{
    FFProbeOutput::Stream s;
    s.index = r.requiredInteger(o, "index");
    s.codec_type = r.requiredText(o, "codec_type");
    s.codec_name = r.requiredText(o, "codec_name");
    s.codec_long_name = r.text(o, "codec_long_name");
    s.width = r.integer(o, "width");
    s.height = r.integer(o, "height");
    s.r_frame_rate = r.text(o, "r_frame_rate");
    s.avg_frame_rate = r.text(o, "avg_frame_rate");
    s.pix_fmt = r.text(o, "pix_fmt");
    s.sample_rate = r.text(o, "sample_rate");
    s.channels = r.integer(o, "channels");
    s.channel_layout = r.text(o, "channel_layout");
    s.bit_rate = r.text(o, "bit_rate");
    s.bits_per_raw_sample = r.text(o, "bits_per_raw_sample");
    if (const auto tags = r.object(o, "tags")) {
        FFProbeOutput::Stream::StreamTags t;
        t.language = r.text(*tags, "language");
        t.title = r.text(*tags, "title");
        t.stereo_mode = r.text(*tags, "stereo_mode");
        // The JSON key contains a hyphen, which a C++ name cannot, so field and key differ here.
        t.NUMBER_OF_FRAMES_eng = r.text(*tags, "NUMBER_OF_FRAMES-eng");
        s.tags = t;
    }
    if (const auto disposition = r.object(o, "disposition"))
        s.disposition = FFProbeOutput::Stream::Disposition{r.integer(*disposition, "forced")};
    if (const auto list = r.array(o, "side_data_list")) {
        QList<FFProbeOutput::Stream::SideData> sideData;
        for (const QJsonValue& item : *list) {
            const QJsonObject e = r.element(item);
            sideData.append({r.text(e, "side_data_type"), r.text(e, "displaymatrix"),
                             r.integer(e, "stereo_mode")});
        }
        // Assigned even when the list is empty, so an empty list in the report stays distinct from
        // a missing one.
        s.side_data_list = sideData;
    }
    return s;
}

} // namespace

std::optional<FFProbeOutput> FFProbeOutput::decode(const QByteArray& utf8)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(utf8, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonObject root = document.object();

    Reader r;
    FFProbeOutput output;
    if (const auto format = r.object(root, "format"))
        output.format = readFormat(r, *format);
    // Read directly rather than through Reader::array, which would let a missing or null list
    // pass. The list is required, though it may be empty.
    const QJsonValue streams = root.value(QLatin1String("streams"));
    if (!streams.isArray())
        return std::nullopt;
    const QJsonArray list = streams.toArray();
    for (const QJsonValue& item : list) {
        output.streams.append(readStream(r, r.element(item)));
        // Checking after each stream ends the work at the first bad one. The flag may also have
        // been set earlier, by the format.
        if (r.failed())
            return std::nullopt;
    }
    // Needed when the stream list is empty: the loop never ran, so a failure in the format has not
    // been noticed yet.
    if (r.failed())
        return std::nullopt;
    return output;
}

} // namespace veltrine
