#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <optional>

namespace veltrine {

class MountTableWatcher;
class SettingsManager;

// The mounted volumes that hold a Blu-ray disc structure (an entry named
// "BDMV" in their root), in the mount table's order, and whether MakeMKV was
// installed when the monitor was made. The list is worked out again whenever
// the kernel's mount table changes, and published only when it changed.
//
// With the user default "UITestingDisc" (also `-UITestingDisc YES` at
// launch) one disc volume, "/Volumes/UITEST_3D", is faked: it is the list
// from the start, MakeMKV counts as installed, and every refresh publishes it.
//
// Main thread only.
class DiscMonitor : public QObject {
    Q_OBJECT
    Q_PROPERTY(QStringList discs READ discs NOTIFY discsChanged)
public:
    static constexpr char pretendVolume[] = "/Volumes/UITEST_3D";

    // Reads the pretend switch from `settings` and the table at
    // `mountTablePath` (the kernel's by default), then refreshes once.
    explicit DiscMonitor(const SettingsManager& settings, QObject* parent = nullptr);
    DiscMonitor(const SettingsManager& settings, const QString& mountTablePath,
                QObject* parent = nullptr);
    ~DiscMonitor() override;

    // The disc volumes' root folders.
    const QStringList& discs() const { return m_discs; }
    std::optional<QString> firstDisc() const;
    // Fixed at creation: installing MakeMKV counts from the next start.
    bool isMakeMKVInstalled() const { return m_isMakeMKVInstalled; }
    bool isPretending() const { return m_pretend; }

    // Reads the mount table again and works the list out anew.
    void refresh();
    // How often the kernel's table change woke the monitor.
    int wakeCount() const;

signals:
    void discsChanged();

private:
    void update();

    bool m_pretend = false;
    bool m_isMakeMKVInstalled = false;
    QStringList m_discs;
    MountTableWatcher* m_watcher = nullptr;
};

} // namespace veltrine
