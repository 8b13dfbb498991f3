#pragma once

#include <QLayout>
#include <QList>

#include <functional>

namespace veldra {

// The height an item needs at a width, at least its minimum.
int heightAtWidth(QLayoutItem *item, int width);

// A layout whose height follows its width: a subclass places the items in arrange() (which only
// measures unless apply) and this class caches the height per width.
class WidthDrivenLayout : public QLayout {
public:
    // widest: the widest the layout is ever given, where it needs the least height.
    explicit WidthDrivenLayout(int widest, QWidget *parent = nullptr);
    ~WidthDrivenLayout() override;

    void addItem(QLayoutItem *item) override { m_items.append(item); }
    int count() const override { return int(m_items.size()); }
    QLayoutItem *itemAt(int i) const override { return m_items.value(i); }
    QLayoutItem *takeAt(int i) override { return i >= 0 && i < m_items.size() ? m_items.takeAt(i) : nullptr; }
    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void invalidate() override;
    QSize minimumSize() const override;
    void setGeometry(const QRect &r) override;

protected:
    virtual int arrange(const QRect &r, bool apply) const = 0;
    int widest() const { return m_widest; }

    QList<QLayoutItem *> m_items;

private:
    int m_widest;
    mutable int m_cachedWidth = -1;
    mutable int m_cachedHeight = 0;
};

// Items in rows of equal columns, the number of columns chosen by the width; each row as high as
// its tallest item.
class ColumnGridLayout : public WidthDrivenLayout {
public:
    using ColumnsFor = std::function<int(int width)>;
    ColumnGridLayout(ColumnsFor columnsFor, int gap, int widest, QWidget *parent = nullptr);

    int columnsAt(int width) const { return m_columnsFor(width); }
    QSize sizeHint() const override;

private:
    int arrange(const QRect &r, bool apply) const override;

    ColumnsFor m_columnsFor;
    int m_gap;
};

// Two items side by side in the given shares, both as high as the taller, above a breakpoint;
// at or below it, stacked, the second with a fixed height.
class SplitLayout : public WidthDrivenLayout {
public:
    struct Options {
        int breakpoint = 900;
        int firstShare = 3;
        int secondShare = 2;
        int gap = 16;
        int stackedSecondHeight = 420;
        int widest = 1180;
    };
    explicit SplitLayout(Options o, QWidget *parent = nullptr);

    bool sideBySide(int width) const { return width > m_options.breakpoint; }
    QSize sizeHint() const override;

private:
    int arrange(const QRect &r, bool apply) const override;

    Options m_options;
};

} // namespace veldra
