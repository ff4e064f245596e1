/*
 * Answers update requests from prepared data, without a network. get() notes the URL and returns a
 * transfer that sends the body in pieces from the event loop and then finishes.
 */
#include "FakeUpdateTransport.h"

#include <QTimer>

namespace veltrine {

namespace {

class FakeTransfer final : public UpdateTransfer {
public:
    FakeTransfer(FakeUpdateTransport::Answer answer, qsizetype chunkSize)
        : m_answer(std::move(answer))
        , m_chunkSize(chunkSize)
    {
        // The delay lets the caller connect to the signals first.
        if (!m_answer.neverAnswers)
            QTimer::singleShot(0, this, [this] { next(); });
    }

    void abort() override { m_aborted = true; }

private:
    void next()
    {
        // After an abort, a step already queued emits neither data nor an end.
        if (m_aborted)
            return;
        if (m_offset < m_answer.body.size()) {
            // The last piece may be shorter: 10 bytes in chunks of 4 go out as 4, 4 and 2.
            const QByteArray chunk = m_answer.body.mid(m_offset, m_chunkSize);
            m_offset += chunk.size();
            emit received(chunk);
            QTimer::singleShot(0, this, [this] { next(); });
            return;
        }
        emit finished(m_answer.error);
    }

    FakeUpdateTransport::Answer m_answer;
    qsizetype m_chunkSize;
    qsizetype m_offset = 0;
    bool m_aborted = false;
};

} // namespace

UpdateTransfer* FakeUpdateTransport::get(const QUrl& url)
{
    m_requests.append(url);
    // Only the path counts; host and query are ignored.
    const auto it = m_answers.constFind(url.path());
    const Answer answer = it != m_answers.constEnd() ? *it
                                                     : Answer({}, QStringLiteral("Not Found"));
    return new FakeTransfer(answer, m_chunkSize);
}

} // namespace veltrine
