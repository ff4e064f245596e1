/*
 * Cuts the script's output into lines, a line into fields, and turns a field into a number, in
 * that order of use. Each call stands alone: a line broken across two chunks comes back as two
 * pieces, because nothing is kept between calls.
 */
#include "ScriptProtocol.h"

#include "NumberText.h"

#include <string>

namespace veltrine::protocol {

namespace {

bool isNewline(char16_t c)
{
    switch (c) {
    case u'\n':
    case u'\r':
    case u'\v':
    case u'\f':
    case u'\u0085':
    case u'\u2028':
    case u'\u2029':
        return true;
    default:
        return false;
    }
}

// The number readers take ASCII text; anything else is no number.
bool toAscii(QStringView text, std::string& out)
{
    out.clear();
    out.reserve(static_cast<size_t>(text.size()));
    for (QChar c : text) {
        // NUL is refused along with everything above 0x7F, so the narrowing below loses nothing.
        if (c.unicode() == 0 || c.unicode() > 0x7F)
            return false;
        out.push_back(static_cast<char>(c.unicode()));
    }
    return true;
}

} // namespace

QList<QStringView> lines(QStringView chunk)
{
    QList<QStringView> result;
    qsizetype start = 0;
    const qsizetype n = chunk.size();
    for (qsizetype i = 0; i <= n; ++i) {
        // The end is tested first, which keeps the index in range and closes a last line without a
        // newline. In "a\r\nb" the piece between CR and LF is empty and dropped, leaving "a" and
        // "b".
        if (i == n || isNewline(chunk[i].unicode())) {
            if (i > start)
                result.append(chunk.sliced(start, i - start));
            start = i + 1;
        }
    }
    return result;
}

QList<QStringView> fields(QStringView line)
{
    QList<QStringView> result;
    qsizetype start = 0;
    const qsizetype n = line.size();
    for (qsizetype i = 0; i <= n; ++i) {
        // "STEP  3" with two spaces still gives two fields, so positions do not shift.
        if (i == n || line[i] == u' ') {
            if (i > start)
                result.append(line.sliced(start, i - start));
            start = i + 1;
        }
    }
    return result;
}

std::optional<std::int64_t> integer(QStringView field)
{
    std::string ascii;
    if (!toAscii(field, ascii))
        return std::nullopt;
    return readInteger(std::string_view(ascii));
}

std::optional<double> decimal(QStringView field)
{
    std::string ascii;
    if (!toAscii(field, ascii))
        return std::nullopt;
    return readDecimal(std::string_view(ascii));
}

} // namespace veltrine::protocol
