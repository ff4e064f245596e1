#include "OutputFolderCheck.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QUuid>

#include <fcntl.h>
#include <unistd.h>

namespace veltrine {

bool isOnExternalVolume(const QString& path, const DiskSpace::VolumeSource& volumes)
{
    return !path.isEmpty() && volumes.isExternal(path);
}

bool canWrite(const QString& folder)
{
    if (folder.isEmpty())
        return false;
    const QString name = QLatin1String(writeProbePrefix)
                         + QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
    const QString probe = folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
    const QByteArray native = QFile::encodeName(probe);
    // O_EXCL: never open, truncate or later remove anything that was there
    // already, and never follow a link placed at the probe's name.
    const int fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    ::close(fd);
    ::unlink(native.constData()); // a probe that cannot be removed is left behind
    return true;
}

std::optional<QString> moviesFolder()
{
    const QString path = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (path.isEmpty())
        return std::nullopt;
    // Unlike the platform this comes from, a Linux home need not have its
    // videos folder yet; an output folder that does not exist would only
    // fail the run later.
    if (!QDir().mkpath(path))
        return std::nullopt;
    return QDir::cleanPath(path);
}

QString parentFolderOf(const QString& filePath) { return QFileInfo(filePath).absolutePath(); }

} // namespace veltrine
