/*
 * Connects the runner's completion signal to the player, once, in the constructor.
 */
#include "FinishingSound.h"

#include "BatchRunner.h"
#include "SettingsManager.h"
#include "SoundPlayer.h"

namespace veltrine {

FinishingSound::FinishingSound(BatchRunner& runner, const SettingsManager& settings, QObject* parent)
    : QObject(parent)
{
    // The setting is read at each completion, so `settings` must outlive this object.
    connect(&runner, &BatchRunner::completed, this,
            [&settings] { SoundPlayer::play(settings.finishedSound()); });
}

} // namespace veltrine
