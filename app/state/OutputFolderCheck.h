#pragma once

#include "DiskSpace.h"

#include <QString>

#include <optional>

namespace veltrine {

// Why the user is asked where the output of a new input should go.
enum class OutputFolderPromptReason {
    externalVolume, // the input lies on a removable or mounted external volume
    notWritable,    // the input's folder refused the probe file
};

// Whether a path lies on an external volume, as the mount table tells it: a
// removable device, or a volume the desktop mounted under /media or
// /run/media.
bool isOnExternalVolume(const QString& path,
                        const DiskSpace::VolumeSource& volumes = *DiskSpace::systemVolumes());

// Whether a file can be created directly inside `folder`: creates the empty
// probe file ".veltrine_probe_<UUID>" and removes it at once. An empty path,
// a missing folder, no permission or a full volume all give false.
bool canWrite(const QString& folder);

// The prefix of the probe file's name.
inline constexpr char writeProbePrefix[] = ".veltrine_probe_";

// The user's Movies folder (the XDG videos folder), created when missing;
// none when there is no such folder and it cannot be made.
std::optional<QString> moviesFolder();

// The folder that holds `filePath` (its path without the last component).
QString parentFolderOf(const QString& filePath);

} // namespace veltrine
