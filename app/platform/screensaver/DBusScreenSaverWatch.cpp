/*
 * Passes the session bus's ActiveChanged signal on as activeChanged: the constructor subscribes,
 * and announce then runs for each signal received.
 */
#include "DBusScreenSaverWatch.h"

#include <QDBusConnection>

namespace veltrine {

DBusScreenSaverWatch::DBusScreenSaverWatch(QObject* parent) : ScreenSaverWatch(parent)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    // Services differ in the object path they use, so both are watched; the empty service name
    // accepts any sender.
    for (const char* path : {"/org/freedesktop/ScreenSaver", "/ScreenSaver"})
        bus.connect(QString(), QString::fromLatin1(path),
                    QStringLiteral("org.freedesktop.ScreenSaver"), QStringLiteral("ActiveChanged"),
                    this, SLOT(announce(bool)));
}

void DBusScreenSaverWatch::announce(bool active) { emit activeChanged(active); }

} // namespace veltrine
