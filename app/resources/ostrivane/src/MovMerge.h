#pragma once

// Joins the tracks of one QuickTime movie (audio, timed text, chapters made by
// ffmpeg) to another (the MV-HEVC video) without rewriting the video track:
// its sample description keeps every box the encoder wrote (hvcC, lhvC, the
// stereo and field-of-view boxes), which an ffmpeg remux would drop. Sample
// data is copied as it is; only chunk offsets, track numbers and durations in
// the movie's time scale are adjusted.

#include <atomic>
#include <string>

namespace ostrivane {

struct MergeProgress {
    std::atomic<long long> bytesWritten{0};
    std::atomic<bool> cancel{false};
};

// Writes `output` from `video` and the tracks of `extra`. Returns an empty
// text on success, otherwise the reason (the partial output is removed).
std::string mergeMovies(const std::string& video, const std::string& extra,
                        const std::string& output, MergeProgress* progress = nullptr);

} // namespace ostrivane
