#include "MainDispatcher.h"

namespace veltrine {

MainDispatcher::MainDispatcher(QObject* parent) : QObject(parent) {}

MainDispatcher& MainDispatcher::instance()
{
    // Heap and never deleted: worker threads may still post at exit.
    static MainDispatcher* const dispatcher = [] {
        auto* d = new MainDispatcher;
        if (QCoreApplication* app = QCoreApplication::instance()) {
            if (d->thread() != app->thread())
                d->moveToThread(app->thread());
            QObject::connect(app, &QCoreApplication::aboutToQuit, d, &MainDispatcher::close,
                             Qt::DirectConnection);
        }
        return d;
    }();
    return *dispatcher;
}

} // namespace veltrine
