#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <optional>

namespace veltrine {

// Lasting access to folders the user chose. A bookmark is a stored reference
// to a folder; access to a resolved folder is started before use and stopped
// when no longer needed. On Linux a bookmark is the folder's path and access
// needs no grant, but callers keep the start/stop discipline.
class FolderAccess {
public:
    struct Resolved {
        QString path;
        bool stale = false; // the bookmark should be made again
    };

    virtual ~FolderAccess() = default;

    // std::nullopt when no bookmark can be made for the folder.
    virtual std::optional<QByteArray> makeBookmark(const QString& folderPath) = 0;
    // std::nullopt when the bookmark no longer names an existing folder.
    virtual std::optional<Resolved> resolveBookmark(const QByteArray& bookmark) = 0;
    // Whether access was granted; a folder may still be used without it.
    virtual bool startAccessing(const QString& folderPath) = 0;
    virtual void stopAccessing(const QString& folderPath) = 0;

    // The process-wide instance (the Linux one unless replaced, e.g. by tests).
    static FolderAccess& instance();
    static void setInstance(std::shared_ptr<FolderAccess> access);
};

std::shared_ptr<FolderAccess> makeLinuxFolderAccess();

} // namespace veltrine
