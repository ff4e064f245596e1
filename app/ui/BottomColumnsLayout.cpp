/*
 * Places up to three items side by side at full height, driven by one measured number, the content
 * width of the third column. setSubsContentWidth() stores that number and invalidates the layout;
 * setGeometry() then passes it with the current width through columnWidths() and turns the result
 * into whole pixels. The size hints look at item heights only.
 */
#include "BottomColumnsLayout.h"

#include <algorithm>
#include <cmath>

namespace veltrine {

BottomColumnsLayout::BottomColumnsLayout(QWidget* parent) : QLayout(parent)
{
    setContentsMargins(0, 0, 0, 0);
    setSpacing(int(columnSpacing));
}

BottomColumnsLayout::~BottomColumnsLayout()
{
    // The layout owns its items; takeAt(0) returns null once the list is empty, which ends the
    // loop.
    while (QLayoutItem* item = takeAt(0))
        delete item;
}

std::array<double, 3> BottomColumnsLayout::columnWidths(double width, double subsContentWidth)
{
    const double avail = std::max(0.0, width - 2 * columnSpacing);
    const double sources = avail / 3;
    // The third is applied last, so it beats the 160 minimum. A width of 906 with content 200
    // gives 300, 350 and 250; a width of 306 gives 100 for each.
    const double subs = std::min(std::max(minimumSubsWidth, subsContentWidth + listInsets), sources);
    return {sources, avail - sources - subs, subs};
}

void BottomColumnsLayout::setSubsContentWidth(double width)
{
    if (width == m_subsContentWidth)
        return;
    m_subsContentWidth = width;
    invalidate();
}

void BottomColumnsLayout::addItem(QLayoutItem* item) { m_items.append(item); }

QLayoutItem* BottomColumnsLayout::itemAt(int index) const
{
    return index >= 0 && index < m_items.size() ? m_items.at(index) : nullptr;
}

QLayoutItem* BottomColumnsLayout::takeAt(int index)
{
    return index >= 0 && index < m_items.size() ? m_items.takeAt(index) : nullptr;
}

int BottomColumnsLayout::count() const { return int(m_items.size()); }

QSize BottomColumnsLayout::sizeHint() const
{
    int height = 0;
    for (const QLayoutItem* item : m_items)
        height = std::max(height, item->sizeHint().height());
    return {preferredWidth, height};
}

QSize BottomColumnsLayout::minimumSize() const
{
    int height = 0;
    for (const QLayoutItem* item : m_items)
        height = std::max(height, item->minimumSize().height());
    return {0, height};
}

void BottomColumnsLayout::setGeometry(const QRect& rect)
{
    QLayout::setGeometry(rect);
    const std::array<double, 3> widths = columnWidths(rect.width(), m_subsContentWidth);
    double x = rect.x();
    // Pairwise: items past the third are not placed.
    const qsizetype n = std::min<qsizetype>(m_items.size(), qsizetype(widths.size()));
    for (qsizetype i = 0; i < n; ++i) {
        // Both edges are rounded from the fractional x, rather than the width, so rounding errors
        // do not add up across the columns.
        const long left = std::lround(x);
        const long right = std::lround(x + widths[i]);
        m_items[i]->setGeometry(QRect(int(left), rect.y(), int(right - left), rect.height()));
        x += widths[i] + columnSpacing;
    }
}

Qt::Orientations BottomColumnsLayout::expandingDirections() const
{
    return Qt::Horizontal | Qt::Vertical;
}

} // namespace veltrine
