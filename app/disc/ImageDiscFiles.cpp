/*
 * Answers the DiscFiles queries from an opened disk image, converting between Qt strings and the
 * standard strings the image uses. Paths relative to the disc's root get a leading slash for the
 * lookup, and sizes and content are given only for paths under the folder named by the caller.
 */
#include "ImageDiscFiles.h"

#include <QFile>

#include <algorithm>

namespace veltrine {

namespace {

std::string imagePath(const QString& relative) { return "/" + relative.toStdString(); }

// The added slash keeps siblings out: "BDMV/META/DLX/a.jpg" is not inside "BDMV/META/DL". This
// compares text only, so it relies on paths without "..".
bool isInside(const QString& path, const QString& within) { return path.startsWith(within + u'/'); }

} // namespace

std::unique_ptr<ImageDiscFiles> ImageDiscFiles::open(const QString& imagePath)
{
    std::unique_ptr<DiskImage> image = DiskImage::open(QFile::encodeName(imagePath).toStdString());
    if (!image)
        return nullptr;
    // The constructor is private, which std::make_unique could not reach.
    return std::unique_ptr<ImageDiscFiles>(new ImageDiscFiles(std::move(image)));
}

std::optional<QList<DiscFiles::Entry>> ImageDiscFiles::list(const QString& folder) const
{
    std::optional<std::vector<DiskImage::Entry>> entries = m_image->list(imagePath(folder));
    if (!entries)
        return std::nullopt;
    // std::string compares by bytes, which gives the UTF-8 order that DiscFiles::list() promises.
    std::sort(entries->begin(), entries->end(),
              [](const auto& a, const auto& b) { return a.name < b.name; });
    QList<Entry> result;
    for (const DiskImage::Entry& entry : *entries) {
        Entry out;
        out.name = QString::fromStdString(entry.name);
        out.isRegularFile = entry.isRegularFile;
        // A negative size counts as unknown and leaves the field empty.
        if (entry.isRegularFile && entry.size >= 0)
            out.size = entry.size;
        result << out;
    }
    return result;
}

std::optional<qint64> ImageDiscFiles::regularFileSize(const QString& path,
                                                      const QString& within) const
{
    if (!isInside(path, within))
        return std::nullopt;
    const std::optional<std::int64_t> size = m_image->fileSize(imagePath(path));
    if (!size)
        return std::nullopt;
    return *size;
}

std::optional<QByteArray> ImageDiscFiles::read(const QString& path, const QString& within,
                                               qint64 maxBytes) const
{
    if (!isInside(path, within))
        return std::nullopt;
    const std::optional<std::string> content = m_image->read(imagePath(path), maxBytes);
    if (!content)
        return std::nullopt;
    return QByteArray::fromStdString(*content);
}

} // namespace veltrine
