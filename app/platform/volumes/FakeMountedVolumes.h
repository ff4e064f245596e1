#pragma once

#include "MountedVolumes.h"

#include <QSet>

namespace veltrine {

// Test stand-in: a mount table given as mountinfo text, and the devices
// ("major:minor") that count as removable.
class FakeMountedVolumes final : public MountedVolumes {
public:
    explicit FakeMountedVolumes(const QByteArray& mountinfo, QSet<QString> removableDevices = {})
        : m_table(MountTable::parse(mountinfo))
        , m_removable(std::move(removableDevices))
    {}

    std::optional<MountPoint> mountOf(const QString& path) const override
    {
        return m_table.mountOf(path);
    }
    bool isRemovable(const MountPoint& mount) const override
    {
        return m_removable.contains(QStringLiteral("%1:%2").arg(mount.major).arg(mount.minor));
    }

private:
    MountTable m_table;
    QSet<QString> m_removable;
};

} // namespace veltrine
