#pragma once

// Stand-ins for what the disc subsystem will provide: what MakeMKV reads
// from, a request to scan a disc, whether MakeMKV is installed, and which
// entries belong to a disc source. The model uses only what is declared here,
// so the real types can take their place.

#include "MakeMKVSource.h"

#include <QList>
#include <QString>

#include <memory>
#include <optional>

namespace veltrine {

class InputFile;

// What a disc scan is asked to read.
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

// Whether MakeMKV's command-line program is installed; asked afresh each time.
bool isMakeMKVInstalled();

// The disc source an entry's title is read from; none for a file entry.
std::optional<MakeMKVSource> discSourceOf(const InputFile& entry);
// True when the list is not empty and every entry is a title of `source`.
bool allFilesFromSource(const QList<std::shared_ptr<InputFile>>& files, const MakeMKVSource& source);
// The entries that are not titles of `source`, in order.
QList<std::shared_ptr<InputFile>> filesNotFromSource(const QList<std::shared_ptr<InputFile>>& files,
                                                     const MakeMKVSource& source);

} // namespace veltrine
