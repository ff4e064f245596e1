/*
 * Supplies the localised message for discs that cannot be scanned.
 */
#include "DiscScanUnavailable.h"

#include "Localizer.h"

namespace veltrine {

QString discReadingUnavailableMessage() { return L("Reading discs is not available yet."); }

} // namespace veltrine
