#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QMessageBox;
class QObject;
class QWidget;

namespace veltrine {

// What an alert shows and which answers it offers.
struct AlertSpec {
    enum class Style { informational, warning, critical };
    Style style = Style::informational;
    QString message;       // the alert's first, bold line
    QString informative;   // the text below it; shown literally
    QStringList buttons;   // captions, in the order given
    int defaultButton = 0; // Return answers this; -1 for none
    int cancelButton = -1; // Escape and the close box answer this; -1 for none
};

// The one road to a modal alert, so tests can answer alerts without a screen.
class Alerts {
public:
    using Handler = std::function<int(const AlertSpec&)>;

    // Shows the alert application-modally and waits; answers the index of the
    // chosen button (the cancel button when dismissed, -1 when there is none).
    static int ask(const AlertSpec& spec, QWidget* parent = nullptr);

    // Builds the message box of an alert without showing it: plain text only,
    // buttons in order, default and escape buttons set. With a single button,
    // Escape and the close box answer it.
    static QMessageBox* build(const AlertSpec& spec, QWidget* parent = nullptr);

    // Index of `button` among the box's alert buttons, -1 when not one of them.
    static int indexOf(QMessageBox* box, const QObject* button);

    // Tests: answer every ask() with `handler` instead of a window.
    static void setHandler(Handler handler);
    static void resetHandler();
};

} // namespace veltrine
