#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <QUrl>

namespace veltrine {

// One GET under way: its body arrives in chunks, then it ends once.
class UpdateTransfer : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Stops the transfer; nothing is reported after it.
    virtual void abort() = 0;

signals:
    void received(const QByteArray& chunk);
    // Empty on success, else why it failed, as a user reads it.
    void finished(const QString& error);
};

// How the update layer reaches its server: the network, or a table in tests.
class UpdateTransport {
public:
    virtual ~UpdateTransport() = default;
    // Starts fetching `url` (already checked by isAllowedUpdateUrl). The
    // caller owns the transfer.
    virtual UpdateTransfer* get(const QUrl& url) = 0;
};

} // namespace veltrine
