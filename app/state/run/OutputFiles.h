#pragma once

#include <QString>
#include <QStringList>

#include <cstdint>
#include <optional>

namespace veltrine {

// The files a run leaves beside its output, and removing them.

// The output P and the intermediates the conversion script may leave beside
// it, in the order they are removed: P, P.video_only.mkv, P.video_only.mov,
// P.av.mkv, P.subs, P.temp.mov, P without a final ".mov" followed by
// "_sbs_intermediate.mp4", and P.partial (the output while it is written).
QStringList intermediateFilePaths(const QString& outputPath);

// Removes each of those paths that is not a folder; errors are ignored.
void removeIntermediateFiles(const QString& outputPath);

// The bytes of the output's family: the entries of its folder whose names
// begin with the output's name up to its last dot (case-sensitive). An entry
// whose size cannot be read, and a folder that cannot be listed, add 0.
std::int64_t outputFamilySize(const std::optional<QString>& outputPath);

// Removes what stands at `path` unless it is a folder (or nothing). Returns
// the system's description when the removal failed.
std::optional<QString> deleteFileIfExists(const QString& path);

} // namespace veltrine
