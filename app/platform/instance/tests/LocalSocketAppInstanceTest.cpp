/*
 * Runs first and later launches inside one process and checks who gets the name, which files
 * arrive and what a peer is told. Each test claims the name with one instance, then launches
 * others or writes raw bytes to its socket. Claims and answers need no event loop here, but files
 * reach the receiver only once this thread runs one, so the tests wait with qWaitFor before
 * comparing.
 */
#include "LocalSocketAppInstance.h"
#include "FakeAppInstance.h"
#include "OpenRequest.h"

#include "TestEnvironment.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QTest>

#include <cstring>
#include <functional>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace veltrine {
namespace {

using Claim = AppInstance::Claim;
using Options = LocalSocketAppInstance::Options;

// Gives each test a folder of its own, so that tests never compete for one name. The long default
// timeout keeps slow runs from cutting a request short; chmod sets the mode exactly, whatever the
// umask.
Options privateName(std::chrono::milliseconds requestTimeout = std::chrono::seconds(60))
{
    Options options;
    options.folder = test::makeTempDir("name");
    ::chmod(QFile::encodeName(options.folder).constData(), 0700);
    options.requestTimeout = requestTimeout;
    return options;
}

QString socketPath(const Options& options)
{
    return options.folder + "/" + LocalSocketAppInstance::socketName();
}

// A later launch of the application. The first's own thread answers it,
// whatever this thread is doing.
Claim launch(const Options& options, const QStringList& paths)
{
    // The instance is a temporary: it is gone when the statement ends, so a launch that
    // unexpectedly came first would not keep the name.
    return LocalSocketAppInstance(options).claim(paths);
}

// One user's launches: over the socket, or as fakes that share a name.
struct Launches {
    const char* kind;
    // Makes an instance that has claimed nothing yet; the caller decides how long it lives.
    std::function<std::unique_ptr<AppInstance>()> first;
    // Claims with an instance that is dropped at once, leaving only the answer.
    std::function<Claim(const QStringList&)> later;
};

TEST(AppInstanceTest, TheFirstLaunchHoldsTheNameAndLaterOnesHandTheirFilesToIt)
{
    const Options socketName = privateName();
    // Both lambdas below share this object, which plays the part the folder plays for the sockets.
    auto fakeName = std::make_shared<FakeAppInstance::Name>();
    const Launches launches[] = {
        {"socket", [&] { return std::make_unique<LocalSocketAppInstance>(socketName); },
         [&](const QStringList& paths) { return launch(socketName, paths); }},
        {"fake", [&] { return std::make_unique<FakeAppInstance>(fakeName); },
         [&](const QStringList& paths) { return FakeAppInstance(fakeName).claim(paths); }},
    };
    for (const Launches& l : launches) {
        SCOPED_TRACE(l.kind);
        std::unique_ptr<AppInstance> first = l.first();
        ASSERT_EQ(first->claim({}), Claim::first) << first->errorText().toStdString();
        QList<QStringList> received;

        // Before the application listens, requests wait for it.
        const QStringList files = {"/home/u/One.mkv", "/home/u/Two ü.mkv"};
        // This thread runs no event loop meanwhile, so the answer cannot depend on the files
        // having reached the application.
        EXPECT_EQ(l.later(files), Claim::handedOver);
        first->setReceiver([&](const QStringList& paths) { received << paths; });
        EXPECT_EQ(l.later({}), Claim::handedOver) << "a launch without files";
        // The files reach the application on a later turn of its event loop.
        EXPECT_TRUE(QTest::qWaitFor([&] { return received.size() == 2; }, test::patienceMs));
        // Two launches give two lists in the order sent; the one without files arrives as an empty
        // list rather than not at all.
        EXPECT_EQ(received, QList<QStringList>({files, {}}));

        // Ending gives the name up.
        first.reset();
        // Has to come after the reset: while the old instance lives, this claim would be a later
        // launch.
        std::unique_ptr<AppInstance> next = l.first();
        EXPECT_EQ(next->claim({"/x.mkv"}), Claim::first);
    }
}

TEST(AppInstanceTest, ASocketLeftByACrashedInstanceIsTakenOver)
{
    const Options options = privateName();
    // Bound and never closed by its listener: connecting to it is refused.
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    // Zeroed, because the copy below brings no closing NUL for the path.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = QFile::encodeName(socketPath(options));
    std::memcpy(address.sun_path, path.constData(), path.size());
    // Creates the socket's file, which closing the descriptor does not remove. The path stays
    // occupied, and binding to it again without removing the file would fail.
    ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    // The file exists but nobody holds a lock on it, so its mere presence must not pass for a
    // running instance.
    QFile lock(options.folder + "/" + LocalSocketAppInstance::lockName());
    ASSERT_TRUE(lock.open(QIODevice::WriteOnly)); // and its lock file, unlocked
    lock.close();

    LocalSocketAppInstance first(options);
    ASSERT_EQ(first.claim({}), Claim::first) << first.errorText().toStdString();
    QList<QStringList> received;
    first.setReceiver([&](const QStringList& paths) { received << paths; });
    // Shows that the new instance really listens at the old path, beyond having won the lock.
    EXPECT_EQ(launch(options, {"/a.mkv"}), Claim::handedOver);
    EXPECT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, test::patienceMs));
    EXPECT_EQ(received, QList<QStringList>{{"/a.mkv"}});
}

TEST(AppInstanceTest, RequestsOfOtherUsersAndBadRequestsAreRefusedWithoutHarm)
{
    const QByteArray header = "VELTRINE-OPEN/1\n";
    // Proper paths, one byte more than a request may have: all of it is read.
    QByteArray tooLong = header;
    // Each path takes 4002 bytes with its slash and NUL, so the loop stops after 263 of them, at
    // 1052542 bytes. Cut to 1048577, the request breaks no rule but the one on total size.
    while (tooLong.size() <= OpenRequest::maxRequestBytes)
        tooLong += "/" + QByteArray(4000, 'b') + '\0';
    tooLong.truncate(OpenRequest::maxRequestBytes + 1);
    const struct {
        const char* what;
        QByteArray bytes;
        QByteArray answer;
        bool otherUser = false;
        std::chrono::milliseconds requestTimeout = std::chrono::seconds(60);
    } cases[] = {
        {"malformed", "GET / HTTP/1.0\r\n\r\n", OpenRequest::refused},
        {"a relative path", header + "movie.mkv" + '\0' + '\n', OpenRequest::refused},
        {"too long", tooLong, OpenRequest::refused},
        // Dropped without a word.
        {"another user", *OpenRequest::encode({"/a.mkv"}), "", true},
        {"never finished", header + "/a.mkv", "", false, std::chrono::milliseconds(100)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Options options = privateName(c.requestTimeout);
        // The test cannot change its own user, so it moves the accepted one: the peer below then
        // counts as a stranger.
        if (c.otherUser)
            options.user = ::getuid() + 1;
        LocalSocketAppInstance first(options);
        ASSERT_EQ(first.claim({}), Claim::first);
        QList<QStringList> received;
        first.setReceiver([&](const QStringList& paths) { received << paths; });

        QLocalSocket peer;
        QByteArray answer;
        // Gathers the answer in pieces while qWaitFor runs the event loop.
        QObject::connect(&peer, &QLocalSocket::readyRead, [&] { answer += peer.readAll(); });
        peer.connectToServer(socketPath(options));
        ASSERT_TRUE(peer.waitForConnected(test::patienceMs));
        peer.write(c.bytes);
        // Waits for the connection to end, not for an answer, since two of the cases get none.
        // After it nothing more can arrive, so comparing the answer with an empty one is
        // meaningful.
        EXPECT_TRUE(QTest::qWaitFor([&] { return peer.state() == QLocalSocket::UnconnectedState; },
                                    test::patienceMs))
            << "the peer was never let go";
        EXPECT_EQ(answer, c.answer);
        EXPECT_TRUE(received.isEmpty());

        // The application goes on taking proper requests.
        if (!c.otherUser && c.requestTimeout > std::chrono::seconds(1)) {
            EXPECT_EQ(launch(options, {"/b.mkv"}), Claim::handedOver);
            EXPECT_TRUE(QTest::qWaitFor([&] { return !received.isEmpty(); }, test::patienceMs));
            // Exactly one list, so the bad request left nothing behind that was delivered late.
            EXPECT_EQ(received, QList<QStringList>{{"/b.mkv"}});
        }
    }
}

TEST(AppInstanceTest, TheNameLivesInAFolderOfThisUserAlone)
{
    const QByteArray savedRuntime = qgetenv("XDG_RUNTIME_DIR");
    const QByteArray savedCache = qgetenv("XDG_CACHE_HOME");
    // Looks at the path itself without following a link; -1, which no mode equals, means there is
    // nothing there.
    const auto mode = [](const QString& path) {
        struct stat info {};
        return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777)
                                                                        : -1;
    };
    const auto folderOf = [](int mode) {
        const QString folder = test::makeTempDir("runtime");
        ::chmod(QFile::encodeName(folder).constData(), mode_t(mode));
        return folder;
    };
    const QString cache = test::makeTempDir("cache");
    qputenv("XDG_CACHE_HOME", cache.toUtf8());
    const QString fallback = cache + "/Veltrine/instance";

    const QString runtime = folderOf(0700);
    qputenv("XDG_RUNTIME_DIR", runtime.toUtf8());
    EXPECT_EQ(LocalSocketAppInstance::nameFolder(), runtime + "/Veltrine");
    EXPECT_EQ(mode(runtime + "/Veltrine"), 0700);

    // Every entry has to lead to the cache folder. "missing" names a folder never created inside a
    // usable one, and "open to others" is this user's own but has mode 0755.
    const struct {
        const char* what;
        std::optional<QString> runtime;
    } unusable[] = {
        {"unset", std::nullopt},
        {"relative", QString("run/user")},
        {"open to others", folderOf(0755)},
        {"missing", runtime + "/gone"},
    };
    // The first round finds no fallback folder and has it created. Later rounds find it with mode
    // 0755, left so by the round before, and expect it back at 0700.
    for (const auto& c : unusable) {
        SCOPED_TRACE(c.what);
        if (c.runtime)
            qputenv("XDG_RUNTIME_DIR", c.runtime->toUtf8());
        else
            qunsetenv("XDG_RUNTIME_DIR");
        EXPECT_EQ(LocalSocketAppInstance::nameFolder(), fallback);
        EXPECT_EQ(mode(fallback), 0700);
        ::chmod(QFile::encodeName(fallback).constData(), 0755); // made private again
    }

    // A link in its place is not this user's folder.
    QDir(fallback).removeRecursively();
    // The link's target is itself a private folder of this user, so only the link can be the
    // reason for refusing. XDG_RUNTIME_DIR still names the missing folder from the last round,
    // which leaves no other place for the name.
    ASSERT_TRUE(QFile::link(folderOf(0700), fallback));
    QString error;
    EXPECT_TRUE(LocalSocketAppInstance::nameFolder(&error).isEmpty());
    EXPECT_FALSE(error.isEmpty());
    // Default options have an empty folder, so the claim relies on nameFolder and meets the same
    // refusal: the launch runs alone, neither holding the name nor handing files over.
    LocalSocketAppInstance alone;
    EXPECT_EQ(alone.claim({"/a.mkv"}), Claim::alone);

    qputenv("XDG_RUNTIME_DIR", savedRuntime);
    qputenv("XDG_CACHE_HOME", savedCache);
}

} // namespace
} // namespace veltrine
