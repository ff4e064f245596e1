/*
 * Names, measures and removes the files that share an output's path. Removal goes through one
 * lstat check, which leaves folders alone and treats a link as itself, so a link's target is not
 * touched. The size is taken by name prefix instead of from the fixed list, so it also counts
 * files that the list does not name. No state is kept between calls.
 */
#include "OutputFiles.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace veltrine {

namespace {

// Whether something other than a folder stands at the path (a link counts as
// itself, not as what it points to).
bool isNonFolder(const QByteArray& path)
{
    struct stat info {};
    return ::lstat(path.constData(), &info) == 0 && !S_ISDIR(info.st_mode);
}

} // namespace

QStringList intermediateFilePaths(const QString& outputPath)
{
    // The ending is matched case-sensitively: "/a/clip.mov" gives "/a/clip_sbs_intermediate.mp4",
    // while "/a/clip.mp4" gives "/a/clip.mp4_sbs_intermediate.mp4".
    QString withoutMov = outputPath;
    if (withoutMov.endsWith(QLatin1String(".mov")))
        withoutMov.chop(4);
    return {
        outputPath,
        outputPath + QStringLiteral(".video_only.mkv"),
        outputPath + QStringLiteral(".video_only.mov"),
        outputPath + QStringLiteral(".av.mkv"),
        outputPath + QStringLiteral(".subs"),
        outputPath + QStringLiteral(".temp.mov"),
        withoutMov + QStringLiteral("_sbs_intermediate.mp4"),
        outputPath + QStringLiteral(".partial"),
    };
}

void removeIntermediateFiles(const QString& outputPath)
{
    for (const QString& path : intermediateFilePaths(outputPath)) {
        const QByteArray native = QFile::encodeName(path);
        if (isNonFolder(native))
            ::unlink(native.constData());
    }
}

std::int64_t outputFamilySize(const std::optional<QString>& outputPath)
{
    if (!outputPath || outputPath->isEmpty())
        return 0;
    const qsizetype slash = outputPath->lastIndexOf(u'/');
    const QString folder = slash < 0 ? QStringLiteral(".")
                                     : (slash == 0 ? QStringLiteral("/") : outputPath->left(slash));
    const QString name = outputPath->mid(slash + 1);
    // "/a/Movie.2012.mp4" gives the folder "/a" and the prefix "Movie.2012". A dot at position 0
    // does not count, so ".hidden" stays whole instead of becoming an empty prefix that matches
    // every entry.
    const qsizetype dot = name.lastIndexOf(u'.');
    const QString base = dot > 0 ? name.left(dot) : name;
    const QByteArray prefix = QFile::encodeName(base);

    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return 0;
    std::int64_t total = 0;
    const int dirFd = ::dirfd(dir);
    while (const dirent* entry = ::readdir(dir)) {
        const std::size_t length = std::strlen(entry->d_name);
        if (length < static_cast<std::size_t>(prefix.size())
            || std::memcmp(entry->d_name, prefix.constData(),
                           static_cast<std::size_t>(prefix.size()))
                   != 0)
            continue;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        struct stat info {};
        // The lookup is relative to the open folder, and a link adds its own size, not its
        // target's.
        if (::fstatat(dirFd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0
            && !S_ISDIR(info.st_mode) && info.st_size > 0)
            total += info.st_size;
    }
    ::closedir(dir);
    return total;
}

std::optional<QString> deleteFileIfExists(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    if (path.isEmpty() || !isNonFolder(native))
        return std::nullopt;
    // A file that vanished after the check above is gone as wanted, so ENOENT is no failure.
    if (::unlink(native.constData()) == 0 || errno == ENOENT)
        return std::nullopt;
    return QString::fromStdString(std::error_code(errno, std::system_category()).message());
}

} // namespace veltrine
