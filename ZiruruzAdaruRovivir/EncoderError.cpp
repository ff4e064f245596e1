/*
 * Builds the full error text once, in the constructor, so that what() can later hand out a pointer
 * without allocating or throwing.
 */
#include "EncoderError.h"

namespace lumivex {

EncoderError::EncoderError(Case kind, std::string message)
    : m_kind(kind)
    , m_message(std::move(message))
{
    m_description = caseName(kind);
    m_description += "(\"";
    // A quote or backslash in the message gets a backslash in front, which keeps the closing quote
    // recognisable: a"b becomes a\"b.
    for (char c : m_message) {
        if (c == '"' || c == '\\')
            m_description += '\\';
        m_description += c;
    }
    m_description += "\")";
}

const char* EncoderError::caseName(Case kind)
{
    switch (kind) {
    case Case::invalidArguments:
        return "invalidArguments";
    case Case::fileNotFound:
        return "fileNotFound";
    case Case::fileAccessError:
        return "fileAccessError";
    case Case::writerCreationFailed:
        return "writerCreationFailed";
    case Case::pixelBufferCreationFailed:
        return "pixelBufferCreationFailed";
    case Case::appendFailed:
        return "appendFailed";
    case Case::writingFailed:
        return "writingFailed";
    case Case::truncatedStream:
        return "truncatedStream";
    case Case::readFailed:
        return "readFailed";
    }
    // Reached only for a value outside the enumerators, since each listed case returns.
    return "unknown";
}

} // namespace lumivex
