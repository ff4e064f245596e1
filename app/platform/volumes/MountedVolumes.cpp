/*
 * Judges the mount that holds a path, not the path's own text, and asks for the removable flag
 * last.
 */
#include "MountedVolumes.h"

namespace veltrine {

bool MountedVolumes::isExternal(const QString& path) const
{
    const std::optional<MountPoint> mount = mountOf(path);
    if (!mount)
        return false;
    return mount->path.startsWith(QLatin1String("/media/"))
           || mount->path.startsWith(QLatin1String("/run/media/")) || isRemovable(*mount);
}

} // namespace veltrine
