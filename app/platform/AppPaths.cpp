#include "AppPaths.h"

#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QStandardPaths>

#include <filesystem>
#include <system_error>

namespace veltrine {

namespace {

QMutex g_mutex;
QString g_override;

QString executableFolder()
{
    // Resolved once: the kernel's link to the running image also works before a
    // Qt application object exists and from any thread.
    static const QString folder = [] {
        std::error_code ec;
        const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
        if (ec)
            return QString();
        return QString::fromStdString(exe.parent_path().string());
    }();
    return folder;
}

} // namespace

QString AppPaths::helperFolder()
{
    {
        QMutexLocker lock(&g_mutex);
        if (!g_override.isEmpty())
            return g_override;
    }
    return executableFolder();
}

void AppPaths::setHelperFolder(const QString& folder)
{
    QMutexLocker lock(&g_mutex);
    g_override = folder;
}

QString AppPaths::helperPath(const QString& name) { return helperFolder() + u'/' + name; }

QString AppPaths::ffprobePath()
{
    const QString beside = helperPath(QStringLiteral("ffprobe"));
    const QFileInfo info(beside);
    if (info.isFile() && info.isExecutable())
        return beside;
    bool overridden = false;
    {
        QMutexLocker lock(&g_mutex);
        overridden = !g_override.isEmpty();
    }
    // An installation into the system's own prefix has no link of its own:
    // the system's ffprobe is then the one on PATH. A folder set by tests is
    // the only place looked in.
    if (!overridden) {
        const QString onPath = QStandardPaths::findExecutable(QStringLiteral("ffprobe"));
        if (!onPath.isEmpty())
            return onPath;
    }
    return beside;
}

} // namespace veltrine
