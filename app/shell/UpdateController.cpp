/*
 * Keeps the automatic-check preference in the shared SettingsManager, with no copy here, and holds
 * in m_canCheck whether a check is offered.
 */
#include "UpdateController.h"

#include "SettingsManager.h"

namespace veltrine {

UpdateController::UpdateController(bool startUpdater, QObject* parent) : QObject(parent), m_started(startUpdater) {}

void UpdateController::checkForUpdates()
{
    // Nothing to check against yet.
}

bool UpdateController::automaticallyChecksForUpdates() const
{
    return SettingsManager::shared().automaticallyChecksForUpdates();
}

void UpdateController::setAutomaticallyChecksForUpdates(bool enabled)
{
    SettingsManager::shared().setAutomaticallyChecksForUpdates(enabled);
}

void UpdateController::setCanCheckForUpdates(bool canCheck)
{
    // Listeners are notified of real changes only; setting false on a new object emits nothing.
    if (canCheck == m_canCheck)
        return;
    m_canCheck = canCheck;
    emit canCheckForUpdatesChanged(canCheck);
}

} // namespace veltrine
