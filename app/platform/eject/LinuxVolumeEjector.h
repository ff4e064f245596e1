#pragma once

#include "VolumeEjector.h"

#include <QObject>

namespace veltrine {

// util-linux `eject <mount point>`: unmounts the volume (through udisks on a
// desktop) and opens the drive. The one argument is always an absolute path:
// without an argument `eject` would take the default drive. A path that is no
// longer a mount point makes it fail by itself. No time limit of its own; a
// running `eject` ends with this object.
class LinuxVolumeEjector final : public QObject, public VolumeEjector {
    Q_OBJECT
public:
    explicit LinuxVolumeEjector(QObject* parent = nullptr);
    void eject(const QString& mountPoint, Done done) override;

    // The program run; "eject" from PATH.
    static QString program();
};

} // namespace veltrine
