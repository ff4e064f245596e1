/*
 * Loads a recorded transcript and feeds it to the output parser under a simulated clock, so a
 * replay never waits for the recorded times to pass.
 */
#include "TranscriptReplay.h"

#include "OutputParser.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>

namespace veltrine::test {

QList<TranscriptChunk> loadTranscript(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QList<TranscriptChunk> chunks;
    for (const QByteArray& line : file.readAll().split('\n')) {
        // The newline that ends the file leaves an empty last piece, which must not count as a bad
        // line.
        if (line.trimmed().isEmpty())
            continue;
        QJsonParseError error;
        const QJsonDocument doc = QJsonDocument::fromJson(line, &error);
        if (error.error != QJsonParseError::NoError || !doc.isObject())
            return {};
        const QJsonObject object = doc.object();
        // A missing key gives an undefined value, which fails these checks too.
        if (!object.value("t").isDouble() || !object.value("text").isString())
            return {};
        chunks.append({object.value("t").toDouble(), object.value("text").toString()});
    }
    return chunks;
}

void replayTranscript(const QList<TranscriptChunk>& chunks, ProgressTracker& progress,
                      std::atomic<bool>& ranOutOfSpace, Date start,
                      const std::function<void(const TranscriptChunk& chunk, Date now)>& afterChunk)
{
    Date now = start;
    // The clock reads `now` by reference, so `now` must be moved before the chunk is parsed.
    const Clock clock = [&now] { return now; };
    for (const TranscriptChunk& chunk : chunks) {
        now = start + chunk.time;
        parseOutputLine(chunk.text, progress, ranOutOfSpace, clock);
        if (afterChunk)
            afterChunk(chunk, now);
    }
}

} // namespace veltrine::test
