/*
 * Keeps one overlay ring around the widget that holds keyboard focus. An application-wide filter
 * turns focus events into follow() or release() on the single ring held by current(), and a new
 * ring is made when focus enters another window. follow() picks the colour and watches the target
 * and its ancestors; their moves, resizes, shows and hides lead to place(), which clips the ring
 * and sets its geometry for paintEvent(). The two free functions move focus themselves, with tab
 * reasons so that the ring follows.
 */
#include "widgets/focus_ring.h"

#include "theme/palette.h"

#include <QAbstractScrollArea>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QFocusEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QTextEdit>

#include <algorithm>
#include <cmath>

namespace veldra {

namespace {

// Watches focus for the whole application and moves the ring.
class Follower : public QObject {
public:
    using QObject::QObject;
    QPointer<FocusRing> ring;
    std::function<void(QWidget *, Qt::FocusReason)> onFocus;
    std::function<void()> onLost;
    // Starts true, so a window activated before any input can show the ring.
    bool lastInputByKeyboard = true;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::KeyPress)
            lastInputByKeyboard = true;
        else if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::MouseButtonRelease)
            lastInputByKeyboard = false;
        if (event->type() == QEvent::FocusIn && watched->isWidgetType())
            onFocus(static_cast<QWidget *>(watched), static_cast<QFocusEvent *>(event)->reason());
        else if (event->type() == QEvent::FocusOut && watched->isWidgetType())
            onLost();
        return false;
    }
};

qreal luminance(const QColor &c)
{
    auto channel = [](qreal v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
    return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
}

// The WCAG contrast ratio, from 1 for equal colours to (1 + 0.05) / (0 + 0.05) = 21 for white and
// black. The order of the arguments does not matter.
qreal contrast(const QColor &a, const QColor &b)
{
    const qreal la = luminance(a), lb = luminance(b);
    return (qMax(la, lb) + 0.05) / (qMin(la, lb) + 0.05);
}

// The ring is a child of its window and dies with it; the QPointer then reads null and the next
// keyboard focus makes a new one.
QPointer<FocusRing> &current()
{
    static QPointer<FocusRing> ring;
    return ring;
}

} // namespace

FocusRing::FocusRing(QWidget *window) : QWidget(window)
{
    setObjectName(QStringLiteral("focusRing"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setAttribute(Qt::WA_TranslucentBackground);
    setFocusPolicy(Qt::NoFocus);
    // Not a control of its own: nothing for a screen reader to walk into.
    setAccessibleName(QString());
    hide();
}

void FocusRing::install()
{
    static Follower *follower = nullptr;
    if (follower)
        return;
    follower = new Follower(qApp);
    follower->onFocus = [f = follower](QWidget *w, Qt::FocusReason reason) {
        // A click puts focus where the pointer already is; the ring is for the keyboard. Focus
        // that comes back when a popup or another window closes (a drop-down's list) is the
        // keyboard's only when that was last used there.
        bool keyboard = reason != Qt::MouseFocusReason;
        if (reason == Qt::PopupFocusReason || reason == Qt::ActiveWindowFocusReason)
            keyboard = f->lastInputByKeyboard;
        QPointer<FocusRing> &ring = current();
        if (!keyboard || !wantsRing(w)) {
            if (ring)
                ring->release();
            return;
        }
        QWidget *window = w->window();
        if (!ring || ring->parentWidget() != window) {
            if (ring) {
                // Deletion waits for the event loop, so the old ring is hidden and its filters are
                // removed at once.
                ring->release();
                ring->deleteLater();
            }
            ring = new FocusRing(window);
        }
        ring->follow(w);
    };
    follower->onLost = [] {
        QPointer<FocusRing> &ring = current();
        // A FocusOut from some other widget leaves the ring alone while its target still has
        // focus.
        if (ring && ring->m_target && !ring->m_target->hasFocus())
            ring->release();
    };
    qApp->installEventFilter(follower);
}

// Also null while the target is scrolled out of view, as place() hides the ring then.
QWidget *FocusRing::target()
{
    QPointer<FocusRing> &ring = current();
    return ring && ring->isVisible() ? ring->m_target.data() : nullptr;
}

bool FocusRing::wantsRing(const QWidget *widget)
{
    // Qt::StrongFocus contains the TabFocus bit and passes; Qt::ClickFocus does not.
    if (!widget || !(widget->focusPolicy() & Qt::TabFocus) || widget->isWindow())
        return false;
    // Fields draw their own focused border; menus highlight their own entries.
    if (qobject_cast<const QLineEdit *>(widget) || qobject_cast<const QAbstractSpinBox *>(widget)
        || qobject_cast<const QPlainTextEdit *>(widget) || qobject_cast<const QTextEdit *>(widget)
        || qobject_cast<const QMenu *>(widget->window()))
        return false;
    if (auto *combo = qobject_cast<const QComboBox *>(widget); combo && combo->isEditable())
        return false;
    // A scroll area's viewport holding a card list takes focus only to pass it on.
    if (qobject_cast<const QAbstractScrollArea *>(widget))
        return false;
    return true;
}

void FocusRing::follow(QWidget *widget)
{
    // Has to come before the grab below: it hides the ring, which would otherwise be in the
    // sampled picture, and it unhooks the previous target's ancestors.
    release();
    m_target = widget;
    // Where the ring runs over the brand colour (the user's own messages) or a dark backdrop,
    // the brand colour would not show: it is drawn white there.
    m_colour = palette::color(palette::brand);
    QWidget *window = parentWidget();
    // One pixel is sampled where the top band will run: a target 100 wide at (40, 60) gives (90,
    // 58). For a target at the very top of the window the point falls outside, and the brand
    // colour stays.
    const QPoint above = widget->mapTo(window, QPoint(widget->width() / 2, -kWidth));
    if (window->rect().contains(above)) {
        const QColor under = window->grab(QRect(above, QSize(1, 1))).toImage().pixelColor(0, 0);
        if (contrast(m_colour, under) < 3.0)
            m_colour = QColor(Qt::white);
    }
    // Any ancestor that moves or resizes (a scrolled list, a relaid column) moves the target.
    for (QWidget *w = widget; w && w != parentWidget(); w = w->parentWidget()) {
        w->installEventFilter(this);
        m_watched << w;
    }
    place();
}

void FocusRing::release()
{
    // An ancestor may have been destroyed since follow(); its QPointer is null then.
    for (const QPointer<QWidget> &w : std::as_const(m_watched))
        if (w)
            w->removeEventFilter(this);
    m_watched.clear();
    m_target.clear();
    hide();
}

void FocusRing::place()
{
    if (!m_target || !m_target->isVisible()) {
        hide();
        return;
    }
    QWidget *window = parentWidget();
    const QRect box(m_target->mapTo(window, QPoint(0, 0)), m_target->size());
    QRect area = box.adjusted(-kWidth, -kWidth, kWidth, kWidth);
    // Inside a scrolled list the ring stops where the list's visible part does.
    for (QWidget *w = m_target->parentWidget(); w && w != window; w = w->parentWidget()) {
        // Only a viewport clips, and nested ones clip in turn. A control flush with the viewport's
        // left edge loses the ring's band on that side.
        if (qobject_cast<QAbstractScrollArea *>(w->parentWidget())
            && static_cast<QAbstractScrollArea *>(w->parentWidget())->viewport() == w)
            area &= QRect(w->mapTo(window, QPoint(0, 0)), w->size());
    }
    if (area.isEmpty()) {
        hide();
        return;
    }
    // The unclipped box in window coordinates, kept for paintEvent(): a ring cut by a viewport is
    // then drawn cut, not squeezed into the smaller area.
    setProperty("box", box);
    setGeometry(area);
    raise();
    show();
    // The area can stay the same while the box or the colour differs, so a repaint is asked for
    // explicitly.
    update();
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        // The target is kept when it is hidden, so a later Show brings the ring back without a new
        // focus event.
        if (m_target)
            place();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent *)
{
    const QRect box = property("box").toRect().translated(-pos());
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath ring;
    // The area inside both rectangles counts twice and stays empty, which leaves a 2 px band; the
    // outer radius of 8 against the inner 6 keeps it even round the corners.
    ring.setFillRule(Qt::OddEvenFill);
    ring.addRoundedRect(QRectF(box).adjusted(-kWidth, -kWidth, kWidth, kWidth), 6 + kWidth, 6 + kWidth);
    ring.addRoundedRect(QRectF(box), 6, 6);
    p.fillPath(ring, m_colour);
}

void stepRowFocus(QWidget *from, const QList<QWidget *> &rows, int delta)
{
    QList<QWidget *> shown;
    for (QWidget *w : rows)
        if (w->isVisible())
            shown << w;
    std::sort(shown.begin(), shown.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
    // A `from` that is not among the shown rows has index -1: a delta of 1 then lands on the first
    // row, and -1 does nothing.
    const qsizetype at = shown.indexOf(from) + delta;
    if (at < 0 || at >= shown.size())
        return;
    QWidget *to = shown.at(at);
    // The tab reason makes the ring treat this as a keyboard move.
    to->setFocus(Qt::TabFocusReason);
    for (QWidget *p = to->parentWidget(); p; p = p->parentWidget()) {
        if (auto *scroll = qobject_cast<QScrollArea *>(p)) {
            scroll->ensureWidgetVisible(to, 0, 0);
            break;
        }
    }
}

bool cycleFocusWithin(QWidget *scope, bool next)
{
    const auto takesTab = [](QWidget *w) { return (w->focusPolicy() & Qt::TabFocus) && w->isVisible() && w->isEnabled(); };
    QList<QWidget *> stops;
    if (takesTab(scope))
        stops << scope;
    for (QWidget *w = scope->nextInFocusChain(); w && w != scope; w = w->nextInFocusChain())
        if (scope->isAncestorOf(w) && takesTab(w))
            stops << w;
    // Reported as handled even with nowhere to go, so the focus does not leave the panel.
    if (stops.isEmpty())
        return true;
    const qsizetype at = stops.indexOf(QApplication::focusWidget());
    // Adding the size keeps the sum from going negative: with 3 stops, next from 2 gives 6 % 3 = 0
    // and back from 0 gives 2 % 3 = 2. Focus outside the stops goes to the first one in either
    // direction.
    const qsizetype to = at < 0 ? 0 : (at + (next ? 1 : -1) + stops.size()) % stops.size();
    stops[to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
    return true;
}

} // namespace veldra
