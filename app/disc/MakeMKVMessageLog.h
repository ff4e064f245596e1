#pragma once

#include "MakeMKVMessage.h"

#include <QList>
#include <QSet>
#include <QStringList>

#include <mutex>

namespace veltrine {

// Every MakeMKV message of one extraction, in arrival order. Shared between
// the thread that reads makemkvcon's output and the run's thread; every read
// takes a copy under the lock.
class MakeMKVMessageLog {
public:
    void append(const MakeMKVMessage& message)
    {
        std::lock_guard lock(m_lock);
        m_lines.append(message);
    }
    QList<MakeMKVMessage> lines() const
    {
        std::lock_guard lock(m_lock);
        return m_lines;
    }

private:
    mutable std::mutex m_lock;
    QList<MakeMKVMessage> m_lines;
};

namespace MakeMKVTool {

// Codes that mean the title was not extracted: 5003, 5004, 5069, 5080.
const QSet<qint64>& failureCodes();

// The texts, in order, of the messages worth showing after a failure: codes
// above 4999, and 2003, 2024, 2025.
QStringList significantMessages(const QList<MakeMKVMessage>& messages);

// What a message seen during an extraction does.
struct MessageAction {
    bool logged = false; // its text goes to the console
    bool endsExtraction = false;
    bool outOfSpace = false; // ends it as a full disk

    friend bool operator==(const MessageAction&, const MessageAction&) = default;
};
MessageAction messageAction(qint64 code, const QString& text);

} // namespace MakeMKVTool
} // namespace veltrine
