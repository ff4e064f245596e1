// mvc-decoder <first-view.yuv> <second-view.yuv>: decodes an H.264 MVC stereo stream (Annex B)
// from standard input and writes the base view to the first path and the second view to the
// second, raw I420 of the cropped size, one frame of each view in step. The conversion
// program's MVC decoder (app/resources/ostrivane/README.md, "The MVC decoder").
#include "common/Error.h"
#include "decoder/MvcDecoder.h"
#include "decoder/ThreadStats.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <limits.h>
#include <memory>
#include <mutex>
#include <poll.h>
#include <string>
#include <sys/stat.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

#ifndef MVCDEC_VERSION
#define MVCDEC_VERSION "unknown"
#endif

namespace {

const char usage[]
    = "Usage: mvc-decoder [--threads N] <first-view.yuv> <second-view.yuv>\n"
      "Decodes an H.264 MVC stereo stream (Annex B) from standard input. Writes the base view\n"
      "to the first path and the second view to the second, as raw I420 (yuv420p) frames of the\n"
      "cropped size, in output order, one frame of each view in step. Either path may be a FIFO.\n"
      "A second-view picture that is missing or damaged is replaced by the last good one and\n"
      "counted, so the two views always hold the same number of frames.\n"
      "\n"
      "  --threads N  decoding threads (default: chosen from the machine's cores)\n"
      "  --help       show this text\n"
      "  --version    show the version\n"
      "\n"
      "Exit status: 0 at the end of the stream; 1 on a stream without a second view, a refused\n"
      "or empty stream, or an input/output error (also a reader that goes away); 2 on a usage\n"
      "error. SIGTERM, SIGINT and SIGHUP end it at once.\n";

// The signal that asked us to stop, and a pipe that wakes every wait when it arrives. Which
// thread the signal lands on does not matter: the handler only stores and writes.
std::atomic<int> g_stopSignal{0};
int g_wakePipe[2] = {-1, -1};

extern "C" void onStopSignal(int sig)
{
    const int saved = errno;
    g_stopSignal.store(sig);
    const char c = 0;
    [[maybe_unused]] ssize_t n = ::write(g_wakePipe[1], &c, 1);
    errno = saved;
}

bool stopRequested() { return g_stopSignal.load() != 0; }

// Ends the program with the signal's own status, without running destructors (decoding
// threads could otherwise hold the exit up).
[[noreturn]] void dieOfSignal()
{
    // Any thread may get here (the writers too); the first one ends the program.
    static std::atomic<bool> dying{false};
    if (dying.exchange(true))
        for (;;)
            ::pause();
    const int sig = g_stopSignal.load();
    std::fprintf(stderr, "mvc-decoder: stopped by signal %d\n", sig);
    std::fflush(stderr);
    std::signal(sig, SIG_DFL);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    std::_Exit(128 + sig);
}

struct Failure {
    std::string message;
};

bool isFifo(const std::string& path)
{
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 && S_ISFIFO(st.st_mode);
}

// The two outputs. A FIFO is opened without blocking and retried until its reader is there,
// both at once, so a reader that opens them in either order cannot deadlock with us. Every
// other path is opened (created) directly: never written under another name and renamed, which
// would replace a device such as /dev/null.
//
// Each view is written by a thread of its own from a short queue, so decoding goes on while a
// reader is slow to take a frame, and a reader that takes the two views in step never waits
// for the other view's write. A write error ends both writers; the decoding thread sees it at
// its next look (and in its wait for input, through the event pipe).
class Outputs {
public:
    Outputs(std::string first, std::string second) : paths_{std::move(first), std::move(second)}
    {
        if (::pipe2(events_, O_CLOEXEC | O_NONBLOCK) != 0) {
            std::perror("mvc-decoder: pipe");
            std::exit(1);
        }
    }
    ~Outputs()
    {
        stopWriters();
        for (int fd : fds_)
            if (fd >= 0)
                ::close(fd);
        for (int fd : events_)
            ::close(fd);
    }

    void openAll()
    {
        bool fifo[2];
        for (int i = 0; i < 2; ++i) {
            fifo[i] = isFifo(paths_[i]);
            if (!fifo[i]) {
                fds_[i] = ::open(paths_[i].c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
                if (fds_[i] < 0)
                    throw Failure{"Cannot write " + paths_[i] + ": " + std::strerror(errno)};
            }
        }
        for (;;) {
            bool waiting = false;
            for (int i = 0; i < 2; ++i) {
                if (!fifo[i] || fds_[i] >= 0)
                    continue;
                fds_[i] = ::open(paths_[i].c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fds_[i] < 0) {
                    if (errno != ENXIO && errno != EINTR)
                        throw Failure{"Cannot write " + paths_[i] + ": " + std::strerror(errno)};
                    waiting = true;
                }
            }
            if (!waiting)
                break;
            if (stopRequested())
                dieOfSignal();
            pollfd wake{g_wakePipe[0], POLLIN, 0};
            ::poll(&wake, 1, 10);
        }
        for (int i = 0; i < 2; ++i) {
            // Writes wait in poll(), so a stop signal or a reader that goes away on the other
            // output is seen at once.
            ::fcntl(fds_[i], F_SETFL, ::fcntl(fds_[i], F_GETFL) | O_NONBLOCK);
            // A frame in a few writes rather than dozens of 64 KiB ones; refused quietly where
            // the system's limit is lower, and meaningless for a file.
            if (fifo[i])
                ::fcntl(fds_[i], F_SETPIPE_SZ, 1 << 20);
        }
        for (int i = 0; i < 2; ++i)
            writers_[i] = std::thread([this, i] { writerLoop(i); });
    }

    bool isOpen() const { return fds_[0] >= 0 && fds_[1] >= 0; }
    // Descriptor that becomes readable when a writer fails.
    int eventFd() const { return events_[0]; }

    // Queues a frame of `view`; waits while the queue is full. Throws the writers' failure.
    void write(int view, h264::OutputPicture&& data)
    {
        std::unique_lock<std::mutex> lock(m_);
        for (;;) {
            if (!failure_.empty())
                throw Failure{failure_};
            if (queue_[view].size() < queueFrames)
                break;
            // A stop signal ends the program from the writer's poll(); the timeout is a
            // second look.
            cv_.wait_for(lock, std::chrono::milliseconds(100));
            if (stopRequested())
                dieOfSignal();
        }
        queue_[view].push_back(std::move(data));
        cv_.notify_all();
    }

    // Frames written, for the decoder to take back.
    std::vector<h264::OutputPicture> takeWritten()
    {
        std::lock_guard<std::mutex> lock(m_);
        std::vector<h264::OutputPicture> w;
        w.swap(written_);
        return w;
    }

    void checkFailure()
    {
        std::lock_guard<std::mutex> lock(m_);
        if (!failure_.empty())
            throw Failure{failure_};
    }

    // Waits until every queued frame is written. Throws the writers' failure.
    void finish()
    {
        {
            std::unique_lock<std::mutex> lock(m_);
            closing_ = true;
            cv_.notify_all();
        }
        for (std::thread& t : writers_)
            if (t.joinable())
                t.join();
        checkFailure();
    }

private:
    static constexpr size_t queueFrames = 2;

    void stopWriters()
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            quit_ = true;
            cv_.notify_all();
        }
        const char c = 0;
        [[maybe_unused]] ssize_t n = ::write(events_[1], &c, 1);
        for (std::thread& t : writers_)
            if (t.joinable())
                t.join();
    }

    void fail(const Failure& f)
    {
        {
            std::lock_guard<std::mutex> lock(m_);
            if (failure_.empty())
                failure_ = f.message;
            cv_.notify_all();
        }
        const char c = 0;
        [[maybe_unused]] ssize_t n = ::write(events_[1], &c, 1);
    }

    void writerLoop(int view)
    {
        for (;;) {
            h264::OutputPicture data;
            {
                std::unique_lock<std::mutex> lock(m_);
                cv_.wait(lock, [&] {
                    return quit_ || !failure_.empty() || !queue_[view].empty() || closing_;
                });
                if (quit_ || !failure_.empty() || queue_[view].empty())
                    return;
                data = std::move(queue_[view].front());
                queue_[view].pop_front();
            }
            try {
                if (!writeAll(view, data))
                    return;
            } catch (const Failure& f) {
                fail(f);
                return;
            }
            std::lock_guard<std::mutex> lock(m_);
            written_.push_back(std::move(data));
            cv_.notify_all();
        }
    }

    // The rows of a frame, in file order: one piece for a copied frame, one per row of each
    // plane for a lent one.
    static void framePieces(const h264::OutputPicture& f, std::vector<iovec>& pieces)
    {
        pieces.clear();
        if (!f.lease) {
            pieces.push_back({const_cast<uint8_t*>(f.data.data()), f.data.size()});
            return;
        }
        for (int c = 0; c < 3; ++c) {
            const int w = c ? f.chromaWidth : f.width, h = c ? f.chromaHeight : f.height;
            for (int y = 0; y < h; ++y)
                pieces.push_back(
                    {const_cast<uint8_t*>(f.plane[size_t(c)]) + ptrdiff_t(y) * f.stride[size_t(c)],
                     size_t(w)});
        }
    }

    // False when the writers are told to stop.
    bool writeAll(int view, const h264::OutputPicture& frame)
    {
        std::vector<iovec>& pieces = pieces_[view];
        framePieces(frame, pieces);
        size_t at = 0;
        while (at < pieces.size()) {
            if (stopRequested())
                dieOfSignal();
            const ssize_t n = ::writev(fds_[view], pieces.data() + at,
                                       int(std::min<size_t>(pieces.size() - at, IOV_MAX)));
            if (n > 0) {
                for (size_t left = size_t(n); left > 0;) {
                    iovec& p = pieces[at];
                    const size_t step = std::min(left, p.iov_len);
                    p.iov_base = static_cast<uint8_t*>(p.iov_base) + step;
                    p.iov_len -= step;
                    left -= step;
                    at += p.iov_len == 0 ? 1 : 0;
                }
                continue;
            }
            if (n < 0 && errno != EAGAIN && errno != EINTR)
                throw writeFailure(view, errno);
            if (!waitWritable(view))
                return false;
        }
        return true;
    }

    Failure writeFailure(int view, int error) const
    {
        if (error == EPIPE)
            return {"The reader of " + paths_[view] + " went away."};
        return {"Cannot write " + paths_[view] + ": " + std::strerror(error)};
    }

    // Waits until `view` takes more data; a closed reader of either output ends the wait, and
    // so does the event pipe (false: the other writer failed or the writers are stopped).
    bool waitWritable(int view)
    {
        for (;;) {
            pollfd p[4] = {{fds_[0], short(view == 0 ? POLLOUT : 0), 0},
                           {fds_[1], short(view == 1 ? POLLOUT : 0), 0},
                           {g_wakePipe[0], POLLIN, 0},
                           {events_[0], POLLIN, 0}};
            const int r = ::poll(p, 4, -1);
            if (r < 0 && errno != EINTR)
                throw Failure{std::string("poll failed: ") + std::strerror(errno)};
            if (stopRequested())
                dieOfSignal();
            for (int i = 0; i < 2; ++i)
                if (p[i].revents & (POLLERR | POLLHUP))
                    throw writeFailure(i, EPIPE);
            if (p[3].revents & POLLIN)
                return false;
            if (p[view].revents & POLLOUT)
                return true;
        }
    }

    std::string paths_[2];
    int fds_[2] = {-1, -1};
    int events_[2] = {-1, -1};
    std::thread writers_[2];
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<h264::OutputPicture> queue_[2];
    std::vector<h264::OutputPicture> written_;
    std::vector<iovec> pieces_[2]; // each writer's
    std::string failure_;
    bool closing_ = false;
    bool quit_ = false;
};

// Reads standard input; a stop signal or a failed write ends a wait for more. poll() first, so the descriptor
// we share with our parent keeps its blocking mode.
ssize_t readInput(uint8_t* buffer, size_t size, Outputs& outputs)
{
    for (;;) {
        if (stopRequested())
            dieOfSignal();
        pollfd p[3] = {
            {STDIN_FILENO, POLLIN, 0}, {g_wakePipe[0], POLLIN, 0}, {outputs.eventFd(), POLLIN, 0}};
        if (::poll(p, 3, -1) < 0 && errno != EINTR)
            throw Failure{std::string("poll failed: ") + std::strerror(errno)};
        if (stopRequested())
            dieOfSignal();
        outputs.checkFailure();
        if (!(p[0].revents & (POLLIN | POLLHUP | POLLERR | POLLNVAL)))
            continue;
        const ssize_t n = ::read(STDIN_FILENO, buffer, size);
        if (n >= 0)
            return n;
        if (errno != EINTR && errno != EAGAIN)
            throw Failure{std::string("Cannot read standard input: ") + std::strerror(errno)};
    }
}

void printErrors(h264::MvcDecoder& decoder)
{
    for (const h264::DecodeError& e : decoder.takeErrors()) {
        if (e.pictureNumber >= 0)
            std::fprintf(stderr, "mvc-decoder: picture %d: %s\n", e.pictureNumber,
                         e.message.c_str());
        else
            std::fprintf(stderr, "mvc-decoder: %s\n", e.message.c_str());
    }
}

bool parseThreads(const char* text, int& threads)
{
    char* end = nullptr;
    errno = 0;
    const long v = std::strtol(text, &end, 10);
    if (errno != 0 || end == text || *end != '\0' || v < 0 || v > 256)
        return false;
    threads = int(v);
    return true;
}

void installSignals()
{
    if (::pipe2(g_wakePipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        std::perror("mvc-decoder: pipe");
        std::exit(1);
    }
    // A reader that goes away shows as EPIPE from write(), not as a silent death.
    std::signal(SIGPIPE, SIG_IGN);
    struct sigaction sa {};
    sa.sa_handler = onStopSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = 0; // no SA_RESTART: a blocked call returns to see the flag
    for (int sig : {SIGTERM, SIGINT, SIGHUP})
        ::sigaction(sig, &sa, nullptr);
}

} // namespace

int main(int argc, char** argv)
{
    int threads = 0;
    std::vector<std::string> paths;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--help") {
            std::fputs(usage, stdout);
            return 0;
        }
        if (a == "--version") {
            std::printf("mvc-decoder %s\n", MVCDEC_VERSION);
            return 0;
        }
        if (a == "--threads" && i + 1 < argc && parseThreads(argv[i + 1], threads)) {
            ++i;
            continue;
        }
        if (a.rfind("--threads=", 0) == 0 && parseThreads(a.c_str() + 10, threads))
            continue;
        if (a.empty() || a.rfind("--", 0) == 0 || paths.size() == 2) {
            std::fputs(usage, stderr);
            return 2;
        }
        paths.push_back(a);
    }
    if (paths.size() != 2) {
        std::fputs(usage, stderr);
        return 2;
    }

    installSignals();

    // Declared first, so it outlives the writers, which may still read pictures it lent.
    std::unique_ptr<h264::MvcDecoder> decoderStore;
    Outputs outputs(paths[0], paths[1]);
    uint64_t pairs = 0;
    // Pictures the writers are done with go back to the decoder at once, so it reuses them
    // rather than making new ones.
    auto recycle = [&] {
        for (h264::OutputPicture& f : outputs.takeWritten()) {
            h264::OutputPair done;
            done.base = std::move(f);
            decoderStore->recycle(std::move(done));
        }
    };
    auto drain = [&] {
        h264::MvcDecoder& decoder = *decoderStore;
        printErrors(decoder);
        recycle();
        while (decoder.hasPair()) {
            h264::OutputPair pair = decoder.takePair();
            if (!outputs.isOpen())
                outputs.openAll();
            h264::stats::Timer t(h264::stats::Write);
            outputs.write(0, std::move(pair.base));
            outputs.write(1, std::move(pair.second));
            ++pairs;
        }
        recycle();
    };
    // A stream refused part way keeps the frames decoded before it, the same on every thread
    // count (pairs still in flight when it was refused come out too), and reports the errors
    // of the pictures that ended with it.
    auto writeTaken = [&] {
        try {
            if (decoderStore)
                drain();
            if (outputs.isOpen())
                outputs.finish();
        } catch (const Failure&) {}
        if (decoderStore)
            printErrors(*decoderStore);
    };
    try {
        // FIFOs are opened before decoding, so their readers are never left waiting for an
        // open that does not come (their reader sees the end when we fail). A regular file is
        // made only once the stream proves to have a second view.
        if (isFifo(paths[0]) || isFifo(paths[1]))
            outputs.openAll();

        decoderStore = std::make_unique<h264::MvcDecoder>(threads);
        h264::MvcDecoder& decoder = *decoderStore;
        // The writers write each frame from the decoded picture itself, which stays unchanged
        // until the frame is written and given back.
        decoder.lendPictures();
        // Small chunks keep the time between two looks at the stop flag short, and the pairs
        // one push makes (each holding buffers until written) few.
        std::vector<uint8_t> buffer(size_t(64) << 10);
        for (;;) {
            const ssize_t n = readInput(buffer.data(), buffer.size(), outputs);
            if (n == 0)
                break;
            decoder.push(buffer.data(), size_t(n));
            if (stopRequested())
                dieOfSignal();
            drain();
        }
        decoder.flush();
        drain();
        if (outputs.isOpen())
            outputs.finish();
        if (pairs == 0)
            throw Failure{"The video has no picture."};
        std::fprintf(stderr, "decoded %llu frame pairs, %llu concealed\n",
                     (unsigned long long)pairs, (unsigned long long)decoder.concealedPairCount());
    } catch (const Failure& f) {
        std::fprintf(stderr, "ERROR: %s\n", f.message.c_str());
        return 1;
    } catch (const h264::NoSecondView& e) {
        writeTaken();
        std::fprintf(stderr, "ERROR: %s\n", e.what());
        return 1;
    } catch (const h264::UnsupportedFeature& e) {
        writeTaken();
        std::fprintf(stderr, "ERROR: The video cannot be decoded: %s\n", e.what());
        return 1;
    } catch (const std::bad_alloc&) {
        std::fputs("ERROR: Out of memory.\n", stderr);
        return 1;
    }
    return 0;
}
