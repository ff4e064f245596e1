// The network transport against an HTTP/1.1 server in this process, on the
// loopback address: bodies in chunks, errors, a stalled server, redirects.

#include "NetworkUpdateTransport.h"
#include "SettingsKeys.h"
#include "SettingsManager.h"
#include "TestEnvironment.h"
#include "UpdateController.h"
#include "UpdateTestSupport.h"
#include "UserDefaults.h"

#include <gtest/gtest.h>

#include <QCoreApplication>
#include <QMap>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>

using namespace veltrine;

namespace {

// Answers GET requests from a table: `Content-Length`, `Connection: close`.
// "/never" accepts and never answers; "/away" redirects to `redirectTo`.
class TinyHttpServer : public QObject {
public:
    explicit TinyHttpServer(const QHostAddress& address = QHostAddress::LocalHost)
    {
        // Port 0 lets the system pick a free port, so several servers can run side by side; url()
        // reads the chosen one back.
        EXPECT_TRUE(m_server.listen(address, 0));
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            // One newConnection signal may stand for several waiting sockets, so the queue is
            // emptied.
            while (QTcpSocket* socket = m_server.nextPendingConnection()) {
                ++connections;
                socket->setParent(this);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] { serve(socket); });
            }
        });
    }

    // `path` must start with "/", as it follows the port directly.
    QString url(const QString& path) const
    {
        return QString("http://%1:%2%3")
            .arg(m_server.serverAddress().toString())
            .arg(m_server.serverPort())
            .arg(path);
    }

    QMap<QString, QByteArray> bodies;
    QString redirectTo;
    QStringList userAgents;
    int connections = 0;

private:
    // Runs at each readyRead and collects the request per socket, since a header may come in
    // pieces. It answers only after the blank line that ends the header. From "GET /feed.xml
    // HTTP/1.1" the second word, "/feed.xml", is the path looked up in `bodies`.
    void serve(QTcpSocket* socket)
    {
        QByteArray& request = m_requests[socket];
        request += socket->readAll();
        if (!request.contains("\r\n\r\n"))
            return;
        const QList<QByteArray> lines = request.split('\n');
        const QString path = QString::fromLatin1(lines.value(0).split(' ').value(1));
        for (const QByteArray& line : lines)
            if (line.toLower().startsWith("user-agent:"))
                userAgents << QString::fromLatin1(line.mid(11).trimmed());
        // The socket stays open without an answer, so the client sees neither data nor a closed
        // connection and has to give up by itself.
        if (path == "/never")
            return;
        QByteArray status = "200 OK";
        QByteArray extra;
        QByteArray body;
        if (path == "/away") {
            status = "302 Found";
            extra = "Location: " + redirectTo.toLatin1() + "\r\n";
        } else if (bodies.contains(path)) {
            body = bodies.value(path);
        } else {
            status = "404 Not Found";
            body = "not here";
        }
        socket->write("HTTP/1.1 " + status + "\r\n" + extra + "Content-Length: "
                      + QByteArray::number(body.size()) + "\r\nConnection: close\r\n\r\n" + body);
        // Closes only after the pending bytes are written, so a large body is not cut off.
        socket->disconnectFromHost();
    }

    QTcpServer m_server;
    QMap<QTcpSocket*, QByteArray> m_requests;
};

// `error` has no value while the transfer runs. An empty string already means success, so
// emptiness alone could not tell the two apart.
struct Outcome {
    QByteArray body;
    std::optional<QString> error;
};

// Runs one transfer to its end and gathers its chunks. The handlers are connected after get()
// returns, so this relies on nothing being reported inside get(). `transfer` is declared after
// `outcome` and so is destroyed first, while the handlers' references still hold.
Outcome fetch(NetworkUpdateTransport& transport, const QString& url)
{
    Outcome outcome;
    std::unique_ptr<UpdateTransfer> transfer(transport.get(QUrl(url)));
    QObject::connect(transfer.get(), &UpdateTransfer::received,
                     [&](const QByteArray& chunk) { outcome.body += chunk; });
    QObject::connect(transfer.get(), &UpdateTransfer::finished,
                     [&](const QString& error) { outcome.error = error; });
    EXPECT_TRUE(QTest::qWaitFor([&] { return outcome.error.has_value(); }, test::patienceMs))
        << url.toStdString();
    return outcome;
}

} // namespace

TEST(NetworkUpdateTransportTest, FetchesRefusesAndGivesUp)
{
    QCoreApplication::setApplicationVersion("2.0.1");
    TinyHttpServer server;
    // Also a loopback address, but not one that isAllowedUpdateUrl accepts for http, so it can
    // play the forbidden target without leaving the machine.
    TinyHttpServer elsewhere(QHostAddress("127.0.0.2"));
    // 600,000 bytes, large enough to test joining the chunks and still under
    // UpdateFeed::maximumSize.
    server.bodies["/feed.xml"] = QByteArray("<rss/>").repeated(100000);
    NetworkUpdateTransport transport(300);

    const Outcome ok = fetch(transport, server.url("/feed.xml"));
    // Comparing with an empty QString also fails if the optional has no value, so this proves that
    // the transfer ended and ended well.
    EXPECT_EQ(ok.error, QString());
    EXPECT_EQ(ok.body, server.bodies["/feed.xml"]);
    EXPECT_EQ(server.userAgents.value(0), "Veltrine/2.0.1");

    const Outcome missing = fetch(transport, server.url("/missing"));
    EXPECT_FALSE(missing.error->isEmpty());

    const Outcome never = fetch(transport, server.url("/never"));
    EXPECT_EQ(never.error, "The server did not answer in time.");

    // Sent on to plain http off the allowed addresses: refused before connecting there.
    server.redirectTo = elsewhere.url("/feed.xml");
    elsewhere.bodies["/feed.xml"] = "<rss/>";
    const Outcome away = fetch(transport, server.url("/away"));
    EXPECT_FALSE(away.error->isEmpty());
    EXPECT_TRUE(away.body.isEmpty());
    // Gives a connection that should not exist time to reach the server's counter before it is
    // compared with 0.
    QTest::qWait(50);
    EXPECT_EQ(elsewhere.connections, 0);

    // Sent on within the allowed addresses: followed.
    server.redirectTo = server.url("/feed.xml");
    const Outcome followed = fetch(transport, server.url("/away"));
    EXPECT_EQ(followed.error, QString());
    EXPECT_EQ(followed.body, server.bodies["/feed.xml"]);
}

// The same stall is met twice through a whole UpdateController: first by a background check, which
// must end without a window, then by the user's check, which must show the transport's reason
// unchanged.
TEST(NetworkUpdateTransportTest, AStalledFeedIsAnErrorForTheUserAndSilentInTheBackground)
{
    QCoreApplication::setApplicationVersion("2.0.1");
    TinyHttpServer server;
    UserDefaults defaults(makeMemoryStore());
    SettingsManager settings(defaults);
    defaults.setValue(keys::updateFeedURL, server.url("/never"));
    auto driver = std::make_shared<test::ScriptedUpdateDriver>();
    UpdateController::Environment env;
    env.transport = std::make_shared<NetworkUpdateTransport>(300);
    env.userDriver = driver;
    env.settings = &settings;
    UpdateController updater(true, nullptr, nullptr, env);
    ASSERT_TRUE(updater.canCheckForUpdates());

    updater.checkForUpdatesInBackground();
    // With no window to wait for, the updater becoming ready again is the sign that the background
    // check ended.
    ASSERT_TRUE(QTest::qWaitFor([&] { return updater.canCheckForUpdates(); }, test::patienceMs));
    EXPECT_TRUE(driver->windows.isEmpty());

    updater.checkForUpdates();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !driver->windows.isEmpty(); }, test::patienceMs));
    EXPECT_EQ(driver->windows.back().kind, "error");
    EXPECT_EQ(driver->windows.back().text, "The server did not answer in time.");
    // The error window still counts as part of the check; closing it makes the updater ready
    // again.
    driver->windows.back().close();
    EXPECT_TRUE(updater.canCheckForUpdates());
}
