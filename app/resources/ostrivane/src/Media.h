#pragma once

// What the conversion needs to know about the input, read from ffprobe's JSON.

#include <optional>
#include <string>
#include <vector>

namespace ostrivane {

struct Stream {
    int index = 0;     // absolute stream index
    std::string type;  // video | audio | subtitle | data | attachment
    std::string codec; // ffprobe codec_name
    int width = 0;
    int height = 0;
    std::string frameRate; // "24000/1001"; empty when unknown
    int channels = 0;
    int sampleRate = 0;
    bool forced = false;
    std::string language;
    std::string title;
    std::optional<long long> frameCount; // Matroska's NUMBER_OF_FRAMES tag
    std::optional<double> tagDuration;   // Matroska's DURATION tag, seconds
    std::optional<double> startTime;     // seconds
    // The disc's 3D offset sequence a PGS track follows (MakeMKV's
    // "3d-plane" tag), 0-31; nullopt when not recorded.
    std::optional<int> plane;
};

struct MediaInfo {
    std::vector<Stream> streams;
    double duration = 0.0;           // seconds; 0 when unknown
    std::optional<double> startTime; // the file's (format.start_time)
    int chapters = 0;

    const Stream* video() const;              // the first video stream
    std::vector<const Stream*> audio() const; // in stream order
    std::vector<const Stream*> subtitles() const;
    const Stream* byIndex(int index) const;
};

struct MediaResult {
    std::optional<MediaInfo> media;
    std::string error;
};

MediaResult parseProbeJson(const std::string& json);

// How many frames the video track holds, and how far a conversion may miss
// that number before frames count as lost: the frame-count tag is exact
// (±1 frame); a count made from the duration (the track's own, else the
// file's) times the frame rate is off by rounding and by other tracks that
// run longer, so it may miss by 2 frames or 0.1 %, whichever is more.
// A tag that the duration contradicts by more than that is stale (a file cut
// without updating it) or absurd: the duration counts, and a count that
// matches the tag is accepted as well.
struct FrameExpectation {
    long long frames = 0;
    long long tolerance = 0;
    double fps = 0;
    bool exact = false;                       // from the frame-count tag
    std::optional<long long> contradictedTag; // the tag the duration overrules
    std::string note;                         // says so, for the console

    bool accepts(long long count) const
    {
        if (contradictedTag && count >= *contradictedTag - 1 && count <= *contradictedTag + 1)
            return true;
        return count >= frames - tolerance && count <= frames + tolerance;
    }
};
std::optional<FrameExpectation> expectedFrames(const MediaInfo& media);

// "24000/1001" as a number; nullopt unless both parts are positive.
std::optional<double> frameRateValue(const std::string& rate);

// A "3d-plane" tag value: decimal digits 0-31 only.
std::optional<int> planeValue(const std::string& text);

// Text-based subtitle codecs that MP4/MOV can carry as timed text.
bool isTextSubtitle(const std::string& codec);

} // namespace ostrivane
