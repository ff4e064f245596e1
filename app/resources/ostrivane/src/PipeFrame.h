#pragma once

// A frame of one view held in pipes of this program's own: its bytes go from
// the decoder's FIFO to a consumer's pipe by splice(2), as page references,
// without being copied through this program's memory.

#include <cstddef>
#include <cstdint>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace ostrivane {

// Empty holding pipes, kept for the next frames. At most `budget` exist at
// a time: each counts against the user's pipe budget in the kernel
// (fs.pipe-user-pages-soft), beyond which every new pipe of the user's is
// made small.
class PipePool {
public:
    explicit PipePool(size_t budget) : budget_(budget) {}
    PipePool(const PipePool&) = delete;
    PipePool& operator=(const PipePool&) = delete;
    ~PipePool();

    // An empty pipe of `capacity` bytes, both ends non-blocking. False (with
    // errno set) when none can be made that large (ENOBUFS: the pool's
    // budget is spent; else the kernel refused one).
    bool take(int& readEnd, int& writeEnd, size_t capacity);
    // An empty pipe back for reuse.
    void give(int readEnd, int writeEnd);
    // A pipe with bytes left in it: closed, its bytes dropped.
    void discard(int readEnd, int writeEnd);

private:
    std::vector<std::pair<int, int>> free_;
    size_t budget_;
    size_t made_ = 0; // open pipes of this pool, free or holding bytes
};

class PipeFrame {
public:
    PipeFrame() = default;
    PipeFrame(PipeFrame&& other) noexcept;
    PipeFrame& operator=(PipeFrame&& other) noexcept;
    PipeFrame(const PipeFrame&) = delete;
    PipeFrame& operator=(const PipeFrame&) = delete;
    ~PipeFrame();

    // Moves up to `want` bytes out of the pipe `src` into the frame (one
    // splice, and one more into a new holding pipe when the last is full).
    // Returns what splice returned: 0 at the end of `src`, -1 with EAGAIN
    // when it holds nothing; another errno means the kernel cannot move
    // these bytes (or no holding pipe could be had).
    ssize_t fillFrom(int src, size_t want, PipePool& pool);
    // Moves held bytes, oldest first, into the pipe `dst` (one splice).
    ssize_t drainTo(int dst);
    // Reads every held byte into `dst`: the way back to memory.
    bool readInto(std::uint8_t* dst);
    // Every holding pipe goes back to `pool`, emptied.
    void release(PipePool& pool);

private:
    struct Held {
        int readEnd = -1;
        int writeEnd = -1;
        size_t bytes = 0;
        bool full = false;
    };
    void closeAll();

    std::vector<Held> pipes_;
    size_t front_ = 0; // the first pipe with bytes left to drain
};

} // namespace ostrivane
