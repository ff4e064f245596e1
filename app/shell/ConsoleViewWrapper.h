#pragma once

#include <QWidget>

namespace veltrine {

class ConsoleManager;
class ConsoleView;

// The console window's content: the console view while the console counts
// as open, nothing while it does not. The window sets the console's flag
// when it comes on screen and clears it when it leaves.
class ConsoleViewWrapper : public QWidget {
    Q_OBJECT
public:
    explicit ConsoleViewWrapper(ConsoleManager& console, QWidget* parent = nullptr);

    ConsoleView* view() const { return m_view; }

private:
    void update();

    ConsoleManager& m_console;
    ConsoleView* m_view = nullptr;
};

} // namespace veltrine
