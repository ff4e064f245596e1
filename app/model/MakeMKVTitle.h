#pragma once

#include "MakeMKVStream.h"

#include <QList>
#include <QString>

#include <cstdint>
#include <optional>

namespace veltrine {

// One title of a disc as MakeMKV lists it ("TINFO" lines and its streams).
struct MakeMKVTitle {
    qint64 id = 0;
    QString name; // falls back to the disc's name
    qint64 chapters = 0;
    qint64 durationSeconds = 0;
    std::uint64_t bytes = 0;
    QString sourceFileName;       // e.g. "00800.mpls"
    QString outputFileName;       // e.g. "title_t00.mkv"; "title<id>.mkv" when not listed
    QList<MakeMKVStream> streams; // ascending by stream id

    // Some stream's short codec name holds "MVC": a 3D title.
    bool isMVC3D() const;
    // The first "Video" stream that is not the MVC second view.
    std::optional<MakeMKVStream> videoStream() const;
    // durationSeconds times the main video stream's frame rate, truncated;
    // 0 without a rate, and 0 when the product is not finite or does not fit.
    qint64 frameCount() const;

    friend bool operator==(const MakeMKVTitle&, const MakeMKVTitle&) = default;
};

} // namespace veltrine
