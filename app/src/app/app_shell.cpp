/*
 * Puts the signed-in frame, a sidebar and a top bar, around the router's content, and shows a
 * spinner while there is no user. A change of user throws the whole frame away and builds a new
 * one, while the content widget is carried over from frame to frame. Clicks and number keys just
 * ask the router to go somewhere; the highlight follows from the router's location change, so it
 * agrees with navigation that started elsewhere. Unread marks and the service pill are fed by
 * bindings made with the frame's own widgets, and a location kept as a property on the sidebar
 * items ties clicks, keys and highlight together.
 */
#include "app/app_shell.h"

#include "app/kept_note.h"
#include "app/shortcuts_dialog.h"

#include "core/graph/async.h"
#include "core/graph/bind.h"
#include "core/navigation.h"
#include "core/permissions.h"
#include "core/realtime.h"
#include "core/service_status.h"
#include "features/auth/auth_controller.h"
#include "features/auth/local_copy_session.h"
#include "features/chat/chat_repository.h"
#include "features/chat/composer_store.h"
#include "features/notifications/desktop_notifications.h"
#include "features/notifications/notifications_controller.h"
#include "features/notifications/notifications_panel.h"
#include "features/search/search_field.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/accessibility.h"
#include "widgets/avatar.h"
#include "widgets/icons.h"
#include "widgets/pills.h"
#include "widgets/primitives.h"
#include "widgets/veldra_logo.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QStackedLayout>
#include <QTimer>
#include <QToolButton>
#include <QElapsedTimer>
#include <QShortcut>

namespace veldra {

namespace {

// One row of the sidebar: icon, label, optional trailing mark; the whole row is one target.
class NavItem : public QWidget {
    Q_OBJECT
public:
    NavItem(const QString &label, const QString &icon, QWidget *trailing, QWidget *parent)
        : QWidget(parent), m_label(label), m_iconName(icon)
    {
        setObjectName(QStringLiteral("navItem"));
        // The role before the name: naming a widget may make its interface, which keeps its role.
        a11y::setRole(this, QAccessible::Button);
        setAccessibleName(label);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(38);
        setFocusPolicy(Qt::TabFocus);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(12, 0, 10, 0);
        row->setSpacing(12);
        m_icon = new QLabel(this);
        m_text = new QLabel(label, this);
        m_text->setFont(AppType::font(13.5, 600));
        row->addWidget(m_icon);
        row->addWidget(m_text, 1);
        // Adding the mark to this row makes the item its parent. The unread bindings in showUser
        // rely on that: they reach the item through the mark's parentWidget().
        if (trailing)
            row->addWidget(trailing);
        // The fill is computed from the time since the change whenever it is painted; the timer
        // only asks for frames, so a late or skipped frame never leaves a colour half-way.
        m_frames.setInterval(16);
        connect(&m_frames, &QTimer::timeout, this, [this] {
            // The frame is asked for before the end is checked, so the tick that finds the fade
            // over still repaints: with ticks at 192 and 208 ms, the second one paints the final
            // colour and then stops the timer.
            update();
            if (!m_fade.isValid() || m_fade.elapsed() >= kFadeMs)
                m_frames.stop();
        });
        // The icon label has no picture until this call, and setActive would not supply one for an
        // idle item, because it returns early when nothing changes.
        paintColours();
    }

    QString label() const { return m_label; }
    bool isActive() const { return m_active; }
    // What the trailing mark says, read after the label ("Chats, 5 unread").
    void setMarkText(const QString &text) { a11y::setName(this, a11y::joined({m_label, text})); }

    // Switches the highlight. The background may fade, but the icon and text colours change at
    // once through paintColours.
    void setActive(bool active, bool animate)
    {
        // Callers may pass the same state again, as updateActive does for the whole sidebar on a
        // location change; returning here keeps a running fade from starting over.
        if (m_active == active)
            return;
        // Must be taken before m_active changes, since fill() derives its target from it. In the
        // middle of a fade this is the blended colour of the moment, so a quick change back
        // continues from there without a jump.
        m_fadeFrom = fill();
        m_active = active;
        a11y::setSelected(this, active);
        // Only a change on screen animates; an item built active starts filled.
        if (animate && isVisible()) {
            m_fade.start();
            m_frames.start();
        } else {
            // An invalid clock makes fill() return the target directly, which also ends a fade
            // that was still running.
            m_fade.invalidate();
            m_frames.stop();
        }
        paintColours();
        update();
    }

signals:
    void clicked();

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor bg = fill();
        // Hover applies to idle items alone, and it wins over a fade: an item that has just lost
        // the highlight under the pointer shows the hover tint at once.
        if (!m_active && underMouse())
            bg = palette::color(palette::neutralTint);
        // An idle item's settled fill is fully transparent, so there is nothing to draw and the
        // sidebar's own background shows through.
        if (bg.alpha() == 0)
            return;
        QPainterPath path;
        path.addRoundedRect(QRectF(rect()), 6, 6);
        p.fillPath(path, bg);
    }
    // The hover state is not stored: paintEvent asks underMouse(), so entering and leaving need no
    // more than a repaint.
    void enterEvent(QEnterEvent *) override { update(); }
    void leaveEvent(QEvent *) override { update(); }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Acts on release and checks the position, so a press can still be called off by dragging
        // out of the item before letting go.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            emit clicked();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
            emit clicked();
        } else if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
            // Arrows walk the sidebar's items, as Tab does.
            const QList<NavItem *> items = parentWidget()->findChildren<NavItem *>(Qt::FindDirectChildrenOnly);
            // The children come in the order they were created, which is the order in the sidebar.
            // There is no wrapping: Up on the first item gives -1, Down on the last of five gives
            // 5, and both leave the focus where it is.
            const int at = int(items.indexOf(this)) + (e->key() == Qt::Key_Down ? 1 : -1);
            if (at >= 0 && at < items.size())
                items[at]->setFocus(Qt::TabFocusReason);
        } else {
            // Keys not used here go on to the base class, which ignores them so that the parent
            // widgets get a chance.
            QWidget::keyPressEvent(e);
        }
    }

private:
    // White on the brand fill, muted and ink colours otherwise. The icon is a finished picture in
    // one colour, so it has to be made again whenever the state changes.
    void paintColours()
    {
        const QColor iconColour = m_active ? QColor(Qt::white) : palette::color(palette::muted);
        m_icon->setPixmap(Icons::pixmap(m_iconName, 19, iconColour));
        QPalette pal = m_text->palette();
        pal.setColor(QPalette::WindowText, m_active ? QColor(Qt::white) : palette::color(palette::ink));
        m_text->setPalette(pal);
    }

    QString m_label;
    QString m_iconName;
    QLabel *m_icon;
    QLabel *m_text;
    bool m_active = false;
    static constexpr qint64 kFadeMs = 200;

    // The background now: the fade from the previous fill toward the current one.
    QColor fill() const
    {
        // The idle colour is the brand colour with alpha 0 instead of a plain transparent black,
        // so a fade between the two settled states changes the opacity and keeps the hue.
        const QColor target = m_active ? palette::color(palette::brand) : QColor(palette::color(palette::brand, 0));
        if (!m_fade.isValid() || m_fade.elapsed() >= kFadeMs)
            return target;
        // The elapsed time gives the share of the way done: 50 ms into the 200 is t = 0.25, so an
        // item going from idle to active has alpha 0 + (1 - 0) * 0.25 = 0.25.
        const qreal t = qreal(m_fade.elapsed()) / kFadeMs;
        auto mix = [t](qreal a, qreal b) { return a + (b - a) * t; };
        QColor c;
        c.setRgbF(float(mix(m_fadeFrom.redF(), target.redF())), float(mix(m_fadeFrom.greenF(), target.greenF())),
                  float(mix(m_fadeFrom.blueF(), target.blueF())), float(mix(m_fadeFrom.alphaF(), target.alphaF())));
        return c;
    }

    // Has a meaning only while m_fade is valid; setActive writes it just before it starts the
    // clock.
    QColor m_fadeFrom;
    QElapsedTimer m_fade;
    QTimer m_frames;
};

// The user's choice of keeping a copy; turned on again, the signed-in user's copy is made anew.
QCoro::Task<> keepLocalCopy(graph::ProviderContainer &graph, std::shared_ptr<store::LocalCopy> copy, bool keep)
{
    // The container may be destroyed while the coroutine is suspended, so after the await it is
    // reached through this guarded pointer and not through the reference. The copy is a shared_ptr
    // parameter held by the coroutine itself, so it stays alive by its own.
    QPointer<graph::ProviderContainer> g = &graph;
    // The choice is awaited before the store is invalidated, so the store is not made anew until
    // setUserWants has finished. Turning the copy off invalidates nothing here.
    co_await copy->setUserWants(keep);
    if (keep && g)
        g->invalidate(localStoreProvider);
}

QLabel *label(const QString &text, const QFont &font, QRgb colour, QWidget *parent)
{
    return textLabel(text, font, palette::color(colour), parent);
}

// The signed-in user's card at the foot of the sidebar; a click or a key opens the account menu.
// It shows the user it was built with and has no way to update: showUser builds a new card for a
// new user.
class UserCard : public QWidget {
public:
    UserCard(graph::ProviderContainer &graph, const User &user, QWidget *parent)
        : QWidget(parent), m_graph(graph), m_email(user.email)
    {
        setObjectName(QStringLiteral("userCard"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::TabFocus);
        a11y::setRole(this, QAccessible::ButtonMenu);
        setAccessibleName(a11y::joined({user.name, roleLabel(user.role), QStringLiteral("account menu")}));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(8, 8, 8, 8);
        row->setSpacing(10);
        row->addWidget(AppAvatar::forUser(user, 34, false, this));
        auto *text = new QVBoxLayout;
        text->setSpacing(1);
        auto *name = new ElidedLabel(user.name, this);
        name->setFont(AppType::font(TextRole::titleSmall));
        text->addWidget(name);
        text->addWidget(label(roleLabel(user.role), AppType::font(11, 600), palette::warning, this));
        row->addLayout(text, 1);
        auto *chevron = new QLabel(this);
        chevron->setPixmap(Icons::pixmap(QStringLiteral("round/unfold_more"), 18, palette::color(palette::muted)));
        row->addWidget(chevron);
    }

protected:
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        if (e->button() == Qt::LeftButton)
            openMenu();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space)
            openMenu();
        else
            QWidget::keyPressEvent(e);
    }

public:
    // Set by the shell after construction. The card knows nothing of the shell, and the menu entry
    // does nothing while this is empty.
    std::function<void()> onShortcuts;

    void openMenu()
    {
        // popup() below returns while the menu is still open, so the menu lives on the heap and
        // deletes itself when it closes. Its entries are therefore read afresh from the graph at
        // each opening.
        auto *menu = new QMenu(this);
        menu->setObjectName(QStringLiteral("userMenu"));
        menu->setAttribute(Qt::WA_DeleteOnClose);
        // The address is a disabled entry: it serves as a heading that tells which account is
        // signed in and cannot be chosen.
        menu->addAction(m_email)->setEnabled(false);
        menu->addSeparator();
        graph::ProviderContainer *g = &m_graph;
        QAction *desktop = menu->addAction(QStringLiteral("Desktop notifications"));
        desktop->setObjectName(QStringLiteral("desktopNotifications"));
        desktop->setCheckable(true);
        // Set before toggled is connected, so showing the present state does not count as a choice
        // of the user. The same order matters for the entry below, where a toggle would start
        // keepLocalCopy.
        desktop->setChecked(g->read(desktopNotificationsProvider).enabled);
        connect(desktop, &QAction::toggled, menu, [g](bool on) { g->controller(desktopNotificationsProvider).setEnabled(on); });
        // On unless the system's settings forbid it; turned off, the copy goes at once.
        const auto copy = g->read(localCopyProvider);
        QAction *keep = menu->addAction(QStringLiteral("Keep a copy on this computer"));
        keep->setObjectName(QStringLiteral("keepLocalCopy"));
        keep->setCheckable(true);
        keep->setChecked(copy->keeps());
        // When the system's settings forbid a copy the entry stays visible but cannot be changed.
        keep->setEnabled(copy->policy().systemAllows);
        connect(keep, &QAction::toggled, menu, [g, copy](bool on) { spawn(keepLocalCopy(*g, copy, on)); });
        QAction *keys = menu->addAction(QStringLiteral("Keyboard shortcuts"));
        keys->setObjectName(QStringLiteral("keyboardShortcuts"));
        // Puts the key beside the text. The menu exists only while it is open, so at other times
        // the key is served by the QShortcut that showUser creates.
        keys->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Slash));
        connect(keys, &QAction::triggered, this, [this] {
            if (onShortcuts)
                onShortcuts();
        });
        QAction *signOut = menu->addAction(QStringLiteral("Sign out"));
        // Asked from the card, after the menu has gone.
        QPointer<QWidget> card = this;
        connect(signOut, &QAction::triggered, this, [g, card] {
            QTimer::singleShot(0, card, [g, card] {
                // The question about unsent composer content comes first, and a refusal leaves the
                // session as it was. Logging out then uses the graph and not the card, because the
                // end of the session takes down the frame the card sits in.
                if (card && chat::confirmDiscard(card->window(), *g->read(chat::composerStoreProvider)))
                    spawn(g->controller(authControllerProvider).logout());
            });
        });
        // Over the card, raised by 8.
        menu->popup(mapToGlobal(QPoint(0, -8)));
    }

private:
    graph::ProviderContainer &m_graph;
    QString m_email;
};

QString hex(QRgb colour)
{
    // Style sheets want six digits here, so the alpha byte is masked off and short values are
    // padded with zeros: 0xFF00A0FF becomes #00a0ff.
    return QStringLiteral("#%1").arg(colour & 0xFFFFFF, 6, 16, QLatin1Char('0'));
}

// The sidebar's mark for unread notifications: a dot, never a number.
class NotificationDot : public QWidget {
public:
    explicit NotificationDot(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("notificationDot"));
        setFixedSize(8, 8);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::color(palette::warning));
        p.drawEllipse(QRectF(rect()));
    }
};

// The bell with its unread count overlapping the top right corner, 2 in from both edges.
class BellButton : public QWidget {
public:
    explicit BellButton(QWidget *parent) : QWidget(parent)
    {
        setFixedSize(38, 38);
        button = new QToolButton(this);
        button->setObjectName(QStringLiteral("bellButton"));
        button->setIcon(Icons::icon(QStringLiteral("round/notifications_none"), palette::color(palette::muted)));
        button->setIconSize(QSize(21, 21));
        button->setFixedSize(38, 38);
        button->setCursor(Qt::PointingHandCursor);
        button->setToolTip(QStringLiteral("Notifications"));
        button->setAccessibleName(QStringLiteral("Notifications"));
        button->setStyleSheet(QStringLiteral("QToolButton { background: %1; border: none; border-radius: 6px; }"
                                             "QToolButton:hover { background: %2; }")
                                  .arg(hex(palette::neutralTint), hex(palette::border)));
        // The badge is a child of this widget and not of the button, so it can lie on top of it.
        // It lets the mouse through, so a click on the number still presses the bell.
        badge = new CountBadge(0, palette::color(palette::danger), this);
        badge->setObjectName(QStringLiteral("bellBadge"));
        badge->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    // Updates the number and the name that is read aloud together. The name takes the badge's own
    // text, so the badge has to be set first.
    void setCount(int count, bool more = false)
    {
        badge->setCount(count, more);
        a11y::setName(button, count > 0 ? QStringLiteral("Notifications, %1 unread").arg(badge->text()) : QStringLiteral("Notifications"));
        // No layout manages the badge, so it is sized and placed by hand after each change. Its
        // right edge stays put as the text grows: in the 38 px width a badge 16 wide starts at 20,
        // one 24 wide at 12.
        badge->resize(badge->sizeHint());
        badge->move(width() - 2 - badge->width(), 2);
        badge->raise();
    }
    QToolButton *button;
    CountBadge *badge;
};

// The top bar's pill: what the service looks like from here, the same pill in the state's colour.
void showServiceStatus(StatusPill *pill, ServiceStatus status)
{
    // The one pill is reused for the three states, so each case sets label, tone and background; a
    // part left out would keep the look of the state before.
    switch (status) {
    case ServiceStatus::operational:
        pill->setLabel(QStringLiteral("Operational"));
        pill->setTone(palette::color(palette::success));
        pill->setBackground(palette::color(palette::successTint));
        break;
    case ServiceStatus::reconnecting:
        pill->setLabel(QStringLiteral("Reconnecting"));
        pill->setTone(palette::color(palette::warning));
        pill->setBackground(palette::color(palette::warningTint));
        break;
    case ServiceStatus::offline:
        pill->setLabel(QStringLiteral("Offline"));
        pill->setTone(palette::color(palette::danger));
        pill->setBackground(palette::color(palette::dangerTint));
        break;
    }
}

// Builds the bar and hands the bell and the pill back through the reference parameters, because
// showUser binds them to live data. Both belong to the bar and go with it, so the caller must not
// delete them.
QWidget *topBar(graph::ProviderContainer &graph, const User &user, BellButton *&bellOut, StatusPill *&statusOut,
                QWidget *parent)
{
    auto *bar = new QWidget(parent);
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setFixedHeight(60);
    bar->setAutoFillBackground(true);
    QPalette pal = bar->palette();
    pal.setColor(QPalette::Window, palette::color(palette::surface));
    bar->setPalette(pal);
    auto *row = new QHBoxLayout(bar);
    row->setContentsMargins(20, 0, 20, 0);
    row->setSpacing(0);

    auto *title = new ElidedLabel(QStringLiteral("Orvanta Enterprise Network"), bar);
    title->setFont(AppType::font(TextRole::titleLarge));
    // The elided title may shrink down to this width, which lets it give way in a narrow window
    // before the fixed-width search field would have to.
    title->setMinimumWidth(40);
    row->addWidget(title, 0);
    row->addSpacing(12);
    // A starting look only: the binding in showUser touches the pill once a status value is there,
    // so this is what shows until then.
    auto *status = new StatusPill(QStringLiteral("Operational"), palette::color(palette::success),
                                  palette::color(palette::successTint), QString(), true, false, bar);
    status->setObjectName(QStringLiteral("serviceStatus"));
    statusOut = status;
    row->addWidget(status);
    row->addStretch(1);

    // Searches tasks, conversations and people as the user types.
    auto *search = new WorkspaceSearchField(graph, bar);
    search->setObjectName(QStringLiteral("workspaceSearch"));
    search->setPlaceholderText(QStringLiteral("Search workspace..."));
    search->setAccessibleName(QStringLiteral("Search workspace"));
    search->setFixedWidth(240);
    search->setFont(AppType::font(13));
    a11y::setDecorative(search->addAction(Icons::icon(QStringLiteral("round/search"), palette::color(palette::subtle)),
                                          QLineEdit::LeadingPosition));
    // The focus border is 1 px wider, so the padding gives up that pixel: the text stays put.
    search->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %2; border-radius: 6px;"
                                         " padding: 7px 10px; }"
                                         "QLineEdit:focus { border: 2px solid %3; padding: 6px 9px; }")
                              .arg(hex(palette::neutralTint), hex(palette::border), hex(palette::brand)));
    row->addWidget(search);
    row->addSpacing(12);

    auto *bell = new BellButton(bar);
    bellOut = bell;
    row->addWidget(bell);
    row->addSpacing(8);
    row->addWidget(AppAvatar::forUser(user, 30, false, bar));
    return bar;
}

} // namespace

// Takes over the content widget as its child and keeps it hidden until showUser puts it into a
// frame. The spinner page is the first one added to the stack, which makes it the current page
// from the start.
AppShell::AppShell(graph::ProviderContainer &graph, QWidget *content, QWidget *parent)
    : QWidget(parent), m_graph(graph), m_content(content), m_stack(new QStackedLayout(this))
{
    setObjectName(QStringLiteral("appShell"));
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, palette::color(palette::canvas));
    setPalette(pal);

    m_progress = new QWidget(this);
    auto *centre = new QVBoxLayout(m_progress);
    centre->addStretch();
    centre->addWidget(new Spinner(36, palette::color(palette::brand), m_progress), 0, Qt::AlignCenter);
    centre->addStretch();
    m_stack->addWidget(m_progress);
    m_content->setParent(this);
    m_content->hide();

    graph::bind(graph, currentUserProvider, this, [this](const std::shared_ptr<const User> &u) { showUser(u); });

    // Once per shell, after its first build: the realtime client and the notifications
    // controller exist from here on (the controller waits for a signed-in user).
    QTimer::singleShot(0, this, [this] {
        // Read for the effect of creating them; the returned values are not needed.
        m_graph.read(realtimeClientProvider);
        m_graph.read(notificationsControllerProvider);
    });
    connect(graph.read(routerProvider).get(), &routing::Router::locationChanged, this, [this] { updateActive(); });
}

// Replaces the frame with one for the given user, or with the spinner for none. Sections, labels
// and keys are worked out once while building, so a change of the user's rights shows by building
// again.
void AppShell::showUser(const std::shared_ptr<const User> &user)
{
    // Compares pointers and not contents: a new User object rebuilds the frame even if its fields
    // are equal. For no user, the call is skipped just when there is no frame left to take down.
    if (user == m_user && (user || !m_main))
        return;
    m_user = user;
    if (m_main) {
        // The content has to leave the old frame first: as a child of it, it would be deleted
        // along with it, and it must go on into the next frame.
        m_content->setParent(this);
        m_content->hide();
        m_stack->removeWidget(m_main);
        // Deletion waits for the event loop, because the change of user may have begun in a
        // handler of a widget inside this very frame, such as the account menu's sign-out.
        m_main->deleteLater();
        m_main = nullptr;
    }
    if (!user) {
        m_stack->setCurrentWidget(m_progress);
        return;
    }

    auto *main = new QWidget(this);
    m_main = main;
    auto *row = new QHBoxLayout(main);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    auto *sidebar = new QWidget(main);
    sidebar->setObjectName(QStringLiteral("sidebar"));
    sidebar->setFixedWidth(232);
    sidebar->setAttribute(Qt::WA_StyledBackground, true);
    sidebar->setStyleSheet(QStringLiteral("#sidebar { background: #ffffff; border-right: 1px solid #%1; }")
                               .arg(palette::border & 0xFFFFFF, 6, 16, QLatin1Char('0')));
    auto *side = new QVBoxLayout(sidebar);
    side->setContentsMargins(14, 18, 14, 14);
    side->setSpacing(2);

    auto *brand = new QHBoxLayout;
    brand->setSpacing(10);
    brand->addWidget(new VeldraLogo(34, sidebar));
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    names->addWidget(label(QStringLiteral("Veldra"), AppType::font(15, 600), palette::ink, sidebar));
    names->addWidget(label(QStringLiteral("Orvanta Work"), AppType::font(11, 600, 0.2), palette::subtle, sidebar));
    brand->addLayout(names, 1);
    side->addLayout(brand);
    side->addSpacing(22);
    auto *section = label(QStringLiteral("WORKSPACE"), AppType::font(TextRole::labelSmall), palette::subtle, sidebar);
    section->setContentsMargins(12, 0, 0, 6);
    side->addWidget(section);

    auto router = m_graph.read(routerProvider);
    // Adds one sidebar row. The location is also stored as a property, which the number keys and
    // updateActive read back. An empty one marks a row that is no place: its click goes to no
    // route and it is never highlighted.
    auto addItem = [&](const QString &text, const QString &icon, const QString &location, QWidget *trailing = nullptr) {
        auto *item = new NavItem(text, icon, trailing, sidebar);
        item->setProperty("location", location);
        // The router is held weakly, so the items do not prolong its life; a click after it has
        // gone does nothing.
        std::weak_ptr<routing::Router> weak = router;
        connect(item, &NavItem::clicked, item, [weak, location] {
            if (!location.isEmpty())
                if (auto r = weak.lock())
                    r->go(location);
        });
        side->addWidget(item);
        return item;
    };
    using permissions::Section;
    auto *chatsBadge = new CountBadge(0, palette::color(palette::brand), sidebar);
    chatsBadge->setObjectName(QStringLiteral("chatsBadge"));
    if (permissions::maySee(*user, Section::chats))
        addItem(QStringLiteral("Chats"), QStringLiteral("outlined/forum"), QStringLiteral("/chats"), chatsBadge);
    if (permissions::maySee(*user, Section::tasks))
        addItem(QStringLiteral("Tasks"), QStringLiteral("round/checklist"), QStringLiteral("/tasks"));
    if (permissions::maySee(*user, Section::dashboard))
        addItem(QStringLiteral("Dashboard"), QStringLiteral("outlined/dashboard"), QStringLiteral("/dashboard"));
    side->addSpacing(6);
    side->addWidget(new Divider(Qt::Horizontal, sidebar));
    side->addSpacing(6);
    auto *dot = new NotificationDot(sidebar);
    auto *notifications = addItem(QStringLiteral("Notifications"), QStringLiteral("round/notifications_none"), QString(), dot);
    // This row has no location, so the click handler from addItem does nothing for it and this one
    // opens the panel.
    connect(notifications, &NavItem::clicked, this, [this] { openNotifications(); });
    if (permissions::maySee(*user, Section::settings))
        addItem(QStringLiteral("Settings"), QStringLiteral("outlined/settings"), QStringLiteral("/settings"));
    side->addStretch(1);
    side->addWidget(new Divider(Qt::Horizontal, sidebar));
    side->addSpacing(6);
    auto *card = new UserCard(m_graph, *user, sidebar);
    card->onShortcuts = [this] { showShortcuts(); };
    side->addWidget(card);
    row->addWidget(sidebar);

    // Window-wide keys while the shell shows: sections by number, notifications, the key list.
    for (int digit = 1; digit <= 4; ++digit) {
        // A key is made only for a section that has a row in the sidebar, so the permission checks
        // above cover the keys as well. The loop therefore has to come after the rows have been
        // added.
        const QString location = sectionForDigit(digit);
        bool allowed = false;
        for (NavItem *item : sidebar->findChildren<NavItem *>())
            allowed = allowed || item->property("location").toString() == location;
        if (!allowed)
            continue;
        std::weak_ptr<routing::Router> weak = router;
        // The digit keys have consecutive codes, so digit 3 gives Key_0 + 3 = Key_3. With the
        // frame as parent, the shortcut disappears with it and the next user gets a set of their
        // own.
        auto *key = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + digit)), main);
        connect(key, &QShortcut::activated, main, [weak, location] {
            if (auto r = weak.lock())
                r->go(location);
        });
    }
    auto *markAll = new QShortcut(QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A), main);
    connect(markAll, &QShortcut::activated, main, [this] {
        spawn(m_graph.controller(notificationsControllerProvider).markAllRead());
    });
    auto *keys = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Slash), main);
    connect(keys, &QShortcut::activated, main, [this] { showShortcuts(); });

    auto *column = new QVBoxLayout;
    column->setSpacing(0);
    // Both are filled in by topBar, so the bindings and connections that use them have to follow
    // that call.
    BellButton *bell = nullptr;
    StatusPill *status = nullptr;
    column->addWidget(topBar(m_graph, *user, bell, status, main));
    // A state without a value, such as a first load, leaves the pill showing what it last showed.
    graph::bind(m_graph, serviceStatusProvider, status, [status](const graph::AsyncValue<ServiceStatus> &v) {
        if (v.hasValue())
            showServiceStatus(status, *v.value());
    });
    showKeptNote(m_graph, status);
    m_bell = bell;
    connect(bell->button, &QToolButton::clicked, this, [this] { openNotifications(); });

    // The marks follow the cells: the conversations' unread total (nothing while loading or
    // after a failure) and the unread notifications, touched only when a count changes.
    // Further pages the list loaded count too, and "+" says pages that may hold more are not in.
    // The first page is kept as its cell last gave it: reading the cell again would ask the
    // service anew as a session ends.
    auto firstPage = std::make_shared<QList<Conversation>>();
    // Works out the chats badge from the kept first page and the further pages. It is called from
    // two bindings that live on after this function returns, which is why the page is held in a
    // shared pointer.
    auto chatsMark = [this, chatsBadge, firstPage](bool shown) {
        qint64 total = 0;
        bool more = false;
        if (shown) {
            const ConversationsBeyond beyond = m_graph.read(conversationsBeyondProvider);
            // Counts are merged by conversation id, with the first page written last so that it
            // wins. A conversation 7 with 3 unread in the further pages and 5 in the first page
            // counts as 5, not as 8.
            QHash<qint64, qint64> unread = beyond.unread;
            for (const Conversation &c : std::as_const(*firstPage))
                unread.insert(c.id, c.unreadCount);
            for (qint64 n : std::as_const(unread))
                total += n;
            const auto paging = m_graph.read(conversationPagingProvider);
            // The plus needs known paging with more than one page and further pages that are not
            // yet complete; a single page is the whole list.
            more = paging && paging->lastPage > 1 && !beyond.complete;
        }
        // Capped while still 64 bits wide, so the conversion to int cannot overflow: a total of
        // 5000 becomes 1000.
        const int count = int(qMin<qint64>(total, 1000));
        if (count != chatsBadge->count() || more != chatsBadge->more()) {
            chatsBadge->setCount(count, more);
            // The row layout made the item the badge's parent, so the cast finds it. The name is
            // taken from the badge's text after setCount, so what is read aloud matches what is
            // shown.
            if (auto *item = qobject_cast<NavItem *>(chatsBadge->parentWidget()))
                item->setMarkText(count > 0 ? QStringLiteral("%1 unread").arg(chatsBadge->text()) : QString());
        }
    };
    auto firstShown = std::make_shared<bool>(false);
    // A list that is being refreshed keeps its old count, so the mark does not blink; a first load
    // or a failure empties the page. Flag and page are both set before the mark is worked out from
    // them.
    graph::bind(m_graph, conversationsProvider, chatsBadge, [chatsMark, firstPage, firstShown](const graph::AsyncValue<QList<Conversation>> &v) {
        *firstShown = v.kind() == graph::AsyncValue<QList<Conversation>>::Kind::data || v.isRefreshing();
        *firstPage = *firstShown ? *v.value() : QList<Conversation>();
        chatsMark(*firstShown);
    });
    // Further pages arriving do not change whether the first page counts: the flag from the
    // binding above is reused, so the mark stays at zero while that page is missing.
    graph::bind(m_graph, conversationsBeyondProvider, chatsBadge, [chatsMark, firstShown](const ConversationsBeyond &) { chatsMark(*firstShown); });
    // The count says "+" while unread ones may lie beyond the loaded list.
    auto shown = std::make_shared<QString>(QStringLiteral("-"));
    // The remembered text starts as a dash, which differs from the empty text of zero unread. So a
    // first state with nothing unread still gets past the comparison below and hides the dot,
    // which is built visible.
    graph::bind(m_graph, notificationsControllerProvider, bell, [bell, dot, shown](const NotificationsState &state) {
        const int unread = int(qMin<qint64>(state.unreadTotal(), 1000));
        const QString text = unread > 0 ? state.unreadText() : QString();
        // Compared as text, so a state change that would read the same touches neither the bell
        // nor the dot nor the item's name.
        if (text == *shown)
            return;
        *shown = text;
        bell->setCount(unread, state.unreadIsShort());
        dot->setVisible(unread > 0);
        if (auto *item = qobject_cast<NavItem *>(dot->parentWidget()))
            item->setMarkText(unread > 0 ? QStringLiteral("%1 unread").arg(text) : QString());
    });
    column->addWidget(new Divider(Qt::Horizontal, main));
    // Changing the parent leaves a widget hidden, and the content was hidden on purpose before, so
    // it needs the explicit show() below.
    m_content->setParent(main);
    column->addWidget(m_content, 1);
    m_content->show();
    row->addLayout(column, 1);

    m_stack->addWidget(main);
    m_stack->setCurrentWidget(main);
    // The new items were built idle, so the current section is marked here, without a fade: the
    // frame should appear finished.
    updateActive(false);
}

// Brings the highlight in line with the router's path. Does nothing while the spinner shows, since
// there are no items then.
void AppShell::updateActive(bool animate)
{
    if (!m_main)
        return;
    auto router = m_graph.read(routerProvider);
    const QString path = router->shellPath();
    // Searches through all levels, because the items sit in the sidebar and not directly in the
    // frame.
    for (NavItem *item : m_main->findChildren<NavItem *>()) {
        const QString loc = item->property("location").toString();
        // Matches by prefix, so a location also covers the paths below it. The empty location has
        // to be ruled out first: every path starts with an empty string, and the notifications row
        // would always light up.
        item->setActive(!loc.isEmpty() && path.startsWith(loc), animate);
    }
}

NotificationsPanel *AppShell::openNotifications()
{
    // The bell and the sidebar row both come here, so a second request while the panel is open
    // returns the same panel instead of stacking another on top.
    if (m_panel)
        return m_panel;
    // Without a frame there is no bell to place the panel under, so callers must expect null.
    if (!m_bell || !m_main)
        return nullptr;
    // The bell's lower right corner, 8 further down, in the window's coordinates.
    const QPoint anchor = m_bell->mapTo(window(), QPoint(m_bell->width(), m_bell->height() + 8));
    m_panel = showNotificationsPanel(m_graph, this, anchor);
    // A closed panel is deleted later; the next press opens a new one at once.
    connect(m_panel, &NotificationsPanel::closed, this, [this] { m_panel.clear(); });
    return m_panel;
}

QDialog *AppShell::showShortcuts()
{
    // The list is made for the rights of the signed-in user, so without one there is nothing to
    // show and the result is null.
    if (!m_user)
        return nullptr;
    // The dialog is a child of the window and not of the shell, so the search starts at the
    // window. Pressing the key again returns the dialog already there.
    if (auto *open = window()->findChild<ShortcutsDialog *>())
        return open;
    // open() returns at once instead of waiting for the dialog to close, so the caller gets a
    // pointer to a dialog that is still showing.
    auto *dialog = new ShortcutsDialog(shortcutsFor(*m_user), window());
    dialog->open();
    // Opened by a key, so the keys go to it at once.
    dialog->activateWindow();
    return dialog;
}

// The labels in sidebar order, the notifications row included; an empty list while no frame is up.
QStringList AppShell::navigationLabels() const
{
    QStringList out;
    if (m_main) {
        for (NavItem *item : m_main->findChildren<NavItem *>())
            out << item->label();
    }
    return out;
}

// The label of the first highlighted item. It is empty while the spinner shows and also when the
// path belongs to none of the items.
QString AppShell::activeItem() const
{
    if (m_main) {
        for (NavItem *item : m_main->findChildren<NavItem *>()) {
            if (item->isActive())
                return item->label();
        }
    }
    return {};
}

} // namespace veldra

#include "app_shell.moc"
