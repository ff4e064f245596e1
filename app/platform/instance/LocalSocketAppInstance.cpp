/*
 * Lets one launch hold a lock file and serve a local socket, while later launches send their paths
 * there and wait for a reply. claim() tries the lock first and then the socket, repeating both
 * until the answer timeout has passed. The Listener has its own thread, so it can answer while the
 * main thread is busy; complete requests are queued to the owner's thread, where deliver() passes
 * them on or keeps them for setReceiver(). The lock decides who owns the socket path, so it is
 * taken before listening and given up after the socket is gone.
 */
#include "LocalSocketAppInstance.h"

#include "OpenRequest.h"

#include <QCoreApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

namespace veltrine {

namespace {

using std::chrono::milliseconds;

// A folder, not a link, of this user that no one else may enter.
bool isPrivateFolder(const QByteArray& path, bool followLink)
{
    struct stat info {};
    const int status = followLink ? ::stat(path.constData(), &info)
                                  : ::lstat(path.constData(), &info);
    // 077 covers all group and other bits: mode 0700 passes, 0750 does not.
    return status == 0 && S_ISDIR(info.st_mode) && info.st_uid == ::getuid()
           && (info.st_mode & 077) == 0;
}

// `path` made (or kept) a folder of mode 0700 of this user.
bool makePrivateFolder(const QString& path)
{
    const QByteArray native = QFile::encodeName(path);
    // Something already there is accepted at this point; the checks below decide whether it can be
    // used.
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info {};
    // lstat() does not follow links, so a link fails the folder test even when it leads to a
    // folder. A folder of this user with a wider mode is narrowed below instead of refused.
    if (::lstat(native.constData(), &info) != 0 || !S_ISDIR(info.st_mode)
        || info.st_uid != ::getuid())
        return false;
    if ((info.st_mode & 077) != 0 && ::chmod(native.constData(), 0700) != 0)
        return false;
    return isPrivateFolder(native, false);
}

// Never negative, because Qt's waitFor functions take -1 as no limit: 520 ms into a timeout of 500
// ms gives 0, not -20.
milliseconds remaining(const QElapsedTimer& clock, milliseconds timeout)
{
    return std::max(milliseconds(0), timeout - milliseconds(clock.elapsed()));
}

} // namespace

// Serves the socket on the thread it was moved to; the files of whole
// requests go to the owner on the owner's thread.
class LocalSocketAppInstance::Listener final : public QObject {
public:
    Listener(LocalSocketAppInstance* owner, uid_t user, milliseconds requestTimeout)
        : m_owner(owner)
        , m_user(user)
        , m_requestTimeout(requestTimeout)
    {}

    bool listen(const QString& socketPath, QString* error)
    {
        // Created here and not in the constructor, which runs on the owner's thread: the server
        // and its sockets must belong to the thread that serves them.
        m_server = new QLocalServer(this);
        if (!m_server->listen(socketPath)) {
            *error
                = QStringLiteral("cannot listen on %1: %2").arg(socketPath, m_server->errorString());
            return false;
        }
        connect(m_server, &QLocalServer::newConnection, this, [this] {
            while (QLocalSocket* socket = m_server->nextPendingConnection())
                serve(socket);
        });
        return true;
    }

private:
    bool fromUser(QLocalSocket* socket) const
    {
        ucred peer{};
        socklen_t size = sizeof peer;
        // The kernel supplies these credentials, so the user id does not depend on anything the
        // peer writes.
        return ::getsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_PEERCRED, &peer, &size)
                   == 0
               && size == sizeof peer && peer.uid == m_user;
    }

    void serve(QLocalSocket* socket)
    {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        if (!fromUser(socket)) {
            socket->abort();
            socket->deleteLater();
            return;
        }
        // Bounded: a peer that never finishes is dropped, and no more than
        // one request's bytes are ever held.
        socket->setReadBufferSize(64 * 1024);
        // Started once and not restarted by new data, so it limits the whole request. As a child
        // of the socket it is deleted with it.
        auto* deadline = new QTimer(socket);
        deadline->setSingleShot(true);
        connect(deadline, &QTimer::timeout, socket, [socket] {
            socket->abort();
            socket->deleteLater();
        });
        deadline->start(m_requestTimeout);
        // Ends reading before the reply is written, so bytes arriving after a complete request
        // cannot queue its files twice. disconnectFromServer() still sends the pending reply
        // before it closes.
        const auto answer = [socket, deadline](const char* text) {
            deadline->stop();
            QObject::disconnect(socket, &QLocalSocket::readyRead, nullptr, nullptr);
            socket->write(text);
            socket->disconnectFromServer();
        };
        // Shared by the handler's calls, because a request may arrive in pieces; each call parses
        // everything collected so far from the start.
        auto received = std::make_shared<QByteArray>();
        connect(socket, &QLocalSocket::readyRead, this, [this, socket, received, answer] {
            *received += socket->read(OpenRequest::maxRequestBytes + 1 - received->size());
            const OpenRequest request = OpenRequest::read(*received);
            switch (request.state) {
            case OpenRequest::State::incomplete:
                return;
            case OpenRequest::State::malformed:
                answer(OpenRequest::refused);
                return;
            case OpenRequest::State::complete:
                // Taken once queued for the application, which opens the
                // files when its main thread comes to them.
                QMetaObject::invokeMethod(
                    m_owner, [owner = m_owner, paths = request.paths] { owner->deliver(paths); },
                    Qt::QueuedConnection);
                answer(OpenRequest::taken);
                return;
            }
        });
    }

    LocalSocketAppInstance* m_owner;
    uid_t m_user;
    milliseconds m_requestTimeout;
    QLocalServer* m_server = nullptr;
};

LocalSocketAppInstance::LocalSocketAppInstance(QObject* parent)
    : LocalSocketAppInstance(Options(), parent)
{}

LocalSocketAppInstance::LocalSocketAppInstance(Options options, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
{}

LocalSocketAppInstance::~LocalSocketAppInstance()
{
    // The socket goes while the lock is still held, so it is never another
    // instance's.
    stopListening();
    if (m_lockFd >= 0)
        ::close(m_lockFd);
}

QString LocalSocketAppInstance::nameFolder(QString* error)
{
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    // The runtime folder itself may be a link, but what it leads to must be private. If it is
    // unset, relative or open to others, the cache folder is used instead.
    if (QDir::isAbsolutePath(runtime) && isPrivateFolder(QFile::encodeName(runtime), true)) {
        const QString folder = runtime + QStringLiteral("/Veltrine");
        if (makePrivateFolder(folder))
            return folder;
    }
    QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!QDir::isAbsolutePath(cache))
        cache = QDir::homePath() + QStringLiteral("/.cache");
    const QString folder = cache + QStringLiteral("/Veltrine/instance");
    if (QDir().mkpath(cache + QStringLiteral("/Veltrine")) && makePrivateFolder(folder))
        return folder;
    if (error)
        *error = QStringLiteral("no folder of this user alone for the instance socket (%1)")
                     .arg(folder);
    return QString();
}

AppInstance::Claim LocalSocketAppInstance::claim(const QStringList& paths)
{
    QString folder = m_options.folder;
    if (folder.isEmpty() && (folder = nameFolder(&m_error)).isEmpty())
        return Claim::alone;
    const QString socketPath = folder + u'/' + socketName();
    // Counted in encoded bytes, with room for the closing zero: Linux has 108 bytes here, so 107
    // is the longest path that fits.
    if (QFile::encodeName(socketPath).size() >= qsizetype(sizeof(sockaddr_un::sun_path))) {
        m_error = QStringLiteral("the instance socket's path is too long (%1)").arg(socketPath);
        return Claim::alone;
    }

    // A failed encoding is not an error yet: if this launch gets the lock, it has nothing to hand
    // over.
    const std::optional<QByteArray> request = OpenRequest::encode(paths);
    QElapsedTimer clock;
    clock.start();
    for (;;) {
        switch (tryLock(folder)) {
        case Lock::held:
            return listen(socketPath) ? Claim::first : Claim::alone;
        case Lock::failed:
            return Claim::alone;
        case Lock::busy:
            break;
        }
        if (!request) {
            m_error = QStringLiteral("too many files, or paths too long, to hand over to the "
                                     "running application");
            return Claim::refused;
        }
        // The clock runs across all turns, so the attempts share one time limit instead of each
        // starting a new one.
        switch (handOver(socketPath, *request, remaining(clock, m_options.answerTimeout))) {
        case Answer::taken:
            return Claim::handedOver;
        case Answer::refused:
            m_error = QStringLiteral("the running application refused the files");
            return Claim::refused;
        case Answer::none:
            break;
        }
        // The instance that holds the name is still starting or already
        // quitting: ask again, or take the name once it is free.
        if (remaining(clock, m_options.answerTimeout) == milliseconds(0)) {
            m_error = QStringLiteral("the running application does not answer");
            return Claim::refused;
        }
        QThread::msleep(20);
    }
}

LocalSocketAppInstance::Lock LocalSocketAppInstance::tryLock(const QString& folder)
{
    const QByteArray path = QFile::encodeName(folder + u'/' + lockName());
    const auto failed = [&](int error) {
        m_error = QStringLiteral("cannot lock %1: %2")
                      .arg(QFile::decodeName(path), QString::fromLocal8Bit(std::strerror(error)));
        return Lock::failed;
    };
    // O_CLOEXEC keeps the descriptor out of programs started later, which would otherwise hold the
    // lock after this process ends. O_NOFOLLOW makes the open fail if the lock file is a link.
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0)
        return failed(errno);
    // The kernel drops the lock when its holder ends, even by a crash, so a lock file left behind
    // does not block a new launch.
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0) {
        m_lockFd = fd;
        return Lock::held;
    }
    // Saved first, since close() may change errno.
    const int error = errno;
    ::close(fd);
    return error == EWOULDBLOCK ? Lock::busy : failed(error);
}

bool LocalSocketAppInstance::listen(const QString& socketPath)
{
    // Holding the lock, any socket there was left by an instance that ended.
    QLocalServer::removeServer(socketPath);
    m_thread = new QThread;
    m_thread->setObjectName(QStringLiteral("instance socket"));
    auto* listener = new Listener(this, m_options.user, m_options.requestTimeout);
    listener->moveToThread(m_thread);
    // Its server, and with it the socket file, goes with the thread.
    connect(m_thread, &QThread::finished, listener, &QObject::deleteLater);
    m_thread->start();
    bool listening = false;
    // Waits until the listener's thread has run the call, so `listening` and m_error are written
    // before they are read here. The thread must already be running, or this would wait forever.
    QMetaObject::invokeMethod(
        listener, [&] { listening = listener->listen(socketPath, &m_error); },
        Qt::BlockingQueuedConnection);
    if (!listening) {
        // The thread stops before the lock is released, and -1 keeps the destructor from closing
        // the descriptor again.
        stopListening();
        ::close(m_lockFd);
        m_lockFd = -1;
        return false;
    }
    // At quit the socket goes first while the lock stays until destruction, so a launch in between
    // gets no answer and keeps asking instead of handing files to an ending application.
    if (QCoreApplication* app = QCoreApplication::instance())
        connect(app, &QCoreApplication::aboutToQuit, this, &LocalSocketAppInstance::stopListening);
    return true;
}

void LocalSocketAppInstance::stopListening()
{
    // Runs at quit and again from the destructor; the null pointer makes the second call do
    // nothing.
    if (!m_thread)
        return;
    m_thread->quit();
    // The listener's deferred deletion runs before the thread ends, so after this wait the server
    // and its socket file are gone.
    m_thread->wait();
    delete m_thread;
    m_thread = nullptr;
}

LocalSocketAppInstance::Answer LocalSocketAppInstance::handOver(const QString& socketPath,
                                                                const QByteArray& request,
                                                                milliseconds timeout) const
{
    QElapsedTimer clock;
    clock.start();
    const auto left = [&] { return int(remaining(clock, timeout).count()); };
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(left()))
        return Answer::none;
    socket.write(request);
    while (socket.bytesToWrite() > 0) {
        if (!socket.waitForBytesWritten(left()))
            return Answer::none;
    }
    QByteArray answer;
    // The size limit ends the loop for a peer that sends no newline.
    while (!answer.contains('\n') && answer.size() < 64) {
        // Waiting reports new data only, so bytes already buffered are looked for first. When the
        // wait fails, whatever came before the close is still read and compared.
        if (socket.bytesAvailable() == 0 && !socket.waitForReadyRead(left())) {
            answer += socket.readAll();
            break;
        }
        answer += socket.readAll();
    }
    if (answer == OpenRequest::taken)
        return Answer::taken;
    if (answer == OpenRequest::refused)
        return Answer::refused;
    return Answer::none; // closed without an answer: the instance is quitting or crashed
}

void LocalSocketAppInstance::setReceiver(Receiver receiver)
{
    m_receiver = std::move(receiver);
    if (!m_receiver)
        return;
    // The queue is emptied before the calls, so setting another receiver later does not hand over
    // the same files again.
    for (const QStringList& paths : std::exchange(m_waiting, {}))
        m_receiver(paths);
}

// Arrives as a queued call on the owner's thread, so m_receiver and m_waiting need no lock as long
// as setReceiver() is called there too.
void LocalSocketAppInstance::deliver(const QStringList& paths)
{
    if (m_receiver)
        m_receiver(paths);
    else
        m_waiting << paths;
}

} // namespace veltrine
