/*
 * Stacks a checkbox over a note and makes the note part of the box's click target. An event filter
 * turns a left click on the note into a click on the box, so both texts end in the box's clicked
 * signal, which is passed on as toggledByUser.
 */
#include "CheckboxLabel.h"

#include "ColorScheme.h"
#include "TextStyle.h"

#include <QCheckBox>
#include <QLabel>
#include <QMouseEvent>
#include <QSignalBlocker>
#include <QStyle>
#include <QVBoxLayout>

namespace veltrine {

CheckboxLabel::CheckboxLabel(const QString& title, const QString& note, QWidget* parent)
    : QWidget(parent)
{
    m_box = new QCheckBox(title, this);
    m_note = new QLabel(note, this);
    m_note->setFont(textFont(TextStyle::subheadline));
    m_note->setTextFormat(Qt::PlainText);
    useSecondaryTextColor(m_note);
    m_note->installEventFilter(this);

    // The note starts where the box's title starts.
    const int indent = style()->pixelMetric(QStyle::PM_IndicatorWidth, nullptr, m_box)
                       + style()->pixelMetric(QStyle::PM_CheckBoxLabelSpacing, nullptr, m_box);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(2);
    column->addWidget(m_box);
    auto* noteRow = new QHBoxLayout;
    noteRow->setContentsMargins(indent, 0, 0, 0);
    noteRow->addWidget(m_note);
    column->addLayout(noteRow);

    // Hangs on clicked and not on toggled, because clicked is not emitted when code calls
    // setChecked().
    connect(m_box, &QCheckBox::clicked, this, &CheckboxLabel::toggledByUser);
}

void CheckboxLabel::setTexts(const QString& title, const QString& note)
{
    m_box->setText(title);
    m_note->setText(note);
}

bool CheckboxLabel::isChecked() const { return m_box->isChecked(); }

void CheckboxLabel::showChecked(bool checked)
{
    // Silences toggled as well, for code that connected to the box through checkBox().
    const QSignalBlocker blocker(m_box);
    m_box->setChecked(checked);
}

bool CheckboxLabel::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == m_note && event->type() == QEvent::MouseButtonRelease && m_box->isEnabled()) {
        auto* mouse = static_cast<QMouseEvent*>(event);
        // A release after dragging off the note does not count as a click.
        if (mouse->button() == Qt::LeftButton
            && m_note->rect().contains(mouse->position().toPoint()))
            m_box->click();
    }
    // The event is not consumed, so the label still handles it.
    return QWidget::eventFilter(watched, event);
}

} // namespace veltrine
