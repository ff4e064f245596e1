#pragma once

#include <QString>

namespace veltrine {

// A robot-mode "DRV" line: an optical drive MakeMKV sees.
struct MakeMKVDrive {
    qint64 index = 0;
    QString name;       // never empty
    QString discName;   // the disc's name, empty without a disc
    QString devicePath; // e.g. "/dev/sr0"

    friend bool operator==(const MakeMKVDrive&, const MakeMKVDrive&) = default;
};

} // namespace veltrine
