#pragma once

#include "MountedVolumes.h"

namespace veltrine {

// The kernel's view: the mount table in /proc/self/mountinfo (read on every
// question, it is small) and the "removable" flag of the mount's block device
// in sysfs (/sys/dev/block/<major>:<minor>, or its disk for a partition).
class ProcMountedVolumes final : public MountedVolumes {
public:
    explicit ProcMountedVolumes(const QString& tablePath = QStringLiteral("/proc/self/mountinfo"),
                                const QString& sysRoot = QStringLiteral("/sys"));

    std::optional<MountPoint> mountOf(const QString& path) const override;
    bool isRemovable(const MountPoint& mount) const override;

private:
    QString m_tablePath;
    QString m_sysRoot;
};

} // namespace veltrine
