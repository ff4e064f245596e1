// Replays committed fuzz seeds through a fuzz harness, so the seeds run with
// the tests under the sanitizers.
#pragma once

#include <cstddef>
#include <cstdint>

namespace seed_replay {

using Harness = void (*)(const uint8_t* data, size_t size);

// Feeds `where` to `harness`: every regular file of it when it is a folder (in
// name order, so a failing seed is the same one on every run), else the file
// itself. Prints "<label>: <n> seeds replayed"; a path that names no seed is a
// failure (false, with a message), so a moved corpus cannot pass unnoticed.
bool replay(const char* where, Harness harness, const char* label);

} // namespace seed_replay
