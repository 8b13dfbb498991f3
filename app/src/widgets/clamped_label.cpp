#include "widgets/clamped_label.h"

#include "theme/app_type.h"
#include "widgets/primitives.h"

#include <QPainter>
#include <QTextLayout>
#include <QTimer>

#include <climits>
#include <cmath>

namespace veldra {

namespace {

constexpr int kHintWidth = 300;

// Qt lays a line break out as a forced break only in this form.
QString withLineSeparators(QString text)
{
    text.replace(QLatin1String("\r\n"), QStringLiteral("\n"));
    text.replace(QLatin1Char('\n'), QChar::LineSeparator);
    return text;
}

} // namespace

ClampedLabel::ClampedLabel(const QString &text, const QFont &font, const QColor &color, int maxLines,
                           qreal lineHeight, QWidget *parent)
    : QLabel(text, parent), m_maxLines(maxLines), m_lineHeight(lineHeight)
{
    setTextFormat(Qt::PlainText);
    setFont(font);
    QPalette p = palette();
    p.setColor(QPalette::WindowText, color);
    setPalette(p);
    setToolTip(plainToolTip(text));
    QSizePolicy sp(QSizePolicy::Ignored, QSizePolicy::Preferred);
    sp.setHeightForWidth(true);
    setSizePolicy(sp);
}

ClampedLabel::~ClampedLabel() = default;

int ClampedLabel::heightForWidth(int w) const { return int(std::ceil(lines(w).size() * lineStep())); }

QSize ClampedLabel::sizeHint() const { return {kHintWidth, heightForWidth(kHintWidth)}; }

QSize ClampedLabel::minimumSizeHint() const { return {0, int(std::ceil(lineStep()))}; }

qreal ClampedLabel::lineStep() const
{
    const QFontMetricsF fm(font());
    if (m_lineHeight <= 0)
        return fm.height();
    return qMax(fm.height(), AppType::pixelSize(font()) * m_lineHeight);
}

QStringList ClampedLabel::lines(int width) const
{
    if (text() != m_wrappedText || font() != m_wrappedFont) {
        m_wrapped.clear();
        releaseShaped();
        m_naturalWidth = -1;
        m_wrappedText = text();
        m_wrappedFont = font();
    }
    for (const Wrapped &w : std::as_const(m_wrapped)) {
        if (w.width == width)
            return w.lines;
    }
    const QString t = withLineSeparators(m_wrappedText);
    // A text of one paragraph that fits is its own only line, whatever the width: measured once,
    // it needs no layout at each width a layout tries (with half a pixel to spare for rounding).
    if (m_naturalWidth < 0 && !t.isEmpty()) {
        if (t.contains(QChar::LineSeparator)) {
            m_naturalWidth = qreal(INT_MAX);
        } else {
            // Measured from the shaped text the wrapping below reuses, not shaped a second time.
            QTextLayout &layout = shaped(t);
            layout.clearLayout();
            QTextLine line = layout.createLine();
            line.setLineWidth(1e6);
            m_naturalWidth = line.naturalTextWidth();
        }
    }
    if (width > 0 && m_naturalWidth >= 0 && m_naturalWidth <= width - 0.5)
        return {t.trimmed()};
    QStringList out = wrap(t, width);
    if (m_wrapped.size() == 4)
        m_wrapped.removeLast();
    m_wrapped.prepend({width, out});
    return out;
}

QStringList ClampedLabel::wrap(const QString &t, int width) const
{
    QStringList out;
    if (t.isEmpty() || width <= 0)
        return out;
    const QFontMetricsF fm(font());
    QTextLayout &layout = shaped(t);
    layout.clearLayout();
    for (int i = 0; i < m_maxLines; ++i) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        const int start = line.textStart();
        const int end = start + line.textLength();
        const bool last = i == m_maxLines - 1;
        if (last && end < t.size()) {
            // More follows: the rest of this paragraph is cut with an ellipsis; after a break,
            // the line itself gets one.
            const int breakAt = t.indexOf(QChar::LineSeparator, start);
            if (breakAt >= 0 && breakAt < end)
                out << fm.elidedText(t.mid(start, breakAt - start).trimmed() + QChar(0x2026), Qt::ElideRight, width);
            else
                out << fm.elidedText(t.mid(start, breakAt < 0 ? -1 : breakAt - start), Qt::ElideRight, width);
            break;
        }
        out << t.mid(start, line.textLength()).trimmed();
    }
    return out;
}

QTextLayout &ClampedLabel::shaped(const QString &t) const
{
    if (!m_shaped) {
        // Shaped once for every width tried until the event loop turns, then let go. Callers lay
        // it out afresh by clearing its lines: beginning a layout again would shape it again.
        m_shaped = std::make_unique<QTextLayout>(t, font());
        QTextOption option;
        option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
        m_shaped->setTextOption(option);
        m_shaped->beginLayout();
        auto *self = const_cast<ClampedLabel *>(this);
        QTimer::singleShot(0, self, [self] { self->releaseShaped(); });
    }
    return *m_shaped;
}

void ClampedLabel::releaseShaped() const
{
    if (!m_shaped)
        return;
    m_shaped->endLayout();
    m_shaped.reset();
}

void ClampedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(QPalette::WindowText));
    const QFontMetricsF fm(font());
    const qreal step = lineStep();
    const qreal inset = (step - fm.height()) / 2;
    qreal y = 0;
    for (const QString &line : lines(width())) {
        AppType::drawText(&p, QPointF(0, y + inset + fm.ascent()), line);
        y += step;
    }
}

} // namespace veldra
