#pragma once

#include <QString>

namespace veltrine {

// What MakeMKV reads a disc from: an optical drive (by MakeMKV's drive index),
// a disc image file or a folder that holds a "BDMV" folder.
struct MakeMKVSource {
    enum class Kind { disc, iso, folder };
    Kind kind = Kind::disc;
    int driveIndex = 0; // disc
    QString path;       // iso and folder

    static MakeMKVSource disc(int driveIndex);
    static MakeMKVSource iso(const QString& path);
    static MakeMKVSource folder(const QString& path);

    // The one process argument that names the source: "disc:<index>",
    // "iso:<path>" or "file:<path>", the path appended unchanged.
    QString argument() const;

    friend bool operator==(const MakeMKVSource&, const MakeMKVSource&) = default;
};

} // namespace veltrine
