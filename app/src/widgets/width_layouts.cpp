/*
 * Computes item positions from the available width, with one arrange routine per layout serving
 * both measuring and placing, so the reported height and the real placement cannot drift apart.
 * Height queries go through a one-entry cache in the base class, which any invalidation clears.
 * Setting the geometry runs the same routine again with apply on, moving the items.
 */
#include "widgets/width_layouts.h"

#include <QWidget>

namespace veldra {

int heightAtWidth(QLayoutItem *item, int width)
{
    const int h = item->hasHeightForWidth() ? item->heightForWidth(width) : -1;
    // A negative height means the item has none for this width, so its size hint is used instead.
    return qMax(h < 0 ? item->sizeHint().height() : h, item->minimumSize().height());
}

WidthDrivenLayout::WidthDrivenLayout(int widest, QWidget *parent) : QLayout(parent), m_widest(widest) {}

WidthDrivenLayout::~WidthDrivenLayout()
{
    // The layout owns its items; takeAt returns null once the list is empty, which ends the loop.
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

int WidthDrivenLayout::heightForWidth(int width) const
{
    // Asked many times per pass by the layouts around it; a child's change invalidates.
    if (width != m_cachedWidth) {
        // Measuring passes a rectangle of zero height, so arrange must depend on the width alone.
        m_cachedHeight = arrange(QRect(0, 0, width, 0), false);
        m_cachedWidth = width;
    }
    return m_cachedHeight;
}

void WidthDrivenLayout::invalidate()
{
    // No real width is -1, so the next query measures again.
    m_cachedWidth = -1;
    QLayout::invalidate();
}

QSize WidthDrivenLayout::minimumSize() const
{
    int w = 0;
    for (QLayoutItem *item : m_items)
        w = qMax(w, item->minimumSize().width());
    // Height follows the width (heightForWidth); the least it ever needs is at full width.
    return {w, heightForWidth(m_widest)};
}

void WidthDrivenLayout::setGeometry(const QRect &r)
{
    QLayout::setGeometry(r);
    arrange(r, true);
}

ColumnGridLayout::ColumnGridLayout(ColumnsFor columnsFor, int gap, int widest, QWidget *parent)
    : WidthDrivenLayout(widest, parent), m_columnsFor(std::move(columnsFor)), m_gap(gap)
{
}

QSize ColumnGridLayout::sizeHint() const
{
    int w = 0;
    for (QLayoutItem *item : m_items)
        w = qMax(w, item->sizeHint().width());
    const int columns = qMax(1, m_columnsFor(widest()));
    const int width = w * columns + m_gap * (columns - 1);
    return {width, heightForWidth(width)};
}

int ColumnGridLayout::arrange(const QRect &r, bool apply) const
{
    const int columns = qMax(1, m_columnsFor(r.width()));
    // Integer division: 1000 px in 3 columns with a 16 px gap gives (1000 - 32) / 3 = 322, leaving
    // 2 px unused at the right.
    const int cardWidth = (r.width() - m_gap * (columns - 1)) / columns;
    int y = r.y();
    for (int first = 0; first < m_items.size(); first += columns) {
        int h = 0;
        const int last = qMin(int(m_items.size()), first + columns);
        for (int i = first; i < last; ++i)
            h = qMax(h, heightAtWidth(m_items[i], cardWidth));
        if (apply) {
            for (int i = first; i < last; ++i)
                m_items[i]->setGeometry(QRect(r.x() + (i - first) * (cardWidth + m_gap), y, cardWidth, h));
        }
        // The gap goes between rows only, so the total has none after the last.
        y += h + (last < m_items.size() ? m_gap : 0);
    }
    return y - r.y();
}

SplitLayout::SplitLayout(Options o, QWidget *parent) : WidthDrivenLayout(o.widest, parent), m_options(o) {}

QSize SplitLayout::sizeHint() const
{
    // Past the breakpoint, so the hint describes the side-by-side form.
    const int width = m_options.breakpoint + 200;
    return {width, heightForWidth(width)};
}

int SplitLayout::arrange(const QRect &r, bool apply) const
{
    // Until both items are present nothing is placed and the height is 0.
    if (m_items.size() != 2)
        return 0;
    QLayoutItem *first = m_items[0];
    QLayoutItem *second = m_items[1];
    const Options &o = m_options;
    if (sideBySide(r.width())) {
        // With the default options at 1180 px, left is 1164 * 3 / 5 = 698 and right takes the
        // remaining 466, so rounding loses no pixel.
        const int left = (r.width() - o.gap) * o.firstShare / (o.firstShare + o.secondShare);
        const int right = r.width() - o.gap - left;
        const int h = qMax(heightAtWidth(first, left), heightAtWidth(second, right));
        if (apply) {
            first->setGeometry(QRect(r.x(), r.y(), left, h));
            second->setGeometry(QRect(r.x() + left + o.gap, r.y(), right, h));
        }
        return h;
    }
    const int h = heightAtWidth(first, r.width());
    if (apply) {
        first->setGeometry(QRect(r.x(), r.y(), r.width(), h));
        second->setGeometry(QRect(r.x(), r.y() + h + o.gap, r.width(), o.stackedSecondHeight));
    }
    return h + o.gap + o.stackedSecondHeight;
}

} // namespace veldra
