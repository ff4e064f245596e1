#pragma once

// Without Qt: the tools' and lumivex's test helpers use it too.

#include <chrono>

namespace veltrine::test {

// How long a test waits for what is bound to come (a state, a file, a
// program's end) before it fails. The wait ends as soon as it comes, so the
// limit only ends a broken test; it is long because on a heavily loaded
// machine a program that needs a second of processor time may wait minutes
// for it.
inline constexpr std::chrono::seconds patience{300};
inline constexpr int patienceMs = 300'000;

} // namespace veltrine::test
