#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace veltrine {

// One stream of a MakeMKV title, from its robot-mode "SINFO" lines.
struct MakeMKVStream {
    qint64 index = 0; // MakeMKV's stream id
    QString type;     // "Video", "Audio", "Subtitles", ...
    QString name;
    QString languageCode;
    QString languageName;
    QString codecShort; // e.g. "Mpeg4", "Mpeg4-MVC-3D", "TrueHD"
    QString codecLong;
    std::optional<qint64> channels;
    QList<qint64> resolution; // [width, height], or empty
    QString frameRate;        // as printed, e.g. "23.976 (24000/1001)"
    qint64 flags = 0;

    // The frame rate's first blank-separated piece read as a number; none
    // when it does not read as a whole.
    std::optional<double> fps() const;

    friend bool operator==(const MakeMKVStream&, const MakeMKVStream&) = default;
};

} // namespace veltrine
