#pragma once

#include <QList>

#include <functional>

class QAction;
class QWidget;

namespace veltrine {

// The main window's five keyboard shortcuts, which have no visible control of
// their own: Ctrl+O opens files, Ctrl+E returns to the empty window, Ctrl+S
// converts the selected file, Ctrl+A converts all, Ctrl+C stops at once.
// They act only while the main window is active, and a focused text field
// keeps Ctrl+A and Ctrl+C for itself (select all, copy).
struct MainWindowShortcuts {
    std::function<void()> open;
    std::function<void()> returnToIdle;
    std::function<void()> start;
    std::function<void()> startAll;
    std::function<void()> stop;

    // Adds the actions to `window`; they are owned by it.
    QList<QAction*> install(QWidget* window) const;
};

} // namespace veltrine
