/*
 * Holds a frame in kernel pipes and moves its bytes with splice, so they need not pass through
 * user memory. fillFrom() appends to the last holding pipe and takes another from the PipePool
 * when that one is full; drainTo() or readInto() then empties the pipes from front_ onwards.
 * release() hands them back to the pool, which reuses the empty ones and closes the rest. A frame
 * destroyed without release() closes its pipes, but the pool's made_ still counts them.
 */
#include "PipeFrame.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <tuple>
#include <unistd.h>

namespace ostrivane {

PipePool::~PipePool()
{
    for (const auto& [r, w] : free_) {
        ::close(r);
        ::close(w);
    }
}

bool PipePool::take(int& readEnd, int& writeEnd, size_t capacity)
{
    // A reused pipe keeps the size it was made with, so users of one pool should ask for the same
    // capacity.
    if (!free_.empty()) {
        std::tie(readEnd, writeEnd) = free_.back();
        free_.pop_back();
        return true;
    }
    if (made_ >= budget_) {
        errno = ENOBUFS;
        return false;
    }
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    const int size = ::fcntl(fds[1], F_SETPIPE_SZ, static_cast<int>(capacity));
    // The kernel may grant more than was asked, but less counts as failure. errno is saved because
    // close() can change it.
    if (size < 0 || static_cast<size_t>(size) < capacity) {
        const int saved = size < 0 ? errno : ENOSPC;
        ::close(fds[0]);
        ::close(fds[1]);
        errno = saved;
        return false;
    }
    readEnd = fds[0];
    writeEnd = fds[1];
    ++made_;
    return true;
}

void PipePool::give(int readEnd, int writeEnd) { free_.emplace_back(readEnd, writeEnd); }

void PipePool::discard(int readEnd, int writeEnd)
{
    ::close(readEnd);
    ::close(writeEnd);
    // Frees a place in the budget, so take() can make another pipe.
    --made_;
}

PipeFrame::PipeFrame(PipeFrame&& other) noexcept
    : pipes_(std::move(other.pipes_))
    , front_(other.front_)
{
    other.pipes_.clear();
    other.front_ = 0;
}

PipeFrame& PipeFrame::operator=(PipeFrame&& other) noexcept
{
    if (this != &other) {
        closeAll();
        pipes_ = std::move(other.pipes_);
        front_ = other.front_;
        other.pipes_.clear();
        other.front_ = 0;
    }
    return *this;
}

PipeFrame::~PipeFrame() { closeAll(); }

void PipeFrame::closeAll()
{
    for (auto& p : pipes_) {
        ::close(p.readEnd);
        ::close(p.writeEnd);
    }
    pipes_.clear();
    front_ = 0;
}

ssize_t PipeFrame::fillFrom(int src, size_t want, PipePool& pool)
{
    constexpr size_t kCapacity = 1 << 20;
    // The second round is for a last pipe that turned out to be full: it is marked, and a new one
    // is tried.
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (pipes_.empty() || pipes_.back().full) {
            Held h;
            if (!pool.take(h.readEnd, h.writeEnd, kCapacity))
                return -1;
            pipes_.push_back(h);
        }
        Held& h = pipes_.back();
        const ssize_t got = ::splice(src, nullptr, h.writeEnd, nullptr, want,
                                     SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
        if (got > 0) {
            h.bytes += static_cast<size_t>(got);
        }
        if (got >= 0 || errno != EAGAIN)
            return got;
        // EAGAIN: either nothing to read, or this holding pipe is full (its
        // slots are pages, so it may fill short of its size in bytes).
        int queued = 0;
        // FIONREAD tells the two causes of EAGAIN apart: bytes waiting in src mean the holding
        // pipe is the one that is stuck.
        if (::ioctl(src, FIONREAD, &queued) != 0 || queued <= 0) {
            errno = EAGAIN;
            return -1;
        }
        h.full = true;
    }
    errno = EAGAIN;
    return -1;
}

ssize_t PipeFrame::drainTo(int dst)
{
    // Emptied pipes are passed over but stay in pipes_ until release(). A return of 0 here means
    // that nothing is held.
    while (front_ < pipes_.size() && pipes_[front_].bytes == 0)
        ++front_;
    if (front_ == pipes_.size())
        return 0;
    Held& h = pipes_[front_];
    const ssize_t put = ::splice(h.readEnd, nullptr, dst, nullptr, h.bytes,
                                 SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (put > 0) {
        h.bytes -= static_cast<size_t>(put);
    }
    return put;
}

bool PipeFrame::readInto(std::uint8_t* dst)
{
    for (; front_ < pipes_.size(); ++front_) {
        Held& h = pipes_[front_];
        while (h.bytes > 0) {
            const ssize_t got = ::read(h.readEnd, dst, h.bytes);
            if (got < 0 && errno == EINTR)
                continue;
            // h.bytes promised more, so an end of file or an error means the frame cannot be
            // completed.
            if (got <= 0)
                return false;
            dst += got;
            h.bytes -= static_cast<size_t>(got);
        }
    }
    return true;
}

void PipeFrame::release(PipePool& pool)
{
    for (auto& p : pipes_) {
        // A pipe with leftover bytes must not be reused, or they would turn up at the front of a
        // later frame.
        if (p.bytes == 0)
            pool.give(p.readEnd, p.writeEnd);
        else
            pool.discard(p.readEnd, p.writeEnd);
    }
    pipes_.clear();
    front_ = 0;
}

} // namespace ostrivane
