/*
 * Adapts the strict number readers to QString by copying the text into plain ASCII and calling the
 * string_view versions, so both kinds of text follow the same rules.
 */
#include "NumberText.h"

#include <QString>

namespace veltrine {

namespace {

std::string toLatin1IfAscii(const QString& text, bool& ok)
{
    std::string out;
    out.reserve(static_cast<size_t>(text.size()));
    for (QChar ch : text) {
        // Refuses the text instead of replacing the character: a no-break space or a non-Latin
        // digit must make the number unreadable, not turn into something else.
        if (ch.unicode() > 0x7F || ch.unicode() == 0) {
            ok = false;
            return {};
        }
        out.push_back(static_cast<char>(ch.unicode()));
    }
    ok = true;
    return out;
}

} // namespace

std::optional<double> readNumber(const QString& text)
{
    bool ok = false;
    const std::string ascii = toLatin1IfAscii(text, ok);
    if (!ok)
        return std::nullopt;
    return readNumber(std::string_view(ascii));
}

std::optional<double> readDecimal(const QString& text)
{
    bool ok = false;
    const std::string ascii = toLatin1IfAscii(text, ok);
    if (!ok)
        return std::nullopt;
    return readDecimal(std::string_view(ascii));
}

std::optional<std::int64_t> readInteger(const QString& text)
{
    bool ok = false;
    const std::string ascii = toLatin1IfAscii(text, ok);
    if (!ok)
        return std::nullopt;
    return readInteger(std::string_view(ascii));
}

} // namespace veltrine
