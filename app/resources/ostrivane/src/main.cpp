// Ostrivane: converts a MakeMKV title (AVC with an MVC second view) into a
// side-by-side, top-and-bottom or MV-HEVC spatial video, as the application
// asks with 20 arguments, and reports its progress on standard output.

#include "Console.h"
#include "Media.h"
#include "NumberText.h"
#include "Plan.h"
#include "Runner.h"
#include "ScriptArguments.h"
#include "Settings.h"
#include "Spawn.h"
#include "Tools.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

using namespace ostrivane;

namespace {

// Ends the process by the signal itself, so that the parent sees a death by signal and not a plain
// exit. The default action has to be restored first, or the installed handler would catch the
// raise. The return value only matters if the raise does not end the process.
int dieBySignal(int sig)
{
    std::signal(sig, SIG_DFL);
    std::raise(sig);
    return 128 + sig;
}

// Whether a failed stat means that nothing is there.
bool missing(int error) { return error == ENOENT || error == ENOTDIR; }

// Doubles the buffer while the path does not fit (ERANGE). Any other failure, such as a deleted
// folder, gives "/".
std::string currentDirectory()
{
    std::vector<char> buf(4096);
    while (!::getcwd(buf.data(), buf.size())) {
        if (errno != ERANGE)
            return "/";
        buf.resize(buf.size() * 2);
    }
    return buf.data();
}

} // namespace

// Checks everything that can be checked before the costly work: arguments, tools, folders, input,
// probe, plan, then the run. Status 2 means unusable arguments and 1 another failure before the
// run; after that the runner's result decides.
int main(int argc, char** argv)
{
    Console console;
    if (!installSignalHandlers()) {
        console.error("Could not set up signal handling.");
        return 1;
    }
    // Must be set before the first capture, so that a terminating signal also ends a waiting
    // ffprobe. The lambda captures nothing, which lets it convert to the plain function pointer.
    setCaptureInterrupt([] { return pendingTerminateSignal() != 0; });
    const std::vector<std::string> args(argv + 1, argv + argc);
    const char* forced = std::getenv(veltrine::protocol::argument::forcedSubtitlesVariable);
    // An unset variable is passed on as an empty text, so the parser need not tell the two apart.
    const SettingsResult parsed = parseSettings(args, forced ? forced : "", currentDirectory());
    if (!parsed.settings) {
        console.error(parsed.error);
        return 2;
    }
    const Settings& settings = *parsed.settings;

    const char* path = std::getenv("PATH");
    const ToolLookup lookup = findTools(
        {selfDirectory(), path ? path : "/usr/bin:/bin", std::getenv("VELTRINE_MVC_DECODER")});
    if (!lookup.error.empty()) {
        console.error(lookup.error);
        return 1;
    }
    const Tools& tools = lookup.tools;
    // Tested here because this function runs ffprobe itself, before a plan exists.
    if (tools.ffprobe.empty()) {
        console.error("ffprobe was not found on PATH.");
        return 1;
    }
    struct stat st {};
    for (const std::string& product : {settings.output, settings.copy2d}) {
        // Keeps the trailing slash: "/out/a.mkv" gives "/out/", and "/a.mkv" gives "/". For an
        // empty product npos + 1 wraps to 0, which is harmless as the next test skips it.
        const std::string folder = product.substr(0, product.rfind('/') + 1);
        if (product.empty())
            continue;
        if (::stat(folder.c_str(), &st) != 0) {
            console.error(missing(errno) ? "The output folder does not exist: " + folder
                                         : "The output folder cannot be reached: " + folder + ": "
                                               + std::strerror(errno) + ".");
            return 1;
        }
        if (!S_ISDIR(st.st_mode)) {
            console.error("The output folder is not a folder: " + folder);
            return 1;
        }
    }
    if (::stat(settings.input.c_str(), &st) != 0) {
        console.error(missing(errno) ? "The input file does not exist: " + settings.input
                                     : "The input file cannot be reached: " + settings.input + ": "
                                           + std::strerror(errno) + ".");
        return 1;
    }
    if (!S_ISREG(st.st_mode)) {
        console.error("The input is not a regular file: " + settings.input);
        return 1;
    }
    if (settings.growing() && tools.pellory.empty()) {
        console.error("pellory was not found beside Ostrivane or on PATH; it is needed to read a "
                      "disc title that "
                      "MakeMKV is still writing.");
        return 1;
    }

    std::string json;
    std::string errors;
    const std::vector<std::string> probe = {
        tools.ffprobe, "-v",           "error",         "-print_format",
        "json",        "-show_format", "-show_streams", "-show_chapters"};
    int status;
    if (settings.growing()) {
        // The header of a file MakeMKV is writing has no usable cluster sizes;
        // pellory makes it readable.
        std::vector<std::string> p = probe;
        // ffprobe reads the pipe as its standard input, where there is no file name to go by, so
        // the format is named outright.
        p.insert(p.end(), {"-f", "matroska", "pipe:0"});
        status = runPipelineAndCapture(
            {tools.pellory, settings.input, "0", std::to_string(*settings.writerPid)}, p, json,
            errors);
    } else {
        std::vector<std::string> p = probe;
        // The prefix keeps a colon in the name from being read as a protocol and a leading dash
        // from being read as an option.
        p.push_back("file:" + settings.input);
        status = runAndCapture(p, json, errors);
    }
    // Has to come before the status test: an interrupted capture returns -1, which would otherwise
    // be reported as an unreadable input.
    if (const int sig = pendingTerminateSignal()) {
        console.error("The conversion was ended by signal " + std::to_string(sig) + ".");
        return dieBySignal(sig);
    }
    if (status != 0) {
        // Relays the collected error text line by line. A last line without a line feed is still
        // sent before the loop ends.
        for (size_t start = 0; start < errors.size();) {
            const size_t end = errors.find('\n', start);
            const std::string line = errors.substr(
                start, end == std::string::npos ? std::string::npos : end - start);
            if (!line.empty())
                console.relay("ffprobe", line);
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
        console.error("ffprobe could not read the input file.");
        return 1;
    }
    const MediaResult media = parseProbeJson(json);
    if (!media.media) {
        console.error(media.error);
        return 1;
    }

    const PlanResult plan = makePlan(settings, *media.media, tools);
    if (!plan.plan) {
        console.error(plan.error);
        return 1;
    }
    // Other stall limits, for tests: a shorter one for a child hung on
    // purpose, a longer one after a stop on a loaded machine.
    const auto stallLimit = [](const char* variable, double otherwise) {
        // Text that is no number, or a value of 0 or less, falls back to the default, so "0" does
        // not switch the limit off.
        if (const char* limit = std::getenv(variable))
            if (const auto seconds = veltrine::readDecimal(std::string_view(limit));
                seconds && *seconds > 0)
                return *seconds;
        return otherwise;
    };
    Runner runner(*plan.plan, tools, console,
                  stallLimit("OSTRIVANE_STALL_SECONDS", Runner::kDefaultStallSeconds),
                  stallLimit("OSTRIVANE_STOP_STALL_SECONDS", Runner::kDefaultStopStallSeconds));
    const int result = runner.run();
    // A negative result carries a signal number: -15 makes this process die by signal 15 as well.
    if (result < 0)
        return dieBySignal(-result);
    return result;
}
