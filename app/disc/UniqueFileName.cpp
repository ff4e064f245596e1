/*
 * Finds a free file name in a folder and moves a file there without replacing another. Both
 * functions walk the same series from candidate(); uniqueFileURL just reports the first free path,
 * while the move goes on until a system call accepts one. The move works down three methods:
 * exclusive rename, hard link plus unlink, plain rename. Once one proves unsupported it is not
 * tried again for later names.
 */
#include "UniqueFileName.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#ifndef RENAME_NOREPLACE
#define RENAME_NOREPLACE (1 << 0)
#endif

namespace veltrine {

namespace {

bool existsAt(const QString& path)
{
    // lstat does not follow links, so a dangling link also counts as taken.
    struct stat info;
    return ::lstat(QFile::encodeName(path).constData(), &info) == 0;
}

QString describe(int error) { return QString::fromLocal8Bit(std::strerror(error)); }

// The n-th candidate: n = 1 is the name itself.
QString candidate(const QString& fileName, const QString& folder, int n)
{
    if (n == 1)
        return QDir(folder).filePath(fileName);
    const qsizetype dot = fileName.lastIndexOf(u'.');
    // "film.mkv" with n = 2 gives "film 2.mkv"; a name whose only dot comes first, such as
    // ".hidden", has no extension and gives ".hidden 2".
    const QString base = dot > 0 ? fileName.left(dot) : fileName;
    const QString extension = dot > 0 ? fileName.mid(dot) : QString();
    return QDir(folder).filePath(base + u' ' + QString::number(n) + extension);
}

} // namespace

QString uniqueFileURL(const QString& fileName, const QString& folder)
{
    // The path is not reserved: another process can take it before the caller uses it.
    for (int n = 1;; ++n) {
        const QString path = candidate(fileName, folder, n);
        if (!existsAt(path))
            return path;
    }
}

MoveResult moveWithoutReplacing(const QString& source, const QString& fileName,
                                const QString& folder)
{
    return detail::moveWithoutReplacing(source, fileName, folder, detail::systemMoveCalls());
}

namespace detail {

MoveCalls systemMoveCalls()
{
    MoveCalls calls;
    calls.renameNoReplace = [](const char* from, const char* to) {
        // Called by number, so no libc wrapper is needed; errno is read at once, before another
        // call can change it.
        const long rc = ::syscall(SYS_renameat2, AT_FDCWD, from, AT_FDCWD, to, RENAME_NOREPLACE);
        return rc == 0 ? 0 : errno;
    };
    calls.link = [](const char* from, const char* to) { return ::link(from, to) == 0 ? 0 : errno; };
    return calls;
}

MoveResult moveWithoutReplacing(const QString& source, const QString& fileName,
                                const QString& folder, const MoveCalls& calls)
{
    const QByteArray from = QFile::encodeName(source);
    bool exclusiveRename = true;
    bool links = true;
    // Each refused name moves on to the next; the bound only keeps a file
    // system that answers EEXIST to everything from looping for ever.
    for (int n = 1; n < 100000; ++n) {
        const QString path = candidate(fileName, folder, n);
        if (existsAt(path))
            continue;
        const QByteArray to = QFile::encodeName(path);
        if (exclusiveRename) {
            const int error = calls.renameNoReplace(from.constData(), to.constData());
            if (error == 0)
                return {path, {}};
            if (error == EEXIST)
                continue;
            // EINVAL and ENOSYS mean that the flag or the call is not supported and lead on to the
            // link below with the same name; other errors, such as EXDEV across file systems, end
            // the move.
            if (error != EINVAL && error != ENOSYS)
                return {std::nullopt, describe(error)};
            exclusiveRename = false; // e.g. NFS: no RENAME_NOREPLACE
        }
        if (links) {
            // link fails with EEXIST when the target exists, so it is as exclusive as the rename
            // above.
            const int error = calls.link(from.constData(), to.constData());
            if (error == 0) {
                ::unlink(from.constData());
                return {path, {}};
            }
            if (error == EEXIST)
                continue;
            if (error != EPERM && error != EOPNOTSUPP && error != EMLINK && error != ENOSYS)
                return {std::nullopt, describe(error)};
            links = false; // a file system without hard links (FAT, some FUSE)
        }
        // Nothing exclusive left: a fresh look just before the rename.
        if (existsAt(path))
            continue;
        if (::rename(from.constData(), to.constData()) == 0)
            return {path, {}};
        return {std::nullopt, describe(errno)};
    }
    return {std::nullopt, describe(EEXIST)};
}

} // namespace detail

} // namespace veltrine
