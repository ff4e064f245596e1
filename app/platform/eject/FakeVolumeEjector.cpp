/*
 * Fixes the answer when eject() is called, so a later setAnswer() does not change a pending reply.
 */
#include "FakeVolumeEjector.h"

#include <QTimer>

namespace veltrine {

void FakeVolumeEjector::eject(const QString& mountPoint, Done done)
{
    m_calls << mountPoint;
    const Result answer = m_answer;
    QTimer::singleShot(0, this, [done, answer] {
        if (done)
            done(answer);
    });
}

} // namespace veltrine
