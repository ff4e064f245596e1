#pragma once

#include <QObject>

namespace veltrine {

// Tells when the screens go dark and come back. The application uses the
// desktop's screen saver on the session bus (DBusScreenSaverWatch); tests
// drive a FakeScreenSaverWatch.
class ScreenSaverWatch : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

signals:
    // True when the screens went dark, false when they came back; main thread.
    void activeChanged(bool active);
};

} // namespace veltrine
