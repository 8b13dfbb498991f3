/*
 * Shows a short message as a child widget laid over the bottom of a window, with at most one
 * current bar per window. The static show() functions retire the old bar, then build, place, raise
 * and announce the new one. A single-shot timer closes it, and holdOrRun() stops or restarts that
 * timer as hover and focus change. One event filter serves both the window's resizes and the bar's
 * own enter and leave events. Closing deletes the bar, so callers must not keep the returned
 * pointer beyond that.
 */
#include "widgets/snack_bar.h"

#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/accessibility.h"

#include <QApplication>
#include <QCloseEvent>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QTimer>

namespace veldra {

namespace {

constexpr int kMaxWidth = 560;
constexpr int kBottomGap = 24;
constexpr int kSideGap = 16;

} // namespace

SnackBar::SnackBar(QWidget *host, const QString &text, int durationMs) : QWidget(host), m_durationMs(durationMs)
{
    // current() finds the bar by this name, so the two strings must match.
    setObjectName(QStringLiteral("snackBar"));
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_DeleteOnClose);
    a11y::setRole(this, QAccessible::AlertMessage);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(16, 14, 16, 14);
    m_label = new QLabel(text, this);
    // Markup in a message is shown literally, not rendered.
    m_label->setTextFormat(Qt::PlainText);
    m_label->setFont(AppType::font(14, 400));
    m_label->setWordWrap(true);
    m_label->setStyleSheet(QStringLiteral("color: #ffffff; background: transparent;"));
    layout->addWidget(m_label);

    m_timer = new QTimer(this);
    m_timer->setSingleShot(true);
    connect(m_timer, &QTimer::timeout, this, &QWidget::close);
    m_timer->start(durationMs);
    setAttribute(Qt::WA_Hover);
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *old, QWidget *now) {
        // Recorded only when focus enters from outside, so tabbing between two buttons here keeps
        // the first origin. If nothing had focus before, there is nothing to give back.
        if (now && isAncestorOf(now) && !(old && isAncestorOf(old)))
            m_focusBefore = old;
        holdOrRun();
    });

    // Follows the window when it is resized.
    host->installEventFilter(this);
    installEventFilter(this);
}

void SnackBar::holdOrRun()
{
    // Leaving restarts the full duration: a 4000 ms bar left after 3000 ms stays another 4000. The
    // isActive() test keeps focus changes elsewhere in the application from extending a running
    // countdown.
    const bool held = m_hovered || isAncestorOf(QApplication::focusWidget());
    if (held)
        m_timer->stop();
    else if (!m_timer->isActive())
        m_timer->start(m_durationMs);
}

void SnackBar::closeEvent(QCloseEvent *event)
{
    // Going with the keyboard on a button, it gives the focus back rather than let it fall to
    // the window's first control.
    if (isAncestorOf(QApplication::focusWidget()) && m_focusBefore && m_focusBefore->isVisible())
        m_focusBefore->setFocus(Qt::OtherFocusReason);
    QWidget::closeEvent(event);
}

SnackBar *SnackBar::show(QWidget *anchor, const QString &text, int durationMs)
{
    if (!anchor)
        return nullptr;
    QWidget *host = anchor->window();
    if (SnackBar *old = current(anchor)) {
        // deleteLater() leaves the old bar a child of the window until the event loop runs, so its
        // name is cleared to keep current() from finding it. hide() sends no close event, hence
        // the focus is given back here as well, before hiding.
        old->setObjectName(QString());
        if (old->isAncestorOf(QApplication::focusWidget()) && old->m_focusBefore && old->m_focusBefore->isVisible())
            old->m_focusBefore->setFocus(Qt::OtherFocusReason);
        old->hide();
        old->deleteLater();
    }
    auto *bar = new SnackBar(host, text, durationMs);
    bar->place();
    bar->QWidget::show();
    bar->raise();
    a11y::announce(bar, text);
    return bar;
}

SnackBar *SnackBar::show(QWidget *anchor, const QString &text, const QList<Action> &actions, int durationMs)
{
    SnackBar *bar = show(anchor, text, durationMs);
    if (bar) {
        bar->addButtons(actions);
        // The buttons narrow the text, which may wrap onto more lines, so the height is worked out
        // again.
        bar->place();
    }
    return bar;
}

void SnackBar::addButtons(const QList<Action> &actions)
{
    auto *row = static_cast<QHBoxLayout *>(layout());
    // The text takes the room; the buttons keep to the right end.
    row->setStretchFactor(m_label, 1);
    for (const Action &action : actions) {
        auto *button = new QPushButton(action.label, this);
        button->setObjectName(QStringLiteral("snackAction"));
        button->setFlat(true);
        button->setCursor(Qt::PointingHandCursor);
        button->setFont(AppType::font(14, 600));
        button->setStyleSheet(QStringLiteral("QPushButton { color: #93C5FD; background: transparent; border: none; padding: 0 4px; }"
                                             "QPushButton:focus { outline: 2px solid #93C5FD; }"));
        // Closing only schedules the deletion, so the captured run is still alive when called. An
        // empty run makes a button that just dismisses the bar.
        connect(button, &QPushButton::clicked, this, [this, run = action.run] {
            // Closed first: what the action opens may take a while to appear.
            close();
            if (run)
                run();
        });
        row->addWidget(button, 0, Qt::AlignVCenter);
    }
}

SnackBar *SnackBar::current(QWidget *anchor)
{
    if (!anchor)
        return nullptr;
    return anchor->window()->findChild<SnackBar *>(QStringLiteral("snackBar"), Qt::FindDirectChildrenOnly);
}

QString SnackBar::text() const { return m_label->text(); }

void SnackBar::place()
{
    QWidget *host = parentWidget();
    // A 1000 px window gives 560 px at x = 220; a 400 px one gives 368 at x = 16; below 32 px the
    // width stops at 0.
    const int width = qMax(0, qMin(kMaxWidth, host->width() - 2 * kSideGap));
    const int height = layout()->heightForWidth(width) > 0 ? layout()->heightForWidth(width)
                                                            : sizeHint().height();
    setGeometry((host->width() - width) / 2, host->height() - kBottomGap - height, width, height);
}

bool SnackBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == this && (event->type() == QEvent::Enter || event->type() == QEvent::Leave)) {
        m_hovered = event->type() == QEvent::Enter;
        holdOrRun();
    }
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    return QWidget::eventFilter(watched, event);
}

void SnackBar::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath path;
    path.addRoundedRect(QRectF(rect()), 6, 6);
    p.fillPath(path, palette::color(palette::ink));
}

} // namespace veldra
