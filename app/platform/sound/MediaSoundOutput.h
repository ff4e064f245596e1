#pragma once

#include "SoundOutput.h"

namespace veltrine {

// Qt Multimedia: one player per sound on the main thread, kept alive until
// the sound has ended or failed. A machine without an audio device plays
// nothing and reports nothing.
class MediaSoundOutput final : public SoundOutput {
public:
    void play(const QString& filePath) override;
};

} // namespace veltrine
