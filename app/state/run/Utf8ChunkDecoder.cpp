/*
 * Joins the held-back bytes with the new chunk, cuts off an unfinished character at the end and
 * decodes the rest. The cut is made before decoding, so the decoder sees an incomplete ending only
 * when no further bytes could make it valid.
 */
#include "Utf8ChunkDecoder.h"

#include <QStringDecoder>

namespace veltrine {

namespace {

// The length of the sequence a lead byte starts; 0 for anything else.
int sequenceLength(unsigned char lead)
{
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Whether `second` may follow `lead` (no overlong forms, surrogates or
// code points above U+10FFFF).
bool validSecondByte(unsigned char lead, unsigned char second)
{
    switch (lead) {
    case 0xE0:
        return second >= 0xA0 && second <= 0xBF;
    case 0xED:
        return second >= 0x80 && second <= 0x9F;
    case 0xF0:
        return second >= 0x90 && second <= 0xBF;
    case 0xF4:
        return second >= 0x80 && second <= 0x8F;
    // Covers the remaining lead bytes, whose second byte may be any continuation byte.
    default:
        return second >= 0x80 && second <= 0xBF;
    }
}

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

} // namespace

int Utf8ChunkDecoder::incompleteTailLength(const QByteArray& bytes)
{
    const qsizetype size = bytes.size();
    // Walks back to the nearest byte that is not a continuation. For E2 82, the start of a
    // three-byte character, 82 is skipped and E2 needs 3 bytes but has 2, so 2 is returned.
    for (int back = 1; back <= 3 && back <= size; ++back) {
        const auto byte = static_cast<unsigned char>(bytes[size - back]);
        if (isContinuation(byte))
            continue;
        const int length = sequenceLength(byte);
        if (length <= back)
            return 0; // complete, ASCII or not a lead byte at all
        // ED A0 can never become valid, so it is not held back and the decoder rejects it.
        if (back >= 2 && !validSecondByte(byte, static_cast<unsigned char>(bytes[size - back + 1])))
            return 0;
        return back;
    }
    return 0;
}

std::optional<QString> Utf8ChunkDecoder::decode(const char* data, std::size_t size)
{
    QByteArray bytes = m_pending;
    bytes.append(data, static_cast<qsizetype>(size));
    const int tail = incompleteTailLength(bytes);
    // Stored before decoding, so the tail survives even when the rest of the chunk is dropped.
    m_pending = bytes.right(tail);
    bytes.chop(tail);
    if (bytes.isEmpty())
        return std::nullopt;

    // A fresh decoder for each call carries nothing over; `m_pending` is the only state between
    // chunks.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless
                                                     | QStringDecoder::Flag::ConvertInitialBom);
    QString text = decoder.decode(bytes);
    if (decoder.hasError() || text.isEmpty())
        return std::nullopt;
    return text;
}

} // namespace veltrine
