/*
 * Paints a rounded box with an optional outline and centred icon; the setters store their values
 * and schedule a repaint, leaving the widget's size alone.
 */
#include "widgets/tint_box.h"

#include "widgets/icons.h"

#include <QPainter>

namespace veldra {

TintBox::TintBox(const QColor &fill, int radius, QWidget *parent) : QWidget(parent), m_fill(fill), m_radius(radius) {}

void TintBox::setIcon(const QString &icon, int size, const QColor &color)
{
    m_icon = icon;
    m_iconSize = size;
    m_iconColor = color;
    update();
}

void TintBox::setBorder(std::optional<QColor> border)
{
    m_border = border;
    update();
}

void TintBox::setFill(const QColor &fill)
{
    m_fill = fill;
    update();
}

void TintBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // An outline's pixels fall whole on the edge half a pixel in.
    const QRectF box = m_border ? QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5) : QRectF(rect());
    // A capsule 32 px high gets radius 16, or 15.5 with an outline, since the box is then 31 high.
    const qreal radius = m_radius < 0 ? box.height() / 2 : m_radius;
    p.setPen(m_border ? QPen(*m_border, 1) : QPen(Qt::NoPen));
    p.setBrush(m_fill);
    p.drawRoundedRect(box, radius, radius);
    // A 20 px icon in a 40 px box starts at 10; an empty name draws none.
    if (!m_icon.isEmpty())
        p.drawPixmap((width() - m_iconSize) / 2, (height() - m_iconSize) / 2, Icons::pixmap(m_icon, m_iconSize, m_iconColor));
}

} // namespace veldra
