#pragma once

#include <string>

namespace lumivex {

// The output path the signal handler deletes; empty until the command line
// has passed all its checks.
void setGlobalOutputPath(const std::string& path);
void clearGlobalOutputPath();
bool globalOutputPathIsSet();

// On SIGINT or SIGTERM: delete the output file and its ".temp.mov" companion
// (when the path is set), then exit with status 1.
void setupSignalHandlers();

} // namespace lumivex
