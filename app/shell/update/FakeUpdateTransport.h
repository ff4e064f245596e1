#pragma once

#include "UpdateTransport.h"

#include <QList>
#include <QMap>

namespace veltrine {

// Test stand-in for the network: answers from a table of paths, in chunks,
// each on a later turn of the event loop. Records every address asked for.
class FakeUpdateTransport final : public UpdateTransport {
public:
    struct Answer {
        Answer(QByteArray body = {}, QString error = {}, bool neverAnswers = false)
            : body(std::move(body))
            , error(std::move(error))
            , neverAnswers(neverAnswers)
        {}
        QByteArray body;
        QString error;             // non-empty: the transfer fails with it after the body
        bool neverAnswers = false; // the transfer stays silent until aborted
    };

    void setAnswer(const QString& path, Answer answer) { m_answers[path] = std::move(answer); }
    // Chunk size of the bodies (default 4096 bytes).
    void setChunkSize(qsizetype size) { m_chunkSize = size; }

    UpdateTransfer* get(const QUrl& url) override;

    const QList<QUrl>& requests() const { return m_requests; }

private:
    QMap<QString, Answer> m_answers;
    QList<QUrl> m_requests;
    qsizetype m_chunkSize = 4096;
};

} // namespace veltrine
