#include "widgets/span_label.h"

#include <QEvent>
#include <QPainter>

#include <cmath>

namespace veldra {

SpanLabel::SpanLabel(qreal lineHeight, QWidget *parent) : QLabel(parent), m_lineHeight(lineHeight)
{
    setTextFormat(Qt::PlainText);
    QSizePolicy sp(QSizePolicy::Preferred, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

void SpanLabel::setSpans(const QString &text, const QList<QTextLayout::FormatRange> &ranges)
{
    m_ranges = ranges;
    forget();
    setText(text);
    updateGeometry();
    update();
}

int SpanLabel::heightForWidth(int width) const
{
    // The layouts around ask for a handful of widths, many times each.
    if (const auto it = m_heights.constFind(width); it != m_heights.cend())
        return *it;
    const int h = int(std::ceil(lay(width)));
    m_heights.insert(width, h);
    return h;
}

QSize SpanLabel::sizeHint() const
{
    if (m_naturalWidth < 0) {
        QTextLayout natural(text(), font());
        natural.beginLayout();
        qreal widest = 0;
        for (QTextLine line = natural.createLine(); line.isValid(); line = natural.createLine())
            widest = qMax(widest, line.naturalTextWidth());
        natural.endLayout();
        m_naturalWidth = qMin(int(std::ceil(widest)), 420);
    }
    return {m_naturalWidth, heightForWidth(m_naturalWidth)};
}

QSize SpanLabel::minimumSizeHint() const { return {40, fontMetrics().height()}; }

void SpanLabel::changeEvent(QEvent *e)
{
    if (e->type() == QEvent::FontChange)
        forget();
    QLabel::changeEvent(e);
}

void SpanLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setPen(palette().color(QPalette::WindowText));
    // One left-to-right line draws the same at any width it fits in.
    if (!(m_oneLine && width() >= m_fitWidth && !text().isRightToLeft()))
        lay(width(), true);
    m_layout.draw(&p, QPointF(0, 0));
}

void SpanLabel::forget()
{
    m_laidWidth = -1;
    m_oneLine = false;
    m_naturalWidth = -1;
    m_heights.clear();
}

// Lays the text out at a width, keeping the last layout (shaping is the costly part); gives its
// height. Text on one line lays out alike at any width that holds the line and the last glyph's
// overhang (less than a line's height), so measuring needs no new layout then.
qreal SpanLabel::lay(int width, bool exact) const
{
    if (width == m_laidWidth || (!exact && m_oneLine && width >= m_fitWidth))
        return m_laidHeight;
    m_layout.setText(text());
    m_layout.setFont(font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    m_layout.setTextOption(option);
    m_layout.setFormats(QList<QTextLayout::FormatRange>(m_ranges.begin(), m_ranges.end()));
    const qreal leading = qMax<qreal>(0, font().pixelSize() * (m_lineHeight - 1.0));
    qreal y = 0;
    m_layout.beginLayout();
    for (QTextLine line = m_layout.createLine(); line.isValid(); line = m_layout.createLine()) {
        line.setLineWidth(qMax(1, width));
        line.setPosition(QPointF(0, y + leading / 2));
        y += line.height() + leading;
    }
    m_layout.endLayout();
    m_laidWidth = width;
    m_laidHeight = y;
    m_oneLine = m_layout.lineCount() == 1;
    if (m_oneLine)
        m_fitWidth = qMin(width, int(std::ceil(m_layout.lineAt(0).naturalTextWidth() + QFontMetricsF(font()).height())));
    return y;
}

} // namespace veldra
