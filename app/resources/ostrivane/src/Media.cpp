/*
 * Turns ffprobe's JSON report into a MediaInfo and works out from it how many frames the video
 * should hold. The parser fills one Stream per entry that has a numeric index and leaves neutral
 * defaults where a field is missing or malformed; an unreadable document is the one case that
 * gives an error. The frame estimate then weighs the parsed frame-count tag against duration times
 * frame rate. Lookups by type or index return pointers into the MediaInfo's own vector, so they
 * hold while that vector lives and is not changed.
 */
#include "Media.h"

#include "NumberText.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>

#include <algorithm>
#include <cmath>
#include <string>

namespace ostrivane {

namespace {

// ffprobe writes most numbers as JSON numbers and some (durations, rates) as
// text; accept either, strictly.
std::optional<double> number(const QJsonValue& value)
{
    if (value.isDouble())
        return value.toDouble();
    if (value.isString())
        return veltrine::readDecimal(value.toString());
    return std::nullopt;
}

// Gives 0 for a missing, unreadable, negative or huge value and cuts off fractions. The negated
// range test rejects NaN too, and the limit keeps the cast within int.
int wholeNumber(const QJsonValue& value)
{
    const auto n = number(value);
    if (!n || !(*n >= 0 && *n < 1e9))
        return 0;
    return static_cast<int>(*n);
}

std::string text(const QJsonValue& value)
{
    return value.isString() ? value.toString().toStdString() : std::string();
}

// "00:20:00.041000000" to seconds.
std::optional<double> clockSeconds(const std::string& clock)
{
    const size_t first = clock.find(':');
    // A missing first colon is passed on as npos, so the one test below covers both colons.
    const size_t second = first == std::string::npos ? first : clock.find(':', first + 1);
    if (second == std::string::npos)
        return std::nullopt;
    const auto h = veltrine::readInteger(clock.substr(0, first));
    const auto m = veltrine::readInteger(clock.substr(first + 1, second - first - 1));
    const auto s = veltrine::readDecimal(clock.substr(second + 1));
    // Hours are open-ended, while minutes and seconds must stay below 60: "00:20:00.041" gives
    // 1200.041.
    if (!h || !m || !s || *h < 0 || *m < 0 || *m > 59 || !(*s >= 0 && *s < 60))
        return std::nullopt;
    const double total = static_cast<double>(*h) * 3600 + static_cast<double>(*m) * 60 + *s;
    if (!(total > 0))
        return std::nullopt;
    return total;
}

} // namespace

const Stream* MediaInfo::video() const
{
    for (const auto& s : streams)
        if (s.type == "video")
            return &s;
    return nullptr;
}

std::vector<const Stream*> MediaInfo::audio() const
{
    std::vector<const Stream*> out;
    for (const auto& s : streams)
        if (s.type == "audio")
            out.push_back(&s);
    return out;
}

std::vector<const Stream*> MediaInfo::subtitles() const
{
    std::vector<const Stream*> out;
    for (const auto& s : streams)
        if (s.type == "subtitle")
            out.push_back(&s);
    return out;
}

const Stream* MediaInfo::byIndex(int index) const
{
    for (const auto& s : streams)
        if (s.index == index)
            return &s;
    return nullptr;
}

// Without a slash the whole text is the numerator over 1. "24000/1001" gives about 23.976, and
// "0/0" is refused, so callers never divide by zero or get a rate of 0.
std::optional<double> frameRateValue(const std::string& rate)
{
    const size_t slash = rate.find('/');
    const auto num = veltrine::readInteger(rate.substr(0, slash));
    const auto den = slash == std::string::npos ? std::optional<std::int64_t>(1)
                                                : veltrine::readInteger(rate.substr(slash + 1));
    if (!num || !den || *num <= 0 || *den <= 0)
        return std::nullopt;
    return static_cast<double>(*num) / static_cast<double>(*den);
}

std::optional<FrameExpectation> expectedFrames(const MediaInfo& media)
{
    const Stream* video = media.video();
    if (!video)
        return std::nullopt;
    const auto fps = frameRateValue(video->frameRate);
    if (!fps)
        return std::nullopt;
    // The count of 0 for an absent tag never gets out, since this value is returned just where the
    // tag exists.
    const FrameExpectation tagged{video->frameCount.value_or(0), 1, *fps, true, {}, {}};
    // A track of 1200.041 s at 24000/1001 works out at 28772.21 frames; with the quarter frame
    // added and the fraction dropped that is 28772, with a tolerance of 28.
    const double duration = video->tagDuration.value_or(media.duration);
    // The duration usually ends with the last frame's display time, a little
    // more than the frames' own span.
    const double fromDuration = duration > 0 ? std::floor(duration * *fps + 0.25) : 0;
    // Less than one frame means there is no usable duration, so the tag decides alone or nothing
    // is known. The upper bound keeps the cast to long long in range.
    if (!(fromDuration >= 1 && fromDuration < 1e15))
        return video->frameCount ? std::optional<FrameExpectation>(tagged) : std::nullopt;
    const auto frames = static_cast<long long>(fromDuration);
    FrameExpectation timed{frames, std::max(2LL, frames / 1000), *fps, false, {}, {}};
    if (!video->frameCount)
        return timed;
    // This must come before contradictedTag is set, so that the duration's window alone judges the
    // tag. Against 28772 ± 28, a tag of 28800 is believed and 28801 is overruled.
    if (timed.accepts(*video->frameCount))
        return tagged;
    // From here on accepts() takes counts near the tag as well as counts near the duration.
    timed.contradictedTag = *video->frameCount;
    timed.note = "The video track's frame-count tag says " + std::to_string(*video->frameCount)
                 + " frames, but its duration of " + veltrine::formatFixed(duration, 1)
                 + " s holds about " + std::to_string(frames) + "; the duration is trusted.";
    return timed;
}

std::optional<int> planeValue(const std::string& text)
{
    // The length limit keeps the sum below 100, so it cannot overflow; a leading zero is allowed,
    // and "07" gives 7.
    if (text.empty() || text.size() > 2)
        return std::nullopt;
    int n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + (c - '0');
    }
    if (n > 31)
        return std::nullopt;
    return n;
}

bool isTextSubtitle(const std::string& codec)
{
    return codec == "subrip" || codec == "ass" || codec == "ssa" || codec == "mov_text"
           || codec == "webvtt" || codec == "text";
}

MediaResult parseProbeJson(const std::string& json)
{
    MediaResult result;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(QByteArray::fromStdString(json), &parseError);
    if (doc.isNull() || !doc.isObject()) {
        result.error = "ffprobe's report could not be read.";
        return result;
    }
    const QJsonObject root = doc.object();
    MediaInfo media;
    for (const QJsonValue& v : root.value("streams").toArray()) {
        const QJsonObject o = v.toObject();
        Stream s;
        const auto index = number(o.value("index"));
        // Entries that are not objects turn into empty ones and are dropped here as well.
        if (!index)
            continue;
        s.index = static_cast<int>(*index);
        s.type = text(o.value("codec_type"));
        s.codec = text(o.value("codec_name"));
        s.width = wholeNumber(o.value("width"));
        s.height = wholeNumber(o.value("height"));
        s.channels = wholeNumber(o.value("channels"));
        s.sampleRate = wholeNumber(o.value("sample_rate"));
        // The first key with a usable rate wins, so avg_frame_rate counts only when r_frame_rate
        // is missing or not positive. With neither, frameRate stays empty and no frame count can
        // be expected.
        for (const char* key : {"r_frame_rate", "avg_frame_rate"}) {
            const std::string rate = text(o.value(key));
            if (frameRateValue(rate)) {
                s.frameRate = rate;
                break;
            }
        }
        s.forced = o.value("disposition").toObject().value("forced").toInt() != 0;
        const QJsonObject tags = o.value("tags").toObject();
        s.language = text(tags.value("language"));
        s.title = text(tags.value("title"));
        // mkvmerge writes the statistics tags with a language suffix
        // ("NUMBER_OF_FRAMES-eng"), other writers without.
        for (auto it = tags.begin(); it != tags.end(); ++it) {
            const QString key = it.key();
            if (key == QLatin1String("NUMBER_OF_FRAMES")
                || key.startsWith(QLatin1String("NUMBER_OF_FRAMES-"))) {
                const auto n = veltrine::readInteger(text(it.value()));
                // A zero or unreadable count leaves the field as it was. If several keys match,
                // the last valid one in iteration order stays.
                if (n && *n > 0)
                    s.frameCount = *n;
            } else if (key.compare(QLatin1String("3d-plane"), Qt::CaseInsensitive) == 0
                       || key.startsWith(QLatin1String("3d-plane-"), Qt::CaseInsensitive)) {
                // MakeMKV names the track's offset sequence; the key may
                // carry the tag's language.
                if (const auto n = planeValue(text(it.value())))
                    s.plane = *n;
            } else if (key == QLatin1String("DURATION")
                       || key.startsWith(QLatin1String("DURATION-"))) {
                if (const auto d = clockSeconds(text(it.value())))
                    s.tagDuration = *d;
            }
        }
        // Start times may be negative, so the magnitude is limited and not the sign.
        if (const auto t = number(o.value("start_time")); t && std::abs(*t) < 1e9)
            s.startTime = *t;
        media.streams.push_back(std::move(s));
    }
    // A duration that fails the test stays 0, which expectedFrames treats as unknown.
    if (const auto d = number(root.value("format").toObject().value("duration"));
        d && *d > 0 && *d < 1e9)
        media.duration = *d;
    if (const auto t = number(root.value("format").toObject().value("start_time"));
        t && std::abs(*t) < 1e9)
        media.startTime = *t;
    media.chapters = static_cast<int>(root.value("chapters").toArray().size());
    result.media = std::move(media);
    return result;
}

} // namespace ostrivane
