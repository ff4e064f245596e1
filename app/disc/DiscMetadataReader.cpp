/*
 * Runs the same metadata read over a mounted folder or a disc image; an image that fails to open
 * gives none before any reading starts.
 */
#include "DiscMetadataReader.h"

#include "ImageDiscFiles.h"
#include "MountedDiscFiles.h"

namespace veltrine {

std::optional<DiscMetadata> readDiscMetadata(const QString& root)
{
    return readMetadata(MountedDiscFiles(root));
}

std::optional<DiscMetadata> readISOMetadata(const QString& imagePath)
{
    const std::unique_ptr<ImageDiscFiles> image = ImageDiscFiles::open(imagePath);
    if (!image)
        return std::nullopt;
    return readMetadata(*image);
}

} // namespace veltrine
