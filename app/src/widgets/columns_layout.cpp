/*
 * Places table cells side by side, dividing the width left after the fixed columns by integer
 * shares rather than by what the content asks for. The columns are collected in m_columns as
 * layout items the class owns; setGeometry() turns them into rectangles and keeps the full cells
 * in m_cells, which cell() reads, so a cell is an empty rectangle until the first layout pass.
 */
#include "widgets/columns_layout.h"

#include <QWidget>

namespace veldra {

ColumnsLayout::ColumnsLayout(const QMargins &margins) { setContentsMargins(margins); }

ColumnsLayout::~ColumnsLayout()
{
    // Deletes the layout items; a widget wrapped in a QWidgetItem is not deleted with it and stays
    // with its parent.
    for (const Column &c : m_columns)
        delete c.item;
}

void ColumnsLayout::addColumn(QWidget *w, int share, Fit fit, int fixedWidth)
{
    addChildWidget(w);
    m_columns.append({new QWidgetItem(w), share, fit, fixedWidth});
    invalidate();
}

void ColumnsLayout::addColumn(QLayout *l, int share)
{
    addChildLayout(l);
    m_columns.append({l, share, Fit::fill, 0});
    invalidate();
}

void ColumnsLayout::addPainted(int share, int height)
{
    m_columns.append({new QSpacerItem(0, height, QSizePolicy::Ignored, QSizePolicy::Fixed), share, Fit::fill, 0});
    invalidate();
}

void ColumnsLayout::addItem(QLayoutItem *item) { m_columns.append({item, 1, Fit::fill, 0}); }

QLayoutItem *ColumnsLayout::itemAt(int i) const { return i >= 0 && i < m_columns.size() ? m_columns[i].item : nullptr; }

QLayoutItem *ColumnsLayout::takeAt(int i)
{
    if (i < 0 || i >= m_columns.size())
        return nullptr;
    return m_columns.takeAt(i).item;
}

QSize ColumnsLayout::sizeHint() const
{
    int w = 0, h = 0;
    for (const Column &c : m_columns) {
        const QSize s = c.item->sizeHint();
        w += c.share ? s.width() : c.fixedWidth;
        h = qMax(h, s.height());
    }
    const QMargins m = contentsMargins();
    return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}

QSize ColumnsLayout::minimumSize() const
{
    const QMargins m = contentsMargins();
    int h = 0, w = 0;
    for (const Column &c : m_columns) {
        h = qMax(h, c.item->minimumSize().height());
        // Shared columns add no minimum width, so they can shrink to nothing while fixed ones keep
        // theirs.
        w += c.share ? 0 : c.fixedWidth;
    }
    return {w + m.left() + m.right(), h + m.top() + m.bottom()};
}

void ColumnsLayout::setGeometry(const QRect &rect)
{
    QLayout::setGeometry(rect);
    const QRect r = rect.marginsRemoved(contentsMargins());
    int shares = 0, fixed = 0;
    for (const Column &c : m_columns) {
        shares += c.share;
        fixed += c.share ? 0 : c.fixedWidth;
    }
    const int free = qMax(0, r.width() - fixed);
    m_cells.clear();
    int x = r.left();
    int used = 0;
    for (const Column &c : m_columns) {
        int w = c.fixedWidth;
        if (c.share) {
            // Rounded on the running total, so the columns add up to the width exactly.
            const int end = shares ? (free * (used + c.share)) / shares : 0;
            // Three shares of 1 over 100 free pixels end at 33, 66 and 100, which gives widths of
            // 33, 33 and 34.
            w = end - (free * used) / shares;
            used += c.share;
        }
        QRect cell(x, r.top(), w, r.height());
        m_cells.append(cell);
        if (c.fit != Fit::fill) {
            // A hint of 50 by 20 centred in a cell of 100 by 40 lands 25 from its left and 10 from
            // its top.
            const QSize hint = c.item->sizeHint().boundedTo(cell.size() - QSize(kCellGap, 0));
            const int left = c.fit == Fit::start ? cell.left() : cell.left() + (cell.width() - hint.width()) / 2;
            cell = QRect(left, cell.top() + (cell.height() - hint.height()) / 2, hint.width(), hint.height());
        } else if (c.share) {
            // The gap comes off the item only; m_cells already holds the full width.
            cell.setWidth(qMax(0, w - kCellGap));
        }
        c.item->setGeometry(cell);
        x += w;
    }
}

} // namespace veldra
