#pragma once

#include "MakeMKVSource.h"

#include <QString>

#include <optional>

namespace veltrine {

// What a disc scan is asked to read: a mounted volume, or a source MakeMKV
// reads directly (a disc image or a folder holding "BDMV").
struct DiscScanRequest {
    enum class Kind { volume, source };
    Kind kind = Kind::source;
    QString volumePath;   // volume: the mounted volume's root folder
    MakeMKVSource source; // source
    QString sourceName;   // source

    static DiscScanRequest volume(const QString& rootFolder);
    // A disc image ("iso", "img", "udf", any letter case) or a folder that
    // holds a "BDMV" entry; none for anything else or nothing at `path`.
    static std::optional<DiscScanRequest> fromFile(const QString& path);

    // The name the scan shows: the source's name, or the volume's folder name.
    QString name() const;

    friend bool operator==(const DiscScanRequest&, const DiscScanRequest&) = default;
};

} // namespace veltrine
