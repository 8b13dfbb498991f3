/*
 * Paints small rounded labels and count badges directly, without child widgets. In StatusPill,
 * sizeHint() and paintEvent() add up the same metrics and have to change together. LivePill and
 * TrendChip are StatusPills whose refresh() derives label and colours from one value through the
 * base setters. CountBadge stands apart: it caps its text and hides itself when there is nothing
 * to count.
 */
#include "widgets/pills.h"

#include "widgets/accessibility.h"

#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/icons.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

namespace veldra {

namespace {

// In logical pixels: the padding at the sides and at top and bottom, the icon and dot sizes, and
// the gap that follows an icon or a dot.
struct PillMetrics {
    int padH, padV, icon, dot, gap;
};

PillMetrics metrics(bool compact)
{
    return compact ? PillMetrics{8, 3, 12, 6, 4} : PillMetrics{10, 4, 14, 6, 5};
}

} // namespace

StatusPill::StatusPill(const QString &label, const QColor &tone, std::optional<QColor> background,
                       const QString &icon, bool dot, bool compact, QWidget *parent)
    : QWidget(parent), m_label(label), m_tone(tone), m_background(std::move(background)),
      m_icon(icon), m_dot(dot), m_compact(compact)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    a11y::setRole(this, QAccessible::StaticText);
    setAccessibleName(label);
}

// As in the other factories, the palette colours are copied at the call; the pill does not look
// them up again.
StatusPill *StatusPill::warning(QWidget *parent)
{
    return new StatusPill(QStringLiteral("Revision"), palette::color(palette::warning),
                          palette::color(palette::warningTint), QString(), false, false, parent);
}

StatusPill *StatusPill::danger(const QString &label, QWidget *parent)
{
    return new StatusPill(label, palette::color(palette::danger), palette::color(palette::dangerTint),
                          QStringLiteral("round/warning_amber"), false, false, parent);
}

StatusPill *StatusPill::brand(QWidget *parent)
{
    return new StatusPill(QStringLiteral("In Action"), palette::color(palette::brand),
                          palette::color(palette::brandTint), QStringLiteral("round/bolt"), false,
                          false, parent);
}

StatusPill *StatusPill::success(const QString &label, QWidget *parent)
{
    return new StatusPill(label, palette::color(palette::success),
                          palette::color(palette::successTint), QString(), false, false, parent);
}

QColor StatusPill::fillColor() const
{
    if (m_background)
        return *m_background;
    // Without a background the fill is the tone at 12 % of its own alpha: an opaque tone gives
    // 0.12, one at 0.5 gives 0.06.
    QColor c = m_tone;
    c.setAlphaF(c.alphaF() * 0.12);
    return c;
}

// For the setters that can change the size: the size policy is fixed, so without updateGeometry()
// a layout would keep the old width for a longer label. Tone and background need only a repaint.
void StatusPill::changed()
{
    a11y::setName(this, m_label);
    updateGeometry();
    update();
}

void StatusPill::setLabel(const QString &label) { m_label = label; changed(); }
void StatusPill::setTone(const QColor &tone) { m_tone = tone; update(); }
void StatusPill::setBackground(std::optional<QColor> background) { m_background = background; update(); }
void StatusPill::setIcon(const QString &icon) { m_icon = icon; changed(); }
void StatusPill::setDot(bool dot) { m_dot = dot; changed(); }
void StatusPill::setCompact(bool compact) { m_compact = compact; changed(); }

QFont StatusPill::labelFont() const { return AppType::font(m_compact ? 11 : 12, 600); }

// A compact pill with a dot, an icon and a label 40 wide takes 16 + 40 + (6 + 4) + (12 + 4) = 82.
// The icon's height counts even when there is no icon, so pills of one density share one height.
QSize StatusPill::sizeHint() const
{
    const PillMetrics m = metrics(m_compact);
    const QFontMetrics fm(labelFont());
    int w = 2 * m.padH + fm.horizontalAdvance(m_label);
    if (m_dot)
        w += m.dot + m.gap;
    if (!m_icon.isEmpty())
        w += m.icon + m.gap;
    const int h = qMax(fm.height(), m.icon) + 2 * m.padV;
    return {w, h};
}

void StatusPill::paintEvent(QPaintEvent *)
{
    const PillMetrics m = metrics(m_compact);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(fillColor());
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);

    // x moves past each part that is present, in the order dot, icon, label, by the same steps
    // that sizeHint() adds.
    qreal x = m.padH;
    const qreal cy = r.center().y();
    if (m_dot) {
        p.setBrush(m_tone);
        p.drawEllipse(QRectF(x, cy - m.dot / 2.0, m.dot, m.dot));
        x += m.dot + m.gap;
    }
    if (!m_icon.isEmpty()) {
        p.drawPixmap(QPointF(x, cy - m.icon / 2.0), Icons::pixmap(m_icon, m.icon, m_tone));
        x += m.icon + m.gap;
    }
    p.setFont(labelFont());
    p.setPen(m_tone);
    p.drawText(QRectF(x, 0, r.width() - x, r.height()), Qt::AlignLeft | Qt::AlignVCenter, m_label);
}

// The base starts with an empty label and no valid tone; refresh() fills them in before the
// constructor returns. The dot is on in both states.
LivePill::LivePill(bool live, const QString &liveLabel, QWidget *parent)
    : StatusPill(QString(), QColor(), std::nullopt, QString(), true, false, parent), m_live(live),
      m_liveLabel(liveLabel)
{
    refresh();
}

void LivePill::setLive(bool live)
{
    m_live = live;
    refresh();
}

void LivePill::refresh()
{
    if (m_live) {
        setLabel(m_liveLabel);
        setTone(palette::color(palette::success));
        setBackground(palette::color(palette::successTint));
    } else {
        setLabel(QStringLiteral("Offline"));
        setTone(palette::color(palette::subtle));
        setBackground(palette::color(palette::neutralTint));
    }
}

TrendChip::TrendChip(int value, const QString &suffix, QWidget *parent)
    : StatusPill(QString(), QColor(), std::nullopt, QString(), false, true, parent), m_value(value),
      m_suffix(suffix)
{
    refresh();
}

void TrendChip::setValue(int value)
{
    m_value = value;
    refresh();
}

void TrendChip::refresh()
{
    // Zero counts as up: 0 with the suffix "%" reads "+0%". A negative number brings its own minus
    // sign, so -3 reads "-3%".
    const bool up = m_value >= 0;
    setLabel((up ? QStringLiteral("+") : QString()) + QString::number(m_value) + m_suffix);
    setTone(palette::color(up ? palette::success : palette::danger));
    setBackground(palette::color(up ? palette::successTint : palette::dangerTint));
    setIcon(up ? QStringLiteral("round/trending_up") : QStringLiteral("round/trending_down"));
}

CountBadge::CountBadge(int count, const QColor &fill, QWidget *parent)
    : QWidget(parent), m_count(count), m_fill(fill)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    a11y::setRole(this, QAccessible::StaticText);
    setCount(count);
}

QString CountBadge::text() const
{
    if (m_count <= 0)
        return {};
    // The cap wins over m_more: 100 and above read "99+" either way, while 12 reads "12+" with
    // m_more set and "12" without.
    return m_count >= 100 ? QStringLiteral("99+") : QString::number(m_count) + (m_more ? QStringLiteral("+") : QString());
}

void CountBadge::setCount(int count, bool more)
{
    m_count = count;
    m_more = more;
    a11y::setName(this, text());
    // Hide for nothing to show; show again only what this badge hid itself, so a caller's own
    // hide() stays and a parentless badge never pops up as a window.
    const bool shown = count > 0;
    if (!shown && !isHidden()) {
        setVisible(false);
        m_hiddenByCount = true;
    } else if (!shown && !testAttribute(Qt::WA_WState_ExplicitShowHide)) {
        // Reached when the badge has not been shown yet and nobody has shown or hidden it
        // explicitly. The explicit hide keeps a parent from showing the empty badge along with its
        // other children.
        setVisible(false);
        m_hiddenByCount = true;
    } else if (shown && m_hiddenByCount) {
        // Cleared first, so a hide() by the caller after this is not mistaken for the badge's own.
        m_hiddenByCount = false;
        // Without a parent only the explicit mark is taken back; the badge then counts as
        // untouched, and a parent given later can show it.
        if (parentWidget())
            setVisible(true);
        else
            setAttribute(Qt::WA_WState_ExplicitShowHide, false);
    }
    if (!shown)
        resize(0, 0);
    updateGeometry();
    update();
}

void CountBadge::setFill(const QColor &fill)
{
    m_fill = fill;
    update();
}

QSize CountBadge::sizeHint() const
{
    if (m_count <= 0)
        return {0, 0};
    const QFontMetrics fm(AppType::font(10.5, 700));
    const int h = 18;
    // At least as wide as high, so a single digit sits in a circle: text 6 wide gives 18 x 18,
    // text 22 wide gives 32 x 18.
    return {qMax(h, fm.horizontalAdvance(text()) + 10), h};
}

void CountBadge::paintEvent(QPaintEvent *)
{
    if (m_count <= 0)
        return;
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    p.setPen(Qt::NoPen);
    p.setBrush(m_fill);
    p.drawRoundedRect(r, r.height() / 2, r.height() / 2);
    p.setPen(Qt::white);
    p.setFont(AppType::font(10.5, 700));
    p.drawText(r, Qt::AlignCenter, text());
}

} // namespace veldra
