/*
 * Turns the feed's bytes into a list of UpdateItem in one forward pass of a QXmlStreamReader.
 * parse walks rss, channel and item, and readItem fills one item from the children it knows and
 * skips the rest. Both share the one reader, so each step must leave it at the end of the element
 * it handled, or the loop above would lose its place. Damage anywhere in the text and a missing
 * rss or channel end up in the reader's error state, which parse tests once, so a caller gets a
 * whole list or none.
 */
#include "UpdateFeed.h"

#include "Localizer.h"

#include <QXmlStreamReader>

namespace veltrine {

namespace {

bool isOurs(const QXmlStreamReader& xml)
{
    return xml.namespaceUri() == QLatin1String(UpdateFeed::xmlNamespace);
}

QUrl resolved(const QUrl& base, const QString& text)
{
    const QString trimmed = text.trimmed();
    return trimmed.isEmpty() ? QUrl() : base.resolved(QUrl(trimmed));
}

// Expects the reader on the item's start tag and leaves it on the end tag. A repeated element
// overwrites the earlier value.
UpdateItem readItem(QXmlStreamReader& xml, const QUrl& feedUrl)
{
    UpdateItem item;
    while (xml.readNextStartElement()) {
        const QStringView name = xml.name();
        if (xml.namespaceUri().isEmpty() && name == u"title") {
            item.title = xml.readElementText(QXmlStreamReader::IncludeChildElements).trimmed();
        } else if (xml.namespaceUri().isEmpty() && name == u"description") {
            item.descriptionHtml = xml.readElementText(QXmlStreamReader::IncludeChildElements);
        } else if (xml.namespaceUri().isEmpty() && name == u"enclosure") {
            const QXmlStreamAttributes attributes = xml.attributes();
            item.enclosureUrl = resolved(
                feedUrl, attributes.value(QString(), QStringLiteral("url")).toString());
            // A missing or non-numeric length becomes -1, the same as an item without an
            // enclosure.
            bool ok = false;
            const qint64 length
                = attributes.value(QString(), QStringLiteral("length")).toLongLong(&ok);
            item.enclosureLength = ok ? length : -1;
            item.enclosureSha256 = attributes
                                       .value(QLatin1String(UpdateFeed::xmlNamespace),
                                              QStringLiteral("sha256"))
                                       .toString()
                                       .trimmed();
            xml.skipCurrentElement();
        } else if (isOurs(xml) && name == u"version") {
            // Without IncludeChildElements a nested element here raises a reader error, which
            // makes parse reject the whole feed.
            item.version = xml.readElementText().trimmed();
        } else if (isOurs(xml) && name == u"channel") {
            item.channel = xml.readElementText().trimmed();
        } else if (isOurs(xml) && name == u"releaseNotesLink") {
            item.releaseNotesLink = resolved(feedUrl, xml.readElementText());
        } else {
            xml.skipCurrentElement();
        }
    }
    return item;
}

} // namespace

std::optional<QList<UpdateItem>> UpdateFeed::parse(const QByteArray& data, const QUrl& feedUrl,
                                                   QString* error)
{
    QXmlStreamReader xml(data);
    QList<UpdateItem> items;
    bool sawChannel = false;
    if (xml.readNextStartElement() && xml.name() == u"rss" && xml.namespaceUri().isEmpty()) {
        while (xml.readNextStartElement()) {
            if (xml.name() != u"channel" || !xml.namespaceUri().isEmpty()) {
                xml.skipCurrentElement();
                continue;
            }
            sawChannel = true;
            while (xml.readNextStartElement()) {
                if (xml.name() == u"item" && xml.namespaceUri().isEmpty()) {
                    UpdateItem item = readItem(xml, feedUrl);
                    // An item without a version is dropped without failing the feed.
                    if (!item.version.isEmpty())
                        items.append(std::move(item));
                } else {
                    xml.skipCurrentElement();
                }
            }
        }
    } else if (!xml.hasError()) {
        xml.raiseError(QStringLiteral("not an RSS document"));
    }
    // Read to the end, so damage after the last item is found too.
    while (!xml.atEnd() && !xml.hasError())
        xml.readNext();
    if (!xml.hasError() && !sawChannel)
        xml.raiseError(QStringLiteral("no channel"));
    if (xml.hasError()) {
        if (error)
            *error = Lf("The update feed could not be read (%@).", xml.errorString());
        return std::nullopt;
    }
    return items;
}

} // namespace veltrine
