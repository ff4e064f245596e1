/*
 * Picks one metadata XML file in the disc's metadata folder, pulls the name and the thumbnail
 * references out of its text with regular expressions, then loads the largest usable image. File
 * access goes through the DiscFiles passed in, so the same steps serve a mounted disc and a disc
 * image. A failure to list, read or decode the XML gives no result, while a missing name or image
 * only leaves its field empty.
 */
#include "DiscMetadata.h"

#include <QRegularExpression>
#include <QStringDecoder>

#include <algorithm>

namespace veltrine {

BdmtContent parseBdmt(const QString& text)
{
    static const QRegularExpression namePattern(QStringLiteral("<di:name>([^<]*)</di:name>"));
    static const QRegularExpression thumbnailPattern(
        QStringLiteral("<di:thumbnail[^>]*href=\"([^\"]+)\""));

    BdmtContent content;
    const QRegularExpressionMatch name = namePattern.match(text);
    if (name.hasMatch()) {
        QString value = name.captured(1);
        // No other entity is decoded: "A &amp; B" becomes "A & B", but "&lt;" stays as written.
        value.replace(QStringLiteral("&amp;"), QStringLiteral("&"));
        value = value.trimmed();
        if (!value.isEmpty())
            content.name = value;
    }
    QRegularExpressionMatchIterator it = thumbnailPattern.globalMatch(text);
    while (it.hasNext())
        content.thumbnailReferences << it.next().captured(1);
    return content;
}

namespace {

const QString metadataFolder = QStringLiteral("BDMV/META/DL");

// The lower-cased text after the last dot: "Cover.JPG" gives "jpg", a name without a dot gives an
// empty string.
QString extensionOf(const QString& name)
{
    const qsizetype dot = name.lastIndexOf(u'.');
    return dot >= 0 ? name.mid(dot + 1).toLower() : QString();
}

// The reference as a path inside the metadata folder; none when it is
// absolute or climbs out with "..".
std::optional<QString> pathOfReference(const QString& reference)
{
    if (reference.startsWith(u'/'))
        return std::nullopt;
    QStringList parts;
    // Empty and "." parts are dropped, so "./a//b.jpg" becomes "BDMV/META/DL/a/b.jpg". A ".." is
    // refused even where the path would stay inside, as in "a/../b.jpg".
    for (const QString& part : reference.split(u'/', Qt::SkipEmptyParts)) {
        if (part == QLatin1String(".."))
            return std::nullopt;
        if (part != QLatin1String("."))
            parts << part;
    }
    if (parts.isEmpty())
        return std::nullopt;
    return metadataFolder + u'/' + parts.join(u'/');
}

// Names compared as Unicode scalars after canonical composition.
bool scalarLess(const QString& a, const QString& b)
{
    // As UTF-16 units, characters beyond U+FFFF would sort before U+E000 to U+FFFF because of
    // their surrogates; UCS-4 keeps true scalar order.
    const auto x = a.normalized(QString::NormalizationForm_C).toUcs4();
    const auto y = b.normalized(QString::NormalizationForm_C).toUcs4();
    return std::lexicographical_compare(x.begin(), x.end(), y.begin(), y.end());
}

} // namespace

std::optional<DiscMetadata> readMetadata(const DiscFiles& files)
{
    const std::optional<QList<DiscFiles::Entry>> entries = files.list(metadataFolder);
    if (!entries)
        return std::nullopt;

    QStringList candidates;
    for (const DiscFiles::Entry& entry : *entries)
        if (extensionOf(entry.name) == QLatin1String("xml")
            && entry.name.toLower().startsWith(QLatin1String("bdmt")))
            candidates << entry.name;
    if (candidates.isEmpty())
        return std::nullopt;
    // The English file wins in any letter case; otherwise the first name in scalar order does,
    // such as "bdmt_deu.xml" before "bdmt_fra.xml".
    QString chosen;
    for (const QString& candidate : candidates)
        if (candidate.toLower() == QLatin1String("bdmt_eng.xml")) {
            chosen = candidate;
            break;
        }
    if (chosen.isEmpty()) {
        std::stable_sort(candidates.begin(), candidates.end(), scalarLess);
        chosen = candidates.front();
    }

    const std::optional<QByteArray> bytes = files.read(metadataFolder + u'/' + chosen,
                                                       metadataFolder, maxMetadataTextBytes);
    if (!bytes)
        return std::nullopt;
    // Stateless makes a sequence cut off at the end of the bytes count as an error. The decoding
    // itself happens on conversion to QString, so hasError() has to be asked after that.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(*bytes);
    if (decoder.hasError())
        return std::nullopt;
    const BdmtContent content = parseBdmt(text);

    // A refused reference keeps its place as an empty value. One reference of any kind is enough
    // to rule out the folder's own images.
    QList<std::optional<QString>> images;
    if (!content.thumbnailReferences.isEmpty()) {
        for (const QString& reference : content.thumbnailReferences)
            images << pathOfReference(reference);
    } else {
        for (const DiscFiles::Entry& entry : *entries) {
            const QString extension = extensionOf(entry.name);
            if (extension == QLatin1String("jpg") || extension == QLatin1String("jpeg")
                || extension == QLatin1String("png"))
                images << metadataFolder + u'/' + entry.name;
        }
    }

    DiscMetadata metadata;
    metadata.name = content.name;
    if (!images.isEmpty()) {
        const auto sizeOf = [&files](const std::optional<QString>& path) -> std::optional<qint64> {
            if (!path)
                return std::nullopt;
            const std::optional<qint64> size = files.regularFileSize(*path, metadataFolder);
            if (!size || *size > maxThumbnailBytes)
                return std::nullopt;
            return size;
        };
        // The first image is the starting choice even when its size is unknown or too large, and
        // then counts as 0. Later ones must be strictly larger, so a tie keeps the earlier: sizes
        // 40, 90, 90 pick the second.
        std::optional<QString> best = images.front();
        qint64 bestSize = sizeOf(best).value_or(0);
        for (qsizetype i = 1; i < images.size(); ++i) {
            const std::optional<qint64> size = sizeOf(images[i]);
            if (size && *size > bestSize) {
                best = images[i];
                bestSize = *size;
            }
        }
        // The choice can still be empty here, when the first reference was refused and no later
        // image had a usable size.
        if (best) {
            const std::optional<QByteArray> thumbnail = files.read(*best, metadataFolder,
                                                                   maxThumbnailBytes);
            if (thumbnail && !thumbnail->isEmpty())
                metadata.thumbnail = *thumbnail;
        }
    }
    return metadata;
}

} // namespace veltrine
