#pragma once

// Clean titles from disc and title names as volume labels and MakeMKV give
// them ("HARBOUR_LIGHTS_3D_BLU-RAY" → "Harbour Lights"). Pure functions; the
// noise-word vocabulary is built once, safely on any thread.

#include <QString>

namespace veltrine {

// Underscores and trade-mark signs become blanks, trailing parts and words
// that are only noise ("Blu-ray", "3D", "Disc 2", ...) go, and an all-capital
// name is title-cased. May be empty.
QString cleanDiscName(const QString& name);

// True when the text has at least one word and every word, lower-cased and
// trimmed of "()[],.:", is a title noise word.
bool isAllNoiseWords(const QString& text);

// Each piece between single blanks gets its first character upper-cased and
// the rest lower-cased; pieces that begin with a number stay, runs of blanks
// survive.
QString titleCased(const QString& text);

} // namespace veltrine
