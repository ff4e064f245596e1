/*
 * Turns two byte streams into frame pairs. Each EyeReadAhead runs a thread that calls
 * readFullFrame and queues the results under a mutex; next() takes them out in order on the
 * consumer's side, and decidePairing judges one result from each eye. One condition variable
 * serves both directions: room in the queue and a new result. The first result that is not a whole
 * frame ends the thread and stays in the queue as the lasting answer. The EyeFile is held by
 * reference and must outlive its reader.
 */
#include "FrameReading.h"

#include "avfoundation/SignalsBlocked.h"
#include "avfoundation/Timeline.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <system_error>
#include <unistd.h>

namespace lumivex {

std::optional<EyeFile> EyeFile::open(const std::string& path)
{
    int fd;
    // Opening a FIFO can block until the other end is opened, and a signal may interrupt that
    // wait; this is not a failure, so the call is repeated.
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return std::nullopt;
    return EyeFile(fd);
}

EyeFile::EyeFile(int fd) : m_fd(fd) {}

EyeFile::~EyeFile()
{
    if (m_fd >= 0)
        ::close(m_fd); // errors while closing an input do not matter
}

// The source is left with -1, which its destructor skips; otherwise the same descriptor would be
// closed twice.
EyeFile::EyeFile(EyeFile&& other) noexcept : m_fd(other.m_fd) { other.m_fd = -1; }

EyeFile& EyeFile::operator=(EyeFile&& other) noexcept
{
    // On self-assignment the close below would destroy the very descriptor being kept.
    if (this != &other) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = other.m_fd;
        other.m_fd = -1;
    }
    return *this;
}

FrameReadResult readFullFrame(EyeFile& file, std::int64_t frameSize, int stopFd)
{
    FrameReadResult result;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(frameSize));
    std::size_t held = 0;
    // A pipe may deliver a frame in pieces: for a 6-byte frame, reads of 4 and 2 bytes move held
    // from 0 to 4 to 6. If the stream ends after the 4, the result is partial with 4 bytes; if it
    // ends at 0, it is a plain end.
    while (held < buffer.size()) {
        if (stopFd >= 0) {
            pollfd fds[2] = {{file.descriptor(), POLLIN, 0}, {stopFd, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 && errno != EINTR) {
                result.kind = FrameReadResult::Kind::error;
                result.error = std::strerror(errno);
                return result;
            }
            // The stop descriptor is looked at first, so a stop wins even when data is waiting,
            // and bytes already held are dropped.
            if (fds[1].revents != 0)
                return FrameReadResult::eof();
            // Any event counts here, not just POLLIN: a hang-up or error must also reach read(),
            // which then reports the end or the reason.
            if (fds[0].revents == 0)
                continue;
        }
        const ssize_t n = ::read(file.descriptor(), buffer.data() + held, buffer.size() - held);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.kind = FrameReadResult::Kind::error;
            result.error = std::strerror(errno);
            return result;
        }
        if (n == 0) {
            if (held == 0) {
                result.kind = FrameReadResult::Kind::eof;
            } else {
                result.kind = FrameReadResult::Kind::partial;
                result.partialBytes = static_cast<std::int64_t>(held);
            }
            return result;
        }
        held += static_cast<std::size_t>(n);
    }
    result.kind = FrameReadResult::Kind::frame;
    result.frame = std::move(buffer);
    return result;
}

EyeReadAhead::EyeReadAhead(EyeFile& file, std::int64_t frameSize, std::size_t depth,
                           const char* name)
    : m_file(file)
    , m_frameSize(frameSize)
    , m_depth(depth)
    , m_name(name)
{
    if (::pipe2(m_stop, O_CLOEXEC) != 0)
        throw std::system_error(errno, std::generic_category(), "Cannot start reading the eyes");
    av::SignalsBlocked blocked;
    // Started last, because run() uses the pipe and the other fields at once; m_thread is also
    // declared last, so they are all initialised by then.
    m_thread = std::thread([this] { run(); });
}

EyeReadAhead::~EyeReadAhead()
{
    {
        std::lock_guard lock(m_mutex);
        m_stopping = true;
    }
    m_changed.notify_all();
    // The thread may be waiting on the condition variable or inside poll(), so both need a
    // wake-up. The byte is never read, which keeps the pipe readable for a poll() that starts
    // later.
    [[maybe_unused]] const ssize_t n = ::write(m_stop[1], "", 1);
    // The pipe may be closed only after the join, since the thread polls its read end until it
    // returns.
    m_thread.join();
    ::close(m_stop[0]);
    ::close(m_stop[1]);
}

FrameReadResult EyeReadAhead::next()
{
    std::unique_lock lock(m_mutex);
    m_changed.wait(lock, [&] { return !m_results.empty(); });
    // A closing result is copied and left at the front, so further calls return it again instead
    // of waiting for a thread that has ended.
    if (m_results.front().kind != FrameReadResult::Kind::frame)
        return m_results.front();
    FrameReadResult result = std::move(m_results.front());
    m_results.pop_front();
    m_changed.notify_all();
    return result;
}

void EyeReadAhead::run()
{
    for (;;) {
        {
            av::Timeline::Span span(m_name, "wait-loop");
            std::unique_lock lock(m_mutex);
            // Only queued results count towards the depth. With a depth of 4, a read starts when 3
            // are queued and brings them to 4; the next one waits until next() removes a frame.
            m_changed.wait(lock, [&] { return m_stopping || m_results.size() < m_depth; });
            if (m_stopping)
                return;
        }
        FrameReadResult result;
        {
            av::Timeline::Span span(m_name, "read");
            result = readFullFrame(m_file, m_frameSize, m_stop[0]);
        }
        const bool last = result.kind != FrameReadResult::Kind::frame;
        {
            std::lock_guard lock(m_mutex);
            // A read broken off by the stop looks like the end of the stream, so it is discarded
            // rather than queued as a real end.
            if (m_stopping)
                return;
            m_results.push_back(std::move(result));
        }
        m_changed.notify_all();
        if (last)
            return;
    }
}

PairingDecision decidePairing(const FrameReadResult& left, const FrameReadResult& right,
                              std::int64_t index, std::int64_t frameSize)
{
    using Kind = FrameReadResult::Kind;
    const std::string i = std::to_string(index);
    const auto fail = [](EncoderError error) {
        return PairingDecision{PairingDecision::Action::fail, std::move(error)};
    };
    const auto midFrame = [&](const char* eye, std::int64_t n) {
        return fail(EncoderError::truncatedStream(
            std::string(eye) + " stream ended mid-frame at frame " + i + " (" + std::to_string(n)
            + " of " + std::to_string(frameSize) + " bytes)"));
    };
    const auto readError = [&](const char* eye, const std::string& e) {
        return fail(EncoderError::readFailed(std::string(eye) + " stream read error at frame " + i
                                             + ": " + e));
    };

    // The left eye's read error wins over everything; a left partial frame
    // loses only to a right read error; otherwise the right eye decides.
    if (left.kind == Kind::error)
        return readError("Left", left.error);
    if (right.kind == Kind::error)
        return readError("Right", right.error);
    if (left.kind == Kind::partial)
        return midFrame("Left", left.partialBytes);
    // Here the left result is either a whole frame or a clean end, so each right-hand case has at
    // most two outcomes. Only two frames are encoded, and only two ends at the same index finish
    // the video.
    switch (right.kind) {
    case Kind::frame:
        if (left.kind == Kind::frame)
            return {PairingDecision::Action::encodePair, std::nullopt};
        return fail(EncoderError::truncatedStream("Left stream ended at frame " + i
                                                  + " while right stream still has data"));
    case Kind::partial:
        return midFrame("Right", right.partialBytes);
    case Kind::eof:
        if (left.kind == Kind::eof)
            return {PairingDecision::Action::finish, std::nullopt};
        return fail(EncoderError::truncatedStream("Right stream ended at frame " + i
                                                  + " while left stream still has data"));
    case Kind::error:
        break;
    }
    return readError("Right", right.error);
}

} // namespace lumivex
