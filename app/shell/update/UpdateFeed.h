#pragma once

#include "UpdateItem.h"

#include <QByteArray>
#include <QList>
#include <QUrl>

#include <optional>

namespace veltrine {

// The update feed: RSS 2.0 whose items carry their version, channel, release
// notes and download in the namespace "urn:veltrine:update-feed:1":
//
//   <rss version="2.0" xmlns:vu="urn:veltrine:update-feed:1"><channel>
//     <item><title>Veltrine 2.0.2</title><vu:version>2.0.2</vu:version>
//       <vu:channel>beta</vu:channel>                 (optional)
//       <description>HTML notes</description>         (or vu:releaseNotesLink)
//       <enclosure url="…" length="…" type="…" vu:sha256="…"/></item>
//   </channel></rss>
struct UpdateFeed {
    static constexpr qint64 maximumSize = 1024 * 1024;
    static constexpr char xmlNamespace[] = "urn:veltrine:update-feed:1";

    // The items that carry a version, in feed order; none when the text is no
    // such feed (`error` then says why).
    static std::optional<QList<UpdateItem>> parse(const QByteArray& xml, const QUrl& feedUrl,
                                                  QString* error = nullptr);
};

} // namespace veltrine
