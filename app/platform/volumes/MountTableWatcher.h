#pragma once

#include "MountTable.h"

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace veltrine {

// The kernel's mount table, read anew whenever something is mounted or
// unmounted. The table file is opened once; the kernel marks it with POLLPRI
// when the table changes, so a QSocketNotifier of type Exception wakes the
// watcher without any timer. Reading the whole file again clears the mark.
// A plain file (tests) never wakes it: call refresh() instead.
class MountTableWatcher : public QObject {
    Q_OBJECT
public:
    static constexpr char systemTablePath[] = "/proc/self/mountinfo";

    // Opens and reads the table; a table that cannot be opened reads as empty.
    explicit MountTableWatcher(const QString& tablePath = QLatin1String(systemTablePath),
                               QObject* parent = nullptr);
    ~MountTableWatcher() override;

    const QString& tablePath() const { return m_path; }
    // The table as last read.
    const MountTable& table() const { return m_table; }
    // How often the kernel woke the watcher.
    int wakeCount() const { return m_wakeCount; }

    // Reads the table again and emits changed().
    void refresh();

signals:
    // The table was read again (it may hold the same mounts as before).
    void changed();

private:
    void read();

    QString m_path;
    int m_fd = -1;
    QSocketNotifier* m_notifier = nullptr;
    MountTable m_table;
    int m_wakeCount = 0;
};

} // namespace veltrine
