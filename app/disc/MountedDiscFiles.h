#pragma once

#include "DiscFiles.h"

namespace veltrine {

// The files of a disc in the file system: a mounted volume or a BDMV
// folder's parent. Downloaded folders are untrusted: a file counts only when
// it is a regular file itself (not a link) whose folder resolves inside the
// allowed folder, and it is opened without following links.
class MountedDiscFiles : public DiscFiles {
public:
    explicit MountedDiscFiles(QString root) : m_root(std::move(root)) {}

    std::optional<QList<Entry>> list(const QString& folder) const override;
    std::optional<qint64> regularFileSize(const QString& path, const QString& within) const override;
    std::optional<QByteArray> read(const QString& path, const QString& within,
                                   qint64 maxBytes) const override;

private:
    QString absolute(const QString& relative) const;
    // Opens the file read-only, not following a link in its last component,
    // when it is a regular file whose folder lies inside `within`; -1 otherwise.
    int openInside(const QString& path, const QString& within, qint64* size) const;

    QString m_root;
};

} // namespace veltrine
