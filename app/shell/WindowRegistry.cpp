/*
 * Builds scene windows on demand and finds them again by object name. A factory stored under an
 * identifier makes the window, which then lives in a list of guarded pointers that turn null when
 * it is deleted. Lookups skip null entries, so a closed and deleted window counts as absent and
 * the next open runs the factory again.
 */
#include "WindowRegistry.h"

namespace veltrine {

WindowRegistry::WindowRegistry(QObject* parent) : QObject(parent) {}

WindowRegistry::~WindowRegistry()
{
    for (const QPointer<QWidget>& w : m_windows)
        delete w.data();
}

void WindowRegistry::registerScene(const QString& id, Factory factory)
{
    m_factories[id] = std::move(factory);
}

bool WindowRegistry::hasScene(const QString& id) const { return m_factories.count(id) != 0; }

QWidget* WindowRegistry::open(const QString& id)
{
    QWidget* window = find(id);
    if (!window) {
        const auto it = m_factories.find(id);
        if (it == m_factories.end())
            return nullptr;
        window = it->second();
        if (!window)
            return nullptr;
        window->setObjectName(id);
        window->setAttribute(Qt::WA_DeleteOnClose);
        // Drops the entries of deleted windows, so the list does not grow with repeated opening;
        // appending keeps the build order.
        m_windows.removeAll(nullptr);
        m_windows << window;
        // Emitted once the window is named and listed, so a slot calling find(id) already gets it.
        emit windowCreated(id, window);
    }
    if (window->isMinimized())
        window->showNormal();
    else
        window->show();
    window->raise();
    window->activateWindow();
    return window;
}

QWidget* WindowRegistry::find(const QString& id) const
{
    for (const QPointer<QWidget>& w : m_windows) {
        if (w && w->objectName() == id)
            return w;
    }
    return nullptr;
}

QWidget* WindowRegistry::findContaining(const QString& part) const
{
    for (const QPointer<QWidget>& w : m_windows) {
        if (w && w->objectName().contains(part))
            return w;
    }
    return nullptr;
}

void WindowRegistry::close(const QString& id)
{
    if (QWidget* w = find(id))
        w->close();
}

QList<QWidget*> WindowRegistry::windows() const
{
    QList<QWidget*> list;
    for (const QPointer<QWidget>& w : m_windows) {
        if (w)
            list << w.data();
    }
    return list;
}

void WindowRegistry::closeAll()
{
    // Walks a copy, so m_windows may change while windows close.
    for (QWidget* w : windows())
        w->close();
}

} // namespace veltrine
