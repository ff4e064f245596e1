/*
 * Sends finished lines to one file descriptor. The public methods build the line with its newline
 * in one string, differing in which text helper prepares it, and pass it to the private write,
 * which completes partial writes and records the time.
 */
#include "Console.h"

#include "Text.h"

#include <cerrno>
#include <ctime>
#include <unistd.h>

namespace ostrivane {

double monotonicSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void Console::write(std::string_view bytes)
{
    while (!bytes.empty()) {
        const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
        // A signal that arrives before any byte went out is no failure, so the same bytes are
        // tried again.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break; // the reader is gone; nothing left to tell
        bytes.remove_prefix(static_cast<size_t>(n));
    }
    // Also set after a failed write, so it marks the last attempt.
    lastWrite_ = monotonicSeconds();
}

void Console::protocol(std::string_view line)
{
    // At most PIPE_BUF bytes: the application receives the line whole.
    std::string out = sanitizeUtf8(line.substr(0, 4000));
    out.push_back('\n');
    write(out);
}

void Console::message(std::string_view text)
{
    std::string out = safeLine(text);
    out.push_back('\n');
    write(out);
}

void Console::relay(std::string_view role, std::string_view line)
{
    std::string out = relayLine(role, line);
    out.push_back('\n');
    write(out);
}

void Console::error(std::string_view reason)
{
    std::string line = "ERROR: ";
    line += reason;
    message(line);
}

} // namespace ostrivane
