#pragma once

#include <QHash>
#include <QLabel>
#include <QList>
#include <QTextLayout>

namespace veldra {

// Wrapped plain text with some ranges in another format; the text itself is never markup.
// lineHeight is a multiple of the font's pixel size. Measuring is cheap: a text that fits on one
// line is not laid out again for widths it is known to fit.
class SpanLabel : public QLabel {
public:
    explicit SpanLabel(qreal lineHeight, QWidget *parent = nullptr);

    void setSpans(const QString &text, const QList<QTextLayout::FormatRange> &ranges);

    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void changeEvent(QEvent *e) override;
    void paintEvent(QPaintEvent *) override;

private:
    void forget();
    qreal lay(int width, bool exact = false) const;

    qreal m_lineHeight;
    QList<QTextLayout::FormatRange> m_ranges;
    mutable QTextLayout m_layout;
    mutable int m_laidWidth = -1;
    mutable qreal m_laidHeight = 0;
    mutable bool m_oneLine = false;
    mutable int m_fitWidth = 0; // with m_oneLine: the least width the line is known to fit
    mutable int m_naturalWidth = -1;
    mutable QHash<int, int> m_heights;
};

} // namespace veldra
