/*
 * Builds scan requests, looks for MakeMKV and answers which entries belong to a disc source, in a
 * form where no entry has a source. Since discSourceOf() gives none, allFilesFromSource() is false
 * for any list, and filesNotFromSource() returns the whole list without its null entries.
 */
#include "DiscScanStandIn.h"

#include "InputFile.h"
#include "Localizer.h"

#include <QDir>
#include <QFileInfo>

namespace veltrine {

DiscScanRequest DiscScanRequest::volume(const QString& rootFolder)
{
    DiscScanRequest request;
    request.kind = Kind::volume;
    request.volumePath = rootFolder;
    return request;
}

std::optional<DiscScanRequest> DiscScanRequest::fromFile(const QString& path)
{
    const QFileInfo info(path);
    if (path.isEmpty() || !info.exists())
        return std::nullopt;
    DiscScanRequest request;
    if (info.isDir()) {
        // Only existence is tested, so a plain file named BDMV counts too.
        if (!QFileInfo::exists(QDir(path).filePath(QStringLiteral("BDMV"))))
            return std::nullopt;
        request.source = {MakeMKVSource::Kind::folder, 0, info.absoluteFilePath()};
        request.sourceName = info.fileName();
        return request;
    }
    // suffix() is the text after the last dot, and lower-casing it lets "MOVIE.ISO" match.
    const QString extension = info.suffix().toLower();
    if (extension != QLatin1String("iso") && extension != QLatin1String("img") && extension != QLatin1String("udf"))
        return std::nullopt;
    request.source = {MakeMKVSource::Kind::iso, 0, info.absoluteFilePath()};
    // A leading dot does not cut the name, so ".img" keeps its full name instead of becoming
    // empty.
    const qsizetype dot = info.fileName().lastIndexOf(u'.');
    request.sourceName = dot > 0 ? info.fileName().left(dot) : info.fileName();
    return request;
}

QString DiscScanRequest::name() const
{
    if (kind == Kind::source)
        return sourceName;
    return QFileInfo(QDir::cleanPath(volumePath)).fileName();
}

QString discReadingUnavailableMessage() { return L("Reading discs is not available yet."); }

bool isMakeMKVInstalled()
{
    // Only these fixed places are tried, not the PATH. QFileInfo follows links, so a link to an
    // executable file counts.
    for (const char* path : {"/usr/bin/makemkvcon", "/usr/local/bin/makemkvcon", "/opt/makemkv/bin/makemkvcon"}) {
        const QFileInfo info(QString::fromLatin1(path));
        if (info.isFile() && info.isExecutable())
            return true;
    }
    return false;
}

std::optional<MakeMKVSource> discSourceOf(const InputFile& entry)
{
    // Disc titles do not record their source yet; until they do, no entry
    // counts as coming from a finished disc.
    (void)entry;
    return std::nullopt;
}

bool allFilesFromSource(const QList<std::shared_ptr<InputFile>>& files, const MakeMKVSource& source)
{
    if (files.isEmpty())
        return false;
    // An empty optional differs from any source, so one entry without a source is enough to fail,
    // as is a null entry.
    for (const auto& file : files)
        if (!file || discSourceOf(*file) != source)
            return false;
    return true;
}

QList<std::shared_ptr<InputFile>> filesNotFromSource(const QList<std::shared_ptr<InputFile>>& files,
                                                     const MakeMKVSource& source)
{
    QList<std::shared_ptr<InputFile>> out;
    for (const auto& file : files)
        if (file && discSourceOf(*file) != source)
            out << file;
    return out;
}

} // namespace veltrine
