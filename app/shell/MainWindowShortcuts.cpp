/*
 * Builds the window's shortcut actions from a local table, each a child of the window and
 * therefore deleted with it.
 */
#include "MainWindowShortcuts.h"

#include <QAction>
#include <QWidget>

namespace veltrine {

QList<QAction*> MainWindowShortcuts::install(QWidget* window) const
{
    struct Entry {
        const char* name;
        QKeyCombination keys;
        std::function<void()> handler;
    };
    const Entry entries[] = {
        {"openShortcut", Qt::CTRL | Qt::Key_O, open},
        {"returnToIdleShortcut", Qt::CTRL | Qt::Key_E, returnToIdle},
        {"startShortcut", Qt::CTRL | Qt::Key_S, start},
        {"startAllShortcut", Qt::CTRL | Qt::Key_A, startAll},
        {"stopShortcut", Qt::CTRL | Qt::Key_C, stop},
    };
    QList<QAction*> actions;
    for (const Entry& e : entries) {
        auto* action = new QAction(window);
        action->setObjectName(QString::fromLatin1(e.name));
        action->setShortcut(QKeySequence(e.keys));
        action->setShortcutContext(Qt::WindowShortcut);
        // Calling an empty std::function throws std::bad_function_call, so an unset handler leaves
        // its action registered but unconnected.
        if (e.handler)
            QObject::connect(action, &QAction::triggered, window, e.handler);
        // Being a child of the window is not enough: the shortcut responds only once the action is
        // added to a widget.
        window->addAction(action);
        actions << action;
    }
    return actions;
}

} // namespace veltrine
