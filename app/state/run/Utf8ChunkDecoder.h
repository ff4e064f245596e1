#pragma once

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <optional>

namespace veltrine {

// Turns the chunks of a pipe into text. A read may end inside a multi-byte
// character; those bytes (at most three) are held back and put in front of
// the next chunk, so neither chunk is lost as invalid. A chunk that is not
// valid UTF-8 for another reason is dropped whole.
class Utf8ChunkDecoder {
public:
    // The chunk's text; none when it is not valid UTF-8 or gives no text.
    std::optional<QString> decode(const char* data, std::size_t size);
    std::optional<QString> decode(const QByteArray& chunk)
    {
        return decode(chunk.constData(), chunk.size());
    }

    // Bytes held back for the next chunk.
    const QByteArray& pending() const { return m_pending; }

    // How many bytes at the end of `bytes` begin a character that the next
    // bytes would complete: 0 to 3.
    static int incompleteTailLength(const QByteArray& bytes);

private:
    QByteArray m_pending;
};

} // namespace veltrine
