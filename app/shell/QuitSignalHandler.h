#pragma once

#include <QObject>

class QSocketNotifier;

namespace veltrine {

// Ends the application through its normal quit path on SIGTERM and SIGINT
// (logging out, Ctrl+C in a terminal), so a running conversion is stopped
// rather than orphaned. The signal handler only writes a byte to a pipe; the
// event loop reads it and quits.
class QuitSignalHandler : public QObject {
    Q_OBJECT
public:
    explicit QuitSignalHandler(QObject* parent = nullptr);
    // Restores the handlers that were installed before.
    ~QuitSignalHandler() override;

    bool isInstalled() const { return m_installed; }

signals:
    // A quit signal arrived; quitting follows.
    void signalReceived(int signalNumber);

private:
    void readSignal();

    QSocketNotifier* m_notifier = nullptr;
    bool m_installed = false;
};

} // namespace veltrine
