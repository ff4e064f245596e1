#pragma once

#include <QString>
#include <QUrl>

namespace veltrine {

// One version offered by the update feed. Addresses are already resolved
// against the feed's address.
struct UpdateItem {
    QString title;
    QString version;
    QString channel;         // empty: the default channel
    QString descriptionHtml; // release notes given in the feed itself
    QUrl releaseNotesLink;   // release notes to fetch, when no description is given
    QUrl enclosureUrl;       // the file to download
    qint64 enclosureLength = -1;
    QString enclosureSha256; // as written in the feed; checked before use
};

} // namespace veltrine
