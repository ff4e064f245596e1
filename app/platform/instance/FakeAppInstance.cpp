/*
 * Plays several launches in one process: claim() reaches the holder through the shared Name and
 * calls its receiver directly, or queues the paths there until setReceiver().
 */
#include "FakeAppInstance.h"

namespace veltrine {

FakeAppInstance::~FakeAppInstance()
{
    // A launch that was handed over must not free a name another one holds.
    if (m_name->holder == this)
        m_name->holder = nullptr;
}

AppInstance::Claim FakeAppInstance::claim(const QStringList& paths)
{
    FakeAppInstance* holder = m_name->holder;
    if (!holder || holder == this) {
        m_name->holder = this;
        return Claim::first;
    }
    if (holder->m_receiver)
        holder->m_receiver(paths);
    else
        holder->m_waiting << paths;
    return Claim::handedOver;
}

void FakeAppInstance::setReceiver(Receiver receiver)
{
    m_receiver = std::move(receiver);
    if (!m_receiver)
        return;
    for (const QStringList& paths : std::exchange(m_waiting, {}))
        m_receiver(paths);
}

} // namespace veltrine
