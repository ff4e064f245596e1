#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace veltrine {

// The few file operations the disc metadata reader needs, over a mounted
// disc or BDMV folder (MountedDiscFiles) or a disc image (ImageDiscFiles).
// Paths are relative to the disc's root, "/"-separated, and never hold "."
// or ".." components (the reader rejects those before asking).
class DiscFiles {
public:
    struct Entry {
        QString name;
        bool isRegularFile = false;
        std::optional<qint64> size; // regular files whose size is known
    };

    virtual ~DiscFiles() = default;

    // The entries of a folder, sorted by name (bytes of UTF-8); none when it
    // cannot be listed.
    virtual std::optional<QList<Entry>> list(const QString& folder) const = 0;

    // The size of a regular file that stays inside `within` (a folder path);
    // none for anything else (a link, a device, a folder, a missing file).
    virtual std::optional<qint64> regularFileSize(const QString& path,
                                                  const QString& within) const = 0;

    // The content of such a file when it holds at most `maxBytes`.
    virtual std::optional<QByteArray> read(const QString& path, const QString& within,
                                           qint64 maxBytes) const = 0;
};

} // namespace veltrine
