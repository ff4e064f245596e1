#pragma once

#include <QString>

namespace veltrine {

// A title as the status views show it: words outside "[…]"/"{…}" groups
// capitalised, and five words or more broken into two lines of about equal
// length (the second never shorter), joined by a line feed.
QString balancedTitleLines(const QString& title);

} // namespace veltrine
