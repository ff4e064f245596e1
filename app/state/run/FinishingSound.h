#pragma once

#include <QObject>

namespace veltrine {

class BatchRunner;
class SettingsManager;

// Plays the chosen finishing sound ("finishedSound"; none when empty) each
// time a single run or a whole batch completes by itself. A listener of the
// runner: the run knows nothing of sounds.
class FinishingSound : public QObject {
    Q_OBJECT
public:
    FinishingSound(BatchRunner& runner, const SettingsManager& settings, QObject* parent = nullptr);
};

} // namespace veltrine
