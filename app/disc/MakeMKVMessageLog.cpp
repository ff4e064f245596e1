#include "MakeMKVMessageLog.h"

namespace veltrine::MakeMKVTool {

const QSet<qint64>& failureCodes()
{
    static const QSet<qint64> codes{5003, 5004, 5069, 5080};
    return codes;
}

QStringList significantMessages(const QList<MakeMKVMessage>& messages)
{
    QStringList texts;
    for (const MakeMKVMessage& message : messages)
        if (message.code > 4999 || message.code == 2003 || message.code == 2024
            || message.code == 2025)
            texts << message.text;
    return texts;
}

MessageAction messageAction(qint64 code, const QString& text)
{
    switch (code) {
    case 1012:
    case 2003:
    case 2024:
    case 2025:
        return {true, false, false};
    case 2018:
        // Write errors other than a full disk are retried by MakeMKV itself.
        if (text.contains(QLatin1String("No space left")))
            return {true, true, true};
        return {};
    case 5003:
        return {true, true, false};
    default:
        return {code > 4999, false, false};
    }
}

} // namespace veltrine::MakeMKVTool
