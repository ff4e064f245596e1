#pragma once

#include "SoundOutput.h"

#include <QMutex>
#include <QStringList>

namespace veltrine {

// Test stand-in: records the files it was asked to play, in order.
class FakeSoundOutput final : public SoundOutput {
public:
    void play(const QString& filePath) override;
    QStringList played() const;

private:
    mutable QMutex m_mutex;
    QStringList m_played;
};

} // namespace veltrine
