/*
 * Stacks an optional menu bar above one replaceable content widget, and turns show and hide events
 * into appeared and disappeared. m_shown holds which of the two was emitted last, so they
 * alternate, starting with appeared.
 */
#include "SceneWindow.h"

#include <QHideEvent>
#include <QMenuBar>
#include <QShowEvent>
#include <QVBoxLayout>

namespace veltrine {

SceneWindow::SceneWindow(QWidget* parent)
    : QWidget(parent, Qt::Window)
    , m_layout(new QVBoxLayout(this))
{
    m_layout->setContentsMargins(0, 0, 0, 0);
    m_layout->setSpacing(0);
}

void SceneWindow::setMenuBar(QMenuBar* menuBar)
{
    m_menuBar = menuBar;
    m_layout->setMenuBar(menuBar);
}

void SceneWindow::setContent(QWidget* content)
{
    if (m_content) {
        m_layout->removeWidget(m_content);
        // Deferred deletion lets the old content finish an event handler that may have led to this
        // call.
        m_content->deleteLater();
    }
    m_content = content;
    if (content)
        m_layout->addWidget(content);
}

bool SceneWindow::isOnScreen(const QWidget* window)
{
    return window && window->isVisible() && !window->isMinimized();
}

void SceneWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Minimising leaves m_shown true, so the show event on restoring emits nothing.
    if (!m_shown) {
        m_shown = true;
        emit appeared();
    }
}

void SceneWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    // The window system hides a window it minimises; that is not leaving the screen.
    if (m_shown && !event->spontaneous()) {
        m_shown = false;
        emit disappeared();
    }
}

} // namespace veltrine
