#pragma once

#include <QString>

namespace veltrine {

// Plays a sound file. The application installs the Qt Multimedia output
// (MediaSoundOutput); tests install a recording stand-in (FakeSoundOutput),
// so they never play audio.
class SoundOutput {
public:
    virtual ~SoundOutput() = default;
    // Starts playing the file once and returns at once; any thread.
    virtual void play(const QString& filePath) = 0;
};

} // namespace veltrine
