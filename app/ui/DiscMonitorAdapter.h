/*
 * Forwards the toolbar's queries straight to the model's disc monitor and relays its change
 * signal, keeping no copy of the list.
 */
#pragma once

#include "DiscMonitor.h"
#include "DiscMonitorAccess.h"

namespace veltrine {

// The model's disc monitor as the toolbar reads it.
class DiscMonitorAdapter final : public DiscMonitorAccess {
public:
    DiscMonitorAdapter(const DiscMonitor& monitor, QObject* parent)
        : DiscMonitorAccess(parent)
        , m_monitor(monitor)
    {
        connect(&monitor, &DiscMonitor::discsChanged, this, &DiscMonitorAccess::discsChanged);
    }
    QStringList discs() const override { return m_monitor.discs(); }
    bool isMakeMKVInstalled() const override { return m_monitor.isMakeMKVInstalled(); }

private:
    // Held by reference, so the monitor must outlive this adapter.
    const DiscMonitor& m_monitor;
};

} // namespace veltrine
