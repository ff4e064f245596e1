#pragma once

// Eye files: opening them, reading one whole frame at a time, and deciding
// what a pair of reads means.

#include "EncoderError.h"

#include <cstdint>
#include <optional>
#include <string>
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
// is complete or the stream ends.
FrameReadResult readFullFrame(EyeFile& file, std::int64_t frameSize);

// What a pair of reads for frame index i means.
struct PairingDecision {
    enum class Action { encodePair, finish, fail };
    Action action = Action::finish;
    std::optional<EncoderError> error;
};

PairingDecision decidePairing(const FrameReadResult& left, const FrameReadResult& right, std::int64_t index,
                              std::int64_t frameSize);

} // namespace lumivex
