#include "ColorBlend.h"

#include <algorithm>
#include <cmath>

namespace veltrine {

namespace {

struct Lab {
    double l, a, b;
};

double toLinear(double c) { return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4); }

double toGamma(double c)
{
    c = std::clamp(c, 0.0, 1.0);
    return c <= 0.0031308 ? c * 12.92 : 1.055 * std::pow(c, 1.0 / 2.4) - 0.055;
}

// Björn Ottosson's OKLab transform of linear sRGB.
Lab toOklab(const QColor& color)
{
    const double r = toLinear(color.redF());
    const double g = toLinear(color.greenF());
    const double b = toLinear(color.blueF());
    const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
    const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
    const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
    return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
            1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
            0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

QColor fromOklab(const Lab& lab, double alpha)
{
    const double l = std::pow(lab.l + 0.3963377774 * lab.a + 0.2158037573 * lab.b, 3);
    const double m = std::pow(lab.l - 0.1055613458 * lab.a - 0.0638541728 * lab.b, 3);
    const double s = std::pow(lab.l - 0.0894841775 * lab.a - 1.2914855480 * lab.b, 3);
    const double r = 4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s;
    const double g = -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s;
    const double b = -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s;
    return QColor::fromRgbF(float(toGamma(r)), float(toGamma(g)), float(toGamma(b)),
                            float(std::clamp(alpha, 0.0, 1.0)));
}

} // namespace

QColor oklabMix(const QColor& from, const QColor& to, qreal f)
{
    if (f <= 0)
        return from;
    if (f >= 1)
        return to;
    const Lab a = toOklab(from.toRgb());
    const Lab b = toOklab(to.toRgb());
    const Lab mixed{a.l + (b.l - a.l) * f, a.a + (b.a - a.a) * f, a.b + (b.b - a.b) * f};
    return fromOklab(mixed, from.alphaF() + (to.alphaF() - from.alphaF()) * f);
}

QColor perceptualBlend(const QList<QColor>& colors, qreal f, const QColor& fallback)
{
    if (colors.isEmpty())
        return fallback;
    if (colors.size() == 1)
        return colors.front();
    return oklabMix(colors.front(), colors.back(), f);
}

} // namespace veltrine
