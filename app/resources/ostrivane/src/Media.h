#pragma once

// What the conversion needs to know about the input, read from ffprobe's JSON.

#include <optional>
#include <string>
#include <vector>

namespace ostrivane {

struct Stream {
    int index = 0;           // absolute stream index
    std::string type;        // video | audio | subtitle | data | attachment
    std::string codec;       // ffprobe codec_name
    int width = 0;
    int height = 0;
    std::string frameRate;   // "24000/1001"; empty when unknown
    int channels = 0;
    int sampleRate = 0;
    bool forced = false;
    std::string language;
    std::string title;
};

struct MediaInfo {
    std::vector<Stream> streams;
    double duration = 0.0;   // seconds; 0 when unknown
    int chapters = 0;

    const Stream* video() const;                 // the first video stream
    std::vector<const Stream*> audio() const;    // in stream order
    std::vector<const Stream*> subtitles() const;
    const Stream* byIndex(int index) const;
};

struct MediaResult {
    std::optional<MediaInfo> media;
    std::string error;
};

MediaResult parseProbeJson(const std::string& json);

// "24000/1001" as a number; nullopt unless both parts are positive.
std::optional<double> frameRateValue(const std::string& rate);

// Text-based subtitle codecs that MP4/MOV can carry as timed text.
bool isTextSubtitle(const std::string& codec);

} // namespace ostrivane
