#pragma once

#include "WindowActions.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

class QSplitter;

namespace veltrine {

class AppState;
class LeftPanelView;
class ToolbarView;

// The main window's root view: the toolbar, a divider and the split area, an
// upper horizontal split of the left and right panels over the bottom panel.
// The toolbar and the left panel are built by their own views.
// It also shows the "Conversion Finished" alert whenever the model raises
// isConversionFinished.
class ContentView : public QWidget {
    Q_OBJECT
public:
    explicit ContentView(AppState& appState, QWidget* parent = nullptr);
    // `actions` lets the toolbar open and close the application's windows.
    ContentView(AppState& appState, WindowActions actions, QWidget* parent = nullptr);

    AppState& appState() const { return m_appState; }

    // Shows the "Conversion Finished" alert with a run's final message, shown
    // literally. It is window-modal and does not block: batches and timers
    // go on. OK, Escape and the close box each close it once, with
    // conversionFinishedClosed(). Does nothing while the alert is up.
    void presentConversionFinished(const QString& message);
    QMessageBox* conversionFinishedAlert() const { return m_finishedAlert; }

    QWidget* toolbarPane() const;
    QWidget* leftPane() const;
    ToolbarView* toolbarView() const { return m_toolbar; }
    LeftPanelView* leftPanelView() const { return m_left; }
    QWidget* rightPane() const { return m_right; }
    QWidget* bottomPane() const { return m_bottom; }
    QSplitter* verticalSplitter() const { return m_vertical; }
    QSplitter* horizontalSplitter() const { return m_horizontal; }

    // The panes' limits, in logical pixels.
    static constexpr int leftPanelMinimumWidth = 249; // 248.5 rounded up, so it is never narrower
    static constexpr int leftPanelMaximumWidth = 560;
    static constexpr int upperPaneMinimumHeight = 335;
    static constexpr int bottomPanelMinimumHeight = 375;
    static constexpr int bottomPanelMinimumWidth = 100;

signals:
    void conversionFinishedClosed();

protected:
    void showEvent(QShowEvent* event) override;

private:
    void modelChanged(int field);
    void alertClosed();

    AppState& m_appState;
    QPointer<QMessageBox> m_finishedAlert;
    ToolbarView* m_toolbar;
    QSplitter* m_vertical;
    QSplitter* m_horizontal;
    LeftPanelView* m_left;
    QWidget* m_right;
    QWidget* m_bottom;
};

} // namespace veltrine
