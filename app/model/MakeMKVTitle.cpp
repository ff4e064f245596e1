#include "MakeMKVTitle.h"

#include <cmath>

namespace veltrine {

bool MakeMKVTitle::isMVC3D() const
{
    for (const MakeMKVStream& stream : streams)
        if (stream.codecShort.contains(QLatin1String("MVC")))
            return true;
    return false;
}

std::optional<MakeMKVStream> MakeMKVTitle::videoStream() const
{
    for (const MakeMKVStream& stream : streams)
        if (stream.type == QLatin1String("Video")
            && !stream.codecShort.contains(QLatin1String("MVC")))
            return stream;
    return std::nullopt;
}

qint64 MakeMKVTitle::frameCount() const
{
    const std::optional<MakeMKVStream> video = videoStream();
    const double rate = video ? video->fps().value_or(0.0) : 0.0;
    const double frames = std::trunc(static_cast<double>(durationSeconds) * rate);
    // A rate printed as "inf" or absurdly large cannot come from a real
    // title; converting such a product to an integer would be undefined.
    if (!std::isfinite(frames) || frames < -0x1p63 || frames >= 0x1p63)
        return 0;
    return static_cast<qint64>(frames);
}

} // namespace veltrine
