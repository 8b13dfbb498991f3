/*
 * Provides small widgets, labels and layout helpers, some painted by hand with palette colours and
 * some composed of others, as the loading block holds a spinner and the section card is a card
 * with a divider in its footer. Painted widgets keep their state in members: a setter stores the
 * value and calls update(), and the paint event reads it later. Label sizes are cached in
 * PlainLabel, which compares its inputs on a size query instead of waiting for a change signal,
 * and ElidedLabel adds a second cache for the glyphs it paints. Cards dispose of a replaced widget
 * with deleteLater(), whereas clearLayout() deletes at once.
 */
#include "widgets/primitives.h"

#include "theme/app_theme.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/accessibility.h"
#include "widgets/icons.h"

#include <QBoxLayout>
#include <QCoreApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollBar>
#include <QTextDocument>
#include <QTimer>

#include <cmath>

namespace veldra {

namespace {

// AppCard::setPadding() adds this to the bottom margin and AppCard::paintEvent() takes it off the
// card's rectangle. The two must agree, or the content sits off centre in the visible box.
constexpr int kShadow = 2; // room below a card for its shadow
constexpr qreal kCardRadius = 8;



} // namespace

// Divider

Divider::Divider(Qt::Orientation orientation, QWidget *parent)
    : QWidget(parent), m_orientation(orientation)
{
    if (orientation == Qt::Horizontal) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    } else {
        setFixedWidth(1);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
    }
}

QSize Divider::sizeHint() const { return m_orientation == Qt::Horizontal ? QSize(1, 1) : QSize(1, 1); }

void Divider::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette::color(palette::border));
}

// Spinner

Spinner::Spinner(int size, const QColor &color, QWidget *parent)
    : QWidget(parent), m_size(size), m_color(color), m_timer(new QTimer(this))
{
    setFixedSize(size, size);
    setAttribute(Qt::WA_TranslucentBackground);
    // A step of 8 degrees every 16 ms makes a full turn in 45 ticks, about 0.72 s.
    m_timer->setInterval(16);
    connect(m_timer, &QTimer::timeout, this, [this] {
        m_angle = (m_angle + 8) % 360;
        update();
    });
}

void Spinner::setColor(const QColor &color)
{
    m_color = color;
    update();
}

bool Spinner::isSpinning() const { return m_timer->isActive(); }

// The timer is not started in the constructor, so a spinner that has not been shown reports
// isSpinning() as false and causes no repaints.
void Spinner::showEvent(QShowEvent *) { m_timer->start(); }
void Spinner::hideEvent(QHideEvent *) { m_timer->stop(); }

void Spinner::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The line is a ninth of the size but at least 2 px: size 28 gives about 3.1, size 18 gives 2.
    // The arc's rectangle is then inset by half the line, because a pen is centred on its path and
    // would otherwise be cut off at the widget's edge.
    const qreal stroke = qMax(2.0, m_size / 9.0);
    const QRectF r = QRectF(rect()).adjusted(stroke / 2, stroke / 2, -stroke / 2, -stroke / 2);
    QPen pen(m_color, stroke);
    pen.setCapStyle(Qt::RoundCap);
    p.setPen(pen);
    // Qt angles are counter-clockwise in 1/16 degree; turn clockwise with a 270° arc.
    p.drawArc(r, -m_angle * 16, 270 * 16);
}

// AppCard

AppCard::AppCard(QWidget *child, int padding, QWidget *parent)
    : QWidget(parent), m_content(new QVBoxLayout(this))
{
    setAttribute(Qt::WA_Hover);
    m_content->setSpacing(0);
    setPadding(padding);
    if (child)
        setChild(child);
}

void AppCard::setPadding(const QMargins &padding)
{
    m_padding = padding;
    // m_padding keeps the value as given; only the layout gets the extra room. A padding of 16
    // makes a bottom margin of 18, so the content stays evenly spaced inside the box above the
    // shadow.
    m_content->setContentsMargins(padding + QMargins(0, 0, 0, kShadow));
}

void AppCard::setChild(QWidget *child)
{
    // Setting the same child again must do nothing: the steps below would schedule it for deletion
    // and then put it back in the layout.
    if (m_child == child)
        return;
    // Only a widget set through this method is replaced. Widgets added through contentLayout()
    // stay where they are.
    if (m_child) {
        m_content->removeWidget(m_child);
        // Deletion waits for the event loop, so the old child may be replaced from within one of
        // its own signals.
        m_child->deleteLater();
    }
    m_child = child;
    if (child)
        m_content->addWidget(child);
}

void AppCard::setClickable(bool clickable)
{
    m_clickable = clickable;
    // A card that already carries a role property keeps it; being a button is only the default for
    // clickable cards.
    if (clickable && !property("veldraA11yRole").isValid())
        a11y::setRole(this, QAccessible::Button);
    setCursor(clickable ? Qt::PointingHandCursor : Qt::ArrowCursor);
    setFocusPolicy(clickable ? Qt::StrongFocus : Qt::NoFocus);
    // A press begun before clicks were switched off must not count as a click if they are switched
    // on again before the release.
    if (!clickable)
        m_pressed = false;
    update();
}

namespace {

// The card's face over its shadow: the surface inside a 1 px outline.
void paintCardFace(QPainter &p, const QRectF &card, int width, bool shadow)
{
    // Expects the painter to have no pen, as AppCard::paintEvent() sets it up; with one, the
    // shapes below would get an extra outline. The order matters too: the surface covers the part
    // of the shadow under the card, and the outline goes over the surface's edge.
    if (shadow) {
        // The one soft shadow: ink at low alpha, spread just under the card. Only the strip
        // along the lower edge shows, so only that strip is filled: large cards repaint often.
        p.save();
        // Intersecting keeps the band clip that AppCard::paintEvent() may have set, and the
        // restore() below brings it back for the surface and outline. The strip starts one corner
        // radius above the lower edge so that the shadow follows the rounded corners.
        p.setClipRect(QRectF(0, card.bottom() - kCardRadius, width, kCardRadius + kShadow + 1), Qt::IntersectClip);
        // Two copies of the card: 1 px lower at factor 1, then 2 px lower at factor 0.5. The first
        // row below the card is covered by both and the second by the fainter one alone, so the
        // shadow fades downwards.
        for (int i = 1; i <= kShadow; ++i) {
            p.setBrush(palette::color(palette::cardShadow, 1.0 / i));
            p.drawRoundedRect(card.translated(0, i), kCardRadius, kCardRadius);
        }
        p.restore();
    }
    p.setBrush(palette::color(palette::surface));
    p.drawRoundedRect(card, kCardRadius, kCardRadius);
    // The outline as the ring between the edge grown and shrunk by half a pixel: filling it
    // costs a fraction of what the raster engine takes to stroke a large outline.
    QPainterPath ring;
    // With the odd-even rule a point inside both rounded rectangles counts as outside, which
    // leaves just the 1 px ring between them to be filled.
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRoundedRect(card.adjusted(-0.5, -0.5, 0.5, 0.5), kCardRadius + 0.5, kCardRadius + 0.5);
    ring.addRoundedRect(card.adjusted(0.5, 0.5, -0.5, -0.5), kCardRadius - 0.5, kCardRadius - 0.5);
    p.fillPath(ring, palette::color(palette::border));
}

} // namespace

void AppCard::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(Qt::NoPen);
    // The half-pixel inset puts the outline on whole pixels. In a widget of 100 by 100 the card
    // runs from 0.5 to 99.5 across and from 0.5 to 97.5 down; the ring grown by half a pixel then
    // ends at 98, and the last 2 rows are left to the shadow.
    const QRectF card = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5 - kShadow);

    // Antialiased shapes cost by their height. Between the rows the corners touch, a tall card
    // is plain rows of outline, surface, outline: there they are filled as such, and the corner
    // bands are painted from shapes just tall enough, which match the card's inside the bands.
    const int band = int(kCardRadius) + 2;
    // At height 200 the card's bottom is 197.5, so the plain rows run from 10 up to, but not
    // including, 187. The split is used from a height of 119, where 96 plain rows remain; lower
    // cards are painted in one go.
    const int plainTop = band, plainBottom = int(std::floor(card.bottom())) - band;
    if (plainBottom - plainTop < 96) {
        paintCardFace(p, card, width(), true);
    } else {
        const qreal shortHeight = 2 * kCardRadius + 4;
        p.save();
        p.setClipRect(QRect(0, plainBottom, width(), height() - plainBottom));
        paintCardFace(p, QRectF(card.left(), card.bottom() - shortHeight, card.width(), shortHeight), width(), true);
        // This replaces the lower band's clip instead of narrowing it, since the two bands do not
        // overlap. The shadow is left out here because it lies only along the lower edge.
        p.setClipRect(QRect(0, 0, width(), plainTop));
        paintCardFace(p, QRectF(card.left(), card.top(), card.width(), shortHeight), width(), false);
        p.restore();
        const int rows = plainBottom - plainTop;
        // The side columns are left free for the outline, which takes one pixel at each side, just
        // where the ring falls in the corner bands. Whole-pixel rectangles meet the bands without
        // a blended seam.
        p.fillRect(QRect(1, plainTop, width() - 2, rows), palette::color(palette::surface));
        p.fillRect(QRect(0, plainTop, 1, rows), palette::color(palette::border));
        p.fillRect(QRect(width() - 1, plainTop, 1, rows), palette::color(palette::border));
    }

    // The tint lies over the finished card, outline included, and a press outweighs a hover.
    if (m_clickable && (m_hovered || m_pressed)) {
        p.setPen(Qt::NoPen);
        p.setBrush(palette::color(palette::ink, m_pressed ? 0.08 : 0.03));
        p.drawRoundedRect(card, kCardRadius, kCardRadius);
    }
}

void AppCard::focusInEvent(QFocusEvent *e)
{
    // The keyboard ring is the shared one (FocusRing).
    QWidget::focusInEvent(e);
}

void AppCard::focusOutEvent(QFocusEvent *e)
{
    QWidget::focusOutEvent(e);
}

void AppCard::enterEvent(QEnterEvent *)
{
    // Tracked for cards that are not clickable as well, so that one made clickable under the
    // pointer shows its hover tint at once.
    m_hovered = true;
    update();
}

void AppCard::leaveEvent(QEvent *)
{
    m_hovered = false;
    update();
}

void AppCard::mousePressEvent(QMouseEvent *e)
{
    // QWidget's handler ignores the event, which passes it on to the parent; a card that is not
    // clickable therefore does not swallow clicks meant for what it lies in.
    if (!m_clickable || e->button() != Qt::LeftButton) {
        QWidget::mousePressEvent(e);
        return;
    }
    m_pressed = true;
    update();
}

void AppCard::mouseReleaseEvent(QMouseEvent *e)
{
    if (!m_clickable || e->button() != Qt::LeftButton) {
        QWidget::mouseReleaseEvent(e);
        return;
    }
    // The state is cleared before clicked() goes out, so a handler finds isPressed() false.
    // Nothing is touched after the signal.
    const bool wasPressed = m_pressed;
    m_pressed = false;
    update();
    // Letting go outside the card cancels the click, and a release without a press on this card
    // counts for nothing.
    if (wasPressed && rect().contains(e->position().toPoint()))
        emit clicked();
}

void AppCard::keyPressEvent(QKeyEvent *e)
{
    // Return and Enter are the main and the keypad key. The signal goes out on the press itself,
    // without passing through m_pressed, so the keyboard shows no pressed tint.
    if (m_clickable && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter
                        || e->key() == Qt::Key_Space)) {
        emit clicked();
        return;
    }
    QWidget::keyPressEvent(e);
}

// SectionCard

SectionCard::SectionCard(const QString &title, const QString &subtitle, QWidget *parent)
    : AppCard(nullptr, 20, parent)
{
    // The card is filled through contentLayout() from top to bottom: header, 16 px gap, body,
    // footer block. No child is passed to AppCard, so child() stays null here and setChild() is
    // not the way to fill the body.
    auto *header = new QHBoxLayout;
    header->setSpacing(12);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(2);
    m_title = styledLabel(title, TextRole::titleLarge, this);
    m_subtitle = styledLabel(subtitle, TextRole::bodySmall, this);
    m_subtitle->setWordWrap(true);
    m_subtitle->setVisible(!subtitle.isEmpty());
    titles->addWidget(m_title);
    titles->addWidget(m_subtitle);
    // The titles take all the spare width, which pushes the trailing control to the right edge at
    // its own size.
    header->addLayout(titles, 1);
    m_trailingSlot = new QVBoxLayout;
    m_trailingSlot->setContentsMargins(0, 0, 0, 0);
    header->addLayout(m_trailingSlot);
    header->setAlignment(m_trailingSlot, Qt::AlignTop);
    contentLayout()->addLayout(header);

    contentLayout()->addSpacing(16);
    m_body = new QVBoxLayout;
    m_body->setSpacing(0);
    // The body alone stretches, so in a card taller than its content the footer stays at the
    // bottom.
    contentLayout()->addLayout(m_body, 1);

    // Spacing, divider and footer come and go together.
    m_footerBlock = new QWidget(this);
    auto *fb = new QVBoxLayout(m_footerBlock);
    fb->setContentsMargins(0, 16, 0, 0);
    fb->setSpacing(12);
    fb->addWidget(new Divider(Qt::Horizontal, m_footerBlock));
    m_footerSlot = new QVBoxLayout;
    m_footerSlot->setContentsMargins(0, 0, 0, 0);
    fb->addLayout(m_footerSlot);
    // An explicitly hidden child does not appear with its parent, so the block stays away until
    // setFooter() shows it.
    m_footerBlock->hide();
    contentLayout()->addWidget(m_footerBlock);
}

void SectionCard::setTitle(const QString &title) { m_title->setText(title); }

void SectionCard::setSubtitle(const QString &subtitle)
{
    m_subtitle->setText(subtitle);
    m_subtitle->setVisible(!subtitle.isEmpty());
}

void SectionCard::setTrailing(QWidget *trailing)
{
    if (m_trailing == trailing)
        return;
    if (m_trailing) {
        m_trailingSlot->removeWidget(m_trailing);
        m_trailing->deleteLater();
    }
    m_trailing = trailing;
    // The alignment keeps the control at its own size in the corner instead of stretching it to
    // the height of the titles.
    if (trailing)
        m_trailingSlot->addWidget(trailing, 0, Qt::AlignTop | Qt::AlignRight);
}

void SectionCard::setBody(QWidget *body)
{
    // Empties the whole slot, including widgets and spacers added through bodyLayout(). takeAt()
    // hands over the item but the item does not own its widget, so the two are released
    // separately.
    while (QLayoutItem *item = m_body->takeAt(0)) {
        if (QWidget *w = item->widget())
            w->deleteLater();
        delete item;
    }
    if (body)
        m_body->addWidget(body);
}

void SectionCard::setFooter(QWidget *footer)
{
    if (m_footer == footer)
        return;
    if (m_footer) {
        m_footerSlot->removeWidget(m_footer);
        m_footer->deleteLater();
    }
    m_footer = footer;
    if (footer)
        m_footerSlot->addWidget(footer);
    m_footerBlock->setVisible(footer != nullptr);
}

// Eyebrow

Eyebrow::Eyebrow(const QString &text, QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::PlainText);
    setFont(AppType::font(11, 600, 0.8));
    QPalette p = palette();
    p.setColor(QPalette::WindowText, palette::color(palette::muted));
    setPalette(p);
    setEyebrowText(text);
}

// The text is stored in upper case, so text() returns it that way; a caller that needs the
// original spelling has to keep it.
void Eyebrow::setEyebrowText(const QString &text) { setText(text.toUpper()); }

// AppProgressBar

AppProgressBar::AppProgressBar(double value, const QColor &color, QWidget *parent)
    : QWidget(parent), m_color(color)
{
    setFixedHeight(6);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setAttribute(Qt::WA_TranslucentBackground);
    a11y::setRole(this, QAccessible::ProgressBar);
    setValue(value);
}

void AppProgressBar::setValue(double value)
{
    // NaN is handled first because it compares false with both limits and would pass through the
    // clamp unchanged. A ratio of 0.0 / 0.0 thus shows an empty bar, and 1.4 shows a full one.
    m_value = std::isnan(value) ? 0.0 : std::clamp(value, 0.0, 1.0);
    a11y::setValue(this, m_value);
    update();
}

void AppProgressBar::setColor(const QColor &color)
{
    m_color = color;
    update();
}

void AppProgressBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF r = QRectF(rect());
    const qreal radius = r.height() / 2;
    p.setPen(Qt::NoPen);
    p.setBrush(palette::color(palette::track));
    p.drawRoundedRect(r, radius, radius);
    // At zero the empty track is the whole picture.
    if (m_value <= 0)
        return;
    // Clip so a short fill keeps the bar's rounded left end instead of a squashed pill.
    QPainterPath track;
    track.addRoundedRect(r, radius, radius);
    p.setClipPath(track);
    p.setBrush(m_color);
    // At 2 % of a 120 px bar the fill is 2.4 px wide, narrower than its two 3 px end radii; the
    // clip holds it to the track's outline.
    p.drawRoundedRect(QRectF(r.x(), r.y(), r.width() * m_value, r.height()), radius, radius);
}

// LoadingBlock

LoadingBlock::LoadingBlock(int height, QWidget *parent) : QWidget(parent)
{
    setFixedHeight(height);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    auto *l = new QVBoxLayout(this);
    m_spinner = new Spinner(28, palette::color(palette::brand), this);
    l->addWidget(m_spinner, 0, Qt::AlignCenter);
}

// ErrorBlock

ErrorBlock::ErrorBlock(const QString &message, bool withRetry, QWidget *parent) : QWidget(parent)
{
    a11y::setRole(this, QAccessible::AlertMessage);
    setAccessibleName(message);
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(24, 24, 24, 24);
    l->setSpacing(0);
    // This stretch and the one at the end share the spare height, which centres the block
    // vertically.
    l->addStretch();
    l->addWidget(iconLabel(QStringLiteral("round/error_outline"), 32,
                           palette::color(palette::danger), this),
                 0, Qt::AlignHCenter);
    l->addSpacing(10);
    m_message = styledLabel(message, TextRole::bodyMedium, this);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    l->addWidget(m_message);
    // Without a retry m_retry stays null, so retryButton() has to be checked before use.
    if (withRetry) {
        l->addSpacing(14);
        m_retry = new QPushButton(QStringLiteral("Try again"), this);
        AppTheme::setVariant(m_retry, QStringLiteral("outlined"));
        m_retry->setCursor(Qt::PointingHandCursor);
        connect(m_retry, &QPushButton::clicked, this, &ErrorBlock::retry);
        l->addWidget(m_retry, 0, Qt::AlignHCenter);
    }
    l->addStretch();
}

QString ErrorBlock::message() const { return m_message->text(); }

void ErrorBlock::setMessage(const QString &message)
{
    m_message->setText(message);
    // A hidden block stays silent here; showEvent() announces the text then current once the block
    // appears.
    if (isVisible())
        a11y::announce(this, message);
}

void ErrorBlock::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // Said once when it appears, wherever the focus is.
    a11y::announce(this, m_message->text());
}

// EmptyState

EmptyState::EmptyState(const QString &icon, const QString &title, const QString &message,
                       QWidget *parent)
    : QWidget(parent)
{
    auto *l = new QVBoxLayout(this);
    l->setContentsMargins(24, 24, 24, 24);
    l->setSpacing(0);
    l->addStretch();
    l->addWidget(iconLabel(icon, 40, palette::color(palette::subtle), this), 0, Qt::AlignHCenter);
    l->addSpacing(12);
    m_title = styledLabel(title, TextRole::titleMedium, this);
    m_title->setAlignment(Qt::AlignCenter);
    m_title->setWordWrap(true);
    l->addWidget(m_title);
    m_message = styledLabel(message, TextRole::bodySmall, this);
    m_message->setAlignment(Qt::AlignCenter);
    m_message->setWordWrap(true);
    // The 4 px gap under the title is part of the message label, so it vanishes with the label
    // when there is no message.
    m_message->setContentsMargins(0, 4, 0, 0);
    m_message->setVisible(!message.isEmpty());
    l->addWidget(m_message);
    l->addStretch();
}

void EmptyState::setTitle(const QString &title) { m_title->setText(title); }

void EmptyState::setMessage(const QString &message)
{
    m_message->setText(message);
    m_message->setVisible(!message.isEmpty());
}

QLabel *textLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new PlainLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

QPushButton *addFormButtons(QDialog *dialog, QBoxLayout *layout, const QString &namePrefix)
{
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    buttons->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    cancel->setObjectName(namePrefix + QStringLiteral("Cancel"));
    AppTheme::setVariant(cancel, QStringLiteral("text"));
    // Push buttons in a dialog are auto-default unless told otherwise, and Enter in a field would
    // press one. With this off for both buttons, Enter submits only if the caller arranges it.
    cancel->setAutoDefault(false);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    buttons->addWidget(cancel);
    buttons->addSpacing(8);
    // Only Cancel is wired up here; the caller connects the submit button as well as giving it a
    // text.
    auto *submit = new QPushButton(dialog);
    submit->setObjectName(namePrefix + QStringLiteral("Submit"));
    AppTheme::setVariant(submit, QStringLiteral("filled"));
    submit->setAutoDefault(false);
    buttons->addWidget(submit);
    layout->addLayout(buttons);
    return submit;
}

ElidedLabel *elidedLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent)
{
    auto *l = new ElidedLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    // With the Ignored policy a layout reserves neither the text's full width nor the ellipsis
    // width as a minimum, so the label takes what is left over and can shrink to nothing.
    l->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    return l;
}

QLabel *iconLabel(const QString &icon, int size, const QColor &color, QWidget *parent)
{
    auto *l = new QLabel(parent);
    // The tint is baked into the pixmap, so another colour needs a new pixmap.
    l->setPixmap(Icons::pixmap(icon, size, color));
    l->setFixedSize(size, size);
    return l;
}

QLabel *styledLabel(const QString &text, TextRole role, QWidget *parent)
{
    auto *l = new PlainLabel(text, parent);
    l->setTextFormat(Qt::PlainText);
    AppType::apply(l, role);
    return l;
}

QWidget *scrollContent(QAbstractScrollArea *area) { return new QWidget(area->viewport()); }

void clearLayout(QLayout *layout)
{
    while (QLayoutItem *item = layout->takeAt(0)) {
        // A nested layout owns none of its widgets: they are the parent widget's, and would stay.
        if (QLayout *nested = item->layout())
            clearLayout(nested);
        // The widget goes before the item, which is needed to reach it. Deletion is immediate, so
        // this must not run from a signal or event of a widget inside the layout. The layout
        // passed in survives, empty.
        delete item->widget();
        delete item;
    }
}

void settleLayouts(QWidget *widget)
{
    // Each level's layout, once run, asks its parent's: one delivery per level, bottom up.
    for (QWidget *w = widget->parentWidget(); w; w = w->parentWidget()) {
        // Delivers only the layout requests waiting for this one widget; other posted events keep
        // their place in the queue.
        QCoreApplication::sendPostedEvents(w, QEvent::LayoutRequest);
        if (w->isWindow())
            break;
    }
}

PlainLabel::PlainLabel(QWidget *parent, Qt::WindowFlags f) : QLabel(parent, f) { setTextFormat(Qt::PlainText); }

PlainLabel::PlainLabel(const QString &text, QWidget *parent, Qt::WindowFlags f) : QLabel(text, parent, f)
{
    setTextFormat(Qt::PlainText);
}

// QLabel's setters are not virtual, so a change cannot be caught as it happens. Instead each size
// query compares the present inputs with those the kept sizes were made from.
void PlainLabel::check() const
{
    // A style sheet may set the font or margins when polishing.
    ensurePolished();
    // The values are matched to the fields of Kept by position. A new field needs its place here
    // and in the comparison below, or a change to it leaves stale sizes in use.
    const Kept now{text(),   font(),   textFormat(),      frameWidth(),  alignment(), wordWrap(),
                   margin(), indent(), contentsMargins(), minimumSize(), maximumSize()};
    if (m_valid && now.text == m_for.text && now.font == m_for.font && now.format == m_for.format
        && now.frame == m_for.frame && now.alignment == m_for.alignment && now.wordWrap == m_for.wordWrap
        && now.margin == m_for.margin && now.indent == m_for.indent && now.contents == m_for.contents
        && now.minimum == m_for.minimum && now.maximum == m_for.maximum)
        return;
    m_for = now;
    // The heights per width belong to the old inputs and are refilled on demand by
    // heightForWidth().
    m_heights.clear();
    // One line of plain text has one size whatever width it is offered: QLabel's three
    // measurements agree, so one does. Anything else is QLabel's to measure.
    const bool oneMeasure = textFormat() == Qt::PlainText && !text().isEmpty() && !wordWrap() && pixmap().isNull()
                            && !buddy() && frameWidth() == 0 && indent() <= 0;
    if (oneMeasure) {
        const int extra = 2 * margin();
        const QMargins cm = contentsMargins();
        // Centring only moves the text within the box, and just the size of the result is used.
        const int flags = int((alignment() | Qt::TextExpandTabs) & ~(Qt::AlignVCenter | Qt::AlignHCenter));
        // Without a word-wrap flag the 2000 px box does not break the line. Text of 50 by 16 with
        // a margin of 2 and contents margins of 4 all round comes to 50 + 4 + 8 = 62 by 16 + 4 + 8
        // = 28.
        const QRect br = fontMetrics().boundingRect(0, 0, 2000 - extra - cm.left() - cm.right(), 2000, flags, text());
        m_size = (QSize(br.width() + extra, br.height() + extra) + QSize(cm.left() + cm.right(), cm.top() + cm.bottom()))
                     .expandedTo(minimumSize());
        m_minimum = m_size;
    } else {
        m_size = QLabel::sizeHint();
        m_minimum = QLabel::minimumSizeHint();
    }
    m_valid = true;
}

QSize PlainLabel::sizeHint() const
{
    check();
    return m_size;
}

QSize PlainLabel::minimumSizeHint() const
{
    check();
    return m_minimum;
}

int PlainLabel::heightForWidth(int width) const
{
    // Must come before the lookup, since it may empty m_heights.
    check();
    if (const auto it = m_heights.constFind(width); it != m_heights.cend())
        return *it;
    const int h = QLabel::heightForWidth(width);
    m_heights.insert(width, h);
    return h;
}

// The conversion escapes markup characters, so "<b>" appears as typed, and normal white space lets
// a long text wrap.
QString plainToolTip(const QString &text) { return Qt::convertFromPlainText(text, Qt::WhiteSpaceNormal); }

ElidedLabel::ElidedLabel(QWidget *parent, Qt::WindowFlags f) : PlainLabel(parent, f)
{
    // QStaticText would otherwise guess the format and could read the text as markup, whatever the
    // label's own format says.
    m_static.setTextFormat(Qt::PlainText);
    m_static.setPerformanceHint(QStaticText::AggressiveCaching);
}

ElidedLabel::ElidedLabel(const QString &text, QWidget *parent, Qt::WindowFlags f) : ElidedLabel(parent, f)
{
    setText(text);
}

void ElidedLabel::setElides(bool elides)
{
    m_elides = elides;
    // Eliding is not among the values paintEvent() compares, so the kept width is made invalid to
    // have the glyphs laid out again.
    m_forWidth = -1;
    updateGeometry();
    update();
}

namespace {

// The line an elided label paints: a line break in the text reads as a space.
QString asOneLine(QString text)
{
    // The pair is replaced first: "a\r\nb" becomes "a b", whereas replacing the line feed first
    // would leave a stray carriage return.
    return text.replace(QLatin1String("\r\n"), QLatin1String(" ")).replace(QLatin1Char('\n'), QLatin1Char(' '));
}

} // namespace

QSize ElidedLabel::sizeHint() const
{
    // Measured as the line it paints; the text's own line breaks would make it as tall as its lines.
    const QString line = asOneLine(text());
    // Without line breaks the painted line is the text itself, and the sizes kept by PlainLabel
    // apply. Otherwise the line is measured on each call.
    if (line == text())
        return PlainLabel::sizeHint();
    // This path does not go through check(), so the style sheet's font and margins have to be
    // settled here.
    ensurePolished();
    const int extra = 2 * margin();
    const QMargins cm = contentsMargins();
    const int flags = int((alignment() | Qt::TextExpandTabs) & ~(Qt::AlignVCenter | Qt::AlignHCenter));
    const QRect br = fontMetrics().boundingRect(0, 0, 2000 - extra - cm.left() - cm.right(), 2000, flags, line);
    return (QSize(br.width() + extra, br.height() + extra) + QSize(cm.left() + cm.right(), cm.top() + cm.bottom()))
        .expandedTo(minimumSize());
}

QSize ElidedLabel::minimumSizeHint() const
{
    if (!m_elides)
        return sizeHint();
    // The width may shrink to the ellipsis, but the height stays that of one painted line even
    // when the text has breaks.
    const int height = text().contains(QLatin1Char('\n')) ? sizeHint().height() : PlainLabel::minimumSizeHint().height();
    return {fontMetrics().horizontalAdvance(QStringLiteral("…")), height};
}

void ElidedLabel::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setFont(font());
    p.setPen(palette().color(foregroundRole()));
    const QRect r = contentsRect();
    // A label with no vertical alignment set is centred.
    const Qt::Alignment vertical = alignment() & Qt::AlignVertical_Mask ? alignment() & Qt::AlignVertical_Mask
                                                                       : Qt::AlignVCenter;
    const Qt::Alignment horizontal = alignment() & Qt::AlignHorizontal_Mask;
    // One line: a line break in the text reads as a space.
    const QString line = asOneLine(text());
    const QString shown = m_elides ? fontMetrics().elidedText(line, Qt::ElideRight, r.width()) : line;
    // Such fonts are drawn by AppType on every paint and do not use the kept glyphs.
    if (AppType::isFractional(font())) {
        AppType::drawText(&p, r, int(horizontal | vertical), shown);
        return;
    }
    // The shown string follows from the text, the font and the width, so the layout is redone only
    // when one of them changes. A repaint for another reason, such as a new colour, reuses it.
    if (text() != m_forText || font() != m_forFont || r.width() != m_forWidth) {
        m_forText = text();
        m_forFont = font();
        m_forWidth = r.width();
        m_static.setText(shown);
        m_static.prepare(QTransform(), font());
    }
    const QSizeF size = m_static.size();
    qreal x = r.left();
    // QRect::right() is the last pixel inside, one less than the edge. With left 10 and width 100
    // it is 109, so a text 40 wide starts at 110 - 40 = 70. The bottom edge below works the same
    // way.
    if (horizontal & Qt::AlignRight)
        x = r.right() + 1 - size.width();
    else if (horizontal & Qt::AlignHCenter)
        x = r.left() + (r.width() - size.width()) / 2;
    qreal y = r.top() + (r.height() - size.height()) / 2;
    if (vertical & Qt::AlignTop)
        y = r.top();
    else if (vertical & Qt::AlignBottom)
        y = r.bottom() + 1 - size.height();
    p.drawStaticText(QPointF(x, y), m_static);
}

PageFoot makePageFoot(QWidget *parent, const PageFootNames &names, const QMargins &margins)
{
    PageFoot foot;
    foot.row = new QWidget(parent);
    foot.row->setObjectName(names.row);
    auto *layout = new QHBoxLayout(foot.row);
    layout->setContentsMargins(margins);
    layout->addStretch(1);
    foot.spinner = new Spinner(18, palette::color(palette::brand), foot.row);
    foot.spinner->setObjectName(names.spinner);
    a11y::setName(foot.spinner, names.spinnerAccessibleName);
    layout->addWidget(foot.spinner);
    // With an empty name foot.error stays null, and callers have to allow for that.
    if (!names.error.isEmpty()) {
        foot.error = new QLabel(foot.row);
        foot.error->setObjectName(names.error);
        foot.error->setTextFormat(Qt::PlainText);
        foot.error->setWordWrap(true);
        layout->addWidget(foot.error, 1);
    }
    foot.retry = new QPushButton(QStringLiteral("Try again"), foot.row);
    foot.retry->setObjectName(names.retry);
    foot.retry->setProperty("variant", QStringLiteral("text")); // before its first polish
    foot.retry->setCursor(Qt::PointingHandCursor);
    layout->addWidget(foot.retry);
    layout->addStretch(1);
    // Only the row itself is hidden. Its parts become visible together with it, so the caller
    // hides those that do not apply before showing the row.
    foot.row->hide();
    return foot;
}

void revealSpan(QAbstractScrollArea *area, int top, int bottom)
{
    QScrollBar *bar = area->verticalScrollBar();
    const int view = area->viewport()->height();
    // With a view of 100 scrolled to 50, a span of 130 to 170 ends past 150 and scrolls to 70,
    // while a span of 20 to 40 scrolls to 20. A span already in view moves nothing. The scroll bar
    // itself limits the value to its range.
    if (top < bar->value())
        bar->setValue(top);
    else if (bottom > bar->value() + view)
        bar->setValue(bottom - view);
}

} // namespace veldra
