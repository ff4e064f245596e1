#pragma once

#include "TrackInfo.h"

#include <QList>
#include <QString>

#include <optional>

namespace veltrine {

// A 3D title of a disc offered for conversion: the facts an input entry and its
// probe read from it. The disc scan fills it in.
struct DiscTitleInfo {
    // The title's name for the window, the console and file names.
    QString displayName;
    // A base name for the entry's file name derived from the source's name.
    std::optional<QString> outputBaseName;
    // The title's tracks, standing in for an ffprobe probe.
    QList<TrackInfo> mediaTracks;
    // The title's length in whole seconds and its number of frames.
    qint64 durationSeconds = 0;
    qint64 frameCount = 0;
};

} // namespace veltrine
