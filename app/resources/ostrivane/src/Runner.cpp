#include "Runner.h"

#include "Boost.h"
#include "MovMerge.h"
#include "NumberText.h"
#include "OffsetMetadata.h"
#include "PipeFrame.h"
#include "Spawn.h"
#include "Text.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <deque>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <poll.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <system_error>
#include <thread>
#include <tuple>
#include <unistd.h>

namespace ostrivane {

namespace {

int g_signalPipe[2] = {-1, -1};
volatile sig_atomic_t g_terminateSignal = 0;

void onSignal(int sig)
{
    const int saved = errno;
    if (sig != SIGUSR1 && sig != SIGCHLD)
        g_terminateSignal = sig;
    const char byte = static_cast<char>(sig);
    [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    errno = saved;
}

constexpr int kPipeSize = 1 << 20;
constexpr size_t kQueuedFrames = 3;
// Holding pipes of a pass (1 MiB each): a 1080p frame takes three or four,
// and the queues and the frames being filled hold at most eight frames.
constexpr size_t kHeldPipes = 32;
constexpr double kHeartbeatSeconds = 10.0;
// Frame lines (of lumivex, one a frame) go out at most this often.
constexpr double kFrameLineGap = 0.25;
// After a keep-partial stop, the view that lags gets this long to reach the
// stop's frame pair before both are cut to the shorter one.
constexpr double kCatchUpSeconds = 2.0;
constexpr double kDrainTimeout = 2.0;
constexpr double kKillDelay = 1.0;

void setNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

void closeFd(int& fd)
{
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

long long fileSize(const std::string& path)
{
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0)
        return 0;
    return static_cast<long long>(st.st_size);
}

// Removes the file at `path` (never a folder). Returns 0, or the error that
// kept it there.
int removeFile(const std::string& path)
{
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode))
        return 0;
    if (::unlink(path.c_str()) == 0 || errno == ENOENT)
        return 0;
    return errno;
}

// A program's own statement of why it failed: its "ERROR: " line (after its
// name, for some), or lumivex's "Error: " line.
std::optional<std::string> ownErrorText(std::string_view line)
{
    const size_t at = line.find("ERROR: ");
    if (at == 0 || (at != std::string_view::npos && at >= 2 && line.substr(at - 2, 2) == ": "))
        return std::string(line.substr(at + 7));
    if (line.rfind("Error: ", 0) == 0)
        return std::string(line.substr(7));
    return std::nullopt;
}

// ffmpeg's error lines that tell nothing of the cause.
bool saysNothing(std::string_view line)
{
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t'))
        line.remove_suffix(1);
    return line.empty() || line == "Conversion failed!"
           || line.rfind("Last message repeated", 0) == 0
           || (line.size() >= 2 && line.substr(line.size() - 2) == "--");
}

std::string programName(const std::string& path)
{
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string describeStatus(int status)
{
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return "signal " + std::to_string(WTERMSIG(status));
    return "an unknown status";
}

bool succeeded(int status) { return WIFEXITED(status) && WEXITSTATUS(status) == 0; }

bool isPipe(int fd)
{
    struct stat st {};
    return fd >= 0 && ::fstat(fd, &st) == 0 && S_ISFIFO(st.st_mode);
}

// A whole frame of one view: in memory, or (when `bytes` is empty) held in
// pipes, to be spliced on.
struct RelayFrame {
    std::vector<std::uint8_t> bytes;
    PipeFrame pipes;
};

} // namespace

bool installSignalHandlers()
{
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return false;
    struct sigaction sa {};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sa.sa_flags = SA_RESTART;
    for (int sig : {SIGUSR1, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD})
        ::sigaction(sig, &sa, nullptr);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    ::sigaction(SIGPIPE, &ignore, nullptr);
    return true;
}

int pendingTerminateSignal() { return g_terminateSignal; }

// ---------------------------------------------------------------------------

// One pipe this program reads: a child's text, progress or data.
struct Runner::PassReader {
    int fd = -1;
    Port port = Port::Text;
    std::string role;
    LineSplitter lines;
    ProgressParser progress;
    Utf8Sanitizer utf8;
    std::tuple<std::optional<long long>, std::optional<long long>, std::optional<long long>> lastMark;
};

// A consumer's pipe of one view.
struct Runner::PassSink {
    int fd = -1;
    size_t written = 0; // of the frame at the head of the queue
    bool dead = false;
    std::string role; // the process reading it
    long long framesOut = 0;
    bool pumpLeft = false; // the pump of a pass started ahead met its end
};

// One view on its way from the decoder's FIFO to its consumers.
struct Runner::PassEye {
    int src = -1;
    bool hangup = false;
    // Pipe to pipe, with nothing to change in the pixels, the frame being
    // filled is held in pipes (`held`) and moves by splice; else in `fill`.
    // Once the kernel refused a splice the view stays in memory; a frame
    // that found no holding pipe goes alone.
    bool spliceable = false;
    bool splicing = false;
    PipeFrame held;
    std::vector<std::uint8_t> fill;
    size_t filled = 0;
    bool waitingForBoost = false;
    std::deque<RelayFrame> ready;
    std::vector<PassSink> sinks;
    long long framesIn = 0;
    bool ended = false; // the decoder closed this view
    bool done = false;  // source closed and every sink closed
    bool atStopTarget = false;
    bool pumpLeft = false; // the pump of a pass started ahead met its end
};

struct Runner::PassState {
    struct Child {
        const Process* process = nullptr;
        pid_t pid = -1;
        bool running = true;
        int status = 0;
        bool interrupted = false;
    };
    using Reader = PassReader;
    using Sink = PassSink;
    using Eye = PassEye;

    const Step* step = nullptr;
    const Pass* pass = nullptr;
    OffsetMetadataReader offsets;
    int depthFd = -1; // the depth table being written
    std::vector<Child> children;
    std::vector<Reader> readers;
    std::vector<Eye> eyes;
    size_t frameBytes = 0;
    std::vector<std::vector<std::uint8_t>> spare; // frame buffers to reuse
    PipePool pipePool{kHeldPipes};                // empty holding pipes to reuse
    bool stopping = false;                        // keep-partial stop in progress
    double stopStarted = 0;
    long long stopTarget = -1; // pairs to pass on before the eye streams close
    bool interruptsSent = false;
    bool failed = false;
    bool terminating = false;
    double killAt = 0;
    double allEndedAt = 0;
    long long expectedBytes = 0;
    Brightener brightener;
    double lastAdvance = 0; // monotonic time of the last sign of progress
    bool advancedSinceBeat = false;
    std::string inputDamage; // the demuxer's first complaint about the input
    // Why each program failed, in its own words: its ERROR line, or (ffmpeg)
    // its last error line.
    std::map<std::string, std::string> ownError;
    std::map<std::string, std::string> lastError;
    std::string relayError; // a held frame that could not be read back
    double catchUpUntil = 0;
    bool feedersEnded_ = false; // told to end after a keep-partial stop
    double feederKillAt = 0;
    // Read ends of the pipes between two processes, kept to see whether the
    // reader takes what the writer gives (closed when the reader ends).
    struct Watch {
        int fd = -1;
        std::string writer;
        std::string reader;
    };
    std::vector<Watch> watches;

    long long pairs() const
    {
        long long n = -1;
        for (const auto& e : eyes)
            n = n < 0 ? e.framesIn : std::min(n, e.framesIn);
        return std::max(0LL, n);
    }

    bool anyRunning() const
    {
        return std::any_of(children.begin(), children.end(),
                           [](const Child& c) { return c.running; });
    }
    bool feedersEnded() const
    {
        return std::none_of(children.begin(), children.end(), [](const Child& c) {
            return c.running && c.process->kind == Process::Kind::Feeder;
        });
    }
    bool relayDone() const
    {
        return std::all_of(eyes.begin(), eyes.end(), [](const Eye& e) { return e.done; });
    }
    bool readersClosed() const
    {
        return std::all_of(readers.begin(), readers.end(), [](const Reader& r) { return r.fd < 0; });
    }

    // What the poll loop waits on, rebuilt on every turn.
    enum class SlotKind { Signal, Reader, Source, Sink };
    struct Slot {
        SlotKind kind;
        size_t a;
        size_t b;
    };
    std::vector<pollfd> pollFds;
    std::vector<Slot> pollSlots;
    bool growingInput = false; // a title MakeMKV is still writing
    double nextInputCheck = 0;
    long long inputSize = -1;
    bool interruptible = false; // some program gets SIGINT at a stop

    void terminateAll(int sig)
    {
        for (auto& c : children)
            if (c.running)
                ::kill(c.pid, sig);
    }
    void closeRelay()
    {
        for (auto& e : eyes) {
            closeFd(e.src);
            for (auto& s : e.sinks)
                closeFd(s.fd);
            dropQueue(e);
            e.done = true;
        }
    }
    // Frames that every live consumer has taken leave the view's queue.
    void popTakenFrames(Eye& eye)
    {
        while (!eye.ready.empty()) {
            bool all = true;
            for (const auto& s : eye.sinks)
                if (!s.dead && s.fd >= 0 && s.written < frameBytes)
                    all = false;
            if (!all)
                break;
            recycle(std::move(eye.ready.front()));
            eye.ready.pop_front();
            for (auto& s : eye.sinks) {
                if (!s.dead && s.fd >= 0)
                    ++s.framesOut;
                s.written = 0;
            }
        }
    }
    void recycle(RelayFrame&& frame)
    {
        if (!frame.bytes.empty())
            spare.push_back(std::move(frame.bytes));
        frame.pipes.release(pipePool);
    }
    void dropQueue(Eye& eye)
    {
        for (auto& frame : eye.ready)
            recycle(std::move(frame));
        eye.ready.clear();
        eye.held.release(pipePool);
    }
    void finishEye(Eye& eye)
    {
        if (eye.done)
            return;
        closeFd(eye.src);
        for (auto& s : eye.sinks)
            closeFd(s.fd);
        dropQueue(eye);
        eye.done = true;
    }
    void beginFailure()
    {
        if (terminating)
            return;
        failed = true;
        terminating = true;
        closeRelay();
        terminateAll(SIGTERM);
        killAt = monotonicSeconds() + kKillDelay;
    }
    void markAdvance()
    {
        lastAdvance = monotonicSeconds();
        advancedSinceBeat = true;
    }

    const Child* childNamed(const std::string& role) const
    {
        for (const auto& c : children)
            if (c.process->role == role)
                return &c;
        return nullptr;
    }
    std::string describe(const std::string& role) const
    {
        const Child* c = childNamed(role);
        return (c ? programName(c->process->argv[0]) : std::string("?")) + " (" + role + ")";
    }
    bool isFeeder(const std::string& role) const
    {
        return std::any_of(pass->processes.begin(), pass->processes.end(), [&](const Process& p) {
            return p.role == role && p.kind == Process::Kind::Feeder;
        });
    }
    std::string viewCounts() const
    {
        return "The MVC decoder delivered " + std::to_string(eyes[0].framesIn)
               + " frames of the first view and " + std::to_string(eyes[1].framesIn)
               + " of the second.";
    }

    // Whether the end of a child is a failure of the pass.
    bool endExcused(const Child& c) const
    {
        if (terminating)
            return true;
        const Process& p = *c.process;
        if (stopping) {
            if (p.kind != Process::Kind::Main)
                return true;
            if (p.interruptOnStop && WIFEXITED(c.status) && WEXITSTATUS(c.status) == 255)
                return true;
        }
        if (p.kind == Process::Kind::Feeder) {
            // A feeder whose readers all finished well may end by a broken
            // pipe; one whose reader failed only shows that failure again.
            bool hasReader = false;
            bool readersDone = true;
            bool readerFailed = false;
            for (const Pipe& pipe : pass->pipes) {
                if (pipe.fromRole != p.role || pipe.toRole.empty())
                    continue;
                hasReader = true;
                for (const auto& other : children) {
                    if (other.process->role != pipe.toRole)
                        continue;
                    if (other.running || !succeeded(other.status))
                        readersDone = false;
                    if (!other.running && !succeeded(other.status))
                        readerFailed = true;
                }
            }
            if (hasReader && (readersDone || readerFailed))
                return true;
        }
        return false;
    }

    // The program holding up a pass: a consumer of the eye streams that
    // takes no more; else, going up from the decoder (or the pass's main
    // program), the first one whose input waits unread.
    std::string stalledProgram() const
    {
        for (const auto& eye : eyes)
            for (const auto& sink : eye.sinks) {
                int queued = 0;
                const bool pending = !eye.ready.empty() && sink.written < frameBytes
                                     && eye.framesIn - static_cast<long long>(eye.ready.size())
                                            < pairs();
                if (sink.fd >= 0 && !sink.dead
                    && (pending || (::ioctl(sink.fd, FIONREAD, &queued) == 0 && queued > 0)))
                    return describe(sink.role);
            }
        std::string role = !pass->decoderRole.empty() ? pass->decoderRole : pass->progressRole;
        if (role.empty() || !childNamed(role) || !childNamed(role)->running) {
            for (const auto& c : children)
                if (c.running) {
                    role = c.process->role;
                    break;
                }
        }
        for (int depth = 0; depth < 8; ++depth) {
            const Watch* input = nullptr;
            for (const auto& w : watches)
                if (w.reader == role && w.fd >= 0)
                    input = &w;
            int queued = 0;
            if (!input || ::ioctl(input->fd, FIONREAD, &queued) != 0 || queued > 0)
                break;
            const Child* writer = childNamed(input->writer);
            if (!writer || !writer->running)
                break;
            role = input->writer;
        }
        return describe(role);
    }
};

// The ends of the pass's pipes that belong to its children, while they are
// being started.
struct Runner::PassWiring {
    std::vector<int> childEnds;
    std::map<std::string, std::vector<std::pair<int, int>>> childFds; // role: (fd, target fd)
};

Runner::Runner(const Plan& plan, const Tools& tools, Console& console, double stallSeconds,
               double stopStallSeconds)
    : plan_(plan)
    , tools_(tools)
    , console_(console)
    , stallSeconds_(stallSeconds)
    , stopStallSeconds_(stopStallSeconds)
    , expected_(plan.expected)
{}

// A pass started ahead of its step. Its output goes to anonymous files,
// read when its step comes: nothing it writes can block it meanwhile.
struct Runner::EarlyPass {
    const Pass* pass = nullptr;
    pid_t pid = -1;
    bool running = true;
    int status = 0;
    int text = -1;     // its stdout and stderr
    int progress = -1; // its -progress blocks
    off_t progressRead = 0;

    ~EarlyPass()
    {
        if (running && pid > 0) {
            ::kill(pid, SIGKILL);
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
        }
        closeFd(text);
        closeFd(progress);
    }
};

// A frame pass started ahead of its step (see startAhead).
struct Runner::AheadPass {
    const Pass* pass = nullptr;
    PassState state;
    std::thread pump;
    int wake[2] = {-1, -1};

    void stopPump()
    {
        if (pump.joinable()) {
            const char byte = 0;
            [[maybe_unused]] const ssize_t n = ::write(wake[1], &byte, 1);
            pump.join();
        }
        closeFd(wake[0]);
        closeFd(wake[1]);
    }
    ~AheadPass() { stopPump(); }
};

Runner::~Runner() { dropAhead(); }

void Runner::fail(const std::string& reason)
{
    if (failure_.empty())
        failure_ = reason;
}

void Runner::discard(const std::string& path)
{
    if (const int error = removeFile(path); error && named_.insert(path).second)
        console_.message("Could not remove " + path + ": " + std::strerror(error) + ".");
}

void Runner::removeIntermediates(bool productsToo)
{
    // A pass started early must not write its file again after the removal.
    dropEarly();
    dropAhead();
    for (const auto& path : plan_.intermediates)
        discard(path);
    for (const Step& step : plan_.steps)
        for (const AudioCut& cut : step.audioCuts)
            discard(cut.cut);
    for (const auto& name : plan_.scratch)
        discard(name);
    if (productsToo)
        for (const auto& path : plan_.partials)
            discard(path);
}

// The finished products take their own names. Returns false (and has
// removed them) when one cannot.
bool Runner::publishOutputs()
{
    for (size_t i = 0; i < plan_.outputs.size() && i < plan_.partials.size(); ++i) {
        if (::rename(plan_.partials[i].c_str(), plan_.outputs[i].c_str()) == 0)
            continue;
        fail("Could not move " + plan_.partials[i] + " to " + plan_.outputs[i] + ": "
             + std::strerror(errno) + ".");
        for (size_t k = 0; k < i; ++k)
            discard(plan_.outputs[k]);
        return false;
    }
    return true;
}

// The length of a kept video: its video track's own where the container
// records one (MP4, whose audio may run longer), else the file's.
std::optional<double> Runner::probeDuration(const std::string& path)
{
    std::string out;
    std::string err;
    const int status = runAndCapture({tools_.ffprobe, "-v", "error", "-select_streams", "v:0",
                                      "-show_entries", "stream=duration:format=duration", "-of",
                                      "default=noprint_wrappers=1:nokey=1", "file:" + path},
                                     out, err);
    if (status != 0)
        return std::nullopt;
    // The stream's line comes first; "N/A" where the container has none.
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        std::string line = out.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (const auto d = veltrine::readDecimal(line); d && *d > 0 && *d < 1e9)
            return *d;
        start = end + 1;
    }
    return std::nullopt;
}

// Where the latest audio track of a file ends, in seconds.
std::optional<double> Runner::probeAudioEnd(const std::string& path)
{
    std::string out;
    std::string err;
    if (runAndCapture({tools_.ffprobe, "-v", "error", "-select_streams", "a", "-show_entries",
                       "stream=start_time,duration", "-of", "csv=p=0", "file:" + path},
                      out, err)
        != 0)
        return std::nullopt;
    std::optional<double> latest;
    for (size_t start = 0; start < out.size();) {
        size_t end = out.find('\n', start);
        if (end == std::string::npos)
            end = out.size();
        const std::string line = out.substr(start, end - start);
        const size_t comma = line.find(',');
        if (comma != std::string::npos) {
            const auto begin = veltrine::readDecimal(line.substr(0, comma));
            const auto length = veltrine::readDecimal(line.substr(comma + 1));
            if (length && *length > 0)
                latest = std::max(latest.value_or(0.0), begin.value_or(0.0) + *length);
        }
        start = end + 1;
    }
    return latest;
}

int Runner::audioStreams(const std::string& path)
{
    std::string out;
    std::string err;
    if (runAndCapture({tools_.ffprobe, "-v", "error", "-select_streams", "a", "-show_entries",
                       "stream=index", "-of", "csv=p=0", "file:" + path},
                      out, err)
        != 0)
        return -1;
    return static_cast<int>(std::count(out.begin(), out.end(), '\n'));
}

std::optional<FrameExpectation> Runner::probeExpectedFrames(const std::string& path)
{
    std::string json;
    std::string err;
    if (runAndCapture({tools_.ffprobe, "-v", "error", "-print_format", "json", "-show_format",
                       "-show_streams", "file:" + path},
                      json, err)
        != 0)
        return std::nullopt;
    const MediaResult media = parseProbeJson(json);
    return media.media ? expectedFrames(*media.media) : std::nullopt;
}

int Runner::run()
{
    for (const auto& note : plan_.notes)
        console_.message(note);
    console_.protocol(stepsLine(static_cast<int>(plan_.steps.size())));
    for (const Step& step : plan_.steps) {
        Outcome outcome = g_terminateSignal ? Outcome::Terminated : runStep(step);
        if (g_terminateSignal) {
            // Whatever failed on the way was cut short by the signal.
            terminateSignal_ = g_terminateSignal;
            outcome = Outcome::Terminated;
        }
        if (outcome == Outcome::Terminated)
            return endBySignal();
        if (outcome == Outcome::Failed) {
            removeIntermediates(true);
            console_.error(failure_.empty() ? "The conversion failed." : failure_);
            return 1;
        }
    }
    // Never report success once told to end.
    if (g_terminateSignal)
        return endBySignal();
    removeIntermediates(false);
    for (size_t i = 0; i < plan_.outputs.size() && i < plan_.partials.size(); ++i) {
        if (fileSize(plan_.partials[i]) <= 0) {
            removeIntermediates(true);
            console_.error("The conversion ended without writing " + plan_.outputs[i] + ".");
            return 1;
        }
    }
    if (!publishOutputs()) {
        removeIntermediates(true);
        console_.error(failure_);
        return 1;
    }
    if (g_terminateSignal) {
        // The signal came while the files took their names.
        for (const auto& output : plan_.outputs)
            discard(output);
        return endBySignal();
    }
    if (stopRequested_)
        console_.message("Stopped early: the part converted so far is kept.");
    return 0;
}

// A discarding stop: nothing of the run stays, not even the part made so far.
int Runner::endBySignal()
{
    terminateSignal_ = terminateSignal_ ? terminateSignal_ : g_terminateSignal;
    removeIntermediates(true);
    console_.error("The conversion was ended by signal " + std::to_string(terminateSignal_) + ".");
    return -terminateSignal_;
}

Runner::Outcome Runner::runStep(const Step& step)
{
    currentStep_ = &step;
    const bool frames = step.kind != Step::Kind::Finishing;
    if (frames && stopRequested_) {
        fail("The conversion was stopped before its video was converted, so nothing can be kept.");
        return Outcome::Failed;
    }
    if (ahead_ && ahead_->state.step != &step)
        dropAhead();
    console_.protocol(stepLine(step.number, step.name));
    if (step.kind == Step::Kind::Scan && &step != &plan_.steps.back() && !limit_)
        startAhead(*(&step + 1));
    if (step.kind == Step::Kind::Spatial) {
        console_.protocol(spatialStartLine());
        if (&step != &plan_.steps.back() && !stopRequested_ && !limit_)
            startEarly(*(&step + 1));
    }
    lastFrame_ = 0;
    seenFrame_ = 0;
    lastFrameWrite_ = 0;
    lastMicros_.reset();
    if (step.kind == Step::Kind::Finishing)
        console_.protocol(
            finishingLine(static_cast<int>(step.passes.size()), limit_ ? *limit_ : plan_.duration));
    int passNumber = 0;
    const bool stoppedBefore = stopRequested_;
    for (const Pass& pass : step.passes) {
        ++passNumber;
        if (step.kind == Step::Kind::Finishing) {
            long long expected = 0;
            for (const auto& file : pass.expectedBytesOf)
                expected += fileSize(file);
            lastMicros_.reset();
            console_.protocol(
                finishStepLine(passNumber, pass.name.empty() ? step.name : pass.name, expected));
        }
        Outcome outcome;
        if (adoptEarly(step, pass, outcome)) {
            if (outcome != Outcome::Done)
                return outcome;
        } else if (pass.merge)
            outcome = runMerge(pass);
        else if (pass.rename)
            outcome = runRename(pass);
        else
            outcome = runPass(step, pass);
        if (outcome != Outcome::Done)
            return outcome;
        // A finished pass has covered the whole timeline, whatever its
        // last progress report said.
        const double duration = limit_ ? *limit_ : plan_.duration;
        if (step.kind == Step::Kind::Finishing && duration > 0)
            console_.protocol(finishProgressLine(std::max(
                lastMicros_.value_or(0), static_cast<long long>(std::llround(duration * 1e6)))));
        for (const auto& file : pass.removeAfter)
            discard(file);
    }
    // Keep the pass's last frame count out of the read that brings the next
    // step's lines, where the application would take it for the new pass.
    if (frames && &step != &plan_.steps.back()) {
        const double quiet = kFrameLineGap - (monotonicSeconds() - lastFrameWrite_);
        if (quiet > 0)
            ::usleep(static_cast<useconds_t>(quiet * 1e6));
    }
    if (frames && !stoppedBefore && stopRequested_ && !step.partialVideo.empty()) {
        const auto duration = probeDuration(step.partialVideo);
        if (!duration) {
            fail("The conversion was stopped before a playable part of the video was written.");
            return Outcome::Failed;
        }
        limit_ = *duration;
        if (&step == &plan_.steps.back() && plan_.audioTracks > 0
            && audioStreams(step.partialVideo) == 0)
            // ffmpeg writes no track that got no packet.
            console_.message(
                "The stop came before any audio was encoded, so the kept file has no audio.");
        for (const AudioCut& cut : step.audioCuts)
            if (const Outcome outcome = cutKeptAudio(step, cut); outcome != Outcome::Done)
                return outcome;
    }
    return Outcome::Done;
}

// The encoder may have read the audio on past the stop's last frame: what
// runs on past the kept video's end (by more than a frame) is cut off.
Runner::Outcome Runner::cutKeptAudio(const Step& step, const AudioCut& cut)
{
    const auto audioEnd = probeAudioEnd(cut.file);
    if (!limit_ || !audioEnd || *audioEnd <= *limit_ + 1.0 / std::max(plan_.frameRate, 1.0))
        return Outcome::Done;
    const Outcome outcome = runPass(step, cut.pass);
    if (outcome != Outcome::Done)
        return outcome;
    if (::rename(cut.cut.c_str(), cut.file.c_str()) != 0) {
        fail("Could not move " + cut.cut + " to " + cut.file + ": " + std::strerror(errno) + ".");
        return Outcome::Failed;
    }
    return Outcome::Done;
}

void Runner::startEarly(const Step& next)
{
    if (next.passes.empty())
        return;
    const Pass& pass = next.passes.front();
    // One ffmpeg that only reports progress: nothing of it is wired to the
    // frame pass, and the depth table and a stop's limit are not known yet.
    if (!pass.early || pass.merge || pass.rename || pass.processes.size() != 1
        || !pass.eyeFifos.empty())
        return;
    const Process& proc = pass.processes.front();
    if (!proc.stdoutFile.empty() || proc.depthArgsAt >= 0)
        return;
    for (const Pipe& pipe : pass.pipes)
        if (pipe.fromRole != proc.role || pipe.fromFd != 3 || !pipe.toRole.empty()
            || pipe.port != Port::FfmpegProgress)
            return;
    auto early = std::make_unique<EarlyPass>();
    early->pass = &pass;
    early->text = ::memfd_create("early-text", MFD_CLOEXEC);
    early->progress = ::memfd_create("early-progress", MFD_CLOEXEC);
    if (early->text < 0 || early->progress < 0)
        return; // it runs in its own step as usual
    std::vector<std::pair<int, int>> fds = {{early->text, 1}, {early->text, 2}};
    if (!pass.pipes.empty())
        fds.push_back({early->progress, 3});
    std::string error;
    early->pid = spawnChild({proc.argv, fds}, error);
    if (early->pid < 0)
        return;
    early_ = std::move(early);
}

void Runner::dropEarly() { early_.reset(); }

// Only a pass that needs nothing of the scan starts ahead: no boost table, no
// depth table, no burn-in prepared from it, no title MakeMKV is still writing
// (the scan follows it to its end). Its failures are told when its step comes;
// one in setting it up leaves it to its step.
void Runner::startAhead(const Step& next)
{
    if (next.kind != Step::Kind::Spatial || next.passes.size() != 1 || plan_.writerPid > 0
        || stopRequested_)
        return;
    const Pass& pass = next.passes.front();
    if (pass.merge || pass.rename || pass.eyeFifos.empty() || pass.boost || pass.depthTable)
        return;
    for (const Process& proc : pass.processes)
        if (proc.depthArgsAt >= 0 || proc.limitAt >= 0 || !proc.stdoutFile.empty())
            return;
    auto ahead = std::make_unique<AheadPass>();
    ahead->pass = &pass;
    PassState& st = ahead->state;
    st.step = &next;
    st.pass = &pass;
    for (const auto& file : pass.expectedBytesOf)
        st.expectedBytes += fileSize(file);
    const std::string failureBefore = failure_;
    const bool wired = ::pipe2(ahead->wake, O_CLOEXEC) == 0 && wirePass(st) && !st.failed;
    if (wired) {
        try {
            ahead->pump = std::thread(&Runner::pumpEyes, this, std::ref(st), ahead->wake[0]);
            ahead_ = std::move(ahead);
            return;
        } catch (const std::system_error&) {}
    }
    failure_ = failureBefore;
    st.terminating = true;
    endAtOnce(st);
}

// Takes over the pass started ahead: its own loop carries on from where the
// pump left the eye streams.
bool Runner::adoptAhead(const Pass& pass, Outcome& outcome)
{
    if (!ahead_ || ahead_->pass != &pass)
        return false;
    ahead_->stopPump();
    const std::unique_ptr<AheadPass> ahead = std::move(ahead_);
    PassState& st = ahead->state;
    outcome = relayUntilDone(st) ? judgePass(st) : Outcome::Terminated;
    return true;
}

void Runner::dropAhead()
{
    if (!ahead_)
        return;
    ahead_->stopPump();
    const std::unique_ptr<AheadPass> ahead = std::move(ahead_);
    // Its programs' ends are no failures of the run.
    ahead->state.terminating = true;
    endAtOnce(ahead->state);
}

// Moves the eyes of a pass started ahead until `wake` is readable. Nothing is
// read of its programs' output and nothing is judged: an end or an error
// (a view that closes, a consumer that goes away) is left as it is for the
// pass's own loop, which meets it again.
void Runner::pumpEyes(PassState& st, int wake)
{
    // Signals go to the main thread's loop.
    sigset_t all;
    ::sigfillset(&all);
    ::pthread_sigmask(SIG_BLOCK, &all, nullptr);
    for (;;) {
        st.pollFds.assign(1, {wake, POLLIN, 0});
        st.pollSlots.assign(1, {PassState::SlotKind::Signal, 0, 0});
        collectEyeSlots(st, true);
        if (::poll(st.pollFds.data(), st.pollFds.size(), -1) < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        if (st.pollFds[0].revents)
            return;
        for (size_t idx = 1; idx < st.pollFds.size(); ++idx) {
            if (!st.pollFds[idx].revents)
                continue;
            const PassState::Slot slot = st.pollSlots[idx];
            auto& eye = st.eyes[slot.a];
            if (slot.kind == PassState::SlotKind::Source) {
                const ssize_t got = readEyeBytes(st, eye);
                if (got == 0 || (got < 0 && errno != EAGAIN && errno != EINTR))
                    eye.pumpLeft = true;
            } else {
                auto& sink = eye.sinks[slot.b];
                if (writeEyeBytes(st, eye, sink) < 0 && errno != EAGAIN && errno != EINTR)
                    sink.pumpLeft = true;
            }
        }
        for (auto& eye : st.eyes)
            st.popTakenFrames(eye);
    }
}

// Runs the part of a pass that started early: waits for it with the same
// progress, heartbeats and stall watch as its own run would have. Returns
// false when `pass` is not the early pass or it has to run anew.
bool Runner::adoptEarly(const Step& step, const Pass& pass, Outcome& outcome)
{
    if (!early_ || early_->pass != &pass)
        return false;
    if (stopRequested_ || limit_) {
        // The kept part is shorter than the movie: ended at its duration.
        dropEarly();
        return false;
    }
    EarlyPass& e = *early_;
    long long expectedBytes = 0;
    for (const auto& file : pass.expectedBytesOf)
        expectedBytes += fileSize(file);
    ProgressParser progress;
    std::tuple<std::optional<long long>, std::optional<long long>, std::optional<long long>> lastMark;
    double lastAdvance = monotonicSeconds();
    bool advancedSinceBeat = false;
    for (;;) {
        char buf[65536];
        ssize_t got;
        // Of what came since the last look only the latest block is told:
        // the backlog of the frame step's time is no news.
        std::optional<ProgressBlock> latest;
        while ((got = ::pread(e.progress, buf, sizeof buf, e.progressRead)) > 0) {
            e.progressRead += got;
            for (auto& block : progress.feed(std::string_view(buf, static_cast<size_t>(got)))) {
                const auto mark = std::make_tuple(block.frame, block.outTimeUs, block.totalSize);
                if (mark != lastMark) {
                    lastMark = mark;
                    lastAdvance = monotonicSeconds();
                    advancedSinceBeat = true;
                }
                latest = std::move(block);
            }
        }
        if (latest)
            reportProgressBlock(step, *latest, expectedBytes);
        if (!e.running)
            break;
        if (::waitpid(e.pid, &e.status, WNOHANG) == e.pid) {
            e.running = false;
            continue; // its last progress
        }
        pollfd pfd{g_signalPipe[0], POLLIN, 0};
        ::poll(&pfd, 1, 250);
        if (handleSignals(nullptr)) {
            dropEarly();
            outcome = Outcome::Terminated;
            return true;
        }
        if (monotonicSeconds() - lastAdvance > stallSeconds_) {
            // Its own run tells what holds it up.
            dropEarly();
            return false;
        }
        if (monotonicSeconds() - console_.lastWrite() >= kHeartbeatSeconds) {
            heartbeat(step, advancedSinceBeat);
            advancedSinceBeat = false;
        }
    }
    if (!succeeded(e.status)) {
        // Run anew, so that its failure is told as its own run tells it.
        dropEarly();
        return false;
    }
    LineSplitter lines;
    std::string text;
    char buf[65536];
    ssize_t got;
    for (off_t at = 0; (got = ::pread(e.text, buf, sizeof buf, at)) > 0; at += got)
        text.append(buf, static_cast<size_t>(got));
    std::vector<std::string> all = lines.feed(text);
    if (auto last = lines.finish())
        all.push_back(*last);
    const std::string role = pass.processes.front().role;
    for (const auto& line : all)
        console_.relay(role, line);
    dropEarly();
    outcome = Outcome::Done;
    return true;
}

Runner::Outcome Runner::runRename(const Pass& pass)
{
    if (::rename(pass.rename->from.c_str(), pass.rename->to.c_str()) != 0) {
        fail("Could not move " + pass.rename->from + " to " + pass.rename->to + ": "
             + std::strerror(errno));
        return Outcome::Failed;
    }
    return Outcome::Done;
}

Runner::Outcome Runner::runMerge(const Pass& pass)
{
    MergeProgress progress;
    std::string error;
    std::atomic<bool> finished{false};
    std::thread worker([&] {
        error = mergeMovies(pass.merge->video, pass.merge->extra, pass.merge->output, &progress);
        finished = true;
        const char byte = 0;
        [[maybe_unused]] const ssize_t n = ::write(g_signalPipe[1], &byte, 1);
    });
    long long reported = -1;
    Outcome outcome = Outcome::Done;
    while (!finished) {
        pollfd pfd{g_signalPipe[0], POLLIN, 0};
        ::poll(&pfd, 1, 500);
        if (handleSignals(nullptr)) {
            progress.cancel = true;
            outcome = Outcome::Terminated;
            break;
        }
        const long long bytes = progress.bytesWritten.load();
        if (bytes != reported || monotonicSeconds() - console_.lastWrite() > kHeartbeatSeconds) {
            console_.protocol(finishBytesLine(bytes));
            reported = bytes;
        }
    }
    worker.join();
    if (outcome == Outcome::Terminated)
        return outcome;
    if (!error.empty()) {
        fail("Could not add the audio to the spatial video: " + error);
        return Outcome::Failed;
    }
    console_.protocol(finishBytesLine(progress.bytesWritten.load()));
    return Outcome::Done;
}

// Reads the signal pipe. Returns true when a terminating signal arrived.
bool Runner::handleSignals(PassState* state)
{
    char buf[64];
    bool usr1 = false;
    for (;;) {
        const ssize_t n = ::read(g_signalPipe[0], buf, sizeof buf);
        if (n <= 0)
            break;
        for (ssize_t i = 0; i < n; ++i)
            if (buf[i] == SIGUSR1)
                usr1 = true;
    }
    if (g_terminateSignal) {
        terminateSignal_ = g_terminateSignal;
        return true;
    }
    if (usr1 && !stopRequested_) {
        stopRequested_ = true;
        if (state && currentStep_ && currentStep_->kind != Step::Kind::Finishing) {
            const bool framePass = !state->eyes.empty() || currentStep_->kind == Step::Kind::Scan;
            if (currentStep_->kind == Step::Kind::Scan || !framePass) {
                fail("The conversion was stopped before its video was converted, so nothing can be "
                     "kept.");
                state->failed = true;
            } else {
                long long target = 0;
                for (const auto& eye : state->eyes)
                    target = std::max(
                        target, eye.framesIn + (eye.filled > 0 || eye.waitingForBoost ? 1 : 0));
                if (target == 0) {
                    // The decoder may not even have opened its outputs yet:
                    // there is nothing to wait for.
                    fail("The conversion was stopped before any frame was converted, so there is "
                         "nothing to keep.");
                    state->failed = true;
                    return false;
                }
                state->stopping = true;
                state->stopStarted = monotonicSeconds();
                state->catchUpUntil = state->stopStarted + kCatchUpSeconds;
                state->lastAdvance = state->stopStarted;
                state->stopTarget = target;
                for (auto& child : state->children)
                    if (child.running && child.process->kind == Process::Kind::Helper)
                        ::kill(child.pid, SIGTERM);
            }
        }
    }
    return false;
}

void Runner::reportFrame(long long frame, std::optional<double> fps, std::optional<double> speed,
                         bool force)
{
    seenFrame_ = std::max(seenFrame_, frame);
    if (seenFrame_ <= lastFrame_ && (!force || lastFrameWrite_ > 0))
        return;
    const double now = monotonicSeconds();
    // lumivex prints a line per frame; a few a second are enough.
    if (!force && !fps && now - lastFrameWrite_ < kFrameLineGap)
        return;
    lastFrame_ = seenFrame_;
    lastFrameWrite_ = now;
    console_.protocol(frameLine(lastFrame_, fps, speed));
}

void Runner::reportProgressBlock(const Step& step, const ProgressBlock& block,
                                 long long expectedBytes)
{
    if (step.kind == Step::Kind::Finishing) {
        if (block.outTimeUs && *block.outTimeUs >= 0) {
            lastMicros_ = *block.outTimeUs;
            console_.protocol(finishProgressLine(*block.outTimeUs));
        }
        if (expectedBytes > 0 && block.totalSize && *block.totalSize >= 0)
            console_.protocol(finishBytesLine(*block.totalSize));
    } else if (block.frame) {
        reportFrame(*block.frame, block.fps, block.speed, false);
    }
}

void Runner::heartbeat(const Step& step, bool advancing)
{
    if (monotonicSeconds() - console_.lastWrite() < kHeartbeatSeconds)
        return;
    // After a stop, silence tells the application that nothing moves any more.
    if (stopRequested_ && !advancing)
        return;
    if (step.kind == Step::Kind::Finishing)
        console_.protocol(finishProgressLine(lastMicros_));
    else {
        lastFrameWrite_ = monotonicSeconds();
        console_.protocol(frameLine(lastFrame_, std::nullopt, std::nullopt));
    }
}

Runner::Outcome Runner::runPass(const Step& step, const Pass& pass)
{
    Outcome adopted;
    if (adoptAhead(pass, adopted))
        return adopted;
    PassState st;
    st.step = &step;
    st.pass = &pass;
    for (const auto& file : pass.expectedBytesOf)
        st.expectedBytes += fileSize(file);
    if (!openDepthTable(st) || !wirePass(st))
        return Outcome::Failed;
    if (st.failed)
        st.beginFailure();
    if (!relayUntilDone(st))
        return Outcome::Terminated;
    return judgePass(st);
}

bool Runner::openDepthTable(PassState& st)
{
    if (!st.pass->depthTable || plan_.depth.file.empty())
        return true;
    depthEntries_ = 0;
    depthPlanes_ = 0;
    st.depthFd = ::open(plan_.depth.file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (st.depthFd < 0) {
        fail("Could not write " + plan_.depth.file + ": " + std::strerror(errno));
        return false;
    }
    return true;
}

// Each entry goes out as one whole line as its GOP arrives, so a table cut
// short by a stop holds whole lines only.
void Runner::writeDepthEntries(PassState& st)
{
    for (const OffsetEntry& e : st.offsets.takeEntries()) {
        if (st.depthFd < 0)
            continue;
        int code = plan_.depth.rateCode;
        if (code == 0)
            code = e.rateCode >= 1 && e.rateCode <= 8 ? e.rateCode : 0;
        if (code == 0 || plan_.depth.rateNum <= 0 || plan_.depth.rateDen <= 0)
            continue;
        std::string text = depthEntries_ == 0 ? depthTableAnchor(code) : std::string();
        text += depthTableLine(e, code, plan_.depth.rateNum, plan_.depth.rateDen);
        size_t done = 0;
        while (done < text.size()) {
            const ssize_t put = ::write(st.depthFd, text.data() + done, text.size() - done);
            if (put < 0 && errno == EINTR)
                continue;
            if (put <= 0)
                break;
            done += static_cast<size_t>(put);
        }
        if (done < text.size()) {
            fail("Could not write " + plan_.depth.file + ": " + std::strerror(errno));
            st.failed = true;
            closeFd(st.depthFd);
            continue;
        }
        ++depthEntries_;
        depthPlanes_ = std::max(depthPlanes_, e.planes);
    }
}

// Makes the pass's FIFOs and pipes and starts its programs. Returns false
// when the pass cannot be set up (nothing was started then); a program that
// cannot be started leaves the pass failed, with the others to be ended.
bool Runner::wirePass(PassState& st)
{
    PassWiring wiring;
    const bool made = makeEyeFifos(st) && makePipes(st, wiring) && startProcesses(st, wiring);
    if (!made) {
        closeFd(st.depthFd);
        for (int& fd : wiring.childEnds)
            closeFd(fd);
        for (auto& r : st.readers)
            closeFd(r.fd);
        for (auto& e : st.eyes) {
            closeFd(e.src);
            for (auto& s : e.sinks)
                closeFd(s.fd);
        }
        for (auto& w : st.watches)
            closeFd(w.fd);
        return false;
    }
    for (int& fd : wiring.childEnds)
        closeFd(fd);
    const Pass& pass = *st.pass;
    // One consumer's pipe fed from the decoder's FIFO, pixels unchanged: the
    // kernel moves the pages, this program never copies them.
    for (auto& eye : st.eyes) {
        eye.spliceable = !pass.boost && eye.sinks.size() == 1 && isPipe(eye.src)
                         && isPipe(eye.sinks.front().fd);
        eye.splicing = eye.spliceable;
    }
    st.growingInput = plan_.writerPid > 0;
    st.interruptible = std::any_of(pass.processes.begin(), pass.processes.end(),
                                   [](const Process& p) { return p.interruptOnStop; });
    return true;
}

// The decoder's two outputs: FIFOs this program opens first, without
// waiting, so the decoder may open them in any order.
bool Runner::makeEyeFifos(PassState& st)
{
    const Pass& pass = *st.pass;
    if (pass.eyeFifos.empty())
        return true;
    st.frameBytes = static_cast<size_t>(eyeFrameBytes(pass.eyeWidth, pass.eyeHeight));
    st.eyes.resize(pass.eyeFifos.size());
    for (size_t i = 0; i < pass.eyeFifos.size(); ++i) {
        const std::string& name = pass.eyeFifos[i];
        ::unlink(name.c_str());
        if (::mkfifo(name.c_str(), 0600) != 0) {
            fail("Could not make the FIFO " + name + ": " + std::strerror(errno));
            return false;
        }
        st.eyes[i].src = ::open(name.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        if (st.eyes[i].src < 0) {
            fail("Could not open the FIFO " + name + ": " + std::strerror(errno));
            return false;
        }
        ::fcntl(st.eyes[i].src, F_SETPIPE_SZ, kPipeSize);
        st.eyes[i].fill.resize(st.frameBytes);
    }
    return true;
}

// The pipes between the programs, and those this program reads or fills.
bool Runner::makePipes(PassState& st, PassWiring& wiring)
{
    for (const Pipe& p : st.pass->pipes) {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) {
            fail(std::string("Could not make a pipe: ") + std::strerror(errno));
            return false;
        }
        if (p.fromRole.empty() || p.toRole.empty() || p.fromFd != 1)
            ::fcntl(fds[1], F_SETPIPE_SZ, kPipeSize);
        if (p.fromRole.empty()) {
            if (p.eye < 0 || static_cast<size_t>(p.eye) >= st.eyes.size()) {
                ::close(fds[0]);
                ::close(fds[1]);
                continue;
            }
            setNonBlocking(fds[1]);
            st.eyes[static_cast<size_t>(p.eye)].sinks.push_back({fds[1], 0, false, p.toRole, 0});
        } else {
            wiring.childFds[p.fromRole].push_back({fds[1], p.fromFd});
            wiring.childEnds.push_back(fds[1]);
        }
        if (p.toRole.empty()) {
            setNonBlocking(fds[0]);
            PassState::Reader r;
            r.fd = fds[0];
            r.port = p.port;
            r.role = p.fromRole;
            st.readers.push_back(std::move(r));
        } else {
            wiring.childFds[p.toRole].push_back({fds[0], p.toFd});
            wiring.childEnds.push_back(fds[0]);
            if (!p.fromRole.empty()) {
                const int watch = ::fcntl(fds[0], F_DUPFD_CLOEXEC, 3);
                if (watch >= 0)
                    st.watches.push_back({watch, p.fromRole, p.toRole});
            }
        }
    }
    return true;
}

// Starts each program with its pipes; its standard error (and output, when
// no pipe takes it) comes to this program as text lines.
bool Runner::startProcesses(PassState& st, PassWiring& wiring)
{
    for (const Process& proc : st.pass->processes) {
        auto fds = wiring.childFds[proc.role];
        const bool stdoutTaken = std::any_of(fds.begin(), fds.end(),
                                             [](const auto& f) { return f.second == 1; })
                                 || !proc.stdoutFile.empty();
        int text[2];
        if (::pipe2(text, O_CLOEXEC) != 0) {
            fail(std::string("Could not make a pipe: ") + std::strerror(errno));
            return false;
        }
        setNonBlocking(text[0]);
        PassState::Reader r;
        r.fd = text[0];
        r.port = Port::Text;
        r.role = proc.role;
        st.readers.push_back(std::move(r));
        wiring.childEnds.push_back(text[1]);
        fds.push_back({text[1], 2});
        if (!stdoutTaken)
            fds.push_back({text[1], 1});
        if (!proc.stdoutFile.empty()) {
            const int out = ::open(proc.stdoutFile.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
            if (out < 0) {
                fail("Could not write " + proc.stdoutFile + ": " + std::strerror(errno));
                return false;
            }
            wiring.childEnds.push_back(out);
            fds.push_back({out, 1});
        }
        std::vector<std::string> argv = proc.argv;
        if (proc.depthArgsAt >= 0 && depthEntries_ == 0
            && static_cast<size_t>(proc.depthArgsAt) + 6 <= argv.size())
            argv.erase(argv.begin() + proc.depthArgsAt, argv.begin() + proc.depthArgsAt + 6);
        if (limit_ && proc.limitAt >= 0 && static_cast<size_t>(proc.limitAt) <= argv.size())
            argv.insert(argv.begin() + proc.limitAt, {"-t", fixed(*limit_, 3)});
        std::string error;
        const pid_t pid = spawnChild({argv, fds}, error);
        if (pid < 0) {
            fail("Could not start " + programName(argv[0]) + " (" + proc.role + "): " + error + ".");
            st.failed = true;
            break;
        }
        PassState::Child child;
        child.process = &proc;
        child.pid = pid;
        st.children.push_back(child);
    }
    return true;
}

void Runner::noteReason(PassState& st, const std::string& role, const std::string& line)
{
    if (const auto own = ownErrorText(line)) {
        st.ownError.emplace(role, *own); // the first one: later ones follow from it
        return;
    }
    const PassState::Child* c = st.childNamed(role);
    if (c && c->process->argv[0] == tools_.ffmpeg && !saysNothing(line))
        st.lastError[role] = line;
}

// What a program that ended wrote before it ended is all in its pipes now.
void Runner::drainOutput(PassState& st, const std::string& role)
{
    for (auto& r : st.readers) {
        for (int reads = 0; r.role == role && r.fd >= 0 && reads < 64; ++reads) {
            int queued = 0;
            if (::ioctl(r.fd, FIONREAD, &queued) != 0 || queued <= 0)
                break;
            readChildOutput(st, r);
        }
    }
}

// "ffmpeg (encoder) failed with exit status 1", with the program's own reason.
std::string Runner::failureOf(PassState& st, const std::string& role)
{
    drainOutput(st, role);
    const PassState::Child* c = st.childNamed(role);
    std::string text = st.describe(role) + " failed with "
                       + (c ? describeStatus(c->status) : std::string("an unknown status"));
    std::string reason;
    if (const auto own = st.ownError.find(role); own != st.ownError.end())
        reason = own->second;
    else if (const auto last = st.lastError.find(role); last != st.lastError.end())
        reason = last->second;
    while (!reason.empty() && (reason.back() == ' ' || reason.back() == '.'))
        reason.pop_back();
    return text + (reason.empty() ? "" : ": " + reason) + ".";
}

// A demuxer that ended well without passing on a byte of video leaves the
// decoder nothing to decode: it is the one to name.
bool Runner::demuxerDeliveredNothing(PassState& st)
{
    const Pass& pass = *st.pass;
    const PassState::Child* demuxer = pass.demuxerRole.empty() || pass.decoderRole.empty()
                                          ? nullptr
                                          : st.childNamed(pass.demuxerRole);
    if (!demuxer || demuxer->running || !succeeded(demuxer->status))
        return false;
    drainOutput(st, pass.demuxerRole);
    for (const auto& r : st.readers)
        if (r.role == pass.demuxerRole && r.port == Port::FfmpegProgress)
            return std::get<2>(r.lastMark).value_or(0) <= 0;
    return false;
}

void Runner::reap(PassState& st)
{
    std::vector<PassState::Child*> ended;
    for (auto& c : st.children) {
        if (!c.running)
            continue;
        int status = 0;
        const pid_t r = ::waitpid(c.pid, &status, WNOHANG);
        if (r == c.pid) {
            c.running = false;
            c.status = status;
            ended.push_back(&c);
            // Its writers must see the broken pipe now.
            for (auto& w : st.watches)
                if (w.reader == c.process->role)
                    closeFd(w.fd);
        }
    }
    for (auto* c : ended) {
        if (!succeeded(c->status) && !st.endExcused(*c)) {
            if (c->process->role == st.pass->decoderRole && demuxerDeliveredNothing(st))
                fail(st.describe(st.pass->demuxerRole) + " ended without passing on any video.");
            else
                fail(failureOf(st, c->process->role));
            st.beginFailure();
        }
    }
    if (!st.anyRunning() && st.allEndedAt == 0)
        st.allEndedAt = monotonicSeconds();
}

// A consumer of the eye streams closed its input while frames were still
// coming: it is the one to name, not the decoder that will soon find its own
// output broken. Its exit (a moment later) tells how it ended.
void Runner::consumerStopped(PassState& st, const std::string& role, long long frames)
{
    PassState::Child* consumer = nullptr;
    for (auto& c : st.children)
        if (c.process->role == role)
            consumer = &c;
    if (!consumer)
        return;
    const double until = monotonicSeconds() + kKillDelay;
    while (consumer->running && monotonicSeconds() < until) {
        int status = 0;
        if (::waitpid(consumer->pid, &status, WNOHANG) == consumer->pid) {
            consumer->running = false;
            consumer->status = status;
            break;
        }
        ::usleep(10000);
    }
    const std::string name = programName(consumer->process->argv[0]) + " (" + role + ")";
    if (!consumer->running && !succeeded(consumer->status))
        fail(failureOf(st, role));
    else
        fail(name + " stopped reading its video input after " + std::to_string(frames) + " frames.");
    st.beginFailure();
}

bool Runner::boostFor(long long index, float& value) const
{
    if (static_cast<size_t>(index) < boost_.size()) {
        value = boost_[static_cast<size_t>(index)];
        return true;
    }
    if (boostComplete_) {
        value = boost_.empty() ? 0.0f : boost_.back();
        return true;
    }
    return false;
}

// A whole frame has arrived: brighten it if asked and queue it.
void Runner::completeFrame(PassState& st, PassState::Eye& eye)
{
    if (st.stopping && eye.framesIn >= st.stopTarget) {
        // Past the stop: read only so the decoder is not held up.
        st.markAdvance();
        eye.waitingForBoost = false;
        eye.filled = 0;
        eye.held.release(st.pipePool);
        return;
    }
    float value = 0.0f;
    if (st.pass->boost) {
        if (!boostFor(eye.framesIn, value)) {
            eye.waitingForBoost = true;
            return;
        }
        st.brightener.apply(eye.fill.data(), st.pass->eyeWidth, st.pass->eyeHeight, value);
    }
    st.markAdvance();
    eye.waitingForBoost = false;
    RelayFrame frame;
    if (eye.splicing) {
        frame.pipes = std::move(eye.held);
    } else {
        frame.bytes = std::move(eye.fill);
        if (st.spare.empty()) {
            eye.fill.assign(st.frameBytes, 0);
        } else {
            eye.fill = std::move(st.spare.back());
            st.spare.pop_back();
        }
        eye.splicing = eye.spliceable;
    }
    eye.ready.push_back(std::move(frame));
    eye.filled = 0;
    ++eye.framesIn;
}

// The poll loop of a pass: relays the eye streams, reads the children's
// output, follows stops, stalls and ends. Returns false after a discarding
// stop or quit, with every child ended.
bool Runner::relayUntilDone(PassState& st)
{
    st.lastAdvance = monotonicSeconds();
    for (;;) {
        collectPollSet(st);
        const int n = ::poll(st.pollFds.data(), st.pollFds.size(), 250);
        if (n < 0 && errno != EINTR)
            break;
        for (size_t idx = 0; n > 0 && idx < st.pollFds.size(); ++idx) {
            const short revents = st.pollFds[idx].revents;
            if (!revents)
                continue;
            const PassState::Slot slot = st.pollSlots[idx];
            switch (slot.kind) {
            case PassState::SlotKind::Signal:
                if (handleSignals(&st)) {
                    endAtOnce(st);
                    return false;
                }
                reap(st);
                if (st.failed && !st.terminating)
                    st.beginFailure();
                break;
            case PassState::SlotKind::Reader:
                readChildOutput(st, st.readers[slot.a]);
                break;
            case PassState::SlotKind::Source:
                readEye(st, st.eyes[slot.a], revents);
                break;
            case PassState::SlotKind::Sink:
                writeEye(st, st.eyes[slot.a], st.eyes[slot.a].sinks[slot.b]);
                break;
            }
        }
        settleRelay(st);
        followStop(st);
        reap(st);
        if (st.terminating && st.anyRunning() && monotonicSeconds() >= st.killAt)
            st.terminateAll(SIGKILL);
        watchProgress(st);
        if (passOver(st))
            break;
    }
    return true;
}

void Runner::collectPollSet(PassState& st)
{
    st.pollFds.clear();
    st.pollSlots.clear();
    st.pollFds.push_back({g_signalPipe[0], POLLIN, 0});
    st.pollSlots.push_back({PassState::SlotKind::Signal, 0, 0});
    for (size_t i = 0; i < st.readers.size(); ++i) {
        if (st.readers[i].fd >= 0) {
            st.pollFds.push_back({st.readers[i].fd, POLLIN, 0});
            st.pollSlots.push_back({PassState::SlotKind::Reader, i, 0});
        }
    }
    collectEyeSlots(st, false);
}

// The eye streams' part of a poll set: each view's source while its queue has
// room, and the consumers of the frame at the head of its queue. The pump of a
// pass started ahead leaves out the ends it has left to the pass's own loop.
void Runner::collectEyeSlots(PassState& st, bool pumping)
{
    for (size_t i = 0; i < st.eyes.size(); ++i) {
        auto& eye = st.eyes[i];
        if (eye.done)
            continue;
        if (eye.waitingForBoost && st.pass->boost) {
            completeFrame(st, eye);
        }
        if (eye.src >= 0 && !eye.waitingForBoost && eye.ready.size() < kQueuedFrames
            && !(pumping && eye.pumpLeft)) {
            st.pollFds.push_back({eye.src, POLLIN, 0});
            st.pollSlots.push_back({PassState::SlotKind::Source, i, 0});
        }
        // A frame goes on only with its pair: the encoders never get one
        // view ahead of the other, so a stop can cut both at the same pair.
        const long long head = eye.framesIn - static_cast<long long>(eye.ready.size());
        const bool paired = head < st.pairs() && (!st.stopping || head < st.stopTarget);
        if (!eye.ready.empty() && paired) {
            for (size_t k = 0; k < eye.sinks.size(); ++k) {
                const auto& sink = eye.sinks[k];
                if (sink.fd >= 0 && !sink.dead && sink.written < st.frameBytes
                    && !(pumping && sink.pumpLeft)) {
                    st.pollFds.push_back({sink.fd, POLLOUT, 0});
                    st.pollSlots.push_back({PassState::SlotKind::Sink, i, k});
                }
            }
        }
    }
}

// Discarding stop or quit: ends the tree at once.
void Runner::endAtOnce(PassState& st)
{
    st.closeRelay();
    st.terminateAll(SIGTERM);
    const double until = monotonicSeconds() + kKillDelay;
    while (st.anyRunning() && monotonicSeconds() < until) {
        reap(st);
        ::usleep(20000);
    }
    st.terminateAll(SIGKILL);
    for (auto& c : st.children)
        if (c.running) {
            int status = 0;
            ::waitpid(c.pid, &status, 0);
            c.running = false;
        }
    for (auto& r : st.readers)
        closeFd(r.fd);
    for (auto& w : st.watches)
        closeFd(w.fd);
}

// What a child wrote to one of the pipes this program reads: text lines,
// ffmpeg's progress, frame lines, the boost table or the video's offset
// metadata.
void Runner::readChildOutput(PassState& st, PassState::Reader& r)
{
    const Pass& pass = *st.pass;
    char buf[65536];
    const ssize_t got = ::read(r.fd, buf, sizeof buf);
    if (got < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    std::string_view data(buf, got > 0 ? static_cast<size_t>(got) : 0);
    std::vector<std::string> lines;
    if (r.port == Port::OffsetMetadata) {
        // Read to its end even after a stop, or the demuxer blocks.
        if (got > 0) {
            st.offsets.push(reinterpret_cast<const std::uint8_t*>(buf), static_cast<size_t>(got));
            st.markAdvance();
        } else {
            st.offsets.finish();
        }
        writeDepthEntries(st);
        if (st.failed && !st.terminating)
            st.beginFailure();
    } else if (r.port == Port::FfmpegProgress) {
        for (const auto& block : r.progress.feed(data)) {
            // ffmpeg reports twice a second whether it moves or not.
            const auto mark = std::make_tuple(block.frame, block.outTimeUs, block.totalSize);
            if (mark != r.lastMark) {
                r.lastMark = mark;
                st.lastAdvance = monotonicSeconds();
                st.advancedSinceBeat = true;
            }
            if (r.role != pass.progressRole)
                continue;
            reportProgressBlock(*st.step, block, st.expectedBytes);
        }
    } else {
        lines = r.lines.feed(data);
        if (got <= 0)
            if (auto last = r.lines.finish())
                lines.push_back(*last);
    }
    // Of the frame lines that came together only the newest is news: a
    // backlog (of a pass started ahead) shows its count at once.
    std::optional<long long> newestFrame;
    for (const auto& line : lines) {
        if (r.port == Port::BoostTable || (r.port == Port::FrameLines && readFrameLine(line))) {
            st.lastAdvance = monotonicSeconds();
            st.advancedSinceBeat = true;
        }
        if (r.port == Port::Text || (r.port == Port::FrameLines && !readFrameLine(line)))
            noteReason(st, r.role, line);
        // The Matroska reader's own complaints: data of the input is
        // missing or unreadable.
        if (r.port == Port::Text && r.role == pass.demuxerRole && st.inputDamage.empty()
            && !st.stopping && !st.terminating && line.find("[matroska") != std::string::npos)
            st.inputDamage = line;
        if (r.port == Port::BoostTable) {
            const BoostLine b = readBoostLine(line);
            if (b.end)
                boostComplete_ = true;
            else if (b.value && !boostComplete_)
                boost_.push_back(*b.value);
        } else if (r.port == Port::FrameLines && readFrameLine(line)) {
            if (r.role == pass.progressRole)
                newestFrame = std::max(newestFrame.value_or(0), *readFrameLine(line));
        } else if (!(st.stopping && st.isFeeder(r.role))) {
            // After a stop the feeders only report their broken pipes.
            console_.relay(r.role, line);
        }
    }
    if (newestFrame)
        reportFrame(*newestFrame, std::nullopt, std::nullopt, false);
    if (got <= 0) {
        closeFd(r.fd);
        if (r.port == Port::BoostTable)
            boostComplete_ = true;
        if (r.port == Port::FrameLines && r.role == pass.progressRole)
            reportFrame(lastFrame_, std::nullopt, std::nullopt, true);
    }
}

// Reads what the decoder wrote of one view.
void Runner::readEye(PassState& st, PassState::Eye& eye, short revents)
{
    if (eye.src < 0)
        return;
    if (revents & (POLLHUP | POLLERR))
        eye.hangup = true;
    const ssize_t got = readEyeBytes(st, eye);
    if (got > 0 || (got < 0 && (errno == EAGAIN || errno == EINTR)))
        return;
    if (got == 0 && !eye.hangup && !st.feedersEnded())
        return; // no writer yet
    // The decoder closed this view.
    endOfView(st, eye);
}

// One read (or splice) of a view's source into the frame being filled; a
// whole frame is queued. Returns what read() returned.
ssize_t Runner::readEyeBytes(PassState& st, PassState::Eye& eye)
{
    if (eye.splicing) {
        const ssize_t got = eye.held.fillFrom(eye.src, st.frameBytes - eye.filled, st.pipePool);
        if (got >= 0 || errno == EAGAIN || errno == EINTR) {
            if (got > 0) {
                eye.filled += static_cast<size_t>(got);
                if (eye.filled == st.frameBytes)
                    completeFrame(st, eye);
            }
            return got;
        }
        // No holding pipe to be had, or the kernel cannot move these bytes.
        if (errno != ENOBUFS)
            eye.spliceable = false;
        relayThroughMemory(st, eye);
    }
    const ssize_t got = ::read(eye.src, eye.fill.data() + eye.filled,
                               std::min<size_t>(st.frameBytes - eye.filled, kPipeSize));
    if (got > 0) {
        eye.filled += static_cast<size_t>(got);
        if (eye.filled == st.frameBytes)
            completeFrame(st, eye);
    }
    return got;
}

// The view goes on through this program's memory: what is held of the frame
// being filled is read back.
void Runner::relayThroughMemory(PassState& st, PassState::Eye& eye)
{
    eye.splicing = false;
    // Told by the pass's own loop: the pump of a pass started ahead may be
    // the one here.
    if (!eye.held.readInto(eye.fill.data()) && st.relayError.empty())
        st.relayError = std::string("Could not read back a frame of the relay: ")
                        + std::strerror(errno);
    eye.held.release(st.pipePool);
}

void Runner::endOfView(PassState& st, PassState::Eye& eye)
{
    if (eye.filled > 0 && !st.stopping && !st.terminating) {
        fail("The MVC decoder's output ended inside a frame.");
        st.beginFailure();
    }
    eye.filled = 0;
    eye.held.release(st.pipePool);
    eye.ended = true;
    closeFd(eye.src);
}

// Passes on the frame at the head of a view's queue to one of its consumers.
void Runner::writeEye(PassState& st, PassState::Eye& eye, PassState::Sink& sink)
{
    if (eye.ready.empty() || sink.fd < 0)
        return;
    const ssize_t put = writeEyeBytes(st, eye, sink);
    if (put < 0 && (errno == EAGAIN || errno == EINTR))
        return;
    if (put < 0) {
        sink.dead = true;
        closeFd(sink.fd);
        if (!st.stopping && !st.terminating)
            consumerStopped(st, sink.role, eye.framesIn - static_cast<long long>(eye.ready.size()));
        return;
    }
    st.lastAdvance = monotonicSeconds();
}

// One write (or splice) of the rest of the frame at the head of a view's
// queue. Returns what write() returned.
ssize_t Runner::writeEyeBytes(PassState& st, PassState::Eye& eye, PassState::Sink& sink)
{
    auto& frame = eye.ready.front();
    if (frame.bytes.empty()) {
        const ssize_t put = frame.pipes.drainTo(sink.fd);
        if (put > 0)
            sink.written += static_cast<size_t>(put);
        if (put >= 0 || errno != EINVAL)
            return put;
        // The consumer's end takes no splice: this frame, and the view from
        // here on, go through memory.
        eye.spliceable = false;
        if (eye.splicing)
            relayThroughMemory(st, eye);
        frame.bytes.resize(st.frameBytes);
        if (!frame.pipes.readInto(frame.bytes.data() + sink.written))
            return -1;
        frame.pipes.release(st.pipePool);
    }
    const ssize_t put = ::write(sink.fd, frame.bytes.data() + sink.written,
                                std::min<size_t>(frame.bytes.size() - sink.written, kPipeSize));
    if (put > 0)
        sink.written += static_cast<size_t>(put);
    return put;
}

// After a turn of the loop: frames every live consumer has taken leave the
// queue, views that are through are closed, and a view that ended while the
// other goes on fails the pass.
void Runner::settleRelay(PassState& st)
{
    for (auto& eye : st.eyes) {
        if (eye.done)
            continue;
        if (eye.src >= 0 && !eye.hangup && st.feedersEnded() && eye.ready.size() < kQueuedFrames
            && !eye.waitingForBoost && (!st.stopping || eye.framesIn < st.stopTarget)) {
            // The decoder is gone; if it never opened this view, no
            // hang-up will come. A read tells: 0 is the end.
            if (readEyeBytes(st, eye) == 0)
                endOfView(st, eye);
        }
        st.popTakenFrames(eye);
        const bool sinksGone = std::all_of(eye.sinks.begin(), eye.sinks.end(),
                                           [](const auto& s) { return s.dead || s.fd < 0; });
        const bool drained = eye.ready.empty() && !eye.waitingForBoost;
        // On a stop the pipes are closed only once the consumer has read
        // everything in them, so no frame is lost to the end of input.
        bool consumed = true;
        if (st.stopping)
            for (const auto& s : eye.sinks) {
                int queued = 0;
                if (s.fd >= 0 && !s.dead && ::ioctl(s.fd, FIONREAD, &queued) == 0 && queued > 0)
                    consumed = false;
            }
        eye.atStopTarget = st.stopping && eye.framesIn >= st.stopTarget && drained && consumed;
        if (sinksGone || (eye.src < 0 && drained) || (eye.atStopTarget && !st.interruptible))
            st.finishEye(eye);
    }
    if (!st.relayError.empty() && !st.terminating) {
        fail(st.relayError);
        st.beginFailure();
    }
    // A view that ended while the other goes on can never be paired.
    if (!st.stopping && !st.terminating) {
        for (const auto& a : st.eyes)
            for (const auto& b : st.eyes)
                if (a.ended && b.framesIn > a.framesIn) {
                    fail(st.viewCounts());
                    st.beginFailure();
                }
    }
}

// The steps of a keep-partial stop: both views cut at the same pair, the
// encoders told to finish, the decoder and its feeders ended.
void Runner::followStop(PassState& st)
{
    if (st.stopping && !st.interruptsSent && !st.terminating) {
        const double now = monotonicSeconds();
        if (now >= st.catchUpUntil) {
            // The lagging view did not come: both end at the shorter one.
            const long long pairs = st.pairs();
            if (pairs < st.stopTarget) {
                st.stopTarget = pairs;
                for (auto& eye : st.eyes)
                    while (eye.framesIn > pairs && !eye.ready.empty()) {
                        st.recycle(std::move(eye.ready.back()));
                        eye.ready.pop_back();
                        --eye.framesIn;
                    }
                if (pairs == 0) {
                    fail("The conversion was stopped before any frame was converted, so there is "
                         "nothing to keep.");
                    st.beginFailure();
                }
            }
        }
        // Every pair up to the stop has been read by the encoders. Those
        // that also read the movie's audio would go on to its end, so they
        // get one SIGINT (which finishes the file) as their video input
        // ends; the others end by the end of input alone.
        const bool allThere = std::all_of(
            st.eyes.begin(), st.eyes.end(),
            [](const PassState::Eye& e) { return e.done || e.atStopTarget; });
        if (allThere && !st.terminating) {
            st.interruptsSent = true;
            for (auto& c : st.children)
                if (c.running && c.process->interruptOnStop)
                    ::kill(c.pid, SIGINT);
            st.closeRelay();
        }
    }
    if (st.stopping && st.relayDone() && !st.feedersEnded_ && !st.terminating) {
        // What the decoder and its feeders still have is not wanted; one
        // that never opened its outputs would wait for ever.
        st.feedersEnded_ = true;
        st.feederKillAt = monotonicSeconds() + kKillDelay;
        for (auto& w : st.watches)
            closeFd(w.fd);
        for (auto& c : st.children)
            if (c.running && c.process->kind == Process::Kind::Feeder)
                ::kill(c.pid, SIGTERM);
    }
    if (st.feedersEnded_ && monotonicSeconds() >= st.feederKillAt)
        for (auto& c : st.children)
            if (c.running && c.process->kind == Process::Kind::Feeder)
                ::kill(c.pid, SIGKILL);
}

// Ends a pass in which nothing advanced for too long, naming the program
// that holds it up, and keeps the application's watchdog fed.
void Runner::watchProgress(PassState& st)
{
    const double now = monotonicSeconds();
    if (!st.terminating && !st.failed) {
        if (st.growingInput && now >= st.nextInputCheck) {
            // Waiting for MakeMKV to write more is no stall.
            st.nextInputCheck = now + 1.0;
            const long long size = fileSize(plan_.input);
            if (size == st.inputSize && plan_.writerPid > 0
                && ::kill(static_cast<pid_t>(plan_.writerPid), 0) == 0)
                st.lastAdvance = std::max(st.lastAdvance, now);
            st.inputSize = size;
        }
        const double limit = st.stopping || stopRequested_ ? stopStallSeconds_ : stallSeconds_;
        if (now - st.lastAdvance > limit) {
            const std::string who = st.stalledProgram();
            const bool uneven = st.eyes.size() >= 2
                                && std::abs(st.eyes[0].framesIn - st.eyes[1].framesIn) > 1;
            if (uneven && !st.stopping)
                fail(st.viewCounts()); // one view goes on alone
            else if (st.stopping)
                fail(who + " made no progress for " + fixed(limit, 0)
                     + " s after the stop, so nothing can be kept.");
            else
                fail(who + " made no progress for " + fixed(limit, 0)
                     + " s, so the conversion was ended.");
            st.beginFailure();
        }
    }
    // A count the rate limit held back goes out once it may, not only with
    // the next one.
    if (seenFrame_ > lastFrame_ && lastFrameWrite_ > 0 && now - lastFrameWrite_ >= kFrameLineGap)
        reportFrame(seenFrame_, std::nullopt, std::nullopt, false);
    if (now - console_.lastWrite() >= kHeartbeatSeconds) {
        heartbeat(*st.step, st.advancedSinceBeat);
        st.advancedSinceBeat = false;
    }
}

// Whether the pass is over: every child ended and its pipes drained (or a
// grandchild holds one open past the drain time).
bool Runner::passOver(PassState& st)
{
    if (st.anyRunning())
        return false;
    if (st.readersClosed() && st.relayDone())
        return true;
    if (monotonicSeconds() - st.allEndedAt > kDrainTimeout) {
        // A grandchild may hold a pipe open; its parent is gone.
        for (auto& r : st.readers)
            closeFd(r.fd);
        st.closeRelay();
        return true;
    }
    if (!st.relayDone()) {
        // Nobody is left to write or read the eye streams.
        st.closeRelay();
    }
    return false;
}

// After the loop: was the pass a success, and did every frame arrive?
Runner::Outcome Runner::judgePass(PassState& st)
{
    for (auto& w : st.watches)
        closeFd(w.fd);
    if (st.depthFd >= 0) {
        closeFd(st.depthFd);
        if (!st.failed && failure_.empty())
            depthTableNotes();
    }
    if (st.failed || !failure_.empty())
        return Outcome::Failed;
    if (!st.stopping && !checkFrameCount(st))
        return Outcome::Failed;
    return Outcome::Done;
}

// Said once the table is made, before the steps that use it.
void Runner::depthTableNotes()
{
    if (depthEntries_ == 0) {
        console_.message(
            "Subtitles are placed at screen depth: the video carries no 3D offset metadata.");
        return;
    }
    for (const DepthTrack& track : plan_.depth.tracks)
        if (track.plane >= depthPlanes_)
            console_.message("Subtitle track #" + std::to_string(track.number)
                             + " follows 3D plane " + std::to_string(track.plane)
                             + ", which the video's offset metadata lacks; it is "
                               "placed at screen depth.");
}

// After a frame pass that ended well: did every frame of the title arrive?
bool Runner::checkFrameCount(PassState& st)
{
    long long count = 0;
    if (st.eyes.size() >= 2) {
        if (st.eyes[0].framesIn != st.eyes[1].framesIn) {
            fail("The MVC decoder delivered " + std::to_string(st.eyes[0].framesIn)
                 + " frames of the first view and " + std::to_string(st.eyes[1].framesIn)
                 + " of the second.");
            return false;
        }
        for (const auto& eye : st.eyes)
            for (const auto& sink : eye.sinks)
                if (!sink.dead && sink.framesOut != eye.framesIn) {
                    fail(sink.role + " took " + std::to_string(sink.framesOut) + " of "
                         + std::to_string(eye.framesIn) + " frames.");
                    return false;
                }
        count = st.eyes[0].framesIn;
    } else if (st.step->kind == Step::Kind::Scan) {
        count = seenFrame_;
    } else {
        return true;
    }
    if (count == 0 && demuxerDeliveredNothing(st)) {
        fail(st.describe(st.pass->demuxerRole) + " ended without passing on any video.");
        return false;
    }
    if (!expected_ && plan_.writerPid > 0) {
        // MakeMKV has ended by now; its finished file tells, else the title's
        // length in whole seconds (±1 s).
        expected_ = probeExpectedFrames(plan_.input);
        if (expected_ && !expected_->note.empty())
            console_.message(expected_->note);
        if (!expected_ && plan_.duration > 0 && plan_.frameRate > 0) {
            const auto frames = static_cast<long long>(
                std::llround(plan_.duration * plan_.frameRate));
            const auto second = static_cast<long long>(std::ceil(plan_.frameRate));
            expected_ = FrameExpectation{
                frames, std::max(second, frames / 1000), plan_.frameRate, false, {}, {}};
        }
    }
    if (!expected_ || expected_->accepts(count))
        return true;
    const FrameExpectation& e = *expected_;
    const std::string seconds = fixed(static_cast<double>(count) / e.fps, 1) + " s of "
                                + fixed(static_cast<double>(e.frames) / e.fps, 1)
                                + " s were converted.";
    if (count < e.frames && (!st.inputDamage.empty() || st.eyes.empty())) {
        const bool early = st.inputDamage.empty()
                           || st.inputDamage.find("prematurely") != std::string::npos
                           || st.inputDamage.find("End of file") != std::string::npos;
        fail((early ? "The input ended early: " : "The input is damaged: ") + seconds);
    } else if (count < e.frames) {
        fail("The MVC decoder delivered " + std::to_string(count) + " of "
             + (e.exact ? "" : "about ") + std::to_string(e.frames) + " frames.");
    } else {
        fail("The MVC decoder delivered " + std::to_string(count) + " frames, but the title holds "
             + (e.exact ? "" : "about ") + std::to_string(e.frames) + ".");
    }
    return false;
}

} // namespace ostrivane
