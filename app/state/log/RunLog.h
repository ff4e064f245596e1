#pragma once

#include "Date.h"

#include <QString>

class QThread;

namespace veltrine {

class RunLogWorker;

// One plain-text log file per conversion run, in the user's state folder.
//
// Every operation only queues work for the log's own thread and returns at
// once; that thread alone touches the open file and the pending text, and it
// applies the operations in the order they were queued. Text logged while no
// log is open is kept (the newest 200000 user-perceived characters) and lands
// at the top of the next log, under its header.
class RunLog {
public:
    static constexpr qsizetype pendingLimit = 200000;
    static constexpr int keptLogs = 20;

    // The process-wide run log over defaultFolder(); never destroyed.
    static RunLog& shared();
    // ${XDG_STATE_HOME:-$HOME/.local/state}/Veltrine/logs.
    static QString defaultFolder();

    // A run log over its own folder (tests). The destructor finishes the
    // queued work, then stops the thread.
    explicit RunLog(const QString& folder);
    ~RunLog();
    RunLog(const RunLog&) = delete;
    RunLog& operator=(const RunLog&) = delete;

    QString folder() const { return m_folder; }

    // Opens a new log for a run (closing the open one) and prunes the folder.
    void begin(const QString& name, Date date);
    // Writes `text` to the open log, or keeps it for the next one.
    void append(const QString& text);
    // Closes the open log; the pending text is not touched.
    void close();

    // "yyyy-MM-dd HH.mm.ss <name>.log" in local time; "/" and ":" become
    // "-", blanks are trimmed, an empty name becomes "Conversion".
    static QString fileName(const QString& name, Date date);
    // "Veltrine <version> (<build>), <system>, <UTC time>" and two line feeds.
    static QString headerLine(Date date);
    static QString headerLine(Date date, const QString& version, const QString& build);
    // Keeps the `keep` greatest names ending in ".log"; deletes the rest.
    static void prune(const QString& folder, int keep);

    // Waits until everything queued so far has been done (tests, benchmarks).
    bool waitForIdle(int timeoutMs = 10000) const;

private:
    QString m_folder;
    QThread* m_thread;
    RunLogWorker* m_worker;
};

} // namespace veltrine
