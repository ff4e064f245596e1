#pragma once

#include "MakeMKVMessage.h"

#include <QByteArray>

#include <cstddef>
#include <functional>
#include <memory>

namespace veltrine {

class MakeMKVMessageLog;

// Reads makemkvcon's robot-mode output of an extraction as it arrives, in
// chunks of any size: lines end at CR or LF (an empty line between them
// yields nothing), each decoded as UTF-8 with ill-formed bytes as U+FFFD.
// A message goes to the log, then to the message callback; the writing
// progress (PRGV) goes to the progress callback as total / max, but only once
// a progress title containing "Saving" was seen, so the bar shows the writing
// of the MKV and not the opening of the disc. Only the unterminated tail is
// kept between chunks. One thread at a time.
class MakeMKVOutputHandler {
public:
    using MessageCallback = std::function<void(const MakeMKVMessage& message)>;
    using ProgressCallback = std::function<void(double fraction)>;

    MakeMKVOutputHandler(std::shared_ptr<MakeMKVMessageLog> log, MessageCallback onMessage,
                         ProgressCallback onProgress);

    void feed(const char* data, std::size_t size);
    void feed(const QByteArray& bytes)
    {
        feed(bytes.constData(), static_cast<std::size_t>(bytes.size()));
    }
    // The end of the output: an unterminated last line is dropped.
    void finish() { m_buffer.clear(); }

    bool isSaving() const { return m_saving; }

private:
    void handleLine(const QByteArray& line);

    std::shared_ptr<MakeMKVMessageLog> m_log;
    MessageCallback m_onMessage;
    ProgressCallback m_onProgress;
    QByteArray m_buffer;
    bool m_saving = false;
};

} // namespace veltrine
