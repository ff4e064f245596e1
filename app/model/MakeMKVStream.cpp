/*
 * Reads the number out of a printed frame rate: "23.976 (24000/1001)" hands "23.976" to
 * readNumber, blank text an empty string.
 */
#include "MakeMKVStream.h"

#include "NumberText.h"

namespace veltrine {

std::optional<double> MakeMKVStream::fps() const
{
    const QStringList pieces = frameRate.split(u' ', Qt::SkipEmptyParts);
    return readNumber(pieces.isEmpty() ? QString() : pieces.front());
}

} // namespace veltrine
