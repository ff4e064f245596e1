#pragma once

#include <QList>
#include <QString>

#include <functional>

class QComboBox;
class QHBoxLayout;
class QLabel;
class QVBoxLayout;
class QWidget;

namespace veltrine {

class GroupBox;
class SettingsManager;

// The layout every tab of the settings window shares: a column 500 px wide
// with 20 px around it, bold-titled groups, rows 8 px apart that start with
// a label at least 90 px wide.
namespace settingsform {

inline constexpr int columnWidth = 500;
inline constexpr int padding = 20;
inline constexpr int pageWidth = columnWidth + 2 * padding;
inline constexpr int rowLabelWidth = 90;
inline constexpr int rowSpacing = 8;

// Gives `page` its column; add the groups to the layout returned.
QVBoxLayout* makePage(QWidget* page);

struct Group {
    GroupBox* box;
    QVBoxLayout* rows;
};
Group addGroup(QVBoxLayout* column, const QString& title);

QLabel* makeRowLabel(const QString& text, QWidget* parent);

// A row: the label, the widgets, then flexible space unless the last widget
// stretches. `alignTop` lines the label up with a checkbox title.
QHBoxLayout* addRow(QVBoxLayout* rows, QLabel* label, const QList<QWidget*>& widgets,
                    bool stretchLast = false, bool alignTop = false);

// A picker sized to its content.
QComboBox* makePicker(QWidget* parent);

// Stores a change on the next turn of the main loop. The call is queued on
// the settings door, which outlives the window, and carries the value: a
// window closed right after the click still stores it.
void storeLater(SettingsManager& settings, std::function<void(SettingsManager&)> store);

} // namespace settingsform
} // namespace veltrine
