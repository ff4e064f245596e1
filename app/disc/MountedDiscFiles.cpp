#include "MountedDiscFiles.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace veltrine {

namespace {

std::optional<QByteArray> realPath(const QByteArray& path)
{
    std::unique_ptr<char, decltype(&std::free)> resolved(::realpath(path.constData(), nullptr),
                                                         &std::free);
    if (!resolved)
        return std::nullopt;
    return QByteArray(resolved.get());
}

struct DirCloser {
    void operator()(DIR* dir) const { ::closedir(dir); }
};

bool isInside(const QByteArray& path, const QByteArray& folder)
{
    return path == folder || path.startsWith(folder.endsWith('/') ? folder : folder + '/');
}

} // namespace

QString MountedDiscFiles::absolute(const QString& relative) const
{
    return m_root + u'/' + relative;
}

std::optional<QList<DiscFiles::Entry>> MountedDiscFiles::list(const QString& folder) const
{
    const QByteArray path = QFile::encodeName(absolute(folder));
    std::unique_ptr<DIR, DirCloser> dir(::opendir(path.constData()));
    if (!dir)
        return std::nullopt;
    QList<std::pair<QByteArray, Entry>> entries;
    while (const dirent* item = ::readdir(dir.get())) {
        const QByteArray name(item->d_name);
        if (name == "." || name == "..")
            continue;
        Entry entry;
        entry.name = QFile::decodeName(name);
        struct stat info;
        if (::fstatat(::dirfd(dir.get()), item->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0) {
            entry.isRegularFile = S_ISREG(info.st_mode);
            if (entry.isRegularFile)
                entry.size = static_cast<qint64>(info.st_size);
        }
        entries.append({name, entry});
    }
    // Listing order differs between file systems; names in byte order keep
    // every choice that takes "the first" the same everywhere.
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    QList<Entry> result;
    for (const auto& [name, entry] : entries)
        result << entry;
    return result;
}

int MountedDiscFiles::openInside(const QString& path, const QString& within, qint64* size) const
{
    const QString file = absolute(path);
    const std::optional<QByteArray> folder = realPath(QFile::encodeName(absolute(within)));
    const std::optional<QByteArray> parent = realPath(QFile::encodeName(QFileInfo(file).path()));
    if (!folder || !parent || !isInside(*parent, *folder))
        return -1;
    // O_NOFOLLOW refuses a link as the last component, O_NONBLOCK keeps a
    // FIFO from blocking the open; only a regular file is then accepted.
    const int fd = ::open(QFile::encodeName(file).constData(),
                          O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return -1;
    struct stat info;
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        ::close(fd);
        return -1;
    }
    *size = static_cast<qint64>(info.st_size);
    return fd;
}

std::optional<qint64> MountedDiscFiles::regularFileSize(const QString& path,
                                                        const QString& within) const
{
    qint64 size = 0;
    const int fd = openInside(path, within, &size);
    if (fd < 0)
        return std::nullopt;
    ::close(fd);
    return size;
}

std::optional<QByteArray> MountedDiscFiles::read(const QString& path, const QString& within,
                                                 qint64 maxBytes) const
{
    qint64 size = 0;
    const int fd = openInside(path, within, &size);
    if (fd < 0)
        return std::nullopt;
    std::optional<QByteArray> result;
    if (size <= maxBytes) {
        // One byte more than the size: a file that grew after the check fills
        // the buffer and is refused rather than read without end.
        QByteArray content;
        content.resize(size + 1);
        qint64 done = 0;
        bool failed = false;
        while (done < content.size()) {
            const ssize_t got = ::read(fd, content.data() + done,
                                       static_cast<size_t>(content.size() - done));
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0) {
                failed = true;
                break;
            }
            if (got == 0)
                break;
            done += got;
        }
        if (!failed && done <= size) {
            content.truncate(done);
            result = content;
        }
    }
    ::close(fd);
    return result;
}

} // namespace veltrine
