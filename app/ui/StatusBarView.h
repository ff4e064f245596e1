#pragma once

#include <QStringList>
#include <QWidget>

class QLabel;

namespace veltrine {

class ProgressTracker;

// The one-line status bar under the track lists: five figures of the current
// run (live form) or of the last finished one (finished form), spread across
// the width in a small monospaced font. It only reads the tracker; a burst of
// tracker changes is drawn once.
class StatusBarView : public QWidget {
    Q_OBJECT
public:
    explicit StatusBarView(ProgressTracker& progress, QWidget* parent = nullptr);

    // The five texts, left to right.
    static QStringList liveTexts(const ProgressTracker& progress);
    static QStringList finishedTexts(qint64 seconds, qint64 frames);
    QStringList texts() const;

    // Shows the tracker's figures now.
    void refresh();

private:
    void scheduleRefresh();

    ProgressTracker& m_progress;
    QList<QLabel*> m_labels;
    bool m_refreshQueued = false;
};

} // namespace veltrine
