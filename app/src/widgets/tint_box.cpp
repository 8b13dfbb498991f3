/*
 * Paints a borderless rounded rectangle with an optional centred icon; the setters store their
 * values and schedule a repaint.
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

void TintBox::setFill(const QColor &fill)
{
    m_fill = fill;
    update();
}

void TintBox::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    p.setBrush(m_fill);
    p.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    // An empty icon name leaves the box plain. A 20 px icon in a 40 px box starts at (40 - 20) / 2
    // = 10.
    if (!m_icon.isEmpty())
        p.drawPixmap((width() - m_iconSize) / 2, (height() - m_iconSize) / 2, Icons::pixmap(m_icon, m_iconSize, m_iconColor));
}

} // namespace veldra
