#pragma once

#include <QColor>
#include <QStringView>

namespace veltrine {

// A colour as the model hands it to the views: either one of the system's
// named colours, which the views resolve for the dark or light scheme, or a
// fixed sRGB colour.
class Color {
public:
    enum class System { none, blue, purple, red, orange, green, cyan, teal, white };

    // Components 0…1 in sRGB.
    struct Components {
        double red = 0;
        double green = 0;
        double blue = 0;
        double alpha = 1;
        friend bool operator==(const Components&, const Components&) = default;
    };

    constexpr Color() = default; // opaque black
    static Color system(System name);
    static Color sRGB(double red, double green, double blue, double alpha = 1);
    // "#0ef", "#00eeff", "#8000eeff" (alpha first); anything else opaque black
    // or the colour of the hexadecimal prefix that could be read.
    static Color fromHex(QStringView text);

    bool isSystem() const { return m_system != System::none; }
    System systemName() const { return m_system; }
    // The colour for a scheme; fixed colours ignore it.
    Components components(bool dark = false) const;
    QColor toQColor(bool dark = false) const;

    friend bool operator==(const Color&, const Color&) = default;

private:
    System m_system = System::none;
    Components m_components;
};

} // namespace veltrine
