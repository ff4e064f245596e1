#pragma once

// Everything lumivex reports goes to standard output through these.

#include <cstdio>
#include <string_view>

namespace lumivex {

// One line, left to the stream's normal buffering.
void printLine(std::string_view line);
// One line, flushed at once: the progress lines the conversion script reads.
void printLineFlushed(std::string_view line);

// Tests point the output elsewhere; nullptr restores standard output.
void setConsoleOutput(std::FILE* stream);

} // namespace lumivex
