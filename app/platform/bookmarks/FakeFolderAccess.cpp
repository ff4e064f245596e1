/*
 * Stores a bookmark as the text "bookmark:" plus the path, and appends each start and stop to one
 * list under a mutex.
 */
#include "FakeFolderAccess.h"

#include <QFileInfo>

namespace veltrine {

std::optional<QByteArray> FakeFolderAccess::makeBookmark(const QString& folderPath)
{
    if (failBookmarks)
        return std::nullopt;
    return ("bookmark:" + folderPath).toUtf8();
}

std::optional<FolderAccess::Resolved> FakeFolderAccess::resolveBookmark(const QByteArray& bookmark)
{
    if (!bookmark.startsWith("bookmark:"))
        return std::nullopt;
    // 9 is the length of "bookmark:", so "bookmark:/a" gives "/a". That folder has to exist on
    // disk.
    const QString path = QString::fromUtf8(bookmark.mid(9));
    if (!QFileInfo(path).isDir())
        return std::nullopt;
    return Resolved{path, reportStale};
}

bool FakeFolderAccess::startAccessing(const QString& folderPath)
{
    QMutexLocker lock(&m_mutex);
    // Recorded even when grantAccess is false, so a refused start also shows in events().
    m_events << "start:" + folderPath;
    return grantAccess;
}

void FakeFolderAccess::stopAccessing(const QString& folderPath)
{
    QMutexLocker lock(&m_mutex);
    m_events << "stop:" + folderPath;
}

QStringList FakeFolderAccess::events() const
{
    QMutexLocker lock(&m_mutex);
    return m_events;
}

void FakeFolderAccess::clearEvents()
{
    QMutexLocker lock(&m_mutex);
    m_events.clear();
}

} // namespace veltrine
