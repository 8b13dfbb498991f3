/*
 * Paints the optional fill over the whole row, then the optional bottom line on top, so the fill
 * never hides it.
 */
#include "widgets/ruled_row.h"

#include "theme/palette.h"

#include <QPainter>

namespace veldra {

RuledRow::RuledRow(std::optional<QColor> fill, bool rule, QWidget *parent) : QWidget(parent), m_fill(fill), m_rule(rule) {}

void RuledRow::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    if (m_fill)
        p.fillRect(rect(), *m_fill);
    if (m_rule)
        p.fillRect(QRect(0, height() - 1, width(), 1), palette::color(palette::border));
}

} // namespace veldra
