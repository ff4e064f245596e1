#pragma once

#include "DiscMetadata.h"

#include <optional>

namespace veltrine {

// The metadata under a disc's root (a mounted disc, or the folder that holds
// a "BDMV" folder); none when no metadata file can be read.
std::optional<DiscMetadata> readDiscMetadata(const QString& root);
// The same read inside a disc image, without mounting it; none when the file
// is not an image that can be opened.
std::optional<DiscMetadata> readISOMetadata(const QString& imagePath);

} // namespace veltrine
