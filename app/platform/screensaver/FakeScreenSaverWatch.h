#pragma once

#include "ScreenSaverWatch.h"

namespace veltrine {

// Test stand-in: the test says when the screens go dark and come back.
class FakeScreenSaverWatch final : public ScreenSaverWatch {
    Q_OBJECT
public:
    using ScreenSaverWatch::ScreenSaverWatch;
    void setActive(bool active) { emit activeChanged(active); }
};

} // namespace veltrine
