#pragma once

#include "AppInstance.h"

#include <QObject>
#include <QStringList>

#include <chrono>
#include <sys/types.h>
#include <unistd.h>

class QThread;

namespace veltrine {

// The application's name is a lock file and a local socket in a folder only
// this user can enter ($XDG_RUNTIME_DIR/Veltrine, else a folder of mode 0700
// under the user's cache folder). The launch that holds the lock listens on
// the socket, on a thread of its own so that a later launch is answered even
// while the main thread is busy; any socket left behind by an instance that
// crashed is stale and taken over. A later launch sends its files
// (OpenRequest) and waits for the answer. Requests of another user (the
// peer's credentials) and malformed, oversized or unfinished ones are refused
// without touching the application. Once the application is about to quit it
// stops listening: later launches wait for the name to be free.
class LocalSocketAppInstance final : public QObject, public AppInstance {
    Q_OBJECT
public:
    struct Options {
        // Where the name lives; empty: nameFolder().
        QString folder;
        // How long a later launch waits for the running instance to take its files.
        std::chrono::milliseconds answerTimeout{8000};
        // How long the running instance waits for a peer to finish its request.
        std::chrono::milliseconds requestTimeout{5000};
        // The one user whose requests are taken (tests name another).
        uid_t user = ::getuid();
    };

    explicit LocalSocketAppInstance(QObject* parent = nullptr);
    explicit LocalSocketAppInstance(Options options, QObject* parent = nullptr);
    // Gives the name up.
    ~LocalSocketAppInstance() override;

    Claim claim(const QStringList& paths) override;
    QString errorText() const override { return m_error; }
    void setReceiver(Receiver receiver) override;

    // The folder of the name, created with mode 0700 when missing: "Veltrine"
    // in $XDG_RUNTIME_DIR when that is an absolute folder of this user that
    // no one else can enter, else "Veltrine/instance" in $XDG_CACHE_HOME (or
    // ~/.cache). Empty, with the reason in `error`, when it is not this
    // user's alone.
    static QString nameFolder(QString* error = nullptr);
    static QString socketName() { return QStringLiteral("Veltrine.socket"); }
    static QString lockName() { return QStringLiteral("Veltrine.lock"); }

private:
    class Listener;
    enum class Answer { taken, refused, none };
    enum class Lock { held, busy, failed };

    Lock tryLock(const QString& folder);
    bool listen(const QString& socketPath);
    void stopListening();
    Answer handOver(const QString& socketPath, const QByteArray& request,
                    std::chrono::milliseconds timeout) const;
    void deliver(const QStringList& paths);

    Options m_options;
    QString m_error;
    int m_lockFd = -1;
    QThread* m_thread = nullptr;
    Receiver m_receiver;
    QList<QStringList> m_waiting;
};

} // namespace veltrine
