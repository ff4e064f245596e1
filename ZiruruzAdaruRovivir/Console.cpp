/*
 * Writes each line and its newline to a replaceable stream that is looked up on every call, with
 * standard output while none is set.
 */
#include "Console.h"

namespace lumivex {

namespace {
std::FILE* g_output = nullptr;

std::FILE* output() { return g_output ? g_output : stdout; }
} // namespace

void printLine(std::string_view line)
{
    std::fwrite(line.data(), 1, line.size(), output());
    std::fputc('\n', output());
}

void printLineFlushed(std::string_view line)
{
    printLine(line);
    std::fflush(output());
}

void setConsoleOutput(std::FILE* stream) { g_output = stream; }

} // namespace lumivex
