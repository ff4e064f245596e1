/*
 * Copies the updater's flag and announces real changes only; the first value and later ones take
 * the same path through store().
 */
#include "CheckForUpdatesViewModel.h"

#include "UpdateController.h"

namespace veltrine {

CheckForUpdatesViewModel::CheckForUpdatesViewModel(UpdateController& updater, QObject* parent)
    : QObject(parent)
{
    connect(&updater, &UpdateController::canCheckForUpdatesChanged, this,
            &CheckForUpdatesViewModel::store);
    // Signals sent from here reach nobody yet, so users read the getter once after connecting.
    store(updater.canCheckForUpdates());
}

void CheckForUpdatesViewModel::store(bool canCheck)
{
    if (canCheck == m_canCheckForUpdates)
        return;
    m_canCheckForUpdates = canCheck;
    emit canCheckForUpdatesChanged(canCheck);
}

} // namespace veltrine
