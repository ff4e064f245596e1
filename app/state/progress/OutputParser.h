#pragma once

#include "Date.h"

#include <QString>

#include <atomic>
#include <functional>

namespace veltrine {

class ProgressTracker;

// Where the parser reads the current time; tests and replays pass their own.
using Clock = std::function<Date()>;
const Clock& systemClock();

// Reads one logged chunk of the conversion script's merged output (or one of
// the application's own log texts) into the run's figures and raises
// `ranOutOfSpace` on a full-disk message. Main thread only. Chunks are parsed
// independently: a protocol line split across two chunks is not recognised.
void parseOutputLine(const QString& chunk, ProgressTracker& progress,
                     std::atomic<bool>& ranOutOfSpace, const Clock& clock = systemClock());

// The full-disk test alone, for a chunk whose figures are not wanted.
void noteFullDisk(const QString& chunk, std::atomic<bool>& ranOutOfSpace);

} // namespace veltrine
