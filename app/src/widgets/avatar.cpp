/*
 * Paints a round avatar with initials and an optional presence dot, and keeps its spoken name in
 * step with what it shows. Setters store the new state and request a repaint; those that change
 * the initials or presence also rebuild the accessible name through describe. Painting works from
 * the stored members alone, with measures derived from the avatar size.
 */
#include "widgets/avatar.h"

#include "widgets/accessibility.h"

#include "models/user.h"
#include "theme/app_type.h"
#include "theme/palette.h"

#include <QPainter>

namespace veldra {

AppAvatar::AppAvatar(const QString &initials, int size, std::optional<QColor> color,
                     std::optional<bool> online, QWidget *parent)
    : QWidget(parent), m_initials(initials), m_size(size), m_color(std::move(color)), m_online(online)
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    a11y::setRole(this, QAccessible::Graphic);
    describe();
}

// What a screen reader says for the circle: the initials (the user's name when known) and presence.
void AppAvatar::describe()
{
    // A name known from setUser takes precedence over the initials; with presence it reads like
    // "Ada, online".
    const QString who = m_name.isEmpty() ? m_initials : m_name;
    a11y::setName(this, m_online ? a11y::joined({who, *m_online ? QStringLiteral("online") : QStringLiteral("offline")}) : who);
}

AppAvatar *AppAvatar::forUser(const User &user, int size, bool showPresence, QWidget *parent)
{
    auto *a = new AppAvatar(QString(), size, std::nullopt, std::nullopt, parent);
    a->setUser(user, showPresence);
    return a;
}

QColor AppAvatar::colorForId(qint64 id)
{
    const qint64 n = qint64(palette::avatarColors.size());
    // In C++ the remainder keeps the sign of the id, so -1 % 6 is -1; adding 6 and reducing again
    // gives index 5. Reducing before adding also avoids overflow for very large ids.
    return palette::color(palette::avatarColors[std::size_t(((id % n) + n) % n)]);
}

QColor AppAvatar::color() const { return m_color.value_or(palette::color(palette::brand)); }

void AppAvatar::setInitials(const QString &initials) { m_initials = initials; describe(); update(); }
void AppAvatar::setColor(std::optional<QColor> color) { m_color = std::move(color); update(); }
void AppAvatar::setOnline(std::optional<bool> online) { m_online = online; describe(); update(); }

void AppAvatar::setAvatarSize(int size)
{
    m_size = size;
    setFixedSize(size, size);
    update();
}

void AppAvatar::setUser(const User &user, bool showPresence)
{
    m_initials = user.initials();
    m_color = colorForId(user.id);
    // Without showPresence an earlier presence is cleared, which removes the dot.
    m_online = showPresence ? std::optional<bool>(user.isOnline()) : std::nullopt;
    m_name = user.name;
    describe();
    update();
}

void AppAvatar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const qreal s = m_size;
    // At size 32 the ring is 1.6 px; at 24 it would be 1.2, so the minimum of 1.5 applies.
    const qreal ring = qMax(1.5, s * 0.05);
    const QColor c = color();

    // White ring, then the tinted face inside it.
    p.setPen(Qt::NoPen);
    p.setBrush(Qt::white);
    p.drawEllipse(QRectF(0, 0, s, s));
    QColor face = c;
    // This replaces the colour's own alpha; the white disc beneath shows through as a pale tint.
    face.setAlphaF(0.14);
    p.setBrush(face);
    p.drawEllipse(QRectF(ring, ring, s - 2 * ring, s - 2 * ring));

    QFont f = AppType::font(qMax(1.0, s * 0.36), 700);
    p.setFont(f);
    p.setPen(c);
    p.drawText(QRectF(0, 0, s, s), Qt::AlignCenter, m_initials);

    if (m_online) {
        const qreal d = s * 0.3;
        // Sits in the bottom right corner: at size 32 the dot is 9.6 px wide and starts at 22.4.
        const QRectF dot(s - d, s - d, d, d);
        // The initials left a coloured pen set, which would outline the dot.
        p.setPen(Qt::NoPen);
        p.setBrush(Qt::white);
        p.drawEllipse(dot);
        const qreal dotRing = qMax(1.0, d * 0.18);
        p.setBrush(palette::color(*m_online ? palette::success : palette::subtle));
        p.drawEllipse(dot.adjusted(dotRing, dotRing, -dotRing, -dotRing));
    }
}

} // namespace veldra
