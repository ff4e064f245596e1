#pragma once

// Replays a recorded transcript of a program's merged output through the
// output parser, chunk by chunk, at the recorded times.
//
// Transcript files hold one JSON object per line, {"t": seconds since the
// start, "text": the chunk as logged}, as record-transcript.py in replay/
// writes them.

#include "Date.h"

#include <QList>
#include <QString>

#include <atomic>
#include <functional>

namespace veltrine {

class ProgressTracker;

namespace test {

struct TranscriptChunk {
    double time = 0; // seconds since the start of the recording
    QString text;
};

// Reads a transcript file; an unreadable file or line yields an empty list.
QList<TranscriptChunk> loadTranscript(const QString& path);

// Parses every chunk in order with a clock that reads `start` plus the
// chunk's time; `afterChunk` (optional) sees the figures after each one.
void replayTranscript(const QList<TranscriptChunk>& chunks, ProgressTracker& progress,
                      std::atomic<bool>& ranOutOfSpace, Date start,
                      const std::function<void(const TranscriptChunk& chunk, Date now)>& afterChunk
                      = {});

} // namespace test
} // namespace veltrine
