#pragma once

#include "DiscFiles.h"
#include "DiskImage.h"

#include <memory>

namespace veltrine {

// The files of a disc image, read through libudfread. The image holds no
// links, and a path cannot leave it; the same size caps apply as on a
// mounted disc.
class ImageDiscFiles : public DiscFiles {
public:
    // None when the image cannot be opened.
    static std::unique_ptr<ImageDiscFiles> open(const QString& imagePath);

    std::optional<QList<Entry>> list(const QString& folder) const override;
    std::optional<qint64> regularFileSize(const QString& path, const QString& within) const override;
    std::optional<QByteArray> read(const QString& path, const QString& within,
                                   qint64 maxBytes) const override;

private:
    explicit ImageDiscFiles(std::unique_ptr<DiskImage> image) : m_image(std::move(image)) {}
    std::unique_ptr<DiskImage> m_image;
};

} // namespace veltrine
