#pragma once

#include "ScreenSaverWatch.h"

namespace veltrine {

// The desktop's screen saver, which announces on the session bus when the
// screens go dark and come back. Without a session bus (tests, plain X
// servers) nothing is ever announced.
class DBusScreenSaverWatch final : public ScreenSaverWatch {
    Q_OBJECT
public:
    explicit DBusScreenSaverWatch(QObject* parent = nullptr);

private slots:
    void announce(bool active);
};

} // namespace veltrine
