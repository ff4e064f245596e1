#pragma once

#include <QPointer>
#include <QWidget>

class QPlainTextEdit;
class QVariantAnimation;

namespace veltrine {

class ConsoleManager;

// The console window's content: one editable text area ("ConsoleOutput")
// showing the console's text in green monospaced type, scrolled to its end at
// every published change. Typing changes only what is shown: the console's
// next published text replaces it.
class ConsoleView : public QWidget {
    Q_OBJECT
public:
    explicit ConsoleView(ConsoleManager& console, QWidget* parent = nullptr);

    QPlainTextEdit* textArea() const { return m_text; }
    // How many times the view scrolled to the end (tests).
    int scrollsToEnd() const { return m_scrolls; }

private:
    void consoleOutputChanged();
    void showText(const QString& text);
    void scrollToEnd();

    ConsoleManager& m_console;
    QPlainTextEdit* m_text;
    QPointer<QVariantAnimation> m_scroll;
    int m_scrolls = 0;
    bool m_applying = false;
};

} // namespace veltrine
