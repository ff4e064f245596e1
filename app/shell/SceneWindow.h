#pragma once

#include <QWidget>

class QMenuBar;
class QVBoxLayout;

namespace veltrine {

// A top-level window of one of the application's scenes: an optional menu
// bar above one content widget. It reports when its content comes on screen
// and when it leaves it; minimising and restoring count as neither.
class SceneWindow : public QWidget {
    Q_OBJECT
public:
    explicit SceneWindow(QWidget* parent = nullptr);

    void setMenuBar(QMenuBar* menuBar);
    QMenuBar* menuBar() const { return m_menuBar; }
    void setContent(QWidget* content);
    QWidget* content() const { return m_content; }

    // On screen: shown and not minimised.
    static bool isOnScreen(const QWidget* window);

signals:
    // The window was shown, for the first time or after it was hidden.
    void appeared();
    // The window was hidden or closed (not minimised).
    void disappeared();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QVBoxLayout* m_layout;
    QMenuBar* m_menuBar = nullptr;
    QWidget* m_content = nullptr;
    bool m_shown = false;
};

} // namespace veltrine
