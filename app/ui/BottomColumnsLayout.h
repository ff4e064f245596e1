#pragma once

#include <QLayout>
#include <QList>

#include <array>

namespace veltrine {

// The bottom panel's three columns: Sources takes a third of the usable
// width, Subs as much as its measured content needs (plus the list's insets),
// at least 160 and never more than Sources, and Audio the rest. Every item is
// given the full height.
class BottomColumnsLayout : public QLayout {
    Q_OBJECT
public:
    static constexpr double columnSpacing = 3;
    static constexpr double listInsets = 50;
    static constexpr double minimumSubsWidth = 160;
    static constexpr int preferredWidth = 900;

    explicit BottomColumnsLayout(QWidget* parent = nullptr);
    ~BottomColumnsLayout() override;

    // The widths of Sources, Audio and Subs for a total width.
    static std::array<double, 3> columnWidths(double width, double subsContentWidth);

    double subsContentWidth() const { return m_subsContentWidth; }
    // A new measured width: only the layout's input changes; the lists are
    // placed again, not rebuilt.
    void setSubsContentWidth(double width);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override;

private:
    QList<QLayoutItem*> m_items;
    double m_subsContentWidth = 0;
};

} // namespace veltrine
