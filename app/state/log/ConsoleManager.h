#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <deque>

namespace veltrine {

class MainDispatcher;

// The console text: the last 1000 completed lines plus the unfinished one.
//
// `append` may be called from any thread and always hops to the main thread;
// everything else is main-thread only. The published text is rebuilt at most
// once per 0.25 s and only while the console window is open, so a chatty
// script cannot flood the interface.
class ConsoleManager : public QObject {
    Q_OBJECT
    Q_PROPERTY(QString consoleOutput READ consoleOutput NOTIFY consoleOutputChanged)
    Q_PROPERTY(bool isConsoleWindowOpen READ isConsoleWindowOpen WRITE setIsConsoleWindowOpen NOTIFY
                   isConsoleWindowOpenChanged)
public:
    static constexpr qsizetype maxLines = 1000;
    static constexpr int refreshIntervalMs = 250;
    static constexpr char header[] = "Veltrine Console";

    // The process-wide console: created on first use, never destroyed.
    static ConsoleManager& shared();

    // A separate console (tests). Must be created on the main thread.
    explicit ConsoleManager(MainDispatcher& dispatcher, QObject* parent = nullptr);

    QString consoleOutput() const { return m_consoleOutput; }

    bool isConsoleWindowOpen() const { return m_isConsoleWindowOpen; }
    // Whoever opens or closes the console window sets this. Every store of
    // true queues a refresh, also when the window was already open.
    void setIsConsoleWindowOpen(bool open);

    // Completed lines, oldest first, and the unfinished last line.
    QStringList lines() const;
    qsizetype lineCount() const { return static_cast<qsizetype>(m_lines.size()); }
    QString tail() const { return m_tail; }
    bool refreshScheduled() const { return m_refreshScheduled; }

    // Queues the text for the buffers; returns at once, from any thread.
    virtual void append(const QString& text);
    // Main thread: plans one refresh 0.25 s ahead unless one is pending or
    // the window is closed.
    virtual void scheduleRefresh();
    // Main thread: rebuilds the text; publishes only when it changed.
    virtual void refresh();

signals:
    void consoleOutputChanged();
    void isConsoleWindowOpenChanged();

protected:
    // The line handling of `append`, on the main thread.
    void appendOnMainThread(const QString& text);

private:
    // What a planned refresh runs when it is due.
    void refreshIfOpen();

    MainDispatcher& m_dispatcher;
    QString m_consoleOutput;
    bool m_isConsoleWindowOpen = false;
    std::deque<QString> m_lines;
    QString m_tail;
    bool m_refreshScheduled = false;
};

} // namespace veltrine
