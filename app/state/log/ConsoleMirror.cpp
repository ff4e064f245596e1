/*
 * Copies logged text to a file whose path is asked for once, at the first write. `write` runs
 * `open` under a once flag, then takes the same mutex again for the output, so the descriptor is
 * only read or set under the lock until destruction. A missing or empty path, or a failed open,
 * leaves it at -1, and later writes return without trying again.
 */
#include "ConsoleMirror.h"

#include "LogWrite.h"
#include "SettingsManager.h"

#include <QFile>

#include <fcntl.h>
#include <unistd.h>

namespace veltrine {

ConsoleMirror& ConsoleMirror::shared()
{
    static ConsoleMirror* const mirror = new ConsoleMirror(
        [] { return SettingsManager::shared().consoleLogPath(); });
    return *mirror;
}

ConsoleMirror::ConsoleMirror(PathSource pathSource) : m_pathSource(std::move(pathSource)) {}

ConsoleMirror::~ConsoleMirror()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

void ConsoleMirror::open()
{
    const std::optional<QString> path = m_pathSource ? m_pathSource() : std::nullopt;
    if (!path || path->isEmpty())
        return;
    const QByteArray native = QFile::encodeName(*path);
    // Each launch starts the mirror empty; the descriptor stays out of the
    // conversion script and other children.
    m_fd = ::open(native.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND | O_CLOEXEC, 0644);
}

bool ConsoleMirror::isOpen() const
{
    std::lock_guard lock(m_writeMutex);
    return m_fd >= 0;
}

void ConsoleMirror::write(const QString& text)
{
    std::call_once(m_openOnce, [this] {
        std::lock_guard lock(m_writeMutex);
        open();
    });
    std::lock_guard lock(m_writeMutex);
    if (m_fd < 0)
        return;
    writeWholeOrDrop(m_fd, text.toUtf8());
}

} // namespace veltrine
