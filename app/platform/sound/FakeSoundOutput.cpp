/*
 * Keeps the list behind a mutex, so play and played may run on different threads.
 */
#include "FakeSoundOutput.h"

namespace veltrine {

void FakeSoundOutput::play(const QString& filePath)
{
    QMutexLocker lock(&m_mutex);
    m_played << filePath;
}

QStringList FakeSoundOutput::played() const
{
    QMutexLocker lock(&m_mutex);
    return m_played;
}

} // namespace veltrine
