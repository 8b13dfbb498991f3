/*
 * Draws a square tile and fits an SVG mark into it, with every measure a fraction of the size so
 * it scales as a whole. The renderer is loaded once in the constructor and reused by each paint;
 * if it is invalid, only the tile is drawn.
 */
#include "widgets/veldra_logo.h"

#include "theme/app_theme.h"
#include "theme/palette.h"

#include <QPainter>
#include <QSvgRenderer>

namespace veldra {

VeldraLogo::VeldraLogo(int size, QWidget *parent) : QWidget(parent), m_size(size)
{
    // Must come before the renderer is built, since that reads the mark from a resource path.
    AppTheme::ensureResources();
    m_mark = new QSvgRenderer(markPath(), this);
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
}

void VeldraLogo::setLogoSize(int size)
{
    m_size = size;
    setFixedSize(size, size);
    update();
}

bool VeldraLogo::hasMark() const { return m_mark->isValid(); }

void VeldraLogo::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = m_size;
    // Half a pixel in on each side keeps the 1 px outline inside the widget.
    const QRectF box(0.5, 0.5, s - 1, s - 1);
    const qreal radius = s * 0.24;
    p.setPen(QPen(palette::color(palette::border), 1));
    p.setBrush(Qt::white);
    p.drawRoundedRect(box, radius, radius);

    if (!m_mark->isValid())
        return;
    // Fit the mark inside an inset square, keeping its aspect ratio, centred.
    const qreal inset = s * 0.14;
    const QRectF area = box.adjusted(inset, inset, -inset, -inset);
    QSizeF mark = m_mark->viewBoxF().size();
    if (mark.isEmpty())
        mark = QSizeF(m_mark->defaultSize());
    mark.scale(area.size(), Qt::KeepAspectRatio);
    const QRectF target(area.center() - QPointF(mark.width() / 2, mark.height() / 2), mark);
    m_mark->render(&p, target);
}

} // namespace veldra
