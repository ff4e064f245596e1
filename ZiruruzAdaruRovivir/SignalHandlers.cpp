#include "SignalHandlers.h"

#include <atomic>
#include <csignal>
#include <cstring>
#include <unistd.h>

namespace lumivex {

namespace {

// Prepared in full before the flag is raised, so the handler only reads
// finished C strings and calls async-signal-safe functions.
char* g_outputPath = nullptr;
char* g_tempPath = nullptr;
std::atomic<bool> g_pathSet{false};

char* duplicate(const std::string& text)
{
    char* copy = new char[text.size() + 1];
    std::memcpy(copy, text.c_str(), text.size() + 1);
    return copy;
}

extern "C" void handleTermination(int)
{
    if (g_pathSet.load()) {
        ::unlink(g_outputPath);
        ::unlink(g_tempPath);
    }
    ::_exit(1);
}

} // namespace

void setGlobalOutputPath(const std::string& path)
{
    g_pathSet = false;
    delete[] g_outputPath;
    delete[] g_tempPath;
    g_outputPath = duplicate(path);
    g_tempPath = duplicate(path + ".temp.mov");
    g_pathSet = true;
}

void clearGlobalOutputPath() { g_pathSet = false; }

bool globalOutputPathIsSet() { return g_pathSet; }

void setupSignalHandlers()
{
    struct sigaction action {};
    action.sa_handler = handleTermination;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace lumivex
