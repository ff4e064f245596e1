/*
 * Answers from files read at the time of each question, so nothing is cached between calls. A
 * table, device or flag that cannot be read gives no mount or "not removable" instead of an error.
 */
#include "ProcMountedVolumes.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace veltrine {

namespace {

std::optional<QByteArray> readSmallFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.read(64);
}

} // namespace

ProcMountedVolumes::ProcMountedVolumes(const QString& tablePath, const QString& sysRoot)
    : m_tablePath(tablePath)
    , m_sysRoot(sysRoot)
{}

std::optional<MountPoint> ProcMountedVolumes::mountOf(const QString& path) const
{
    QFile file(m_tablePath);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // Links lead to the volume they point at.
    const QFileInfo info(path);
    // A canonical path exists only for an existing file; for others the absolute path is cleaned
    // as text, leaving links in it unresolved.
    const QString resolved = info.exists() ? info.canonicalFilePath()
                                           : QDir::cleanPath(info.absoluteFilePath());
    return MountTable::parse(file.readAll()).mountOf(resolved);
}

bool ProcMountedVolumes::isRemovable(const MountPoint& mount) const
{
    if (mount.major == 0)
        return false; // no block device (tmpfs, fuse, …)
    // The device's folder; a partition keeps the flag on its disk, one up.
    const QString device
        = QStringLiteral("%1/dev/block/%2:%3").arg(m_sysRoot).arg(mount.major).arg(mount.minor);
    // The link must be resolved before going one folder up, or the parent would be dev/block
    // instead of the disk. An unknown device gives an empty path.
    const QString folder = QFileInfo(device).canonicalFilePath();
    if (folder.isEmpty())
        return false;
    const QString flagFolder = QFileInfo::exists(folder + QStringLiteral("/partition"))
                                   ? QFileInfo(folder).absolutePath()
                                   : folder;
    const std::optional<QByteArray> flag = readSmallFile(flagFolder + QStringLiteral("/removable"));
    return flag && flag->trimmed() == "1";
}

} // namespace veltrine
