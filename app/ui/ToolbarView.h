#pragma once

#include "WindowActions.h"

#include <QPointer>
#include <QWidget>

class QHBoxLayout;

namespace veltrine {

class AppState;
class DiscMonitorAccess;
class ToolbarButton;

// The strip across the top of the main window: Open, Eject, Start, Start All
// and Stop at the left; Disc (only with MakeMKV), Console and Settings at the
// right. Which buttons can be pressed follows the model's state; the bar keeps
// no state of its own.
class ToolbarView : public QWidget {
    Q_OBJECT
public:
    ToolbarView(AppState& model, WindowActions actions, QWidget* parent = nullptr);

    // The disc monitor's read-only view; none (the default) leaves the Disc
    // button out, as without MakeMKV.
    void setDiscMonitor(DiscMonitorAccess* monitor);

    ToolbarButton* openButton() const { return m_open; }
    ToolbarButton* ejectButton() const { return m_eject; }
    ToolbarButton* startButton() const { return m_start; }
    ToolbarButton* startAllButton() const { return m_startAll; }
    ToolbarButton* stopButton() const { return m_stop; }
    ToolbarButton* discButton() const { return m_disc; }
    ToolbarButton* consoleButton() const { return m_console; }
    ToolbarButton* settingsButton() const { return m_settings; }
    // The buttons in their places, left to right (the Disc button only while shown).
    QList<ToolbarButton*> buttons() const;

    // The bar's background for the current choice of appearance.
    QColor backgroundColor() const;

    // The actions of Stop, Console and Settings.
    void confirmStop();
    void toggleConsole();
    void toggleSettings();

    // Enablement, tooltips and the Disc button from the model, at once.
    void refresh();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void scheduleRefresh();
    void retranslate();

    AppState& m_model;
    WindowActions m_actions;
    QPointer<DiscMonitorAccess> m_monitor;
    QHBoxLayout* m_row;
    ToolbarButton* m_open;
    ToolbarButton* m_eject;
    ToolbarButton* m_start;
    ToolbarButton* m_startAll;
    ToolbarButton* m_stop;
    ToolbarButton* m_disc;
    ToolbarButton* m_console;
    ToolbarButton* m_settings;
    bool m_pending = false;
};

} // namespace veltrine
