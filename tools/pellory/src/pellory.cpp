/*
 * Copies a growing file to a sink and marks zero-size cluster headers on the way. follow reads
 * into the free end of one Feed buffer, take scans and passes on what is held, and drain writes
 * the remainder once the writer has gone. The Feed carries unwritten bytes and the rewrite count
 * from one read to the next.
 */
#include "pellory.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <signal.h>
#include <unistd.h>

namespace pellory {

namespace {

// Polling pause when the file has no new bytes yet.
constexpr useconds_t poll_pause_us = 200000;

unsigned char copy_buffer[buffer_size];

} // namespace

void fail(const std::string& message) { throw Failure{message}; }

std::int64_t mark_unknown_sizes(unsigned char* p, std::size_t len) {
    std::int64_t count = 0;
    std::size_t i = 0;
    // Find each 0x1F with memchr, then compare the 8 bytes there.
    while (i + sizeof ZERO_CLUSTER <= len) {
        // Only start positions with 8 bytes left are searched: with len 10 and i 0 the length is
        // 3, for positions 0 to 2.
        const void* hit = std::memchr(p + i, ZERO_CLUSTER[0], len - sizeof ZERO_CLUSTER + 1 - i);
        if (!hit) break;
        i = static_cast<std::size_t>(static_cast<const unsigned char*>(hit) - p);
        if (std::memcmp(p + i, ZERO_CLUSTER, sizeof ZERO_CLUSTER) == 0) {
            std::memcpy(p + i + 4, UNKNOWN_SIZE, sizeof UNKNOWN_SIZE);
            ++count;
            i += sizeof ZERO_CLUSTER;
        } else {
            // Step one byte only, since a header may begin inside a failed match: in 1F 43 B6 75
            // 1F 43 B6 75 10 00 00 00 the one to mark starts at 4.
            ++i;
        }
    }
    return count;
}

void take(Feed& f, std::size_t got, ByteSink& out) {
    f.len += got;
    if (f.len < sizeof ZERO_CLUSTER) return;
    f.rewritten += mark_unknown_sizes(f.buf, f.len);
    // A header cut off by the end of a read has at most 7 bytes here, so holding 7 lets the next
    // scan see it whole.
    out.write(f.buf, f.len - held_bytes);
    std::memmove(f.buf, f.buf + f.len - held_bytes, held_bytes);
    f.len = held_bytes;
}

void drain(Feed& f, ByteSink& out) {
    if (f.len > 0) out.write(f.buf, f.len);
    f.len = 0;
}

bool parse_pid(const char* text, pid_t& pid) {
    if (!text || !*text) return false;
    long long v = 0;
    for (const char* c = text; *c; ++c) {
        if (*c < '0' || *c > '9') return false;
        v = v * 10 + (*c - '0');
        // Testing after each digit stops v long before a long long could overflow.
        if (v > 0x7FFFFFFF) return false;
    }
    if (v <= 0) return false;
    pid = static_cast<pid_t>(v);
    return true;
}

std::int64_t parse_offset(const char* text) { return std::strtoll(text, nullptr, 10); }

bool stat_says_ended(const std::string& stat_line) {
    const std::size_t close = stat_line.rfind(')');
    if (close == std::string::npos || close + 2 >= stat_line.size() || stat_line[close + 1] != ' ') return false;
    const char state = stat_line[close + 2];
    return state == 'Z' || state == 'X';
}

bool writer_gone(pid_t pid) {
    if (kill(pid, 0) == -1 && errno == ESRCH) return true;
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat", std::ios::binary);
    if (!in) return false;
    const std::string line((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return stat_says_ended(line);
}

std::int64_t follow(int fd, ByteSink& out, pid_t writer) {
    Feed f;
    f.buf = copy_buffer;
    bool last_pass = false;
    for (;;) {
        // At most 7 bytes are held here, so the room is never 0, which would make read return 0 as
        // at the end of the file.
        const ssize_t got = ::read(fd, f.buf + f.len, f.cap - f.len);
        if (got < 0) {
            if (errno == EINTR) continue;
            fail(std::strerror(errno));
        }
        if (got > 0) {
            take(f, static_cast<std::size_t>(got), out);
            continue;
        }
        if (last_pass) break;
        if (writer_gone(writer)) {
            // One more pass catches what the writer added before it ended.
            last_pass = true;
            continue;
        }
        usleep(poll_pause_us);
    }
    drain(f, out);
    return f.rewritten;
}

} // namespace pellory
