/*
 * Maps the beta setting to a set of channel names; an empty set leaves UpdateController only the
 * items that name no channel.
 */
#include "UpdateChannels.h"

#include "SettingsManager.h"

namespace veltrine {

UpdateChannels::UpdateChannels(SettingsManager* settings, QObject* parent)
    : QObject(parent)
    , m_settings(settings ? settings : &SettingsManager::shared())
{}

QSet<QString> UpdateChannels::allowedChannels(const UpdateController&)
{
    if (m_settings->betaUpdates())
        return {QStringLiteral("beta")};
    return {};
}

} // namespace veltrine
