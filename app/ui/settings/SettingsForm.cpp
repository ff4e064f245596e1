/*
 * Supplies the shared building blocks of the settings pages. A page first gets its column from
 * makePage(), addGroup() then puts a titled box into that column and returns the box with its row
 * layout, and addRow() fills that layout with labels and controls. storeLater() stands apart from
 * the layout and defers a settings write to the event loop.
 */
#include "SettingsForm.h"

#include "GroupBox.h"
#include "SettingsManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMetaObject>
#include <QStyle>
#include <QVBoxLayout>

namespace veltrine::settingsform {

QVBoxLayout* makePage(QWidget* page)
{
    // The fixed width includes both margins: 500 + 2 * 20 = 540, which leaves 500 for the groups.
    page->setFixedWidth(pageWidth);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(padding, padding, padding, padding);
    column->setSpacing(rowSpacing * 2);
    return column;
}

Group addGroup(QVBoxLayout* column, const QString& title)
{
    auto* box = new GroupBox(title);
    auto* rows = new QVBoxLayout;
    rows->setSpacing(rowSpacing);
    // The left margin of the current style is used on all four sides, so the inset is even and
    // follows the platform's look.
    const int margin = box->style()->pixelMetric(QStyle::PM_LayoutLeftMargin);
    rows->setContentsMargins(margin, margin, margin, margin);
    box->setContentLayout(rows);
    column->addWidget(box);
    return {box, rows};
}

QLabel* makeRowLabel(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setMinimumWidth(rowLabelWidth);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}

QHBoxLayout* addRow(QVBoxLayout* rows, QLabel* label, const QList<QWidget*>& widgets,
                    bool stretchLast, bool alignTop)
{
    auto* row = new QHBoxLayout;
    row->setSpacing(rowSpacing);
    const Qt::Alignment alignment = alignTop ? Qt::AlignTop : Qt::AlignVCenter;
    if (label) {
        if (alignTop) {
            // As tall as a checkbox's first line and centred in it, so the
            // label and the checkbox title share a baseline.
            QCheckBox probe(QStringLiteral("X"));
            probe.setFont(label->font());
            label->setFixedHeight(probe.sizeHint().height());
        }
        row->addWidget(label, 0, alignment);
    }
    // A stretch factor of 1 goes to the last widget if it is to fill the row; the others get 0 and
    // keep their own width.
    for (qsizetype i = 0; i < widgets.size(); ++i)
        row->addWidget(widgets[i], stretchLast && i == widgets.size() - 1 ? 1 : 0, alignment);
    if (!stretchLast)
        row->addStretch(1);
    rows->addLayout(row);
    return row;
}

QComboBox* makePicker(QWidget* parent)
{
    auto* picker = new QComboBox(parent);
    picker->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    picker->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    return picker;
}

void storeLater(SettingsManager& settings, std::function<void(SettingsManager&)> store)
{
    // The settings object is also the context of the queued call: Qt drops the call if that object
    // is destroyed first, so the captured reference is not used after its end.
    QMetaObject::invokeMethod(
        &settings, [&settings, store = std::move(store)] { store(settings); }, Qt::QueuedConnection);
}

} // namespace veltrine::settingsform
