/*
 * Looks up each helper program in an ordered list of folders and takes the first executable
 * regular file. A program that is not found leaves its path empty without an error, so callers
 * must test the paths they need; only a decoder variable that names nothing runnable sets the
 * error text. The folder of the running executable is read separately and handed in by the caller
 * as the first place to search.
 */
#include "Tools.h"

#include <climits>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace ostrivane {

namespace {

bool isExecutableFile(const std::string& path)
{
    struct stat st {};
    // stat follows links, so a link to a program passes, while a folder with its execute bit set
    // does not.
    return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)
           && ::access(path.c_str(), X_OK) == 0;
}

std::string findProgram(const std::string& name, const ToolSearch& search)
{
    std::vector<std::string> folders;
    if (!search.selfDirectory.empty()) {
        folders.push_back(search.selfDirectory);
        folders.push_back(search.selfDirectory + "/../../bin");
    }
    size_t start = 0;
    // Empty entries are skipped, not read as the current directory: "/a::/b" gives /a and /b.
    while (start <= search.path.size()) {
        const size_t colon = search.path.find(':', start);
        const std::string dir = search.path.substr(
            start, colon == std::string::npos ? std::string::npos : colon - start);
        if (!dir.empty())
            folders.push_back(dir);
        if (colon == std::string::npos)
            break;
        start = colon + 1;
    }
    for (const auto& dir : folders) {
        const std::string candidate = dir + "/" + name;
        if (isExecutableFile(candidate)) {
            char resolved[PATH_MAX];
            // Resolves links and the "/../../bin" part; if that fails, the unresolved path is
            // still usable.
            if (::realpath(candidate.c_str(), resolved))
                return resolved;
            return candidate;
        }
    }
    return {};
}

} // namespace

std::string selfDirectory()
{
    char buf[PATH_MAX];
    const ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return {};
    // readlink writes no terminating null, so the length has to come from n.
    std::string path(buf, static_cast<size_t>(n));
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

ToolLookup findTools(const ToolSearch& search)
{
    ToolLookup result;
    Tools& t = result.tools;
    t.ffmpeg = findProgram("ffmpeg", search);
    t.ffprobe = findProgram("ffprobe", search);
    t.lumivex = findProgram("lumivex", search);
    t.tessaly = findProgram("tessaly", search);
    t.nuvanta = findProgram("nuvanta", search);
    t.pellory = findProgram("pellory", search);
    // A variable set to an empty text counts as not set.
    if (search.decoderVariable && *search.decoderVariable) {
        const std::string named = search.decoderVariable;
        // A name with a slash is taken as a path and not searched for; a bare name goes through
        // the same folders as the other tools.
        if (named.find('/') != std::string::npos)
            t.decoder = isExecutableFile(named) ? named : std::string();
        else
            t.decoder = findProgram(named, search);
        if (t.decoder.empty())
            result.error = "VELTRINE_MVC_DECODER names \"" + named
                           + "\", which is not an executable program.";
    } else {
        t.decoder = findProgram("mvc-decoder", search);
    }
    return result;
}

} // namespace ostrivane
