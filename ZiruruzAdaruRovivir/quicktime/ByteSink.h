#pragma once

// Where the movie writer puts its bytes: appended in order, with the few
// header fields that are only known at the end patched in place.

#include <cstdint>
#include <span>
#include <vector>

namespace lumivex::quicktime {

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(std::span<const std::uint8_t> bytes) = 0;
    virtual void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) = 0;
    virtual std::uint64_t position() const = 0;
    // Flushes everything to its destination.
    virtual void flush() = 0;
};

// Writes to an open file descriptor through a buffer of its own. Errors throw
// std::system_error with a message that names what failed.
class FileSink : public ByteSink {
public:
    explicit FileSink(int fd);
    ~FileSink() override;
    FileSink(const FileSink&) = delete;
    FileSink& operator=(const FileSink&) = delete;

    void write(std::span<const std::uint8_t> bytes) override;
    void writeAt(std::uint64_t offset, std::span<const std::uint8_t> bytes) override;
    std::uint64_t position() const override { return m_position; }
    void flush() override;

private:
    void writeAll(const std::uint8_t* data, std::size_t size, std::int64_t offset);

    int m_fd;
    std::uint64_t m_position = 0;
    std::vector<std::uint8_t> m_buffer;
};

} // namespace lumivex::quicktime
