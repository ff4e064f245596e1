/*
 * Keeps the list of volumes with a BDMV entry: the watcher's changed() signal leads to update(),
 * which rebuilds the list and emits only when it differs. When pretending there is no watcher, and
 * update() sets one fixed volume and emits each time.
 */
#include "DiscMonitor.h"

#include "MakeMKVTool.h"
#include "MountTableWatcher.h"
#include "SettingsManager.h"

#include <QFileInfo>

namespace veltrine {

DiscMonitor::DiscMonitor(const SettingsManager& settings, QObject* parent)
    : DiscMonitor(settings, QLatin1String(MountTableWatcher::systemTablePath), parent)
{}

// m_pretend has to stay declared before m_isMakeMKVInstalled, whose initialiser reads it.
DiscMonitor::DiscMonitor(const SettingsManager& settings, const QString& mountTablePath,
                         QObject* parent)
    : QObject(parent)
    , m_pretend(settings.uiTestingDisc())
    , m_isMakeMKVInstalled(m_pretend || MakeMKVTool::isInstalled())
{
    if (!m_pretend) {
        // Owned by this object as its QObject parent. When pretending, the pointer stays null,
        // which refresh() and wakeCount() test for.
        m_watcher = new MountTableWatcher(mountTablePath, this);
        connect(m_watcher, &MountTableWatcher::changed, this, &DiscMonitor::update);
    }
    update();
}

DiscMonitor::~DiscMonitor() = default;

std::optional<QString> DiscMonitor::firstDisc() const
{
    if (m_discs.isEmpty())
        return std::nullopt;
    return m_discs.front();
}

void DiscMonitor::refresh()
{
    if (m_watcher)
        m_watcher->refresh(); // reads, then update() through changed()
    else
        update();
}

int DiscMonitor::wakeCount() const { return m_watcher ? m_watcher->wakeCount() : 0; }

void DiscMonitor::update()
{
    if (m_pretend) {
        m_discs = {QLatin1String(pretendVolume)};
        emit discsChanged();
        return;
    }
    QStringList discs;
    for (const MountPoint& volume : m_watcher->table().volumes()) {
        // A plain file named BDMV counts too.
        const QString root = volume.path;
        // The root folder already ends in a slash, so appending to it would give "//BDMV".
        if (QFileInfo::exists(root == QLatin1String("/") ? QStringLiteral("/BDMV")
                                                         : root + QStringLiteral("/BDMV")))
            discs << root;
    }
    if (discs == m_discs)
        return;
    m_discs = discs;
    emit discsChanged();
}

} // namespace veltrine
