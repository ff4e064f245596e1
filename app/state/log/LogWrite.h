#pragma once

#include <QByteArray>

namespace veltrine {

// Writes all of `bytes` to the log file `fd`, carrying on after interrupted
// and partial writes. A log never stops its writer: what cannot be written
// (volume full, file removed) is dropped.
void writeWholeOrDrop(int fd, const QByteArray& bytes);

} // namespace veltrine
