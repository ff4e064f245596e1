/*
 * Supplies the captured ffprobe outputs and the tracks expected from them, so that the decoder
 * tests and the tests that run ffprobe are held to the same values. The two track lists belong to
 * the two ways of probing, the JSON report and the text listing, which do not deliver the same
 * details. PrintTo() stands in TrackInfo's own namespace, not in the test one, because googletest
 * finds it by argument-dependent lookup.
 */
#pragma once

// Shared expectations of the probing tests.

#include "TrackInfo.h"

#include <QFile>
#include <QString>

#include <ostream>
#include <string>
#include <type_traits>

namespace veltrine::test {

// A file of the committed probe captures (ok.json: ffprobe's JSON report of
// the fixture ok.mkv; listing.txt: the text listing of listing.mkv).
inline QString probeCapture(const char* name)
{
    // The macro must expand to a string literal, as it is joined with "/" at compile time.
    QFile file(QStringLiteral(VELTRINE_MODEL_TEST_DATA "/") + QLatin1String(name));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll());
}

// The tracks of ok.mkv through the JSON report.
inline QList<TrackInfo> okTracksFromJSON()
{
    // The report gives streams without a frame rate as "0/0", and that text is kept instead of
    // being dropped.
    const QString fps0 = QStringLiteral("0/0 fps");
    // Values are matched to TrackInfo's fields by position, so a field added or moved there has to
    // be followed here. An empty pair of braces means an absent optional or an empty list.
    return {
        {0,
         "video",
         "H.264",
         "",
         "eng",
         {},
         {},
         {},
         {64, 36},
         "23.98 fps",
         "yuv420p",
         {},
         {},
         "block_lr",
         false},
        {1,
         "audio",
         "ac3",
         "48 kHz, 6 ch, 5.1 (side)",
         "eng",
         {},
         {},
         "448000",
         {},
         fps0,
         {},
         6,
         48000,
         {},
         false},
        {2,
         "audio",
         "aac",
         "44.1 kHz, 2 ch, stereo",
         "ger",
         {},
         {},
         {},
         {},
         fps0,
         {},
         2,
         44100,
         {},
         false},
        {3, "subtitle", "hdmv_pgs_subtitle", "", "eng", {}, {}, {}, {}, fps0, {}, {}, {}, {}, true},
        {4, "subtitle", "hdmv_pgs_subtitle", "", "eng", {}, {}, {}, {}, fps0, {}, {}, {}, {}, false},
        {5, "subtitle", "hdmv_pgs_subtitle", "", "ger", {}, {}, {}, {}, fps0, {}, {}, {}, {}, false},
    };
}

// The tracks of listing.mkv through the text listing (the attachment is left out).
inline QList<TrackInfo> listingTracks()
{
    // The listing yields less: no pixel format, bit rate, channel count or integer sample rate, an
    // empty frame rate outside video, the layout in ffprobe's own spelling, and no track marked as
    // forced.
    return {
        {0,
         "video",
         "H.264",
         "",
         "eng",
         {},
         {},
         {},
         {64, 36},
         "23.98 fps",
         {},
         {},
         {},
         "block_lr",
         false},
        {1, "audio", "ac3", "48 kHz, 5.1(side)", "eng", {}, {}, {}, {}, "", {}, {}, {}, {}, false},
        {2, "audio", "aac", "44.1 kHz, stereo", "ger", {}, {}, {}, {}, "", {}, {}, {}, {}, false},
        {3, "subtitle", "hdmv_pgs_subtitle", "", "eng", {}, {}, {}, {}, "", {}, {}, {}, {}, false},
        {4, "subtitle", "hdmv_pgs_subtitle", "", "eng", {}, {}, {}, {}, "", {}, {}, {}, {}, false},
        {5, "subtitle", "hdmv_pgs_subtitle", "", "ger", {}, {}, {}, {}, "", {}, {}, {}, {}, false},
    };
}

} // namespace veltrine::test

namespace veltrine {

// Readable failures for tracks.
inline void PrintTo(const veltrine::TrackInfo& t, std::ostream* os)
{
    // Prints "-" for an absent value and puts quotes around text, so an empty title and a missing
    // one look different in a failure message.
    const auto opt = [](const auto& v) -> std::string {
        if (!v)
            return "-";
        // The branch must be chosen at compile time, since std::to_string() does not accept a
        // QString.
        if constexpr (std::is_same_v<std::decay_t<decltype(*v)>, QString>)
            return '"' + v->toStdString() + '"';
        else
            return std::to_string(*v);
    };
    *os << "{" << t.streamIndex << " " << t.codecType.toStdString() << " "
        << t.codecName.toStdString() << " ad=\"" << t.audioDetails.toStdString()
        << "\" lang=" << t.language.toStdString() << " title=" << opt(t.title)
        << " dur=" << opt(t.duration) << " br=" << opt(t.bitRate) << " res=[";
    for (qint64 v : t.resolution)
        *os << v << ",";
    *os << "] fps=\"" << t.fps.toStdString() << "\" pix=" << opt(t.pixelFormat)
        << " ch=" << opt(t.channels) << " sr=" << opt(t.sampleRate)
        << " stereo=" << opt(t.stereoMode) << " forced=" << t.isForced << "}";
}

} // namespace veltrine
