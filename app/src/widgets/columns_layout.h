#pragma once

#include <QLayout>
#include <QList>
#include <QMargins>
#include <QRect>

namespace veldra {

// A table's columns: each item gets its share of the width left after the fixed columns,
// whatever its content asks for, so a header and every row line up. Rows are many, so this one
// layout stands in for a widget per cell.
class ColumnsLayout : public QLayout {
public:
    enum class Fit { fill, start, centre };

    explicit ColumnsLayout(const QMargins &margins);
    ~ColumnsLayout() override;

    // share > 0 takes part of the free width; share 0 takes fixedWidth.
    void addColumn(QWidget *w, int share, Fit fit = Fit::fill, int fixedWidth = 0);
    void addColumn(QLayout *l, int share);
    // A column the owner paints itself; the layout only keeps its place.
    void addPainted(int share, int height);
    // The whole cell of a column, as last laid out.
    QRect cell(int column) const { return m_cells.value(column); }

    void addItem(QLayoutItem *item) override;
    int count() const override { return int(m_columns.size()); }
    QLayoutItem *itemAt(int i) const override;
    QLayoutItem *takeAt(int i) override;
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &rect) override;

private:
    static constexpr int kCellGap = 8;
    struct Column {
        QLayoutItem *item;
        int share;
        Fit fit;
        int fixedWidth;
    };
    QList<Column> m_columns;
    QList<QRect> m_cells;
};

} // namespace veldra
