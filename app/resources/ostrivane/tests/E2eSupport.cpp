/*
 * Starts the program or a media tool as a child process, collects what it writes through a pipe,
 * and turns that into values a test can compare. runOstrivane keeps the output both whole and as
 * timed chunks: checkTranscript checks the whole text against the line protocol, and
 * replayThroughParser feeds the chunks to the application's progress tracker. probe, pictureAt and
 * their relatives go through runProgram to ffprobe and ffmpeg to inspect finished files. The
 * process helpers read /proc, so that a test can list the children before a signal and wait for
 * them afterwards.
 */
#include "E2eSupport.h"

#include "NumberText.h"
#include "ProgressTracker.h"
#include "TestEnvironment.h"
#include "Text.h"
#include "TranscriptReplay.h"

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <regex>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace ostrivane::test {

namespace {

// An unset variable reads as empty, since a string must not be built from a null pointer. Callers
// therefore treat unset and empty alike.
std::string env(const char* name)
{
    const char* v = std::getenv(name);
    return v ? v : "";
}

bool executable(const std::string& path) { return ::access(path.c_str(), X_OK) == 0; }

} // namespace

std::string fixture(const std::string& name) { return env("OSTRIVANE_FIXTURES") + "/" + name; }

std::string makeFolder(const std::string& prefix)
{
    return veltrine::test::makeTempDir(QString::fromStdString(prefix)).toStdString();
}

// Sorted, because readdir gives no fixed order and tests compare whole lists. Hidden files are
// included. A folder that cannot be opened gives the same empty list as an empty one.
std::vector<std::string> folderEntries(const std::string& folder)
{
    std::vector<std::string> names;
    if (DIR* d = ::opendir(folder.c_str())) {
        while (dirent* e = ::readdir(d)) {
            const std::string n = e->d_name;
            if (n != "." && n != "..")
                names.push_back(n);
        }
        ::closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

// VELTRINE_TOOL_DIR wins over the build folder. PATH is not searched, so a tool installed
// elsewhere gives nullopt.
std::optional<std::string> toolPath(const std::string& name)
{
    const std::string local = env("VELTRINE_TOOL_DIR");
    if (!local.empty() && executable(local + "/" + name))
        return local + "/" + name;
    const std::string built = veltrine::test::binaryDir().toStdString() + "/" + name;
    if (executable(built))
        return built;
    return std::nullopt;
}

// The twenty positional arguments with their defaults, counted from 0 without the program name:
// position 2 reaches the program as argv[3].
Arguments::Arguments(const std::string& input, const std::string& output)
    : a{input,        output, "libx265", "30",  "ultrafast", "-999", "0", "0.0", "ALL", "block_lr",
        "sideBySide", "NONE", "NONE",    "aac", "",          "",     "",  "NO",  "",    "NONE"}
{}

// at() throws on a position outside the list, so a wrong number cannot silently add or lose an
// argument. Returning the object allows calls to be chained.
Arguments& Arguments::set(int position, const std::string& value)
{
    a.at(static_cast<size_t>(position)) = value;
    return *this;
}

// Runs the program to its end and returns its output, timing and exit status or signal. Blocks
// until the output pipe is closed; the watch callback is the way to act before that.
RunResult runOstrivane(const Arguments& args, const RunOptions& options)
{
    RunResult result;
    result.workFolder = options.workFolder.empty() ? makeFolder("work") : options.workFolder;

    // Filled in layers, later ones winning: the inherited environment, the tests' own settings,
    // then options.env. The map keeps one value for each name.
    std::map<std::string, std::string> vars;
    for (char** e = environ; *e; ++e) {
        const std::string kv = *e;
        // Splits at the first equals sign, so "A=b=c" becomes A with the value "b=c".
        const size_t eq = kv.find('=');
        if (eq != std::string::npos)
            vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
    vars["VELTRINE_MVC_DECODER"] = OSTRIVANE_TEST_SOURCE "/mvc-decoder-standin";
    // A loaded machine can hold an encoder's flush after a stop up longer
    // than the program's limit; the bound of a stop's end is the tests' own.
    vars["OSTRIVANE_STOP_STALL_SECONDS"] = "60";
    // Put in front, so that the tools in this folder are found before installed ones of the same
    // name.
    if (!env("VELTRINE_TOOL_DIR").empty())
        vars["PATH"] = env("VELTRINE_TOOL_DIR") + ":" + vars["PATH"];
    vars["FORCED_SUBTITLES"] = options.forced;
    // Applied last, so that a test can replace or, with an empty optional, remove even the
    // variables set above.
    for (const auto& [k, v] : options.env) {
        if (v)
            vars[k] = *v;
        else
            vars.erase(k);
    }
    std::vector<std::string> envStrings;
    for (const auto& [k, v] : vars)
        envStrings.push_back(k + "=" + v);
    // Pointers are taken only once envStrings is complete; a later push_back could move the
    // strings and leave them dangling.
    std::vector<char*> envp;
    for (auto& s : envStrings)
        envp.push_back(s.data());
    // execve finds the end of the list by this null pointer; argv needs one as well.
    envp.push_back(nullptr);

    const std::string program = options.program.empty()
                                    ? veltrine::test::binaryDir().toStdString() + "/Ostrivane"
                                    : options.program;
    std::vector<std::string> argvStrings = {program};
    argvStrings.insert(argvStrings.end(), args.a.begin(), args.a.end());
    std::vector<char*> argv;
    for (auto& s : argvStrings)
        argv.push_back(s.data());
    argv.push_back(nullptr);

    // With O_CLOEXEC both pipe ends vanish from the child at execve. The copies dup2 makes on 1
    // and 2 do not carry the flag and stay open.
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return result;
    const auto start = std::chrono::steady_clock::now();
    // All strings and pointer arrays are ready by now, so the child has little left to do between
    // fork and execve.
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Like the application: merged output, stdin /dev/null, default signals.
        ::dup2(out[1], 1);
        ::dup2(out[1], 2);
        const int null = ::open("/dev/null", O_RDONLY);
        ::dup2(null, 0);
        // Ignored signals stay ignored across execve. Without the reset, a test runner that
        // ignores one of them would change how the program reacts to a stop.
        for (int sig : {SIGPIPE, SIGUSR1, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD})
            std::signal(sig, SIG_DFL);
        // The mask of blocked signals is inherited as well; a blocked SIGTERM would never reach
        // the program.
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        // 126 marks a work folder that cannot be entered, 127 a program that cannot be started.
        // _exit leaves without running the exit handlers copied from the test process.
        if (::chdir(result.workFolder.c_str()) != 0)
            ::_exit(126);
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buf[65536];
    // The parent has closed its own write end, otherwise read would never report the end. The loop
    // runs until the last process holding the pipe lets go, which includes children of the program
    // that inherited it.
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        // A signal that interrupts the read is not the end of the output.
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        result.output.append(buf, static_cast<size_t>(n));
        // Chunks are cut wherever a read ended, possibly inside a line or a UTF-8 character. The
        // time counts from just before the fork.
        result.chunks.emplace_back(
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(),
            std::string(buf, static_cast<size_t>(n)));
        // Called from this loop with all output so far. The child has not been waited for yet, so
        // pid still belongs to it and can be signalled.
        if (options.watch)
            options.watch(pid, result.output);
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    // A process either exits or is killed, so one of the two fields is set and the other keeps its
    // initial value.
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    if (WIFSIGNALED(status))
        result.signal = WTERMSIG(status);
    return result;
}

// Runs a tool found through PATH and appends the chosen streams to output, which is not cleared
// first. Returns the exit status, 127 when the tool cannot be started, 128 plus the signal number
// when it was killed (137 for SIGKILL), or -1 without a pipe.
int runProgram(const std::vector<std::string>& argvIn, std::string& output, Capture capture)
{
    int out[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return -1;
    // execvp takes pointers to writable characters, which the const argument list cannot give.
    std::vector<std::string> copy = argvIn;
    std::vector<char*> argv;
    for (auto& s : copy)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // The stream that is not wanted goes to /dev/null; Capture::Both sends both into the same
        // pipe in the order written.
        const int null = ::open("/dev/null", O_WRONLY);
        ::dup2(capture == Capture::Stderr ? null : out[1], 1);
        ::dup2(capture == Capture::Stdout ? null : out[1], 2);
        const int in = ::open("/dev/null", O_RDONLY);
        ::dup2(in, 0);
        ::execvp(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buf[65536];
    for (;;) {
        const ssize_t n = ::read(out[0], buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        output.append(buf, static_cast<size_t>(n));
    }
    ::close(out[0]);
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// The pointers lead into this Probe's streams, in file order. They are valid only while it lives,
// so the result of probe() must be kept in a variable if they are used beyond one expression.
std::vector<const Probe::Stream*> Probe::of(const std::string& type) const
{
    std::vector<const Stream*> out;
    for (const auto& s : streams)
        if (s.type == type)
            out.push_back(&s);
    return out;
}

// When ffprobe fails the result has no streams, so a test's count of streams fails instead of
// reading old values.
Probe probe(const std::string& path)
{
    std::string json;
    Probe p;
    if (runProgram({"ffprobe", "-v", "error", "-print_format", "json", "-show_streams",
                    "-show_format", "-show_chapters", "file:" + path},
                   json)
        != 0)
        return p;
    // Text that is not JSON gives an empty object, and a missing key reads as an empty string or
    // 0. An audio stream thus simply has width 0.
    const QJsonObject root = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
    for (const QJsonValue& v : root.value("streams").toArray()) {
        const QJsonObject o = v.toObject();
        Probe::Stream s;
        s.type = o.value("codec_type").toString().toStdString();
        s.codec = o.value("codec_name").toString().toStdString();
        s.pixFmt = o.value("pix_fmt").toString().toStdString();
        s.width = o.value("width").toInt();
        s.height = o.value("height").toInt();
        s.channels = o.value("channels").toInt();
        s.forced = o.value("disposition").toObject().value("forced").toInt() != 0;
        s.language = o.value("tags").toObject().value("language").toString().toStdString();
        p.streams.push_back(s);
    }
    // ffprobe writes the duration as text, not as a JSON number, so it needs parsing; 0 stands for
    // a missing one.
    p.duration = veltrine::readDecimal(root.value("format").toObject().value("duration").toString())
                     .value_or(0);
    p.chapters = static_cast<int>(root.value("chapters").toArray().size());
    return p;
}

// Counting frames makes ffprobe decode the streams to their end. Only stderr is kept, so an empty
// result means that nothing was reported on the way.
std::string decodeErrors(const std::string& path)
{
    std::string errors;
    runProgram({"ffprobe", "-v", "error", "-count_frames", "-show_entries", "stream=nb_read_frames",
                "file:" + path},
               errors, Capture::Stderr);
    return errors;
}

std::string sharedFixture(const std::string& name)
{
    return veltrine::test::sharedFixturesDir().toStdString() + "/" + name;
}

// Counts by decoding, not from a number stored in the container. Returns -1 when ffprobe fails or
// prints no number.
int countFrames(const std::string& path)
{
    std::string out;
    if (runProgram({"ffprobe", "-v", "error", "-count_frames", "-select_streams", "v:0",
                    "-show_entries", "stream=nb_read_frames", "-of", "default=nw=1:nk=1",
                    "file:" + path},
                   out)
        != 0)
        return -1;
    // Only the first line is read, so further output does not spoil the number.
    return static_cast<int>(veltrine::readInteger(out.substr(0, out.find('\n'))).value_or(-1));
}

// Mean brightness of a rectangle, from 0 to 255. A rectangle that is empty or reaches outside the
// picture gives -1, a value no real mean can have.
double Picture::mean(int x, int y, int w, int h) const
{
    if (x < 0 || y < 0 || w <= 0 || h <= 0 || x + w > width || y + h > height)
        return -1;
    double sum = 0;
    // Rows are stored one after another without padding: in a picture 640 wide, pixel (132, 142)
    // is byte 142 * 640 + 132 = 91012. The cast matters because char may be signed, which would
    // turn white into -1.
    for (int row = y; row < y + h; ++row)
        for (int col = x; col < x + w; ++col)
            sum += static_cast<unsigned char>(
                luma[static_cast<size_t>(row) * static_cast<size_t>(width)
                     + static_cast<size_t>(col)]);
    return sum / (static_cast<double>(w) * h);
}

// Decodes one frame at the given time to 8-bit gray, one byte per pixel.
Picture pictureAt(const std::string& path, double seconds)
{
    Picture p;
    // Kept in a local: a range-for does not extend the life of the probe
    // result behind of()'s pointers.
    const auto streams = probe(path);
    for (const auto* st : streams.of("video")) {
        p.width = st->width;
        p.height = st->height;
    }
    runProgram({"ffmpeg", "-nostdin", "-v", "error", "-ss", veltrine::formatFixed(seconds, 3), "-i",
                "file:" + path, "-frames:v", "1", "-vf", "format=gray", "-f", "rawvideo", "-"},
               p.luma);
    // A failed decode or a time past the end gives the wrong number of bytes. Setting the size to
    // 0 makes each later mean() return -1 instead of reading outside luma.
    if (p.luma.size() != static_cast<size_t>(p.width) * static_cast<size_t>(p.height))
        p.width = p.height = 0;
    return p;
}

// Averages the bytes of the whole video at once; frames of equal size weigh the same, so no split
// into frames is needed. The decoded video is held in memory, which suits short fixtures.
double meanLumaOfAllFrames(const std::string& path)
{
    std::string luma;
    runProgram({"ffmpeg", "-nostdin", "-v", "error", "-i", "file:" + path, "-map", "0:v:0", "-vf",
                "format=gray", "-f", "rawvideo", "-"},
               luma);
    if (luma.empty())
        return -1;
    double sum = 0;
    for (unsigned char c : luma)
        sum += c;
    return sum / static_cast<double>(luma.size());
}

// Decodes anew on each call. To measure several places in one frame, take pictureAt once and call
// mean() on it.
double meanLuma(const std::string& path, double seconds, int x, int y, int w, int h)
{
    return pictureAt(path, seconds).mean(x, y, w, h);
}

// Follows the transcript line by line with a small state machine and reports each breach of the
// order as a test failure. Returns the protocol lines alone, so that callers can look for
// particular ones.
std::vector<std::string> checkTranscript(const std::string& output, int steps)
{
    EXPECT_EQ(sanitizeUtf8(output), output) << "output is not valid UTF-8";
    std::vector<std::string> lines;
    std::string line;
    for (char c : output) {
        // A carriage return ends a line too. Empty lines are dropped, so "\r\n" does not produce
        // an extra one.
        if (c == '\n' || c == '\r') {
            if (!line.empty())
                lines.push_back(line);
            line.clear();
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty())
        lines.push_back(line);

    // regex_match needs the whole line to fit, so "STEPS 2" cannot pass as a STEP line and
    // trailing text makes a line malformed.
    static const std::regex stepsRe("STEPS ([0-9]+)");
    static const std::regex stepRe("STEP ([0-9]+) [a-z0-9]+");
    static const std::regex frameRe(
        "frame=([0-9]+)( fps=[0-9]+\\.[0-9]{2})?( speed=[0-9]+\\.[0-9]{3}x)?");
    static const std::regex finishingRe("FINISHING ([0-9]+) [0-9]+\\.[0-9]{3}");
    static const std::regex finishStepRe("FINISH_STEP ([0-9]+) [a-z0-9]+ - ([0-9]+)");
    static const std::regex progressRe("FINISH_PROGRESS( [0-9]+)?");
    static const std::regex bytesRe("FINISH_BYTES [0-9]+");

    std::vector<std::string> protocol;
    int announced = -1;
    int step = 0;
    bool finishing = false;
    bool spatial = false;
    bool finishStep = false;
    long long lastFrame = -1;
    long long lastMicros = -1;
    long long lastBytes = -1;
    std::smatch m;
    for (const auto& l : lines) {
        // rfind with position 0 tests only the start of the line. An error line fails the check
        // here, so transcripts of failed runs must not be passed in.
        EXPECT_NE(l.rfind("ERROR", 0), 0u) << l;
        // Deliberately looser than the patterns: a line that merely begins like the protocol is
        // taken as one and ends up in the malformed branch if no pattern fits.
        const bool isProtocol = l.rfind("STEP", 0) == 0 || l.rfind("FINISH", 0) == 0
                                || l.rfind("frame=", 0) == 0 || l == "SPATIAL_CONVERSION_START";
        if (!isProtocol) {
            // Other log text is allowed, but a progress field inside it means that two outputs
            // were mixed on one line.
            EXPECT_EQ(l.find("frame="), std::string::npos) << "stray progress field: " << l;
            continue;
        }
        protocol.push_back(l);
        if (std::regex_match(l, m, stepsRe)) {
            EXPECT_EQ(announced, -1) << "second STEPS line";
            EXPECT_EQ(step, 0);
            announced = std::stoi(m[1]);
        } else if (std::regex_match(l, m, stepRe)) {
            EXPECT_NE(announced, -1) << "STEP before STEPS";
            // Steps must count up from 1 without gaps or repeats.
            EXPECT_EQ(std::stoi(m[1]), step + 1) << l;
            step = std::stoi(m[1]);
            // A new step begins with no pass open, and its frame count may start again from 0.
            finishing = false;
            spatial = false;
            finishStep = false;
            lastFrame = -1;
        } else if (l == "SPATIAL_CONVERSION_START") {
            spatial = true;
            lastFrame = -1;
        } else if (std::regex_match(l, m, frameRe)) {
            // Frame counts belong to step 1 or to the part after SPATIAL_CONVERSION_START, and end
            // once finishing has begun.
            EXPECT_TRUE(!finishing && (step == 1 || spatial))
                << "frame= outside a frame pass: step " << step;
            const long long f = std::stoll(m[1]);
            // Repeating a count is allowed, going back is not. The start value -1 lets a first
            // count of 0 through.
            EXPECT_GE(f, lastFrame) << "frame count went back";
            lastFrame = f;
        } else if (std::regex_match(l, m, finishingRe)) {
            EXPECT_GT(step, 0);
            finishing = true;
            finishStep = false;
        } else if (std::regex_match(l, m, finishStepRe)) {
            EXPECT_TRUE(finishing) << l;
            finishStep = true;
            // Each FINISH_STEP measures its own work, so time and bytes start over.
            lastMicros = -1;
            lastBytes = -1;
        } else if (std::regex_match(l, m, progressRe)) {
            EXPECT_TRUE(finishStep) << l;
            // The number is optional; a bare FINISH_PROGRESS leaves the last value standing. The
            // group includes the leading space, which substr(1) removes.
            if (m[1].matched) {
                const long long us = std::stoll(std::string(m[1]).substr(1));
                EXPECT_GE(us, lastMicros) << "finishing progress went back";
                lastMicros = us;
            }
        } else if (std::regex_match(l, m, bytesRe)) {
            EXPECT_TRUE(finishStep) << l;
            // 13 is the length of "FINISH_BYTES " with its space.
            const long long b = std::stoll(l.substr(13));
            EXPECT_GE(b, lastBytes);
            lastBytes = b;
        } else {
            ADD_FAILURE() << "malformed protocol line: " << l;
        }
    }
    // The last step reached must equal both the number announced and the one the test expects.
    // Without a STEPS line announced is still -1 and fails here.
    EXPECT_EQ(announced, steps);
    EXPECT_EQ(step, steps);
    return protocol;
}

// Looks for keywords at the start of a line only, by the newline before them. It relies on
// replayThroughParser putting a newline in front of each chunk.
bool startsPass(const QString& chunk)
{
    // A new step, the spatial pass or a finishing pass: the bar starts over.
    for (const char* keyword :
         {"\nSTEP ", "\nSPATIAL_CONVERSION_START", "\nFINISHING ", "\nFINISH_STEP "})
        if (chunk.contains(QLatin1String(keyword)))
            return true;
    return false;
}

// Replays a recorded run through the application's progress tracker, checks that the bar never
// falls within a pass, and returns the final percentage.
int replayThroughParser(const std::vector<std::pair<double, std::string>>& chunks, long long frames,
                        bool spatial)
{
    QList<veltrine::test::TranscriptChunk> list;
    Utf8Sanitizer utf8; // a character split across reads waits for the next one, as in the application
    for (const auto& [t, bytes] : chunks) {
        const std::string text = utf8.feed(bytes);
        // A read that held only part of a character gives no text yet and is skipped.
        if (!text.empty())
            list.append({t, "\n" + QString::fromStdString(text)});
    }
    veltrine::ProgressTracker p;
    p.reset();
    // A fixed start time: the replay works from the recorded chunk times, so its result does not
    // depend on today's clock.
    const veltrine::Date t0 = veltrine::Date::fromSecondsSinceEpoch(1'700'000'000);
    p.setProcessingStarted(t0);
    // A spatial conversion goes through the frames twice, so 72 frames count as 144 over two frame
    // steps.
    p.setTotalFrames(spatial ? 2 * frames : frames);
    p.setFrameSteps(spatial ? 2 : 1);
    std::atomic<bool> ranOut{false};
    int highest = 0;
    veltrine::test::replayTranscript(
        list, p, ranOut, t0, [&](const veltrine::test::TranscriptChunk& chunk, veltrine::Date) {
            const int percent = p.percent();
            // Here the bar may drop, so the mark is set to the new value before the comparison.
            if (startsPass(chunk.text))
                highest = percent;
            EXPECT_GE(percent, highest) << "the bar went back at: " << chunk.text.toStdString();
            highest = std::max(highest, percent);
        });
    EXPECT_FALSE(ranOut.load());
    return p.percent();
}

// The newest frame count, or 0 before the first. The last number may be cut off by the end of a
// read: "frame=12" out of "frame=123" gives 12, so a caller waiting for a threshold only waits a
// little longer.
long long lastFrame(const std::string& output)
{
    const size_t at = output.rfind("\nframe=");
    if (at == std::string::npos)
        return 0;
    return std::atoll(output.c_str() + at + 7);
}

// A process's /proc stat line; empty once it is gone. Read through the stream
// (not its buffer), which turns the read error of a process that ends while
// it is read into a failed read instead of an exception.
static std::string procStat(const std::string& pid)
{
    std::ifstream stat("/proc/" + pid + "/stat");
    std::string text;
    if (!std::getline(stat, text))
        return {};
    return text;
}

// Lists the children of root at any depth, without root itself. Takes one snapshot of all parent
// links and then walks it, so processes started afterwards are missing.
std::vector<pid_t> descendants(pid_t root)
{
    std::map<pid_t, pid_t> parent;
    if (DIR* d = ::opendir("/proc")) {
        while (dirent* e = ::readdir(d)) {
            // Only the entries of /proc whose names are numbers are processes.
            const auto pid = veltrine::readInteger(std::string_view(e->d_name));
            if (!pid)
                continue;
            const std::string text = procStat(e->d_name);
            // A process that ends while it is read leaves a short or empty text.
            const size_t close = text.rfind(')');
            // The name in brackets may itself hold blanks and brackets, so fields are counted from
            // the last one: in "12 (a) b) S 7" the rest is "S 7", state and parent.
            if (close == std::string::npos || close + 2 >= text.size())
                continue;
            std::istringstream rest(text.substr(close + 2));
            char state = 0;
            long ppid = 0;
            rest >> state >> ppid;
            parent[static_cast<pid_t>(*pid)] = static_cast<pid_t>(ppid);
        }
        ::closedir(d);
    }
    std::vector<pid_t> found;
    // Each process found is put on the stack in turn, which brings in grandchildren and deeper
    // levels.
    std::vector<pid_t> stack = {root};
    while (!stack.empty()) {
        const pid_t p = stack.back();
        stack.pop_back();
        for (const auto& [child, pp] : parent)
            if (pp == p) {
                found.push_back(child);
                stack.push_back(child);
            }
    }
    return found;
}

// A zombie, state Z, has ended and only waits to be reaped, so it does not count as alive.
bool processAlive(pid_t pid)
{
    const std::string text = procStat(std::to_string(pid));
    const size_t close = text.rfind(')');
    return close != std::string::npos && close + 2 < text.size() && text[close + 2] != 'Z';
}

// Waits up to the given time for the processes to end and returns those still alive. It looks
// again every 20 ms, comes back as soon as none is left, and checks at least once even with a
// limit of 0.
std::vector<pid_t> survivors(const std::vector<pid_t>& pids, double seconds)
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
    for (;;) {
        std::vector<pid_t> left;
        for (pid_t p : pids)
            if (processAlive(p))
                left.push_back(p);
        if (left.empty() || std::chrono::steady_clock::now() >= until)
            return left;
        ::usleep(20000);
    }
}

} // namespace ostrivane::test
