/*
 * Keeps a bookmark as the folder's absolute path in UTF-8, and holds the process-wide instance,
 * which is created on first use and read or replaced under one mutex.
 */
#include "FolderAccess.h"

#include <QFileInfo>
#include <QMutex>

namespace veltrine {

namespace {

class LinuxFolderAccess final : public FolderAccess {
public:
    std::optional<QByteArray> makeBookmark(const QString& folderPath) override
    {
        const QFileInfo info(folderPath);
        if (!info.isDir())
            return std::nullopt;
        return info.absoluteFilePath().toUtf8();
    }

    std::optional<Resolved> resolveBookmark(const QByteArray& bookmark) override
    {
        if (bookmark.isEmpty())
            return std::nullopt;
        const QString path = QString::fromUtf8(bookmark);
        // The round trip rejects bytes that are not valid UTF-8: decoding puts U+FFFD in their
        // place, which encodes to different bytes.
        if (path.toUtf8() != bookmark || !QFileInfo(path).isDir())
            return std::nullopt;
        return Resolved{path, false};
    }

    bool startAccessing(const QString&) override { return true; }
    void stopAccessing(const QString&) override {}
};

QMutex g_mutex;
std::shared_ptr<FolderAccess>& current()
{
    static std::shared_ptr<FolderAccess> access = makeLinuxFolderAccess();
    return access;
}

} // namespace

std::shared_ptr<FolderAccess> makeLinuxFolderAccess()
{
    return std::make_shared<LinuxFolderAccess>();
}

FolderAccess& FolderAccess::instance()
{
    QMutexLocker lock(&g_mutex);
    // The lock covers the pointer lookup alone. The reference does not keep the object alive, so
    // it must not be replaced while still in use.
    return *current();
}

void FolderAccess::setInstance(std::shared_ptr<FolderAccess> access)
{
    QMutexLocker lock(&g_mutex);
    current() = std::move(access);
}

} // namespace veltrine
