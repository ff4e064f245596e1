#pragma once

#include "FolderAccess.h"

#include <QMutex>
#include <QStringList>

namespace veltrine {

// Test stand-in: records every start and stop in order ("start:/path",
// "stop:/path") and can be told to fail or to report stale bookmarks.
class FakeFolderAccess final : public FolderAccess {
public:
    std::optional<QByteArray> makeBookmark(const QString& folderPath) override;
    std::optional<Resolved> resolveBookmark(const QByteArray& bookmark) override;
    bool startAccessing(const QString& folderPath) override;
    void stopAccessing(const QString& folderPath) override;

    QStringList events() const;
    void clearEvents();

    bool failBookmarks = false;
    bool reportStale = false;
    bool grantAccess = true;

private:
    mutable QMutex m_mutex;
    QStringList m_events;
};

} // namespace veltrine
