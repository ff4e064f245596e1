/*
 * Builds scan requests from a volume's root folder or from a path, and names them for display. A
 * path is accepted only as a folder that passes isBlurayFolder() or as a file with a known image
 * extension.
 */
#include "DiscScanRequest.h"

#include "DiscTitleInfo.h"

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
    // "MOVIE/" names the folder MOVIE, as a shell's completion writes it.
    const QFileInfo info(QDir::cleanPath(path));
    if (path.isEmpty() || !info.exists())
        return std::nullopt;
    DiscScanRequest request;
    if (info.isDir()) {
        if (!isBlurayFolder(path))
            return std::nullopt;
        request.source = MakeMKVSource::folder(info.absoluteFilePath());
        request.sourceName = info.fileName();
        return request;
    }
    const QString extension = info.suffix().toLower();
    if (extension != QLatin1String("iso") && extension != QLatin1String("img")
        && extension != QLatin1String("udf"))
        return std::nullopt;
    request.source = MakeMKVSource::iso(info.absoluteFilePath());
    // Only a dot past the first character cuts the name: "MOVIE.Part1.iso" becomes "MOVIE.Part1",
    // while ".iso" stays whole.
    const qsizetype dot = info.fileName().lastIndexOf(u'.');
    request.sourceName = dot > 0 ? info.fileName().left(dot) : info.fileName();
    return request;
}

QString DiscScanRequest::name() const
{
    if (kind == Kind::source)
        return sourceName;
    // Without cleanPath(), a trailing slash as in "/media/MOVIE/" would make fileName() empty.
    return QFileInfo(QDir::cleanPath(volumePath)).fileName();
}

} // namespace veltrine
