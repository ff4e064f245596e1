/*
 * Repeats `write` from where the last one stopped until no bytes are left or an error other than
 * an interruption occurs.
 */
#include "LogWrite.h"

#include <cerrno>
#include <unistd.h>

namespace veltrine {

void writeWholeOrDrop(int fd, const QByteArray& bytes)
{
    const char* data = bytes.constData();
    qsizetype left = bytes.size();
    while (left > 0) {
        const ssize_t n = ::write(fd, data, static_cast<size_t>(left));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        data += n;
        left -= n;
    }
}

} // namespace veltrine
