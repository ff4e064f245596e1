#include "MakeMKVOutputHandler.h"

#include "MakeMKVMessageLog.h"
#include "RobotOutput.h"

#include <QString>

namespace veltrine {

MakeMKVOutputHandler::MakeMKVOutputHandler(std::shared_ptr<MakeMKVMessageLog> log,
                                           MessageCallback onMessage, ProgressCallback onProgress)
    : m_log(std::move(log))
    , m_onMessage(std::move(onMessage))
    , m_onProgress(std::move(onProgress))
{}

void MakeMKVOutputHandler::feed(const char* data, std::size_t size)
{
    m_buffer.append(data, static_cast<qsizetype>(size));
    qsizetype start = 0;
    for (qsizetype i = 0; i < m_buffer.size(); ++i) {
        const char c = m_buffer.at(i);
        if (c != '\r' && c != '\n')
            continue;
        if (i > start)
            handleLine(m_buffer.mid(start, i - start));
        start = i + 1;
    }
    m_buffer.remove(0, start);
}

void MakeMKVOutputHandler::handleLine(const QByteArray& bytes)
{
    const QString line = QString::fromUtf8(bytes);
    if (const std::optional<MakeMKVMessage> message = MakeMKVTool::parseMessage(line)) {
        if (m_log)
            m_log->append(*message);
        if (m_onMessage)
            m_onMessage(*message);
        return;
    }
    if (const std::optional<QString> title = MakeMKVTool::parseProgressTitle(line)) {
        if (title->contains(QLatin1String("Saving")))
            m_saving = true;
        return;
    }
    if (!m_saving)
        return;
    if (const std::optional<ProgressValues> values = MakeMKVTool::parseProgressValues(line)) {
        const double fraction = values->max > 0 ? static_cast<double>(values->total)
                                                      / static_cast<double>(values->max)
                                                : 0.0;
        if (m_onProgress)
            m_onProgress(fraction);
    }
}

} // namespace veltrine
