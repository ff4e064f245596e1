#pragma once

// Eye files: opening them, reading one whole frame at a time, and deciding
// what a pair of reads means.

#include "EncoderError.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace lumivex {

// An eye file open for reading; works for regular files, pipes and FIFOs
// alike, since it never seeks or asks for a size.
class EyeFile {
public:
    // Returns nothing when the file cannot be opened for reading.
    static std::optional<EyeFile> open(const std::string& path);
    explicit EyeFile(int fd);
    ~EyeFile();
    EyeFile(EyeFile&& other) noexcept;
    EyeFile& operator=(EyeFile&& other) noexcept;
    EyeFile(const EyeFile&) = delete;
    EyeFile& operator=(const EyeFile&) = delete;

    int descriptor() const { return m_fd; }

private:
    int m_fd = -1;
};

struct FrameReadResult {
    enum class Kind { frame, partial, error, eof };
    Kind kind = Kind::eof;
    std::vector<std::uint8_t> frame; // frame: exactly the frame size
    std::int64_t partialBytes = 0;   // partial: bytes read before the end
    std::string error;               // error: what the read reported

    static FrameReadResult eof() { return {}; }
};

// Reads one frame of frameSize bytes, continuing short reads until the frame
// is complete or the stream ends. With a stopFd, a read that waits gives up
// (as the end of the stream) once stopFd becomes readable.
FrameReadResult readFullFrame(EyeFile& file, std::int64_t frameSize, int stopFd = -1);

// One eye's frames, read on a thread of its own up to `depth` frames ahead of
// the frame loop: the program feeding this eye never waits for the other
// eye's feeder, nor for the frame loop while it waits for the encoders.
class EyeReadAhead {
public:
    EyeReadAhead(EyeFile& file, std::int64_t frameSize, std::size_t depth, const char* name);
    // Stops reading, also a read that waits for its feeder.
    ~EyeReadAhead();
    EyeReadAhead(const EyeReadAhead&) = delete;
    EyeReadAhead& operator=(const EyeReadAhead&) = delete;

    // The next read's result, in order; the last one (the end, a partial
    // frame or an error) again once reading has ended.
    FrameReadResult next();

private:
    void run();

    EyeFile& m_file;
    const std::int64_t m_frameSize;
    const std::size_t m_depth;
    const char* m_name;
    int m_stop[2] = {-1, -1};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<FrameReadResult> m_results;
    bool m_stopping = false;
    std::thread m_thread;
};

// What a pair of reads for frame index i means.
struct PairingDecision {
    enum class Action { encodePair, finish, fail };
    Action action = Action::finish;
    std::optional<EncoderError> error;
};

PairingDecision decidePairing(const FrameReadResult& left, const FrameReadResult& right,
                              std::int64_t index, std::int64_t frameSize);

} // namespace lumivex
