/*
 * Defines the states' single colours and pairs them into two-colour lists. Each list is a static
 * built at its first call and returned by reference, so callers share one unchanging list for the
 * life of the program. The order within a pair is part of its meaning.
 */
#include "StatePalette.h"

namespace veltrine::palette {

Color purple() { return Color::system(Color::System::purple); }
Color blue() { return Color::system(Color::System::blue); }
Color green() { return Color::system(Color::System::green); }
Color red() { return Color::system(Color::System::red); }

const QList<Color>& idleStateColors()
{
    static const QList<Color> colors{purple(), Color::fromHex(u"#CD7EEA")};
    return colors;
}

const QList<Color>& readyStateColors()
{
    static const QList<Color> colors{blue(), Color::fromHex(u"#91AFD7")};
    return colors;
}

const QList<Color>& runningStateColors()
{
    static const QList<Color> colors{Color::fromHex(u"#47FF30"), Color::fromHex(u"#12F8B5")};
    return colors;
}

const QList<Color>& errorStateColors()
{
    static const QList<Color> colors{red(), Color::system(Color::System::orange)};
    return colors;
}

const QList<Color>& initialStateColors()
{
    static const QList<Color> colors{blue(), Color::fromHex(u"#0ef")};
    return colors;
}

} // namespace veltrine::palette
