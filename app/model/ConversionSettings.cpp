/*
 * Fills a fresh ConversionSettings from the saved defaults, one SettingsManager getter per field,
 * and returns it by value.
 */
#include "ConversionSettings.h"

#include "SettingsManager.h"

namespace veltrine {

ConversionSettings ConversionSettings::fromDefaults(const SettingsManager& settings)
{
    // Fields not assigned below keep the initial values from the struct itself.
    ConversionSettings s;
    s.selectedEncoder = settings.encoder();
    s.selectedQuality = settings.quality();
    s.customCRF = settings.customCRF();
    s.enhanceMids = settings.enhanceMids();
    s.selectedOutputFormat = settings.outputFormat();
    s.selectedContainer = settings.container();
    s.selectedChannel = settings.audioChannel();
    s.selectedCompression = settings.compression();
    s.passthroughAudio = settings.audioPassthrough();
    s.make2DCopy = settings.make2DCopy();
    return s;
}

} // namespace veltrine
