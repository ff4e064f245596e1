// pellory: copies a Matroska file that another process is still writing to
// standard output, following it as it grows, and marks every cluster header
// whose size field still says 0 as "unknown size".
//
// The copy loop is split from main so the scan can be fuzzed and tested in
// one process; main only wires the file, standard output and exit status.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace pellory {

// Cluster ID followed by a 4-byte size field of value 0.
inline constexpr unsigned char ZERO_CLUSTER[8] = {0x1F, 0x43, 0xB6, 0x75, 0x10, 0x00, 0x00, 0x00};
// The 4-byte "unknown size" value that replaces the size field.
inline constexpr unsigned char UNKNOWN_SIZE[4] = {0x1F, 0xFF, 0xFF, 0xFF};

inline constexpr std::size_t buffer_size = 1048583; // 1 MiB + 7
inline constexpr std::size_t held_bytes = 7;        // carried into the next read

inline constexpr const char* usage_line = "usage: pellory <file> <offset> <pid>";

// A fatal error; main writes "pellory: <message>" and exits with status 1.
struct Failure {
    std::string message;
};

[[noreturn]] void fail(const std::string& message);

class ByteSink {
public:
    virtual ~ByteSink() = default;
    virtual void write(const unsigned char* p, std::size_t n) = 0;
};

// Rewrites, left to right, every ZERO_CLUSTER that starts at a position p
// with p + 8 <= len; returns how many.
std::int64_t mark_unknown_sizes(unsigned char* p, std::size_t len);

// The copy buffer and its counters.
struct Feed {
    unsigned char* buf = nullptr;
    std::size_t cap = buffer_size;
    std::size_t len = 0; // bytes held, not yet written
    std::int64_t rewritten = 0;
};

// Takes `got` bytes that were just read into buf + len: once 8 or more bytes
// are held, scans them, writes all but the last 7 and keeps those.
void take(Feed& f, std::size_t got, ByteSink& out);

// Writes the held bytes as they are (the end of the copy).
void drain(Feed& f, ByteSink& out);

// A process id as pellory takes it: a positive decimal integer, nothing else.
bool parse_pid(const char* text, pid_t& pid);

// The start offset: a decimal integer read like atoll (text that is not a
// number reads as 0), in 64 bits.
std::int64_t parse_offset(const char* text);

// True when the state letter of a /proc/<pid>/stat line says the process has
// ended (zombie or dead). The letter follows the last ")", since the command
// name may itself hold parentheses and blanks.
bool stat_says_ended(const std::string& stat_line);

// True when the writer has gone: signalling it with 0 fails with ESRCH, or its
// process state says zombie or dead. Unreadable information counts as alive.
bool writer_gone(pid_t pid);

// Copies fd to out until the writer is gone and one more pass has reached the
// end of the file. Returns the number of rewritten headers.
std::int64_t follow(int fd, ByteSink& out, pid_t writer);

} // namespace pellory
