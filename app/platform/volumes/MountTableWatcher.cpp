#include "MountTableWatcher.h"

#include <QFile>
#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace veltrine {

MountTableWatcher::MountTableWatcher(const QString& tablePath, QObject* parent)
    : QObject(parent)
    , m_path(tablePath)
{
    m_fd = ::open(QFile::encodeName(m_path).constData(), O_RDONLY | O_CLOEXEC);
    read();
    if (m_fd < 0)
        return;
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Exception, this);
    connect(m_notifier, &QSocketNotifier::activated, this, [this] {
        ++m_wakeCount;
        refresh();
    });
}

MountTableWatcher::~MountTableWatcher()
{
    delete m_notifier; // before its descriptor goes
    if (m_fd >= 0)
        ::close(m_fd);
}

void MountTableWatcher::refresh()
{
    read();
    emit changed();
}

void MountTableWatcher::read()
{
    if (m_fd < 0) {
        m_table = MountTable();
        return;
    }
    // From the start, to the end: the kernel builds the text anew on each
    // pass, and a whole pass is what clears its change mark.
    // A read that fails keeps the table read before: half a table would
    // make volumes vanish for nothing.
    QByteArray text;
    if (::lseek(m_fd, 0, SEEK_SET) != 0)
        return;
    char buffer[16 * 1024];
    for (;;) {
        const ssize_t n = ::read(m_fd, buffer, sizeof buffer);
        if (n > 0) {
            text.append(buffer, n);
            continue;
        }
        if (n == 0)
            break;
        if (errno != EINTR)
            return;
    }
    m_table = MountTable::parse(text);
}

} // namespace veltrine
