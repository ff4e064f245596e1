#pragma once

#include "DiscFiles.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrine {

// What a disc says about itself in BDMV/META/DL/bdmt_*.xml: its name and its
// largest cover image (never empty). Both fields empty: the file was read but
// held neither.
struct DiscMetadata {
    std::optional<QString> name;
    std::optional<QByteArray> thumbnail;

    friend bool operator==(const DiscMetadata&, const DiscMetadata&) = default;
};

// What the metadata text holds: the first di:name ("&amp;" decoded, trimmed;
// none when empty) and the href of every di:thumbnail, in document order.
struct BdmtContent {
    std::optional<QString> name;
    QStringList thumbnailReferences;

    friend bool operator==(const BdmtContent&, const BdmtContent&) = default;
};

BdmtContent parseBdmt(const QString& text);

// The largest thumbnail read, and the largest metadata text.
inline constexpr qint64 maxThumbnailBytes = 16 * 1024 * 1024;
inline constexpr qint64 maxMetadataTextBytes = 1024 * 1024;

// The metadata in BDMV/META/DL of a disc's files; none when no metadata file
// can be read. A thumbnail reference that is absolute, holds "..", leaves
// BDMV/META/DL, is not a regular file or is too large counts as an image
// that cannot be read.
std::optional<DiscMetadata> readMetadata(const DiscFiles& files);

} // namespace veltrine
