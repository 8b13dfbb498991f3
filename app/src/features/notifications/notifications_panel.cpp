/*
 * Shows the notifications drop-down: a window-wide click barrier holding a card with a header, a
 * scrolled list and a Close button. The card is bound to the notifications controller and redraws
 * from each state it is handed; clicks and scrolling go back as controller calls (mark read, load
 * more), whose state changes drive the next redraw. Short lists get a row widget per notification,
 * while long ones get rows just around the visible part, with spacers for the rest. The panel
 * looks after focus, position and closing, and deletes itself once dismissed. Show it before
 * asking for the first focus, which is handed out once and only while the panel is visible.
 */
#include "features/notifications/notifications_panel.h"

#include "widgets/accessibility.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/graph/async.h"
#include "core/graph/bind.h"
#include "core/navigation.h"
#include "core/paging/page_pager.h"
#include "core/routing/release_memory.h"
#include "features/notifications/notifications_controller.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/clamped_label.h"
#include "widgets/focus_ring.h"
#include "widgets/overlay.h"
#include "widgets/icons.h"
#include "widgets/primitives.h"

#include <QApplication>
#include <QEvent>
#include <QFontMetricsF>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSet>
#include <QTextLayout>
#include <QVBoxLayout>

#include <cmath>
#include <map>

namespace veldra {

// Splits the list in one pass and appends, so each group keeps the order of the input.
NotificationGroups groupNotifications(const QList<AppNotification> &items, const QDateTime &now)
{
    NotificationGroups groups;
    for (const AppNotification &n : items) {
        // Whole hours, truncated toward zero, so anything in the future counts as recent.
        const qint64 hours = n.createdAt.msecsTo(now) / (3600 * 1000);
        // Both tests are needed. With now at 15 March 10:00, an item from 01:00 that day is 9
        // hours old and counts as today; one from 20:00 on the 14th is 14 hours old but has
        // another day number, so it is earlier; one from 15 February has the same day number and
        // is kept out by the hours. An invalid date has day 0 and lands in earlier.
        const bool today = hours < 24 && n.createdAt.date().day() == now.date().day();
        (today ? groups.today : groups.earlier).append(n);
    }
    return groups;
}

// Turns the ids a notification carries into a place to open. Reading an id may throw on malformed
// data, so activate() calls this inside a try block.
NotificationTarget notificationTarget(const AppNotification &n)
{
    // The task is asked for first, so a notification that carries both ids opens the task.
    if (const auto task = n.taskId())
        return {NotificationTarget::Kind::pushTask, QStringLiteral("/tasks/%1").arg(*task)};
    if (const auto conversation = n.conversationId())
        return {NotificationTarget::Kind::goConversation, QStringLiteral("/chats?c=%1").arg(*conversation)};
    return {};
}

namespace {

constexpr int kWidth = 380;
// Caps the whole card, header and footer included; it also stands in for the view height in
// placeWindow() until the viewport has a real one.
constexpr int kMaxHeight = 560;
// From this many notifications the list makes rows only around what is in view.
constexpr qsizetype kWindowFrom = 200;
constexpr int kRightGap = 20;
constexpr int kRowPadH = 16;
constexpr int kTile = 30;
constexpr int kDot = 8;
constexpr int kGap = 12;
// The text column's width inside a row: everything but the paddings, the tile, the dot and gaps.

struct Look {
    // Held as a bare pointer, so it must point at text that lives as long as the program, as the
    // string literals here do.
    const char *icon;
    QRgb tone;
};

// Picks icon and tone by exact type name. The table is built on the first call and shared
// afterwards; a type it doesn't list gets the muted bell, so a new kind from the service still
// shows.
Look lookFor(const QString &type)
{
    static const std::map<QString, Look> looks{
        {QStringLiteral("task_assigned"), {"outlined/assignment_ind", palette::brand}},
        {QStringLiteral("task_completed"), {"outlined/check_circle", palette::warning}},
        {QStringLiteral("task_approved"), {"outlined/verified", palette::success}},
        {QStringLiteral("task_revision"), {"round/replay", palette::danger}},
        {QStringLiteral("task_started"), {"outlined/play_circle", palette::brand}},
        {QStringLiteral("task_comment"), {"outlined/comment", palette::muted}},
        {QStringLiteral("new_message"), {"outlined/chat_bubble_outline", palette::brand}},
    };
    const auto it = looks.find(type);
    return it == looks.end() ? Look{"outlined/notifications", palette::muted} : it->second;
}

// The type's icon in its tone on a 12 % tile of the tone.
class IconTile : public QWidget {
public:
    explicit IconTile(QWidget *parent) : QWidget(parent) { setFixedSize(kTile, kTile); }
    void setLook(const Look &look)
    {
        m_look = look;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 4, 4);
        p.fillPath(path, palette::color(m_look.tone, 0.12));
        const QPixmap icon = Icons::pixmap(QString::fromLatin1(m_look.icon), 16, palette::color(m_look.tone));
        // Centres the 16 px icon: (30 - 16) / 2 leaves 7 px on each side.
        p.drawPixmap((kTile - 16) / 2, (kTile - 16) / 2, icon);
    }

private:
    Look m_look{"outlined/notifications", palette::muted};
};

class UnreadDot : public QWidget {
public:
    explicit UnreadDot(QWidget *parent) : QWidget(parent) { setFixedSize(kDot, kDot); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::color(palette::brand));
        p.drawEllipse(QRectF(rect()));
    }
};

} // namespace

// One notification; updated in place when its read mark changes.
class NotificationRow : public QWidget {
    Q_OBJECT
public:
    explicit NotificationRow(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("notificationRow"));
        setCursor(Qt::PointingHandCursor);
        // Tab reaches a row but a click doesn't focus it, so the mouse leaves the keyboard
        // position where it was.
        setFocusPolicy(Qt::TabFocus);
        a11y::setRole(this, QAccessible::ListItem);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(kRowPadH, 12, kRowPadH, 12);
        row->setSpacing(kGap);
        m_tile = new IconTile(this);
        row->addWidget(m_tile, 0, Qt::AlignTop);
        auto *text = new QVBoxLayout;
        text->setSpacing(3);
        // Of the card's 380 px, 378 lie inside its border. Paddings (32), tile (30), dot (8) and
        // two gaps (24) leave 284 for the text, which is why a row's height has to be measured for
        // a given width.
        m_title = new ClampedLabel(QString(), AppType::font(TextRole::titleSmall), AppType::color(TextRole::titleSmall), 2, 0, this);
        m_body = new ClampedLabel(QString(), AppType::font(11.5), palette::color(palette::muted), 2, 0, this);
        m_age = textLabel(QString(), AppType::font(10.5), palette::color(palette::subtle), this);
        m_age->setTextFormat(Qt::PlainText);
        text->addWidget(m_title);
        text->addWidget(m_body);
        text->addWidget(m_age);
        row->addLayout(text, 1);
        m_dot = new UnreadDot(this);
        auto *dotBox = new QWidget(this);
        // The box keeps its width when the dot is hidden, so the text doesn't shift or wrap
        // differently once a notification is read. The stretches around the dot centre it
        // vertically.
        dotBox->setFixedWidth(kDot);
        auto *dotColumn = new QVBoxLayout(dotBox);
        dotColumn->setContentsMargins(0, 0, 0, 0);
        dotColumn->addStretch();
        dotColumn->addWidget(m_dot);
        dotColumn->addStretch();
        m_dot->setParent(dotBox);
        row->addWidget(dotBox);
    }

    // Fills a new row or refreshes a reused one, so it has to set everything that depends on the
    // notification. The relative age is worked out here and doesn't advance until the next call.
    void setNotification(const AppNotification &n)
    {
        m_id = n.id;
        m_read = n.isRead;
        setProperty("notificationId", n.id);
        m_tile->setLook(lookFor(n.type));
        m_title->setText(n.title);
        const QString body = n.body.value_or(QString());
        m_body->setText(body);
        // A hidden label takes no room in the layout, so a notification without a body gives a
        // lower row.
        m_body->setVisible(!body.isEmpty());
        m_age->setText(Fmt::relative(n.createdAt));
        m_dot->setVisible(!n.isRead);
        // The text parts and the unread mark are joined into one name for the row, because the dot
        // and the tint can't be read aloud.
        a11y::setName(this, a11y::joined({n.title, body, m_age->text(), n.isRead ? QString() : QStringLiteral("unread")}));
        update();
    }

    qint64 id() const { return m_id; }
    bool isRead() const { return m_read; }
    // In a long list the arrows go through the list, which makes the row they reach.
    void setStepper(std::function<void(NotificationRow *, int)> step) { m_step = std::move(step); }
    QString title() const { return m_title->text(); }
    // isVisible() also depends on the ancestors, so this is empty while the panel is off screen;
    // hasDot() looks at the dot's own flag and works either way.
    QString body() const { return m_body->isVisible() ? m_body->text() : QString(); }
    bool hasDot() const { return !m_dot->isHidden(); }

signals:
    void activated(qint64 id);

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        // The two washes can lie on top of each other: an unread row under the mouse gets the tint
        // first and the hover shade over it.
        if (!m_read)
            p.fillRect(rect(), palette::color(palette::brandTint, 0.4));
        if (underMouse())
            p.fillRect(rect(), palette::color(palette::ink, 0.03));
    }
    // paintEvent() reads underMouse() afresh, so entering and leaving need nothing but a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Acts on release, and only inside the row, so pressing and then dragging off it cancels
        // the click.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            emit activated(m_id);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
            emit activated(m_id);
        } else if ((e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) && m_step) {
            // With a stepper the list finds the neighbour, which may have no widget yet; without
            // one, the neighbours are looked up among the sibling rows below.
            m_step(this, e->key() == Qt::Key_Down ? 1 : -1);
        } else if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
            // Arrows walk the rows of both groups.
            QList<QWidget *> rows;
            for (auto *w : parentWidget()->findChildren<NotificationRow *>(Qt::FindDirectChildrenOnly))
                rows << w;
            stepRowFocus(this, rows, e->key() == Qt::Key_Down ? 1 : -1);
        } else {
            // The base class ignores keys it has no use for, which lets Escape travel up to the
            // panel and close it.
            QWidget::keyPressEvent(e);
        }
    }

private:
    std::function<void(NotificationRow *, int)> m_step;
    // Sent with activated() and used by the list to find its entry, so it must change together
    // with the content shown.
    qint64 m_id = 0;
    bool m_read = false;
    IconTile *m_tile;
    ClampedLabel *m_title;
    ClampedLabel *m_body;
    QLabel *m_age;
    UnreadDot *m_dot;
};

namespace {

// The card: header, body (loading, empty or the grouped list), footer. Renders the controller's
// state and calls its methods.
class PanelCard : public QWidget {
public:
    PanelCard(graph::ProviderContainer &graph, NotificationsPanel *panel)
        : QWidget(panel), m_graph(graph), m_panel(panel)
    {
        setObjectName(QStringLiteral("notificationsCard"));
        auto *shadow = new QGraphicsDropShadowEffect(this);
        shadow->setBlurRadius(28);
        shadow->setOffset(0, 8);
        shadow->setColor(palette::color(palette::ink, 0.12));
        setGraphicsEffect(shadow);

        auto *column = new QVBoxLayout(this);
        // Leaves one pixel all round for the border drawn in paintEvent(). The width inside is
        // therefore kWidth - 2, the figure used wherever heights are measured.
        column->setContentsMargins(1, 1, 1, 1);
        column->setSpacing(0);

        m_header = new QWidget(this);
        auto *header = new QHBoxLayout(m_header);
        header->setContentsMargins(16, 12, 10, 12);
        header->setSpacing(8);
        header->addWidget(styledLabel(QStringLiteral("Notifications"), TextRole::titleLarge, m_header));
        m_newCount = new QLabel(m_header);
        m_newCount->setObjectName(QStringLiteral("newCount"));
        m_newCount->setTextFormat(Qt::PlainText);
        m_newCount->setFont(AppType::font(11, 700));
        // The mask drops the alpha byte and the padding keeps six digits: 0xff00aa05 becomes
        // "00aa05", where an unpadded number would give "aa05", which isn't a valid colour.
        m_newCount->setStyleSheet(QStringLiteral("QLabel { background: #%1; color: #ffffff; border-radius: 9px;"
                                                 " padding: 2px 8px; }")
                                      .arg(palette::danger & 0xFFFFFF, 6, 16, QLatin1Char('0')));
        header->addWidget(m_newCount);
        header->addStretch(1);
        m_markAll = new QPushButton(QStringLiteral("Mark all as read"), m_header);
        m_markAll->setObjectName(QStringLiteral("markAllRead"));
        m_markAll->setProperty("variant", QStringLiteral("text"));
        m_markAll->setCursor(Qt::PointingHandCursor);
        QObject::connect(m_markAll, &QPushButton::clicked, this, [this] {
            // The controller marks the rows in its state before it waits for the service, so the
            // list and the count change at once.
            spawn(m_graph.controller(notificationsControllerProvider).markAllRead());
        });
        header->addWidget(m_markAll);
        column->addWidget(m_header);
        column->addWidget(new Divider(Qt::Horizontal, this));

        m_loading = new LoadingBlock(200, this);
        // resizeToContent() counts on this height and on the 220 of the empty state below; change
        // them together.
        m_loading->setFixedHeight(200);
        column->addWidget(m_loading);
        m_empty = new QWidget(this);
        m_empty->setFixedHeight(220);
        auto *emptyBox = new QVBoxLayout(m_empty);
        emptyBox->addWidget(new EmptyState(QStringLiteral("outlined/notifications"), QStringLiteral("No notifications"),
                                           QString(), m_empty));
        column->addWidget(m_empty);

        m_scroll = new QScrollArea(this);
        m_scroll->setObjectName(QStringLiteral("notificationsList"));
        m_scroll->setFocusPolicy(Qt::NoFocus);
        m_scroll->setFrameShape(QFrame::NoFrame);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // Lets the list follow the viewport's width, so with the horizontal bar off the rows wrap
        // to fit and aren't cut.
        m_scroll->setWidgetResizable(true);
        m_list = new QWidget(m_scroll);
        a11y::setRole(m_list, QAccessible::List);
        m_list->setAccessibleName(QStringLiteral("Notifications"));
        m_list->setAutoFillBackground(true);
        QPalette listPalette = m_list->palette();
        listPalette.setColor(QPalette::Window, palette::color(palette::surface));
        m_list->setPalette(listPalette);
        m_listLayout = new QVBoxLayout(m_list);
        m_listLayout->setContentsMargins(0, 0, 0, 0);
        m_listLayout->setSpacing(0);
        // groupLabel() makes its label a child of m_list, so m_list has to exist by now. Both
        // labels live as long as the list; rendering only shows, hides and places them.
        m_todayLabel = groupLabel(QStringLiteral("Today"));
        m_earlierLabel = groupLabel(QStringLiteral("Earlier"));

        // Below the rows while an older page loads, or when it could not.
        const PageFoot pageFoot = makePageFoot(m_list, {.row = QStringLiteral("moreNotifications"), .spinner = QStringLiteral("moreSpinner"),
                                                        .spinnerAccessibleName = QStringLiteral("Loading more notifications"),
                                                        .retry = QStringLiteral("moreRetry"), .error = QStringLiteral("moreError")},
                                               QMargins(kRowPadH, 8, kRowPadH, 8));
        m_moreRow = pageFoot.row;
        m_moreSpinner = pageFoot.spinner;
        m_moreError = pageFoot.error;
        m_moreError->setFont(AppType::font(11.5, 400));
        m_moreRetry = pageFoot.retry;
        // A click is the way on after a failure, since checkNearEnd() doesn't ask while an error
        // stands. loadMore() clears the error as it starts.
        QObject::connect(m_moreRetry, &QPushButton::clicked, this, [this] {
            spawn(m_graph.controller(notificationsControllerProvider).loadMore());
        });

        m_scroll->setWidget(m_list);
        column->addWidget(m_scroll);
        // The next page as the reader nears the end of the list; a turn later, so that a render
        // that moves the range never starts a load inside itself.
        QObject::connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { placeWindow(); });
        QObject::connect(m_scroll->verticalScrollBar(), &QScrollBar::valueChanged, this, [this] { checkNearEnd(); }, Qt::QueuedConnection);
        // The range counts as well as the position: when the content or the viewport changes size,
        // the end can come within reach without any scrolling.
        QObject::connect(m_scroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, [this] { checkNearEnd(); }, Qt::QueuedConnection);

        column->addWidget(new Divider(Qt::Horizontal, this));
        auto *close = new QPushButton(QStringLiteral("Close"), this);
        close->setObjectName(QStringLiteral("closeNotifications"));
        close->setCursor(Qt::PointingHandCursor);
        close->setFont(AppType::font(12, 600));
        close->setStyleSheet(QStringLiteral("QPushButton { background: transparent; border: none; color: #%1;"
                                            " padding: 12px; font-size: 12px; font-weight: 600; }"
                                            "QPushButton:hover { background: #%2; }")
                                 .arg(palette::brand & 0xFFFFFF, 6, 16, QLatin1Char('0'))
                                 .arg(palette::canvas & 0xFFFFFF, 6, 16, QLatin1Char('0')));
        // dismiss() deletes the panel later and not on the spot, so it may be called from a click
        // on one of the panel's own buttons.
        QObject::connect(close, &QPushButton::clicked, panel, &NotificationsPanel::dismiss);
        m_footer = close;
        column->addWidget(close);

        // Comes last because render() uses the widgets made above, whose pointers have no value
        // before that.
        graph::bind(m_graph, notificationsControllerProvider, this,
                    [this](const NotificationsState &state) { render(state); });
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
        p.fillPath(path, palette::color(palette::surface));
        p.setPen(QPen(palette::color(palette::border), 1));
        p.drawPath(path);
    }

private:
    QLabel *groupLabel(const QString &text)
    {
        auto *label = styledLabel(text.toUpper(), TextRole::labelSmall, m_list);
        label->setContentsMargins(kRowPadH, 12, kRowPadH, 6);
        label->hide();
        return label;
    }

    // Starts the next page when no more than one view height is left below. With a maximum of 2000
    // and a view of 450, that is from position 1550 on.
    void checkNearEnd()
    {
        // The call is queued, so the list may have been hidden since, for example by closing the
        // panel.
        if (!m_scroll->isVisible())
            return;
        const NotificationsState &state = m_graph.read(notificationsControllerProvider);
        // A standing error blocks the automatic load; otherwise each small scroll near the end
        // would repeat a request that has just failed.
        if (!state.more || state.loadingMore || !state.moreError.isEmpty())
            return;
        const QScrollBar *bar = m_scroll->verticalScrollBar();
        if (bar->maximum() - bar->value() <= m_scroll->viewport()->height())
            spawn(m_graph.controller(notificationsControllerProvider).loadMore());
    }

    // Brings the whole card in line with one state. Exactly one of loading block, empty state and
    // list is shown, and while loading the rows are left as they were.
    void render(const NotificationsState &state)
    {
        const qint64 unread = state.unreadTotal();
        // The count goes straight to countWithMore(), without the "99+" step that unreadText()
        // takes for the bell.
        m_newCount->setText(QStringLiteral("%1 New").arg(countWithMore(unread, state.unreadIsShort())));
        m_newCount->setVisible(unread > 0);
        m_markAll->setEnabled(unread > 0);

        m_loading->setVisible(state.loading);
        m_empty->setVisible(!state.loading && state.items.isEmpty());
        m_scroll->setVisible(!state.loading && !state.items.isEmpty());
        if (!state.loading)
            renderList(state.items);
        // Has to follow the visibility changes, because the body height is chosen by which of the
        // three parts is showing.
        resizeToContent();
    }

    // Rows are kept by id and updated in place, so a tap that changes the list never deletes the
    // row that is handling it.
    void renderList(const QList<AppNotification> &items)
    {
        // 200 items still get a row each; at 201 the windowed form takes over.
        if (items.size() > kWindowFrom) {
            renderWindowed(items);
            return;
        }
        // The scroll bar stays connected to placeWindow() in both forms; this flag makes it return
        // at once for a short list.
        m_windowed = false;
        // Deletes the layout's items, not their widgets: the rows, labels and foot stay children
        // of m_list and are placed again below.
        while (m_listLayout->count() > 0)
            delete m_listLayout->takeAt(0);
        const NotificationGroups groups = groupNotifications(items, Clock::now());
        // Rows in use move from m_rows to this map, so what is left in m_rows at the end belongs
        // to notifications that are gone.
        std::map<qint64, NotificationRow *> kept;
        // Adds a label and its rows, reusing a row by id where there is one. An empty group shows
        // nothing, not even its label.
        auto addGroup = [&](QLabel *label, const QList<AppNotification> &group) {
            label->setVisible(!group.isEmpty());
            if (group.isEmpty())
                return;
            m_listLayout->addWidget(label);
            for (const AppNotification &n : group) {
                NotificationRow *row = nullptr;
                if (auto it = m_rows.find(n.id); it != m_rows.end()) {
                    row = it->second;
                    m_rows.erase(it);
                } else if (!kept.count(n.id)) {
                    row = new NotificationRow(m_list);
                    QObject::connect(row, &NotificationRow::activated, this, [this](qint64 id) { activate(id); });
                }
                if (!row)
                    continue; // a duplicate id: shown once
                row->setNotification(n);
                row->show();
                m_listLayout->addWidget(row);
                kept[n.id] = row;
            }
        };
        addGroup(m_todayLabel, groups.today);
        addGroup(m_earlierLabel, groups.earlier);
        const NotificationsState &state = m_graph.read(notificationsControllerProvider);
        const bool failed = !state.moreError.isEmpty();
        m_moreSpinner->setVisible(state.loadingMore);
        m_moreError->setText(state.moreError);
        m_moreError->setVisible(failed && !state.loadingMore);
        m_moreRetry->setVisible(failed && !state.loadingMore);
        m_moreRow->setVisible(state.loadingMore || failed);
        m_listLayout->addWidget(m_moreRow);
        // Rows in reading order for Tab, after the header's button.
        QWidget *previous = m_markAll;
        for (int i = 0; i < m_listLayout->count(); ++i) {
            if (auto *row = qobject_cast<NotificationRow *>(m_listLayout->itemAt(i)->widget())) {
                QWidget::setTabOrder(previous, row);
                previous = row;
            }
        }
        QWidget::setTabOrder(previous, m_moreRetry);
        QWidget::setTabOrder(m_moreRetry, m_footer);
        // Opened from the keyboard, the panel starts on its first notification once there is one.
        if (m_panel->takeFirstFocus()) {
            for (int i = 0; i < m_listLayout->count(); ++i)
                if (auto *row = qobject_cast<NotificationRow *>(m_listLayout->itemAt(i)->widget())) {
                    row->setFocus(Qt::OtherFocusReason);
                    break;
                }
        }
        for (auto &[id, row] : m_rows) {
            row->hide();
            // Deleted later, since this render may have been set off from inside that row's own
            // handler; hiding it takes it off the screen meanwhile.
            row->deleteLater();
        }
        m_rows = std::move(kept);
    }

    // A long list makes rows only for what is in view and a screen on either side; spacers
    // above and below stand for the rest at their measured (or, until made, guessed) heights.
    struct Entry {
        QLabel *label = nullptr; // a group's label, or
        AppNotification item;    // a notification's row
    };

    void renderWindowed(const QList<AppNotification> &items)
    {
        // Set before the heights and the window are worked out, as placeWindow() does nothing
        // without it.
        m_windowed = true;
        const NotificationGroups groups = groupNotifications(items, Clock::now());
        m_entries.clear();
        // Flattens both groups into one run, each label just before its rows. With 3 items today
        // and 198 earlier there are 203 entries, with the labels at 0 and 4.
        for (const auto &[label, group] : {std::pair{m_todayLabel, &groups.today}, std::pair{m_earlierLabel, &groups.earlier}}) {
            if (group->isEmpty())
                continue;
            m_entries.append(Entry{label, AppNotification()});
            for (const AppNotification &n : *group)
                m_entries.append(Entry{nullptr, n});
        }
        m_todayLabel->setVisible(false);
        m_earlierLabel->setVisible(false);
        // Heights first: placeWindow() returns without doing anything when m_tops doesn't match
        // the entries.
        layoutHeights();
        placeWindow();
    }

    // A label is asked for its own height. A row gives its measured one, else the average of those
    // measured, else 72 while none is known.
    int entryHeight(const Entry &e) const
    {
        if (e.label)
            return e.label->sizeHint().height();
        return m_rowHeight.value(e.item.id, m_rowHeight.isEmpty() ? 72 : m_rowGuess);
    }

    // Works out the average, then the running tops. A label of 30 and rows of 72 and 90 give 0,
    // 30, 102 and 192; the last is the whole height, so m_tops[i + 1] is valid as the bottom of
    // entry i.
    void layoutHeights()
    {
        qint64 sum = 0;
        for (int h : std::as_const(m_rowHeight))
            sum += h;
        // Whole pixels: measured heights of 72 and 90 give a guess of 81 for the rest.
        m_rowGuess = m_rowHeight.isEmpty() ? 72 : int(sum / m_rowHeight.size());
        m_tops.resize(m_entries.size() + 1);
        m_indexOf.clear();
        int y = 0;
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            m_tops[i] = y;
            if (!m_entries[i].label)
                m_indexOf.insert(m_entries[i].item.id, i);
            y += entryHeight(m_entries[i]);
        }
        m_tops[m_entries.size()] = y;
    }

    // Rebuilds the layout around the scroll position: spacer, the entries near the view, spacer,
    // foot. It runs after each windowed render, on each scroll and for the arrow keys, reusing
    // rows that are still in range.
    void placeWindow()
    {
        // Moving the bar further down emits valueChanged, which calls straight back in here;
        // m_placing stops that nested run from changing the layout and the rows halfway through.
        if (!m_windowed || m_placing || m_tops.size() != m_entries.size() + 1)
            return;
        QScopedValueRollback<bool> placing(m_placing, true);
        QScrollBar *bar = m_scroll->verticalScrollBar();
        const int view = qMax(1, m_scroll->viewport()->height() > 1 ? m_scroll->viewport()->height() : kMaxHeight);
        QSet<qint64> made;
        // The first pass may work with guessed heights. If measuring changes any, the tops are
        // redone and a second pass places the rows by them; stopping at two keeps the work
        // bounded.
        for (int pass = 0; pass < 2; ++pass) {
            // One view height above and one below the visible part: at position 1000 with a view
            // of 450, entries from 550 to 1900 are made.
            const int from = bar->value() - view;
            const int to = bar->value() + 2 * view;
            // Finds the entry that covers the upper edge, the last one whose top isn't past it.
            // With tops 0, 30 and 102 and an edge at 50 that is entry 1. Near the start the edge
            // is negative and the result is held at 0. The total at the end of m_tops is left out
            // of the search.
            const qsizetype first = qMax<qsizetype>(0, std::upper_bound(m_tops.cbegin(), m_tops.cend() - 1, from) - m_tops.cbegin() - 1);
            qsizetype last = first;
            while (last < m_entries.size() && m_tops[last] < to)
                ++last;
            while (m_listLayout->count() > 0)
                delete m_listLayout->takeAt(0);
            // Takes the room of the entries above the window, so the scroll range matches the full
            // list; the spacing after the loop does the same for those below.
            m_listLayout->addSpacing(m_tops[first]);
            std::map<qint64, NotificationRow *> kept;
            bool grew = false;
            for (QLabel *label : {m_todayLabel, m_earlierLabel})
                label->setVisible(false);
            for (qsizetype i = first; i < last; ++i) {
                const Entry &e = m_entries[i];
                if (e.label) {
                    e.label->setVisible(true);
                    m_listLayout->addWidget(e.label);
                    continue;
                }
                NotificationRow *row = nullptr;
                if (auto it = m_rows.find(e.item.id); it != m_rows.end()) {
                    row = it->second;
                    m_rows.erase(it);
                } else {
                    row = new NotificationRow(m_list);
                    QObject::connect(row, &NotificationRow::activated, this, [this](qint64 id) { activate(id); });
                    row->setStepper([this](NotificationRow *from, int delta) { step(from, delta); });
                    made.insert(e.item.id);
                }
                row->setNotification(e.item);
                row->show();
                // The row hasn't been laid out yet, so its height is asked for at the width it
                // will get, with the text wrapped to it.
                const int h = row->hasHeightForWidth() ? row->heightForWidth(kWidth - 2) : row->sizeHint().height();
                // -1 stands for a row not measured so far, so a first measurement always counts as
                // a change.
                if (m_rowHeight.value(e.item.id, -1) != h) {
                    m_rowHeight.insert(e.item.id, h);
                    grew = true;
                }
                m_listLayout->addWidget(row);
                kept[e.item.id] = row;
            }
            m_listLayout->addSpacing(m_tops[m_entries.size()] - m_tops[last]);
            m_listLayout->addWidget(m_moreRow);
            // Rows gone out of the window go, but the one with the focus stays until it moves.
            QWidget *focus = QApplication::focusWidget();
            for (auto &[id, row] : m_rows) {
                if (row == focus || row->isAncestorOf(focus)) {
                    kept[id] = row;
                    // Goes just before the foot, past the lower spacer. Being in the kept map, it
                    // is tested again on the next run and removed once the focus has left it.
                    m_listLayout->insertWidget(m_listLayout->count() - 1, row);
                } else {
                    row->hide();
                    row->deleteLater();
                }
            }
            m_rows = std::move(kept);
            if (!grew)
                break;
            // Remembers the entry at the upper edge of the view and moves the bar by as much as
            // its top shifts. If that top goes from 720 to 760, position 740 becomes 780 and the
            // reader sees the same rows.
            const qsizetype anchor = qMax<qsizetype>(0, std::upper_bound(m_tops.cbegin(), m_tops.cend() - 1, bar->value()) - m_tops.cbegin() - 1);
            const int anchorTop = m_tops[anchor];
            layoutHeights();
            if (m_tops[anchor] != anchorTop)
                bar->setValue(bar->value() + m_tops[anchor] - anchorTop);
        }
        // Each row made goes into the Tab chain after the row above it (or the header's button):
        // one move each, as a walk of the whole chain per row costs more than the rows.
        if (made.isEmpty())
            return;
        QWidget *previous = m_markAll;
        for (qsizetype i = 0; i < m_entries.size(); ++i) {
            if (m_entries[i].label)
                continue;
            const auto it = m_rows.find(m_entries[i].item.id);
            if (it == m_rows.end())
                continue;
            if (made.contains(it->first))
                QWidget::setTabOrder(previous, it->second);
            // Rows that were there already aren't moved in the chain, but they still count as the
            // one before the next new row.
            previous = it->second;
        }
    }

    // The arrows in a long list: the next or previous notification, scrolled to and made.
    void step(NotificationRow *from, int delta)
    {
        // The focused row is kept even when its notification has left the entries; then there is
        // no index to step from.
        const qsizetype at = m_indexOf.value(from->id(), -1);
        if (at < 0)
            return;
        qsizetype to = at + delta;
        // Labels can't take the focus, so they are stepped over: down from entry 3 with a label at
        // 4 goes to 5. Past either end nothing happens.
        while (to >= 0 && to < m_entries.size() && m_entries[to].label)
            to += delta;
        if (to < 0 || to >= m_entries.size())
            return;
        // The target may have no widget yet, so the list scrolls by its computed span first.
        // placeWindow() then makes the row, and the last scroll corrects for heights measured on
        // the way.
        revealSpan(m_scroll, m_tops[to], m_tops[to + 1]);
        placeWindow();
        if (auto it = m_rows.find(m_entries[to].item.id); it != m_rows.end()) {
            it->second->setFocus(Qt::TabFocusReason);
            m_scroll->ensureWidgetVisible(it->second, 0, 0);
        }
    }

    // Sizes the card to its content. The width is the same each time, so the place the panel gave
    // it stays right when only the height changes.
    void resizeToContent()
    {
        // Header, two dividers of 1, footer and 2 for the border margins. With a header of 50 and
        // a footer of 40 this is 94, so a list of 900 is cut to 466 and scrolls.
        const int fixed = m_header->sizeHint().height() + 1 + 1 + m_footer->sizeHint().height() + 2;
        int body = 0;
        // isVisibleTo() tells what would show inside the card, which also works before the panel
        // itself is on screen; isVisible() would be false for all three then.
        if (m_loading->isVisibleTo(this))
            body = 200;
        else if (m_empty->isVisibleTo(this))
            body = 220;
        else {
            m_list->adjustSize();
            const int content = m_listLayout->hasHeightForWidth() ? m_listLayout->totalHeightForWidth(kWidth - 2)
                                                                   : m_list->sizeHint().height();
            body = qMin(content, kMaxHeight - fixed);
            m_scroll->setFixedHeight(body);
        }
        setFixedSize(kWidth, fixed + body);
    }

    // Marks the notification read and, if it leads somewhere, closes the panel and goes there. An
    // id no longer in the list is ignored.
    void activate(qint64 id)
    {
        const auto &items = m_graph.read(notificationsControllerProvider).items;
        const auto it = std::find_if(items.begin(), items.end(), [id](const AppNotification &n) { return n.id == id; });
        if (it == items.end())
            return;
        // Copied because markRead() replaces the list in the state before its first wait, and the
        // iterator must not be used after that.
        const AppNotification n = *it;
        spawn(m_graph.controller(notificationsControllerProvider).markRead(id));
        NotificationTarget target;
        try {
            target = notificationTarget(n);
        } catch (...) {
            // A malformed id in the data: the notification is only marked read.
            reportUncaught(std::current_exception());
            return;
        }
        if (target.kind == NotificationTarget::Kind::none)
            return;
        auto router = m_graph.read(routerProvider);
        // The panel goes first, so its focus is handed back before the new location opens.
        // Deletion is deferred, so this card is still there for the lines that follow.
        m_panel->dismiss();
        if (target.kind == NotificationTarget::Kind::pushTask)
            router->push(target.location);
        else
            router->go(target.location);
    }

    graph::ProviderContainer &m_graph;
    NotificationsPanel *m_panel;
    QWidget *m_header;
    QLabel *m_newCount;
    QPushButton *m_markAll;
    LoadingBlock *m_loading;
    QWidget *m_empty;
    QScrollArea *m_scroll;
    QWidget *m_list;
    QVBoxLayout *m_listLayout;
    QLabel *m_todayLabel;
    QLabel *m_earlierLabel;
    QWidget *m_moreRow;
    Spinner *m_moreSpinner;
    QLabel *m_moreError;
    QPushButton *m_moreRetry;
    QWidget *m_footer;
    // The rows that exist now, by id. The widgets belong to m_list; in a long list most
    // notifications have no row here.
    std::map<qint64, NotificationRow *> m_rows;
    // A long list: what it holds in order, the top of each entry (and the whole height last),
    // and the measured row heights.
    bool m_windowed = false;
    bool m_placing = false;
    QList<Entry> m_entries;
    QVector<int> m_tops;
    // Each notification's index in m_entries, rebuilt with the tops, so the arrow keys needn't
    // search the list.
    QHash<qint64, qsizetype> m_indexOf;
    // Outlives the rows themselves, so one that scrolls out and is made again takes up its true
    // height from the start.
    QHash<qint64, int> m_rowHeight;
    int m_rowGuess = 72;
};

} // namespace

NotificationsPanel::NotificationsPanel(graph::ProviderContainer &graph, QWidget *window, QPoint anchor)
    : QWidget(window), m_anchor(anchor)
{
    setObjectName(QStringLiteral("notificationsPanel"));
    // The barrier: transparent, covering the window, taking every click outside the card.
    setAttribute(Qt::WA_NoSystemBackground);
    // Not a stop of its own: the focus goes to the card's controls and stays among them.
    setFocusPolicy(Qt::NoFocus);
    a11y::setRole(this, QAccessible::Dialog);
    setAccessibleName(QStringLiteral("Notifications"));
    // Taken before the card can receive the focus; dismiss() gives it back to this widget.
    m_returnTo = QApplication::focusWidget();
    overlay::mark(this, [this] { dismiss(); });
    m_card = new PanelCard(graph, this);
    // The panel is a plain child of the window and in no layout, so it has to watch the window's
    // size itself.
    window->installEventFilter(this);
    place();
}

NotificationsPanel::~NotificationsPanel()
{
    // Covers deletion without dismiss(), for instance together with the window, so closed() is
    // sent once either way.
    if (!m_closing)
        emit closed();
}

void NotificationsPanel::dismiss()
{
    // A second call, such as Escape after a click on Close, must not send closed() again.
    if (m_closing)
        return;
    m_closing = true;
    // Asked before hide(), which takes the focus away from hidden widgets. If the focus was
    // elsewhere by then, it is left there.
    const bool hadFocus = isAncestorOf(QApplication::focusWidget());
    hide();
    // The focus goes back to what opened the panel.
    if (hadFocus && m_returnTo && m_returnTo->isVisible() && m_returnTo->isEnabled())
        m_returnTo->setFocus(Qt::OtherFocusReason);
    emit closed();
    deleteLater();
    routing::releaseFreedMemorySoon();
}

void NotificationsPanel::place()
{
    QWidget *window = parentWidget();
    setGeometry(window->rect());
    // The anchor gives only the height; the card keeps to the right edge. In a window 1280 wide
    // its left side is at 1280 - 20 - 380 = 880.
    m_card->move(width() - kRightGap - m_card->width(), m_anchor.y());
}

bool NotificationsPanel::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize)
        place();
    // The resize is only observed and goes on to the window as usual.
    return QWidget::eventFilter(watched, event);
}

void NotificationsPanel::mousePressEvent(QMouseEvent *event)
{
    // Presses that the card's widgets leave unhandled climb up to the panel too, so the position
    // decides whether one was outside.
    if (!m_card->geometry().contains(event->position().toPoint()))
        dismiss();
}

// Tells whether the caller may focus the first row. The claim stays open until the panel is
// visible and has a row, then is used up, even when the answer is no because the user has already
// moved to another control in the panel.
bool NotificationsPanel::takeFirstFocus()
{
    if (!m_firstFocus || !isVisible())
        return false;
    const bool stillAtStart = !QApplication::focusWidget() || !isAncestorOf(QApplication::focusWidget())
                              || QApplication::focusWidget()->objectName() == QLatin1String("closeNotifications");
    bool hasRow = false;
    for (auto *row : findChildren<NotificationRow *>())
        hasRow = hasRow || !row->isHidden();
    if (!hasRow)
        return false;
    m_firstFocus = false;
    return stillAtStart;
}

bool NotificationsPanel::focusNextPrevChild(bool next)
{
    // Qt asks this for Tab and Shift+Tab; going round inside the panel keeps the keyboard out of
    // the window behind the barrier.
    return cycleFocusWithin(this, next);
}

void NotificationsPanel::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        dismiss();
    else
        QWidget::keyPressEvent(event);
}

// Opens the panel over the window of the given widget, which becomes its parent. It deletes itself
// after dismiss(), so the returned pointer mustn't be used once closed() has been sent.
NotificationsPanel *showNotificationsPanel(graph::ProviderContainer &graph, QWidget *context, QPoint anchor)
{
    auto *panel = new NotificationsPanel(graph, context->window(), anchor);
    // Shown before any focus is set, since takeFirstFocus() refuses while the panel is invisible.
    panel->show();
    panel->raise();
    // The first notification takes the focus; until the list is there, "Close" holds it.
    if (auto *close = panel->findChild<QWidget *>(QStringLiteral("closeNotifications")))
        close->setFocus(Qt::OtherFocusReason);
    // True here when the list was already loaded. Otherwise the claim stays open and renderList()
    // takes it when the first rows arrive.
    if (panel->takeFirstFocus()) {
        QList<QWidget *> rows;
        for (QWidget *w : panel->findChildren<QWidget *>(QStringLiteral("notificationRow")))
            if (w->isVisible())
                rows << w;
        // findChildren() follows the object tree, not the screen, so the rows are sorted by
        // position to find the top one.
        std::sort(rows.begin(), rows.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        if (!rows.isEmpty())
            rows.first()->setFocus(Qt::OtherFocusReason);
    }
    return panel;
}

} // namespace veldra

#include "notifications_panel.moc"
