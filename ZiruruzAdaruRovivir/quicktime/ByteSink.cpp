/*
 * Gathers small appends in a memory buffer and passes them to the file descriptor in large blocks.
 * Patches go out at absolute offsets, after the buffer has been emptied.
 */
#include "ByteSink.h"

#include <cerrno>
#include <system_error>
#include <unistd.h>

namespace lumivex::quicktime {

namespace {
constexpr std::size_t bufferSize = 4 << 20;
}

FileSink::FileSink(int fd) : m_fd(fd) { m_buffer.reserve(bufferSize); }

// Neither flushes nor closes the descriptor; the caller calls flush() before letting go of the
// sink.
FileSink::~FileSink() = default;

void FileSink::writeAll(const std::uint8_t* data, std::size_t size, std::int64_t offset)
{
    // A call may write only part of the data, so the loop goes on from where it stopped.
    while (size > 0) {
        const ssize_t n = offset < 0 ? ::write(m_fd, data, size)
                                     : ::pwrite(m_fd, data, size, offset);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "Cannot write the movie file");
        }
        data += n;
        size -= static_cast<std::size_t>(n);
        if (offset >= 0)
            offset += n;
    }
}

void FileSink::write(std::span<const std::uint8_t> bytes)
{
    // Flushing first keeps the byte order when a large block bypasses the buffer.
    if (m_buffer.size() + bytes.size() > bufferSize)
        flush();
    if (bytes.size() >= bufferSize)
        writeAll(bytes.data(), bytes.size(), -1);
    else
        m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
    m_position += bytes.size();
}

void FileSink::writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes)
{
    flush();
    writeAll(bytes.data(), bytes.size(), static_cast<std::int64_t>(offset));
}

void FileSink::flush()
{
    if (m_buffer.empty())
        return;
    writeAll(m_buffer.data(), m_buffer.size(), -1);
    m_buffer.clear();
}

} // namespace lumivex::quicktime
