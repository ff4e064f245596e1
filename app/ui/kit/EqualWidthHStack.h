#pragma once

#include <QLayout>
#include <QList>

#include <optional>

namespace veltrine {

// A row of columns of one common width: as wide as the widest item wants to
// be (its size hint), or wider when the row is given more room, which is then
// shared equally. Columns never get narrower than the widest item, even when
// the row then overflows its rectangle. Every item is given its whole column
// and the row's full height.
class EqualWidthHStack : public QLayout {
    Q_OBJECT
public:
    explicit EqualWidthHStack(QWidget* parent = nullptr, int spacing = 8);
    ~EqualWidthHStack() override;

    // The common column width for a proposed row width (none, infinite or
    // not a number: the widest ideal width) and the items' ideal widths.
    static double columnWidth(std::optional<double> proposed, const QList<double>& idealWidths,
                              double spacing);

    void addItem(QLayoutItem* item) override;
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    int count() const override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect& rect) override;
    Qt::Orientations expandingDirections() const override;

private:
    QList<double> idealWidths() const;
    int rowWidth(double column) const;

    QList<QLayoutItem*> m_items;
};

} // namespace veltrine
