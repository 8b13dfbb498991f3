/*
 * Lays items out left to right at their size hints and starts a new row when the next one would
 * cross the right edge. heightForWidth() and setGeometry() share arrange(), the first as a dry run
 * and the second to move the items, so the measured height and the real rows agree. Empty items,
 * such as those of hidden widgets, take neither space nor spacing.
 */
#include "widgets/flow_layout.h"

#include <QWidget>

namespace veldra {

FlowLayout::FlowLayout(QWidget *parent, int hSpacing, int vSpacing)
    : QLayout(parent), m_hSpacing(hSpacing), m_vSpacing(vSpacing)
{
    setContentsMargins(0, 0, 0, 0);
}

FlowLayout::~FlowLayout()
{
    while (QLayoutItem *item = takeAt(0))
        delete item;
}

void FlowLayout::addItem(QLayoutItem *item) { m_items.append(item); }

QLayoutItem *FlowLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    return m_items.takeAt(index);
}

int FlowLayout::heightForWidth(int width) const { return arrange(QRect(0, 0, width, 0), false); }

QSize FlowLayout::sizeHint() const
{
    // One row of everything.
    int w = 0;
    int h = 0;
    int n = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize s = item->sizeHint();
        // Spacing goes between items and not before the first: widths of 30 and 40 with a spacing
        // of 8 give 78.
        w += s.width() + (n++ ? m_hSpacing : 0);
        h = qMax(h, s.height());
    }
    const QMargins m = contentsMargins();
    return QSize(w, h) + QSize(m.left() + m.right(), m.top() + m.bottom());
}

QSize FlowLayout::minimumSize() const
{
    QSize size;
    for (QLayoutItem *item : m_items)
        if (!item->isEmpty())
            size = size.expandedTo(item->minimumSize());
    const QMargins m = contentsMargins();
    return size + QSize(m.left() + m.right(), m.top() + m.bottom());
}

void FlowLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    arrange(rect, true);
}

int FlowLayout::arrange(const QRect &rect, bool apply) const
{
    const QRect area = rect.marginsRemoved(contentsMargins());
    int x = area.x();
    int y = area.y();
    int lineHeight = 0;
    for (QLayoutItem *item : m_items) {
        if (item->isEmpty())
            continue;
        const QSize s = item->sizeHint();
        // right() is the last pixel inside, hence the + 1. An item wider than the area still goes
        // at the start of a row instead of wrapping forever.
        if (x > area.x() && x + s.width() > area.right() + 1) {
            x = area.x();
            y += lineHeight + m_vSpacing;
            lineHeight = 0;
        }
        if (apply)
            item->setGeometry(QRect(QPoint(x, y), s));
        x += s.width() + m_hSpacing;
        lineHeight = qMax(lineHeight, s.height());
    }
    // y started below the top margin, so only the bottom one is added.
    return y + lineHeight - rect.y() + contentsMargins().bottom();
}

} // namespace veldra
