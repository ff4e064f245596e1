/*
 * Carries a failure as a case plus a message, and as one ready-made text that combines both. Code
 * that throws can use the static makers named after the cases. Code that catches can look at the
 * kind, or handle the object as a plain std::exception and print what().
 */
#pragma once

#include <exception>
#include <string>

namespace lumivex {

// The program's error: a case and the message it carries.
class EncoderError : public std::exception {
public:
    enum class Case {
        invalidArguments,
        fileNotFound,
        fileAccessError,
        writerCreationFailed,
        pixelBufferCreationFailed,
        appendFailed,
        writingFailed,
        truncatedStream,
        readFailed,
    };

    EncoderError(Case kind, std::string message);

    // The makers take the message by value and move it on, so a temporary string passed in is not
    // copied.
    static EncoderError invalidArguments(std::string m)
    {
        return {Case::invalidArguments, std::move(m)};
    }
    static EncoderError fileNotFound(std::string m) { return {Case::fileNotFound, std::move(m)}; }
    static EncoderError fileAccessError(std::string m)
    {
        return {Case::fileAccessError, std::move(m)};
    }
    static EncoderError writerCreationFailed(std::string m)
    {
        return {Case::writerCreationFailed, std::move(m)};
    }
    static EncoderError pixelBufferCreationFailed(std::string m)
    {
        return {Case::pixelBufferCreationFailed, std::move(m)};
    }
    static EncoderError appendFailed(std::string m) { return {Case::appendFailed, std::move(m)}; }
    static EncoderError writingFailed(std::string m) { return {Case::writingFailed, std::move(m)}; }
    static EncoderError truncatedStream(std::string m)
    {
        return {Case::truncatedStream, std::move(m)};
    }
    static EncoderError readFailed(std::string m) { return {Case::readFailed, std::move(m)}; }

    Case kind() const { return m_kind; }
    const std::string& message() const { return m_message; }
    // The case name, then the message in double quotes inside parentheses:
    // fileNotFound("Left YUV file not found: /tmp/l.yuv").
    const std::string& description() const { return m_description; }
    // The pointer belongs to m_description, so it must not be used after this object is destroyed
    // or assigned to.
    const char* what() const noexcept override { return m_description.c_str(); }

    static const char* caseName(Case kind);

private:
    Case m_kind;
    std::string m_message;
    // Derived from the two fields above; changing either after construction would leave it stale.
    std::string m_description;
};

} // namespace lumivex
