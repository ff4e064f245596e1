#include "AppPaths.h"

#include <QMutex>
#include <QMutexLocker>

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

QString AppPaths::ffprobePath() { return helperPath(QStringLiteral("ffprobe")); }

} // namespace veltrine
