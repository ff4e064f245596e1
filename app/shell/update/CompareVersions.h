#pragma once

#include <QString>

namespace veltrine {

// Orders two version texts: negative when `a` is older than `b`, 0 when they
// are the same version, positive when `a` is newer.
//
// Each text is split into runs of digits, runs of letters and separators
// (anything else). Numbers compare by value, letters by their characters; a
// letter run marks a pre-release, older than a number, a separator or the
// end at the same place; trailing ".0" parts change nothing. So
// 2.1.0b3 < 2.1.0b10 < 2.1.0, 1.10 > 1.9 and 2.0 = 2.0.0.
int compareVersions(const QString& a, const QString& b);

} // namespace veltrine
