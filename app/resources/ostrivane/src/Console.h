#pragma once

// The one writer of this program's standard output, which the application
// reads (merged with standard error) as UTF-8 text. A protocol line goes out
// in a write of its own; everything else is made valid UTF-8 first.

#include <string>
#include <string_view>

namespace ostrivane {

class Console {
public:
    explicit Console(int fd = 1) : fd_(fd) {}

    void protocol(std::string_view line);
    void message(std::string_view text);                      // a line of ours
    void relay(std::string_view role, std::string_view line); // a child's line
    void error(std::string_view reason);                      // "ERROR: " + reason

    // Seconds on the monotonic clock of the last write.
    double lastWrite() const { return lastWrite_; }

private:
    void write(std::string_view bytes);
    int fd_;
    double lastWrite_ = 0;
};

double monotonicSeconds();

} // namespace ostrivane
