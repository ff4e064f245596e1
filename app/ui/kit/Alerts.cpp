/*
 * Turns an alert description into a message box, runs it and maps the clicked button back to its
 * index in the spec. The index travels on the button itself as a dynamic property, written while
 * the box is built and read once it has closed. A handler shared by the whole process, when set,
 * answers first, and then no box is created.
 */
#include "Alerts.h"

#include <QAbstractButton>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace veltrine {

namespace {

Alerts::Handler& handler()
{
    // Created on first use, so a handler can be set even while other static objects are being
    // constructed.
    static Alerts::Handler h;
    return h;
}

constexpr char buttonIndexProperty[] = "alertButtonIndex";

} // namespace

QMessageBox* Alerts::build(const AlertSpec& spec, QWidget* parent)
{
    auto* box = new QMessageBox(parent);
    box->setTextFormat(Qt::PlainText);
    switch (spec.style) {
    case AlertSpec::Style::informational:
        box->setIcon(QMessageBox::Information);
        break;
    case AlertSpec::Style::warning:
        box->setIcon(QMessageBox::Warning);
        break;
    case AlertSpec::Style::critical:
        box->setIcon(QMessageBox::Critical);
        break;
    }
    box->setText(spec.message);
    box->setInformativeText(spec.informative);
    // QMessageBox guesses the informative text's format; messages that carry
    // file names or script output must never be read as markup.
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        informative->setTextFormat(Qt::PlainText);
    QList<QPushButton*> buttons;
    for (qsizetype i = 0; i < spec.buttons.size(); ++i) {
        const bool isCancel = i == spec.cancelButton;
        QPushButton* b = box->addButton(spec.buttons[i], isCancel ? QMessageBox::RejectRole
                                                                  : QMessageBox::AcceptRole);
        // The dialog may arrange its buttons in a platform order, so the index in the spec is kept
        // on the button and not derived from its place.
        b->setProperty(buttonIndexProperty, int(i));
        buttons << b;
    }
    if (spec.defaultButton >= 0 && spec.defaultButton < buttons.size())
        box->setDefaultButton(buttons[spec.defaultButton]);
    if (spec.cancelButton >= 0 && spec.cancelButton < buttons.size())
        box->setEscapeButton(buttons[spec.cancelButton]);
    else if (buttons.size() == 1)
        box->setEscapeButton(buttons.front());
    return box;
}

int Alerts::indexOf(QMessageBox* box, const QObject* button)
{
    if (!box || !button)
        return -1;
    const QVariant index = button->property(buttonIndexProperty);
    return index.isValid() ? index.toInt() : -1;
}

int Alerts::ask(const AlertSpec& spec, QWidget* parent)
{
    if (handler())
        return handler()(spec);
    QMessageBox* box = build(spec, parent);
    box->setWindowModality(Qt::ApplicationModal);
    box->exec();
    // The buttons are children of the box, so the answer has to be read before the box is deleted.
    const int answer = indexOf(box, box->clickedButton());
    delete box;
    if (answer >= 0)
        return answer;
    // Reached when the clicked button carries no index. A spec without buttons, for instance, gets
    // an OK button from Qt, which build() never tagged.
    return spec.cancelButton;
}

void Alerts::setHandler(Handler h) { handler() = std::move(h); }

void Alerts::resetHandler() { handler() = nullptr; }

} // namespace veltrine
