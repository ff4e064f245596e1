/*
 * Tests how ffprobe's JSON report is decoded and how the decoded streams become tracks, without
 * starting any program. The decoder tests load a captured report, change single values in it, turn
 * it back into bytes and decode those. The track tests skip the JSON and fill stream structs by
 * hand, so that one field at a time can be varied. The last test works a level higher, on
 * hand-made tracks, and checks which subtitles are picked for the first audio language. No report
 * or track is shared between tests, so an edit in one cannot reach another.
 */
#include "FFProbeOutput.h"
#include "ProbeTestSupport.h"
#include "TrackInfo.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <functional>

using namespace veltrine;

namespace {

// Reads the capture anew on each call, so a case may edit its report freely. A capture that cannot
// be opened ends up as an empty object here, and the failure shows only in the test that uses it.
QJsonObject okReport()
{
    return QJsonDocument::fromJson(test::probeCapture("ok.json").toUtf8()).object();
}

// Edits stream `index` of the report in place.
void editStream(QJsonObject& report, int index, const std::function<void(QJsonObject&)>& edit)
{
    // Qt's JSON getters return copies. The edited stream therefore has to be put back into the
    // array and the array back into the report; without both steps the edit would be lost. The
    // index must name an existing stream, as replace() requires.
    QJsonArray streams = report.value(QLatin1String("streams")).toArray();
    QJsonObject stream = streams.at(index).toObject();
    edit(stream);
    streams.replace(index, stream);
    report.insert(QLatin1String("streams"), streams);
}

// Goes through serialized bytes so that edited reports take the same way into the decoder as
// ffprobe's own output.
std::optional<FFProbeOutput> decode(const QJsonDocument& document)
{
    return FFProbeOutput::decode(document.toJson(QJsonDocument::Compact));
}

} // namespace

TEST(FFProbeOutput, DecodesTheCapturedReport)
{
    const auto probe = FFProbeOutput::decode(test::probeCapture("ok.json").toUtf8());
    ASSERT_TRUE(probe);
    ASSERT_EQ(probe->streams.size(), 6);
    // The order matters: tags may be looked at only once format is known to be present, and the
    // lines below dereference both.
    ASSERT_TRUE(probe->format && probe->format->tags);
    EXPECT_EQ(probe->format->duration, QString("2.000000"));
    EXPECT_EQ(probe->format->format_name, QString("matroska,webm"));
    EXPECT_EQ(probe->format->tags->title, QString("Main Feature"));
    EXPECT_EQ(probe->format->tags->encoder,
              QString("libmakemkv v1.17.7 (1.3.10/1.5.2) linux(x64-release)"));
    const auto& video = probe->streams[0];
    EXPECT_EQ(video.width, 64);
    EXPECT_EQ(video.bits_per_raw_sample, QString("8"));
    ASSERT_TRUE(video.tags);
    // The JSON key is "NUMBER_OF_FRAMES-eng"; the member has an underscore because a C++ name
    // cannot hold a hyphen. The value stays text, and a number in its place is rejected in the
    // next test.
    EXPECT_EQ(video.tags->NUMBER_OF_FRAMES_eng, QString("24"));
    ASSERT_TRUE(video.side_data_list);
    EXPECT_EQ(video.side_data_list->at(0).side_data_type, QString("Stereo 3D"));
    EXPECT_EQ(probe->streams[3].disposition->forced, 1);

    // Converts the streams in report order, which the comparison relies on, as lists are equal
    // only with the same order.
    QList<TrackInfo> tracks;
    for (const auto& stream : probe->streams)
        tracks.append(TrackInfo::fromStream(stream));
    EXPECT_EQ(tracks, test::okTracksFromJSON());
}

// One known field of the wrong type rejects the whole report; the decoder does not return the
// streams that were fine. An optional field that is null or missing does not count as wrong.
TEST(FFProbeOutput, DecodingIsAllOrNothing)
{
    using Edit = std::function<QJsonDocument()>;
    // Returns a function instead of a document, so the report is loaded and edited only when the
    // loop reaches the case. The edit is captured by value because the returned function outlives
    // this call.
    const auto edited = [](std::function<void(QJsonObject&)> edit) {
        return [edit] {
            QJsonObject report = okReport();
            edit(report);
            return QJsonDocument(report);
        };
    };
    // The index and the edit are copied into the inner lambda for the same reason: it runs in the
    // loop, long after this call has returned.
    const auto streamEdit = [&](int index, std::function<void(QJsonObject&)> edit) {
        return edited([index, edit](QJsonObject& r) { editStream(r, index, edit); });
    };
    struct Case {
        const char* name;
        Edit document;
        bool decodes;
    };
    // The rejected numbers fail in different ways: 1.5 has a fraction, and 1e30 is far above the
    // largest 64-bit integer, about 9.2e18. Text such as "64" is not converted to a number, nor is
    // 48000 accepted where text is expected.
    const Case cases[] = {
        {"stream without codec_name", streamEdit(1, [](QJsonObject& s) { s.remove("codec_name"); }),
         false},
        {"codec_type null",
         streamEdit(1, [](QJsonObject& s) { s.insert("codec_type", QJsonValue::Null); }), false},
        {"width as text", streamEdit(0, [](QJsonObject& s) { s.insert("width", "64"); }), false},
        {"index not integral", streamEdit(2, [](QJsonObject& s) { s.insert("index", 1.5); }), false},
        {"index as text", streamEdit(2, [](QJsonObject& s) { s.insert("index", "2"); }), false},
        {"channels beyond 64 bits",
         streamEdit(1, [](QJsonObject& s) { s.insert("channels", 1e30); }), false},
        {"sample_rate as number",
         streamEdit(1, [](QJsonObject& s) { s.insert("sample_rate", 48000); }), false},
        {"tags not an object", streamEdit(0, [](QJsonObject& s) { s.insert("tags", "x"); }), false},
        {"frame tag as number",
         streamEdit(0,
                    [](QJsonObject& s) {
                        // Nested objects are copies too, so the tags must be inserted into the
                        // stream again after the change.
                        QJsonObject tags = s.value("tags").toObject();
                        tags.insert("NUMBER_OF_FRAMES-eng", 24);
                        s.insert("tags", tags);
                    }),
         false},
        {"side data item not an object",
         streamEdit(0, [](QJsonObject& s) { s.insert("side_data_list", QJsonArray{1}); }), false},
        {"format title as number", edited([](QJsonObject& r) {
             // Two levels deep, the write-back runs from the inside out: tags into format, then
             // format into the report.
             QJsonObject format = r.value("format").toObject();
             QJsonObject tags = format.value("tags").toObject();
             tags.insert("title", 5);
             format.insert("tags", tags);
             r.insert("format", format);
         }),
         false},
        {"streams null", edited([](QJsonObject& r) { r.insert("streams", QJsonValue::Null); }),
         false},
        {"streams missing ({})", [] { return QJsonDocument(QJsonObject()); }, false},
        {"stream not an object", edited([](QJsonObject& r) { r.insert("streams", QJsonArray{3}); }),
         false},
        {"top-level array", [] { return QJsonDocument(QJsonArray{okReport()}); }, false},
        // Optional fields that are null or missing are absent; unknown keys are ignored.
        {"forced null",
         streamEdit(3,
                    [](QJsonObject& s) {
                        QJsonObject d = s.value("disposition").toObject();
                        d.insert("forced", QJsonValue::Null);
                        s.insert("disposition", d);
                    }),
         true},
        {"width null", streamEdit(0, [](QJsonObject& s) { s.insert("width", QJsonValue::Null); }),
         true},
        {"no format", edited([](QJsonObject& r) { r.remove("format"); }), true},
        {"empty streams", edited([](QJsonObject& r) { r.insert("streams", QJsonArray()); }), true},
        {"unknown keys of any type", edited([](QJsonObject& r) {
             // Keys are matched with their case: "Width" is unknown and ignored, although text
             // under "width" would fail the decode.
             r.insert("programs", 7);
             editStream(r, 0, [](QJsonObject& s) { s.insert("Width", "wide"); });
         }),
         true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(decode(c.document()).has_value(), c.decodes) << c.name;

    // A complete object followed by more text is refused as a whole, so output with anything
    // appended does not pass as a report.
    EXPECT_FALSE(FFProbeOutput::decode("{\"streams\": [] } trailing"));
    EXPECT_FALSE(FFProbeOutput::decode(""));
}

TEST(FFProbeOutput, NullAndMissingFieldsReadAsAbsent)
{
    QJsonObject report = okReport();
    report.remove("format");
    // The disposition object stays and only its forced value becomes null. The checks below thus
    // tell an absent value inside a present object from an absent object, and show that the track
    // then counts as not forced.
    editStream(report, 3, [](QJsonObject& s) {
        QJsonObject d = s.value("disposition").toObject();
        d.insert("forced", QJsonValue::Null);
        s.insert("disposition", d);
    });
    // A double cannot hold this value and would round it to 9007199254740992, so the check fails
    // if the index passes through floating point anywhere on the way.
    editStream(report, 0, [](QJsonObject& s) { s.insert("index", 9007199254740993LL); });
    const auto probe = decode(QJsonDocument(report));
    ASSERT_TRUE(probe);
    EXPECT_FALSE(probe->format);
    ASSERT_TRUE(probe->streams[3].disposition);
    EXPECT_FALSE(probe->streams[3].disposition->forced);
    EXPECT_FALSE(TrackInfo::fromStream(probe->streams[3]).isForced);
    EXPECT_EQ(probe->streams[0].index, 9007199254740993LL); // 2^53 + 1 stays exact

    // An empty list is a valid report without tracks, unlike a report where "streams" is missing
    // or null.
    const auto empty = FFProbeOutput::decode(R"({"streams": []})");
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->streams.isEmpty());
}

namespace {

// Sets just the index, type and codec; the optional fields start absent, so a test sees the effect
// of the ones it sets itself.
FFProbeOutput::Stream stream(const char* type, const char* codec = "x")
{
    FFProbeOutput::Stream s;
    s.index = 7;
    s.codec_type = type;
    s.codec_name = codec;
    return s;
}

} // namespace

TEST(TrackInfo, FrameRateText)
{
    const struct {
        std::optional<QString> rate;
        const char* fps;
    } cases[] = {
        {"24000/1001", "23.98 fps"},  {"30000/1001", "29.97 fps"},
        {"25/1", "25.00 fps"},        {"0/0", "0/0 fps"},
        {"abc", "abc fps"},           {std::nullopt, ""},
        {"1/0", "1/0 fps"},           {"25", "25 fps"},
        {"24000//1001", "23.98 fps"}, {" 25/1", " 25/1 fps"},
        {"1/2/3", "1/2/3 fps"},       {"-25/1", "-25.00 fps"},
        {"1e3/8", "125.00 fps"},
    };
    for (const auto& c : cases) {
        FFProbeOutput::Stream s = stream("video");
        s.r_frame_rate = c.rate;
        EXPECT_EQ(TrackInfo::fromStream(s).fps, QString(c.fps))
            << c.rate.value_or("(absent)").toStdString();
    }
}

// The rate is read twice, with different strictness. "48000.5" still gives "48 kHz" in the text
// but no integer sample rate; "abc" gives "0 kHz" and no rate; an absent rate leaves the text
// empty. The layout is reworded as well: "5.1(side)" gains a space, "stereo" stays, and "7.1" and
// "mono" are put in parentheses.
TEST(TrackInfo, AudioDetailsAndSampleRate)
{
    const struct {
        std::optional<QString> sampleRate;
        std::optional<qint64> channels;
        std::optional<QString> layout;
        const char* details;
        std::optional<qint64> parsedRate;
    } cases[] = {
        {"48000", 6, "5.1(side)", "48 kHz, 6 ch, 5.1 (side)", 48000},
        {"44100", 2, "stereo", "44.1 kHz, 2 ch, stereo", 44100},
        {"48000", 8, "7.1", "48 kHz, 8 ch, (7.1)", 48000},
        {"44100", 1, "mono", "44.1 kHz, 1 ch, (mono)", 44100},
        {"96000", {}, {}, "96 kHz", 96000},
        {"22050", {}, {}, "22 kHz", 22050},
        {"48000.5", {}, {}, "48 kHz", std::nullopt},
        {"abc", {}, {}, "0 kHz", std::nullopt},
        {"1e30", {}, {}, "0 kHz", std::nullopt}, // beyond the integer range
        {"inf", {}, {}, "0 kHz", std::nullopt},
        {" 48000", {}, {}, "0 kHz", std::nullopt},
        {"+48000", {}, {}, "48 kHz", 48000},
        {{}, {}, {}, "", std::nullopt},
    };
    for (const auto& c : cases) {
        FFProbeOutput::Stream s = stream("audio");
        s.sample_rate = c.sampleRate;
        s.channels = c.channels;
        s.channel_layout = c.layout;
        const TrackInfo t = TrackInfo::fromStream(s);
        EXPECT_EQ(t.audioDetails, QString(c.details)) << c.sampleRate.value_or("-").toStdString();
        EXPECT_EQ(t.sampleRate, c.parsedRate) << c.sampleRate.value_or("-").toStdString();
    }

    // Audio details belong to audio streams only.
    FFProbeOutput::Stream video = stream("video");
    video.sample_rate = "48000";
    EXPECT_EQ(TrackInfo::fromStream(video).audioDetails, QString());
}

// A resolution needs both width and height and a video stream; the audio stream below has both
// sizes and still gets none.
TEST(TrackInfo, FieldsFromOneStream)
{
    FFProbeOutput::Stream video = stream("video", "h264");
    video.width = 1920;
    EXPECT_TRUE(TrackInfo::fromStream(video).resolution.isEmpty()) << "width without height";
    video.height = 1080;
    EXPECT_EQ(TrackInfo::fromStream(video).resolution, (QList<qint64>{1920, 1080}));
    EXPECT_EQ(TrackInfo::fromStream(video).codecName, QString("H.264"));
    // A missing language reads as an empty text while a missing title stays absent, so callers
    // must test the two differently.
    EXPECT_EQ(TrackInfo::fromStream(video).language, QString());
    EXPECT_FALSE(TrackInfo::fromStream(video).title);

    FFProbeOutput::Stream audio = stream("audio", "hevc");
    audio.width = 1920;
    audio.height = 1080;
    EXPECT_TRUE(TrackInfo::fromStream(audio).resolution.isEmpty());
    EXPECT_EQ(TrackInfo::fromStream(audio).codecName, QString("hevc"));
    // The codec name is changed by plain replacement of "h26" with "H.26" wherever it occurs, here
    // twice, and not by looking up whole names. "hevc" does not contain it and stays as it is.
    EXPECT_EQ(TrackInfo::fromStream(stream("video", "xh265h26")).codecName, QString("xH.265H.26"));

    // Only the exact value 1 means forced; 2, a null value and a missing disposition all read as
    // not forced.
    const struct {
        std::optional<FFProbeOutput::Stream::Disposition> disposition;
        bool forced;
    } forcedCases[] = {{FFProbeOutput::Stream::Disposition{1}, true},
                       {FFProbeOutput::Stream::Disposition{2}, false},
                       {FFProbeOutput::Stream::Disposition{std::nullopt}, false},
                       {std::nullopt, false}};
    for (const auto& c : forcedCases) {
        FFProbeOutput::Stream s = stream("subtitle", "hdmv_pgs_subtitle");
        s.disposition = c.disposition;
        EXPECT_EQ(TrackInfo::fromStream(s).isForced, c.forced);
    }

    FFProbeOutput::Stream tagged = stream("subtitle");
    tagged.tags = FFProbeOutput::Stream::StreamTags{"fre", "Commentary", "mono", "12"};
    const TrackInfo t = TrackInfo::fromStream(tagged);
    EXPECT_EQ(t.language, QString("fre"));
    EXPECT_EQ(t.title, QString("Commentary"));
    EXPECT_EQ(t.stereoMode, QString("mono"));
    EXPECT_FALSE(t.duration);
}

TEST(TrackInfo, EqualityAndHashCoverEveryField)
{
    const QList<TrackInfo> tracks = test::okTracksFromJSON();
    TrackInfo copy = tracks[4];
    EXPECT_EQ(copy, tracks[4]);
    // Equal tracks must have equal hashes, or a hash container would fail to find a track it
    // holds.
    EXPECT_EQ(qHash(copy), qHash(tracks[4]));
    copy.isForced = true;
    EXPECT_NE(copy, tracks[4]);
    TrackInfo titled = tracks[4];
    // This puts an empty string into the optional, which is then present; the original title is
    // absent. Both equality and hash have to keep the two apart.
    titled.title = QString();
    EXPECT_NE(titled, tracks[4]) << "an empty title is not an absent one";
    EXPECT_NE(qHash(titled), qHash(tracks[4]));
}

namespace {

TrackInfo audioTrack(qint64 index, const char* language)
{
    TrackInfo t;
    t.streamIndex = index;
    t.codecType = "audio";
    t.codecName = "ac3";
    t.language = language;
    return t;
}

// The codec defaults to PGS because only a PGS track can be returned as the forced subtitle; cases
// pass "subrip" to get a text track.
TrackInfo subtitle(qint64 index, const char* language, bool forced,
                   const char* codec = "hdmv_pgs_subtitle")
{
    TrackInfo t;
    t.streamIndex = index;
    t.codecType = "subtitle";
    t.codecName = codec;
    t.language = language;
    t.isForced = forced;
    return t;
}

// Reduces tracks to their stream indices, so one comparison covers both which tracks were chosen
// and their order.
QList<qint64> indices(const QList<TrackInfo>& tracks)
{
    QList<qint64> out;
    for (const auto& t : tracks)
        out << t.streamIndex;
    return out;
}

} // namespace

// The language comes from the first audio track alone; if that is empty, nothing is chosen, even
// when a second track has one. The main list takes the first unforced match, then the first forced
// one. With "eng" audio and subtitles 3 (forced PGS), 4 (unforced) and 5 (forced subrip), the
// forced track is 3 and the main list is 4, 3.
TEST(TrackInfo, SubtitleChoiceByFirstAudioLanguage)
{
    const struct {
        const char* name;
        QList<TrackInfo> audio;
        QList<TrackInfo> subtitles;
        std::optional<qint64> forced;
        QList<qint64> main;
    } cases[] = {
        {"no audio", {}, {subtitle(3, "eng", true)}, std::nullopt, {}},
        {"first audio without language",
         {audioTrack(1, ""), audioTrack(2, "eng")},
         {subtitle(3, "eng", true)},
         std::nullopt,
         {}},
        {"main then forced, not stream order",
         {audioTrack(1, "eng")},
         {subtitle(3, "eng", true), subtitle(4, "eng", false), subtitle(5, "eng", true, "subrip")},
         3,
         {4, 3}},
        {"a forced text track is never the forced PGS but can be the forced main member",
         {audioTrack(1, "eng")},
         {subtitle(3, "ger", true), subtitle(4, "eng", true, "subrip"), subtitle(5, "eng", false)},
         std::nullopt,
         {5, 4}},
        {"only the first audio track counts; comparisons are exact",
         {audioTrack(1, "eng"), audioTrack(2, "ger")},
         {subtitle(3, "ENG", true), subtitle(4, "ger", false), subtitle(5, "en", false)},
         std::nullopt,
         {}},
        {"first match of each kind",
         {audioTrack(1, "ger")},
         {subtitle(3, "ger", false), subtitle(4, "ger", false), subtitle(5, "ger", true),
          subtitle(6, "ger", true)},
         5,
         {3, 5}},
        {"forced only", {audioTrack(1, "ger")}, {subtitle(3, "ger", true)}, 3, {3}},
    };
    for (const auto& c : cases) {
        const auto forced = TrackInfo::forcedSubtitleTrack(c.audio, c.subtitles);
        // Maps the optional track to an optional index, so that "none chosen" is compared like any
        // other result.
        EXPECT_EQ(forced ? std::optional<qint64>(forced->streamIndex) : std::nullopt, c.forced)
            << c.name;
        EXPECT_EQ(indices(TrackInfo::mainSubtitleTracks(c.audio, c.subtitles)), c.main) << c.name;
    }
}
