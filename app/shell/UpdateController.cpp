#include "UpdateController.h"

#include "SettingsKeys.h"
#include "UserDefaults.h"

namespace veltrine {

UpdateController::UpdateController(bool startUpdater, QObject* parent) : QObject(parent), m_started(startUpdater) {}

void UpdateController::checkForUpdates()
{
    // Nothing to check against yet.
}

bool UpdateController::automaticallyChecksForUpdates() const
{
    return UserDefaults::standard().boolValue(QLatin1String(keys::automaticallyChecksForUpdates));
}

void UpdateController::setAutomaticallyChecksForUpdates(bool enabled)
{
    UserDefaults::standard().setValue(QLatin1String(keys::automaticallyChecksForUpdates), enabled);
}

void UpdateController::setCanCheckForUpdates(bool canCheck)
{
    if (canCheck == m_canCheck)
        return;
    m_canCheck = canCheck;
    emit canCheckForUpdatesChanged(canCheck);
}

} // namespace veltrine
