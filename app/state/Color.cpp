/*
 * Turns a palette name, four numbers or hexadecimal text into a Color and works out its components
 * for the light or dark scheme. A fixed colour stores its components and returns them unchanged. A
 * system colour keeps its name, so components() picks its palette value anew on each call, and
 * toQColor() goes through the same lookup.
 */
#include "Color.h"

#include <QTextBoundaryFinder>

#include <cstdint>

namespace veltrine {

namespace {

Color::Components rgb255(int r, int g, int b, int a = 255)
{
    // The divisors are floating point because integer division would turn 122 / 255 into 0 instead
    // of about 0.478.
    return {r / 255.0, g / 255.0, b / 255.0, a / 255.0};
}

// Marks count as well, so trimming does not cut a combining accent off its letter.
bool isAlphanumeric(QChar c) { return c.isLetterOrNumber() || c.isMark(); }

int hexDigit(QChar c)
{
    const char16_t u = c.unicode();
    if (u >= u'0' && u <= u'9')
        return u - u'0';
    if (u >= u'a' && u <= u'f')
        return u - u'a' + 10;
    if (u >= u'A' && u <= u'F')
        return u - u'A' + 10;
    return -1;
}

// User-perceived characters, as the length rule counts them.
qsizetype characterCount(QStringView text)
{
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text.toString());
    qsizetype count = 0;
    // The finder starts at 0 and returns -1 past the end, so empty text counts 0.
    while (finder.toNextBoundary() > 0)
        ++count;
    return count;
}

} // namespace

Color Color::system(System name)
{
    Color color;
    color.m_system = name;
    // Storing the light value makes two colours of the same name compare equal. A system blue
    // still differs from the same fixed blue, because m_system is compared too.
    color.m_components = color.components(false);
    return color;
}

Color Color::sRGB(double red, double green, double blue, double alpha)
{
    Color color;
    color.m_components = {red, green, blue, alpha};
    return color;
}

Color Color::fromHex(QStringView text)
{
    qsizetype from = 0;
    qsizetype to = text.size();
    while (from < to && !isAlphanumeric(text[from]))
        ++from;
    while (to > from && !isAlphanumeric(text[to - 1]))
        --to;
    const QStringView trimmed = text.sliced(from, to - from);

    // The leading hexadecimal digits (after an optional "0x"), as a scanner
    // reads them; too many digits saturate.
    std::uint64_t v = 0;
    qsizetype i = 0;
    if (trimmed.size() > 2 && trimmed[0] == u'0' && (trimmed[1] == u'x' || trimmed[1] == u'X')
        && hexDigit(trimmed[2]) >= 0)
        i = 2;
    for (; i < trimmed.size(); ++i) {
        const int d = hexDigit(trimmed[i]);
        if (d < 0)
            break;
        // Saturating keeps the shift from dropping high digits. It takes more than 16 digits to
        // get there, a length that ends as black below.
        v = v > (UINT64_MAX >> 4) ? UINT64_MAX : (v << 4) | static_cast<std::uint64_t>(d);
    }

    auto byte = [](std::uint64_t x) { return static_cast<int>(x & 0xFF); };
    Color color;
    switch (characterCount(trimmed)) {
    // "8000eeff" gives alpha 0x80 (128), red 0, green 0xee (238) and blue 255.
    case 8:
        color.m_components = rgb255(byte(v >> 16), byte(v >> 8), byte(v), byte(v >> 24));
        break;
    case 6:
        color.m_components = rgb255(byte(v >> 16), byte(v >> 8), byte(v));
        break;
    case 3:
        // Multiplying by 17 doubles a digit: 0xe (14) becomes 238, which is 0xee.
        color.m_components = rgb255(static_cast<int>((v >> 8) & 0xF) * 17,
                                    static_cast<int>((v >> 4) & 0xF) * 17,
                                    static_cast<int>(v & 0xF) * 17);
        break;
    default:
        color.m_components = rgb255(0, 0, 0);
        break;
    }
    return color;
}

Color::Components Color::components(bool dark) const
{
    // The system palette's published values for the light and dark appearance.
    switch (m_system) {
    case System::none:
        return m_components;
    case System::blue:
        return dark ? rgb255(10, 132, 255) : rgb255(0, 122, 255);
    case System::purple:
        return dark ? rgb255(191, 90, 242) : rgb255(175, 82, 222);
    case System::red:
        return dark ? rgb255(255, 69, 58) : rgb255(255, 59, 48);
    case System::orange:
        return dark ? rgb255(255, 159, 10) : rgb255(255, 149, 0);
    case System::green:
        return dark ? rgb255(48, 209, 88) : rgb255(52, 199, 89);
    case System::cyan:
        return dark ? rgb255(100, 210, 255) : rgb255(50, 173, 230);
    case System::teal:
        return dark ? rgb255(64, 200, 224) : rgb255(48, 176, 199);
    case System::white:
        return rgb255(255, 255, 255);
    }
    // Reached only when m_system holds a value outside the enumeration.
    return m_components;
}

QColor Color::toQColor(bool dark) const
{
    const Components c = components(dark);
    return QColor::fromRgbF(static_cast<float>(c.red), static_cast<float>(c.green),
                            static_cast<float>(c.blue), static_cast<float>(c.alpha));
}

} // namespace veltrine
