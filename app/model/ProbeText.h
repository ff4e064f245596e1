#pragma once

// Text rules shared by the readers of ffprobe's output.

#include <QString>
#include <QStringList>

namespace veltrine::probetext {

// Cuts `text` at every occurrence of `separator` and drops empty pieces, so
// "a::b" split at ":" gives "a" and "b".
QStringList split(const QString& text, const QString& separator);
QStringList split(const QString& text, QChar separator);

// The pieces between "\n" characters, empty ones dropped.
QStringList lines(const QString& text);

// Removes spaces, tabs and other Unicode space separators from both ends;
// line breaks stay.
QString trim(const QString& text);

} // namespace veltrine::probetext
