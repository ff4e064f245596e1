#pragma once

#include "MountTable.h"

#include <QString>

#include <optional>

namespace veltrine {

// Facts about the volume a path lies on, from the mount table: where it is
// mounted and whether its device is removable. The application reads the
// kernel's (ProcMountedVolumes); tests give a table (FakeMountedVolumes).
class MountedVolumes {
public:
    virtual ~MountedVolumes() = default;

    // The mount that holds `path`; none when the table cannot be read.
    virtual std::optional<MountPoint> mountOf(const QString& path) const = 0;
    // Whether the block device behind `mount` is removable (an optical
    // drive, a card, most USB sticks); false when it cannot be told.
    virtual bool isRemovable(const MountPoint& mount) const = 0;

    // Whether `path` lies on an external volume: a removable device, or a
    // volume the desktop mounted under /media or /run/media (USB disks often
    // do not call themselves removable).
    bool isExternal(const QString& path) const;
};

} // namespace veltrine
