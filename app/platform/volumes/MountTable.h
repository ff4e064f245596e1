#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

#include <optional>

namespace veltrine {

// One line of the kernel's mount table (/proc/self/mountinfo).
struct MountPoint {
    QString path;       // where it is mounted, escapes decoded
    QString type;       // file-system type ("ext4", "udf", "fuse.sshfs", …)
    QString source;     // the mounted device or share, escapes decoded
    unsigned major = 0; // the device's numbers ("st_dev")
    unsigned minor = 0;
    friend bool operator==(const MountPoint&, const MountPoint&) = default;
};

// The text of /proc/self/mountinfo read into mount points.
class MountTable {
public:
    MountTable() = default;
    // Lines that do not have the kernel's form are skipped.
    static MountTable parse(const QByteArray& text);

    // Every line, in the table's order.
    const QList<MountPoint>& entries() const { return m_entries; }

    // The mounted volumes worth looking inside: a mount point listed more
    // than once counts once, as its last line (the top of the stack, which is
    // what a path there shows) and at that line's place; then pseudo file
    // systems, automount points (looking inside would mount them) and network
    // file systems (whose stat can hang) are left out.
    QList<MountPoint> volumes() const;

    // The mount that holds `path` (an absolute path; it need not exist):
    // the longest mount point that is the path or one of its parents, the
    // last listed on ties. None when the table is empty.
    std::optional<MountPoint> mountOf(const QString& path) const;

    // Whether volumes() leaves a file system of this type out.
    static bool isSkippedType(const QString& type);
    // A field with the kernel's octal escapes ("\040" for a blank, "\011",
    // "\012", "\134") decoded, as UTF-8.
    static QString decodeField(QByteArrayView field);

private:
    QList<MountPoint> m_entries;
};

} // namespace veltrine
