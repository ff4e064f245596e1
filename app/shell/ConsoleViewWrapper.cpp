/*
 * Builds the console view when the console manager's flag turns on and deletes it when the flag
 * turns off.
 */
#include "ConsoleViewWrapper.h"

#include "ConsoleManager.h"
#include "ConsoleView.h"

#include <QVBoxLayout>

namespace veltrine {

ConsoleViewWrapper::ConsoleViewWrapper(ConsoleManager& console, QWidget* parent)
    : QWidget(parent)
    , m_console(console)
{
    setMinimumSize(600, 400);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    connect(&console, &ConsoleManager::isConsoleWindowOpenChanged, this,
            &ConsoleViewWrapper::update);
    // The flag may already be set before the signal was connected, so it is read once here.
    update();
}

void ConsoleViewWrapper::update()
{
    if (m_console.isConsoleWindowOpen() && !m_view) {
        m_view = new ConsoleView(m_console, this);
        layout()->addWidget(m_view);
    } else if (!m_console.isConsoleWindowOpen() && m_view) {
        // Deleting the widget also removes it from the layout.
        delete m_view;
        m_view = nullptr;
    }
}

} // namespace veltrine
