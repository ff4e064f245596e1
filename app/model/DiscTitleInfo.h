#pragma once

#include "MakeMKVSource.h"
#include "MakeMKVTitle.h"
#include "TrackInfo.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QUrl>

#include <optional>

namespace veltrine {

// A 3D title of a disc offered for conversion: the title as MakeMKV listed
// it, where MakeMKV reads it from, and what the disc scan learned about the
// disc. Plain value, no equality.
struct DiscTitleInfo {
    MakeMKVTitle title;
    MakeMKVSource source;
    // The disc's name as the scan chose it; may be empty.
    QString discName;
    // The mounted volume holding the disc, when the scan started from one.
    std::optional<QUrl> volumeURL;
    // The disc's cover image from its own metadata (encoded bytes).
    std::optional<QByteArray> thumbnail;
    // Sets this title apart from the disc's main title ("Title 2, 1 min").
    std::optional<QString> qualifier;
    // A base name for the entry's file name derived from the source's name.
    std::optional<QString> outputBaseName;

    // The title's name for the window, the console and file names: the
    // cleaned disc name (else the cleaned title name, else the output file
    // name without its extension), with the qualifier in parentheses. Shown
    // as it is: a file name made from it goes through
    // InputFile::fileNameFromTitleName.
    QString displayName() const;
    // The title's tracks, in place of an ffprobe probe.
    QList<TrackInfo> mediaTracks() const;
    // The title's length in whole seconds and its number of frames.
    qint64 durationSeconds() const { return title.durationSeconds; }
    qint64 frameCount() const { return title.frameCount(); }
};

// The tracks a disc entry shows in place of an ffprobe probe: one per video,
// audio and subtitle stream, the MVC second view left out, numbered from 0
// without gaps.
QList<TrackInfo> discTitleMediaTracks(const MakeMKVTitle& title);

// Labels for the titles other than the main (largest) one, by title id:
// "Title <id>, <n> min" or, below a minute, "Title <id>, <n> s". Empty for
// fewer than two titles.
QMap<qint64, QString> titleQualifiers(const QList<MakeMKVTitle>& titles);

// ffprobe's codec name for MakeMKV's short codec name; unknown names come
// back in lower case.
QString ffprobeCodecName(const QString& makeMKVCodec);

// Whether anything named "BDMV" exists in the folder.
bool isBlurayFolder(const QString& folder);

} // namespace veltrine
