#pragma once

#include "Color.h"

#include <QList>

namespace veltrine {

// The colours the states publish: each state's frame colour and the two
// colours of its background tint. The views resolve the system colours for
// their dark or light scheme.
namespace palette {

Color purple();
Color blue();
Color green();
Color red();

// System purple, then "#CD7EEA".
const QList<Color>& idleStateColors();
// System blue, then "#91AFD7".
const QList<Color>& readyStateColors();
// "#47FF30", then "#12F8B5".
const QList<Color>& runningStateColors();
// System red, then system orange.
const QList<Color>& errorStateColors();
// The model's tint before the first state: system blue, then "#0ef".
const QList<Color>& initialStateColors();

} // namespace palette
} // namespace veltrine
