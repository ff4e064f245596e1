/*
 * Lays items out side by side in columns of one shared width. columnWidth() decides that width for
 * both passes: sizeHint() asks it without a proposal, and setGeometry() asks it with the width
 * really given. The layout owns its items from addItem() until takeAt() hands them back.
 */
#include "EqualWidthHStack.h"

#include <QWidget>

#include <algorithm>
#include <cmath>

namespace veltrine {

EqualWidthHStack::EqualWidthHStack(QWidget* parent, int spacing) : QLayout(parent)
{
    setSpacing(spacing);
    setContentsMargins(0, 0, 0, 0);
}

EqualWidthHStack::~EqualWidthHStack()
{
    // takeAt(0) returns null once the list is empty, which ends the loop. Deleting a layout item
    // does not delete the widget it manages.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

double EqualWidthHStack::columnWidth(std::optional<double> proposed,
                                     const QList<double>& idealWidths, double spacing)
{
    double widest = 0;
    for (const double w : idealWidths)
        widest = std::max(widest, w);
    // An empty list has to leave here, before the division by the number of items.
    if (!proposed || !std::isfinite(*proposed) || idealWidths.isEmpty())
        return widest;
    const auto n = static_cast<double>(idealWidths.size());
    // With ideal widths 50 and 80 and spacing 8, a row of 200 gives (200 - 8) / 2 = 96 per column.
    // A row of 150 gives only 71, so the columns stay at 80 and the row takes 168.
    const double share = (*proposed - spacing * (n - 1)) / n;
    return widest <= share ? share : widest;
}

void EqualWidthHStack::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* EqualWidthHStack::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* EqualWidthHStack::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int EqualWidthHStack::count() const { return int(m_items.size()); }

QList<double> EqualWidthHStack::idealWidths() const
{
    QList<double> widths;
    for (const QLayoutItem* item : m_items)
        widths << item->sizeHint().width();
    return widths;
}

int EqualWidthHStack::rowWidth(double column) const
{
    const auto n = int(m_items.size());
    // Rounded up so that fractional columns still fit; the max() keeps an empty row at 0 and not
    // at minus one gap.
    return int(std::ceil(column * n + spacing() * std::max(n - 1, 0)));
}

QSize EqualWidthHStack::sizeHint() const
{
    const double column = columnWidth(std::nullopt, idealWidths(), spacing());
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        // An item whose height depends on its width is measured at the ideal column, the width
        // this hint asks for.
        const int h = item->hasHeightForWidth() ? item->heightForWidth(int(column))
                                                : item->sizeHint().height();
        height = std::max(height, h);
    }
    const QMargins m = contentsMargins();
    return QSize(rowWidth(column), height).grownBy(m);
}

QSize EqualWidthHStack::minimumSize() const
{
    // Narrower than the ideal widths is allowed (the row then overflows),
    // but never narrower than the widest item's minimum in every column.
    int widest = 0;
    int height = 0;
    for (const QLayoutItem* item : m_items) {
        widest = std::max(widest, item->minimumSize().width());
        height = std::max(height, item->minimumSize().height());
    }
    return QSize(rowWidth(widest), height).grownBy(contentsMargins());
}

void EqualWidthHStack::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const QRect area = rect.marginsRemoved(contentsMargins());
    const double column = columnWidth(double(area.width()), idealWidths(), spacing());
    double x = area.x();
    for (QLayoutItem* item : m_items) {
        // Both edges are rounded and the width is their difference, so rounding errors do not add
        // up. Three columns across 100 px without spacing get edges 0, 33, 67 and 100, so widths
        // 33, 34 and 33.
        item->setGeometry(QRect(int(std::lround(x)), area.y(),
                                int(std::lround(x + column) - std::lround(x)), area.height()));
        x += column + spacing();
    }
}

Qt::Orientations EqualWidthHStack::expandingDirections() const
{
    return Qt::Horizontal | Qt::Vertical;
}

} // namespace veltrine
