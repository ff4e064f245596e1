/*
 * Runs one HTTP request per transfer and turns the reply's signals into the received and finished
 * signals of UpdateTransfer. Data is passed on as it comes in, redirect targets are checked on the
 * way, and the final address is checked again before success is reported. One done flag joins
 * these paths: whichever of abort, failure or success comes first sets it, and nothing is reported
 * as finished after that.
 */
#include "NetworkUpdateTransport.h"

#include "Localizer.h"
#include "UpdateUrlRule.h"

#include <QCoreApplication>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>

namespace veltrine {

namespace {

class NetworkTransfer final : public UpdateTransfer {
public:
    explicit NetworkTransfer(QNetworkReply* reply) : m_reply(reply)
    {
        reply->setParent(this);
        connect(reply, &QNetworkReply::readyRead, this,
                [this] { emit received(m_reply->readAll()); });
        connect(reply, &QNetworkReply::redirected, this, [this](const QUrl& url) {
            if (!isAllowedUpdateUrl(url))
                fail(Lf("The server sent the request on to an address that is not https: %@",
                        url.toDisplayString()));
        });
        connect(reply, &QNetworkReply::finished, this, [this] { replyFinished(); });
    }

    void abort() override
    {
        m_done = true;
        // The reply is disconnected before it is aborted, because QNetworkReply::abort() emits
        // finished() itself and would otherwise lead straight back into replyFinished().
        m_reply->disconnect(this);
        m_reply->abort();
    }

private:
    void fail(const QString& error)
    {
        if (m_done)
            return;
        abort();
        emit finished(error);
    }

    void replyFinished()
    {
        if (m_done)
            return;
        // Bytes still in the buffer have to go out before finished, or the receiver would judge a
        // body that lacks its end. A reply that was aborted is already closed and cannot be read.
        if (m_reply->isOpen())
            if (const QByteArray rest = m_reply->readAll(); !rest.isEmpty())
                emit received(rest);
        if (m_done)
            return; // the receiver stopped the transfer
        switch (m_reply->error()) {
        case QNetworkReply::NoError:
            break;
        // A stalled transfer can end as a cancelled one, since the timeout aborts the reply. The
        // transfer's own abort() never gets here, as it disconnects first.
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::TimeoutError:
            fail(L("The server did not answer in time."));
            return;
        default:
            fail(m_reply->errorString());
            return;
        }
        if (!isAllowedUpdateUrl(m_reply->url())) {
            fail(Lf("The server sent the request on to an address that is not https: %@",
                    m_reply->url().toDisplayString()));
            return;
        }
        m_done = true;
        emit finished(QString());
    }

    QNetworkReply* m_reply;
    bool m_done = false;
};

} // namespace

NetworkUpdateTransport::NetworkUpdateTransport(int transferTimeoutMs)
    : m_transferTimeoutMs(transferTimeoutMs)
{
    m_manager.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_manager.setTransferTimeout(transferTimeoutMs);
}

UpdateTransfer* NetworkUpdateTransport::get(const QUrl& url)
{
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::NoLessSafeRedirectPolicy);
    request.setMaximumRedirectsAllowed(maximumRedirects);
    request.setTransferTimeout(m_transferTimeoutMs);
    request.setHeader(QNetworkRequest::UserAgentHeader,
                      QStringLiteral("Veltrine/%1").arg(QCoreApplication::applicationVersion()));
    return new NetworkTransfer(m_manager.get(request));
}

} // namespace veltrine
