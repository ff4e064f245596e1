#pragma once

#include <QString>

namespace veltrine {

// What a disc scan ends with until discs can be scanned:
// "Reading discs is not available yet.", localised.
QString discReadingUnavailableMessage();

} // namespace veltrine
