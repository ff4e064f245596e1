#pragma once

#include "FFProbeOutput.h"

#include <QHash>
#include <QList>
#include <QString>

#include <optional>

namespace veltrine {

// One video, audio or subtitle stream of an input file or disc title, as the
// track lists show it and the conversion script receives it.
// `streamIndex` is the track's identity wherever tracks are selected.
struct TrackInfo {
    qint64 streamIndex = 0;
    QString codecType;    // "video", "audio", "subtitle", another ffprobe type or "unknown"
    QString codecName;    // every "h26" written "H.26"
    QString audioDetails; // e.g. "48 kHz, 6 ch, 5.1 (side)"; empty for other types
    QString language;     // empty when the stream has none
    std::optional<QString> title;
    std::optional<QString> duration; // the track's duration tag (listing only)
    std::optional<QString> bitRate;
    QList<qint64> resolution; // [width, height] for video, else empty
    QString fps;              // e.g. "23.98 fps"; empty without a frame rate
    std::optional<QString> pixelFormat;
    std::optional<qint64> channels;
    std::optional<qint64> sampleRate;
    std::optional<QString> stereoMode;
    bool isForced = false;

    // A track from one stream of the JSON report; never fails.
    static TrackInfo fromStream(const FFProbeOutput::Stream& stream);

    // A track from one stream entry of the text listing; nothing when the entry
    // has no integer "stream_index", no "codec_type" or no "codec_name".
    static std::optional<TrackInfo> fromDictionary(const QHash<QString, QString>& entry);

    // The forced PGS subtitle track in the language of the first audio track.
    static std::optional<TrackInfo> forcedSubtitleTrack(const QList<TrackInfo>& audioTracks,
                                                        const QList<TrackInfo>& subtitleTracks);

    // The main subtitle track, then the forced one (any codec), both in the
    // language of the first audio track; either may be missing.
    static QList<TrackInfo> mainSubtitleTracks(const QList<TrackInfo>& audioTracks,
                                               const QList<TrackInfo>& subtitleTracks);

    friend bool operator==(const TrackInfo&, const TrackInfo&) = default;
};

size_t qHash(const TrackInfo& track, size_t seed = 0);

} // namespace veltrine
