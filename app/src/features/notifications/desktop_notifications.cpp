/*
 * Raises desktop notices for chat messages and account notifications while the app's window is not
 * the active one. The controller subscribes to the user's own channel and to one channel per
 * conversation, and updates those subscriptions whenever the conversation list changes. An event
 * passes the enabled, window, read or sender, and mute checks, becomes a notice, and goes out
 * through show, which also wires up the click. One shared flag, m_alive, tells late callbacks
 * whether the session is still running. dispose clears that flag, ends the subscriptions and
 * withdraws the notices that are still tracked.
 */
#include "features/notifications/desktop_notifications.h"

#include "core/graph/async.h"
#include "core/navigation.h"
#include "core/realtime.h"
#include "core/service_config.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_repository.h"
#include "features/chat/message_thread_controller.h"
#include "features/notifications/notifications_controller.h"
#include "features/notifications/notifications_panel.h"

#include <QApplication>
#include <QSettings>

namespace veldra {

const graph::ControllerProvider<DesktopNotifications> desktopNotificationsProvider{
    [](graph::Ref &ref) {
        // The controller reads the user once, in its constructor, so this dependency is what ties
        // it to a change of user.
        ref.watch(currentUserProvider);
        auto controller = std::make_shared<DesktopNotifications>(ref);
        // A weak pointer, so that the dispose callback does not itself keep the controller alive.
        std::weak_ptr<DesktopNotifications> weak = controller;
        ref.onDispose([weak] {
            if (auto c = weak.lock())
                c->dispose();
        });
        return controller;
    },
    {.name = "desktopNotificationsProvider", .perSession = true}};

namespace {

constexpr int kMaxLine = 200;

// QSettings cannot be copied; returning the temporary directly lets callers build it in place, so
// it should not become a named local.
QSettings settings()
{
    return QSettings(QString::fromLatin1(kSettingsOrganization), QString::fromLatin1(kSettingsApplication));
}

// Mutes are stored per user, so accounts sharing this computer do not affect each other's.
QString mutedKey(qint64 viewerId)
{
    return QStringLiteral("notifications/muted/%1").arg(viewerId);
}

// The first line with text in it, cut to a length a notice can show.
QString firstLine(const QString &text)
{
    for (const QString &line : text.split(QLatin1Char('\n'))) {
        const QString t = line.trimmed();
        // The ellipsis counts towards the limit: 250 characters become 199 plus the ellipsis,
        // while a line of exactly 200 stays whole.
        if (!t.isEmpty())
            return t.size() > kMaxLine ? t.left(kMaxLine - 1) + QChar(0x2026) : t;
    }
    return {};
}

// Prefers the sender that came with the message and otherwise looks the id up among the
// participants. An empty result means unknown, and messageNotice then leaves the name out.
QString senderName(const Conversation &conversation, const Message &message)
{
    if (message.sender)
        return message.sender->name;
    if (message.senderId) {
        for (const User &u : conversation.participants) {
            if (u.id == *message.senderId)
                return u.name;
        }
    }
    return {};
}

// Runs a realtime handler's work; an error ends in the uncaught-error line and the other
// handlers for the event still run.
template <class F>
void guarded(F &&fn)
{
    try {
        fn();
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}

void bringForward(graph::ProviderContainer &graph)
{
    // The window may not exist or may already be destroyed, in which case there is nothing to
    // bring up.
    const QPointer<QWidget> w = graph.read(appWindowProvider);
    if (!w)
        return;
    QWidget *window = w->window();
    // Only the minimized bit is cleared, so a window that was maximized before comes back
    // maximized.
    if (window->isMinimized())
        window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
    window->show();
    window->raise();
    window->activateWindow();
}

} // namespace

DesktopNotice messageNotice(const Conversation &conversation, const Message &message, qint64 viewerId)
{
    QString line = firstLine(message.body.value_or(QString()));
    // Text wins over attachments: the placeholder is used only when no line of the body has text.
    if (line.isEmpty() && !message.attachments.isEmpty())
        line = QStringLiteral("[attachment]");
    const QString sender = senderName(conversation, message);
    // Either part may be missing: both give "sender: line", one gives just that part, and neither
    // gives an empty body.
    QString body = sender.isEmpty() ? line : line.isEmpty() ? sender : sender + QStringLiteral(": ") + line;
    return DesktopNotice{.summary = conversation.titleFor(viewerId), .body = body, .category = QStringLiteral("im.received")};
}

DesktopNotice notificationNotice(const AppNotification &notification)
{
    // A title of nothing but spaces counts as missing, so the summary is not left blank.
    const QString title = notification.title.trimmed();
    return DesktopNotice{.summary = title.isEmpty() ? QStringLiteral("Veldra") : title,
                         .body = firstLine(notification.body.value_or(QString()))};
}

bool DesktopNotifications::storedEnabled()
{
    // Notices are on until the user has stored a choice.
    return settings().value(QLatin1String(settingsKey), true).toBool();
}

// Loads the stored choices, then subscribes. With nobody signed in it stops early, leaving no
// subscriptions and no muted list.
DesktopNotifications::DesktopNotifications(graph::Ref ref)
    : graph::Controller<DesktopNotificationsState>(DesktopNotificationsState{.enabled = storedEnabled()}), m_ref(std::move(ref))
{
    const auto user = m_ref.read(currentUserProvider);
    if (!user)
        return;
    m_viewerId = user->id;
    {
        DesktopNotificationsState s = state();
        for (const QVariant &id : settings().value(mutedKey(m_viewerId)).toList())
            s.muted.insert(id.toLongLong());
        setState(std::move(s));
    }
    // Callbacks hold their own copy of the flag's pointer, so they can test it even after this
    // object is gone; they must do so before touching anything through this.
    const auto alive = m_alive;
    m_offUser = m_ref.read(realtimeClientProvider)
                    ->on(NotificationsController::channelFor(m_viewerId), QLatin1String(NotificationsController::createdEvent),
                         [this, alive](const QJsonObject &data) {
                             if (*alive)
                                 guarded([&] { onNotification(data); });
                         });
    m_ref.listen(conversationsProvider, [this, alive](const graph::AsyncValue<QList<Conversation>> &v) {
        // A reload keeps the last list's subscriptions until the new list is in.
        if (*alive && v.hasValue())
            syncConversations(*v.value());
    });
    // The listener above handles later changes; this read picks up a list that was already loaded.
    const auto conversations = m_ref.read(conversationsProvider);
    if (conversations.hasValue())
        syncConversations(*conversations.value());
}

// Clears the flag here too, so callbacks that outlive the object do nothing even if dispose was
// not called.
DesktopNotifications::~DesktopNotifications()
{
    *m_alive = false;
}

// Brings the subscriptions in line with the list by changing only what differs. With 1 and 2
// watched and a new list of 2 and 3, 1 is dropped, 2 keeps its registration and 3 is added.
void DesktopNotifications::syncConversations(const QList<Conversation> &conversations)
{
    QHash<qint64, Conversation> next;
    for (const Conversation &c : conversations)
        next.insert(c.id, c);
    for (auto it = m_watched.begin(); it != m_watched.end();) {
        if (next.contains(it.key())) {
            ++it;
            continue;
        }
        // Only this registration goes: an open thread keeps its own.
        it.value()();
        it = m_watched.erase(it);
    }
    // Replaced as a whole, so conversations that stay watched also get their current titles and
    // participants for later notices.
    m_conversations = std::move(next);
    const auto client = m_ref.read(realtimeClientProvider);
    const auto alive = m_alive;
    for (const Conversation &c : conversations) {
        // Without this test a conversation still in the list would be registered again on each
        // sync, and each message would raise several notices.
        if (m_watched.contains(c.id))
            continue;
        const qint64 id = c.id;
        m_watched.insert(id, client->on(MessageThreadController::channelFor(id), QLatin1String(MessageThreadController::kMessageEvent),
                                        [this, alive, id](const QJsonObject &data) {
                                            if (*alive)
                                                guarded([&] { onMessage(id, data); });
                                        }));
    }
}

// With no app window registered, any active window of this application counts. Otherwise the
// active one must be that window or lead to it through its parents.
bool DesktopNotifications::windowActive() const
{
    const QWidget *active = QApplication::activeWindow();
    if (!active)
        return false;
    const QPointer<QWidget> w = m_ref.container().read(appWindowProvider);
    if (!w)
        return true;
    // The window itself, or a dialog or menu it opened.
    for (const QWidget *x = active; x; x = x->parentWidget()) {
        if (x == w->window())
            return true;
    }
    return false;
}

// Tells whether the user can probably see this thread although the window lacks focus, for example
// beside another program. A hidden or minimized window never counts.
bool DesktopNotifications::threadOnScreen(qint64 conversationId) const
{
    const QPointer<QWidget> w = m_ref.container().read(appWindowProvider);
    if (!w || !w->window()->isVisible() || w->window()->isMinimized())
        return false;
    // The chat section on top (no task over it) with this conversation's thread pane open.
    return m_ref.container().read(routerProvider)->path() == QLatin1String("/chats")
           && m_ref.container().exists(messageThreadProvider(conversationId));
}

void DesktopNotifications::onMessage(qint64 conversationId, const QJsonObject &data)
{
    // The cheap checks come before parsing, so events that would be ignored cost little.
    if (!state().enabled || windowActive())
        return;
    const Message message = Message::fromJson(data);
    // The author may be given as an id, as an embedded user or as both; either match marks the
    // viewer's own message, perhaps sent from another device.
    if (message.senderId == m_viewerId || (message.sender && message.sender->id == m_viewerId))
        return;
    if (threadOnScreen(conversationId) || isMuted(conversationId))
        return;
    const QString location = QStringLiteral("/chats?c=%1").arg(conversationId);
    // A click can come long after the event, so the container is held by a guarded pointer; show
    // tests it before running this action.
    QPointer<graph::ProviderContainer> graph = &m_ref.container();
    // value gives a default conversation if the id has left the list, so the lookup itself cannot
    // fail.
    show(messageNotice(m_conversations.value(conversationId), message, m_viewerId), [graph, location] {
        graph->read(routerProvider)->go(location);
    });
}

void DesktopNotifications::onNotification(const QJsonObject &data)
{
    if (!state().enabled || windowActive())
        return;
    const AppNotification n = AppNotification::fromJson(data);
    if (n.isRead)
        return;
    if (n.type == QLatin1String("new_message")) {
        // The message itself raises the notice where its conversation is watched; one is enough.
        std::optional<qint64> conversation;
        // An unreadable conversation id is not an error here: it stays unset, the duplicate check
        // is skipped and the notice is still shown.
        try {
            conversation = n.conversationId();
        } catch (...) {
        }
        // What remains is a message in a conversation that is not watched yet, such as one newer
        // than the loaded list; here the notification is the only source of a notice.
        if (conversation && (m_watched.contains(*conversation) || threadOnScreen(*conversation) || isMuted(*conversation)))
            return;
    }
    QPointer<graph::ProviderContainer> graph = &m_ref.container();
    show(notificationNotice(n), [graph, n] {
        // As a tap in the notifications panel: marked read, then its task or conversation.
        spawn(graph->controller(notificationsControllerProvider).markRead(n.id));
        const NotificationTarget target = notificationTarget(n);
        if (target.kind == NotificationTarget::Kind::pushTask)
            graph->read(routerProvider)->push(target.location);
        else if (target.kind == NotificationTarget::Kind::goConversation)
            graph->read(routerProvider)->go(target.location);
    });
}

void DesktopNotifications::show(DesktopNotice notice, std::function<void()> open)
{
    // The notifier is fetched on first use, so a session that shows nothing never asks for it, and
    // dispose can tell from the empty pointer that there is nothing to withdraw.
    if (!m_notifier)
        m_notifier = m_ref.read(desktopNotifierProvider);
    QPointer<graph::ProviderContainer> graph = &m_ref.container();
    const auto alive = m_alive;
    const DesktopNotifier::Ticket ticket = m_notifier->notify(std::move(notice), [graph, alive, open] {
        if (!graph)
            return;
        bringForward(*graph);
        // A notice from a session that has ended only brings the window forward.
        if (*alive)
            open();
    });
    // The tickets are what dispose withdraws. The list is kept to maxTracked, and the oldest goes
    // first.
    m_tickets.append(ticket);
    if (m_tickets.size() > DesktopNotifier::maxTracked)
        m_tickets.removeFirst();
}

void DesktopNotifications::setEnabled(bool enabled)
{
    auto s = settings();
    // The choice is stored even if it equals the current state; listeners hear of it only on a
    // real change.
    s.setValue(QLatin1String(settingsKey), enabled);
    if (enabled != state().enabled) {
        DesktopNotificationsState s = state();
        s.enabled = enabled;
        setState(std::move(s));
    }
}

void DesktopNotifications::setMuted(qint64 conversationId, bool muted)
{
    // Mutes need a user to be stored under, and a repeated request changes neither the store nor
    // the state.
    if (m_viewerId == 0 || muted == isMuted(conversationId))
        return;
    DesktopNotificationsState s = state();
    if (muted)
        s.muted.insert(conversationId);
    else
        s.muted.remove(conversationId);
    QList<qint64> ids(s.muted.cbegin(), s.muted.cend());
    // A set has no fixed order; sorting makes the stored list the same for the same mutes.
    std::sort(ids.begin(), ids.end());
    QVariantList stored;
    for (qint64 id : ids)
        stored << id;
    auto store = settings();
    // The key is removed when the last mute goes, and reading a missing key gives an empty list
    // again.
    if (stored.isEmpty())
        store.remove(mutedKey(m_viewerId));
    else
        store.setValue(mutedKey(m_viewerId), stored);
    setState(std::move(s));
}

// May be called more than once; later calls return at the flag. It is cleared before
// unsubscribing, so a callback that fires during the cleanup finds the session ended.
void DesktopNotifications::dispose()
{
    if (!*m_alive)
        return;
    *m_alive = false;
    // The handler is emptied as it is taken, and it is empty from the start when nobody was signed
    // in.
    if (auto off = std::exchange(m_offUser, nullptr))
        off();
    for (const auto &off : std::as_const(m_watched))
        off();
    m_watched.clear();
    // What this session showed goes with it: a notice must not outlive its user's session.
    if (m_notifier) {
        for (DesktopNotifier::Ticket t : std::as_const(m_tickets))
            m_notifier->withdraw(t);
    }
    m_tickets.clear();
}

} // namespace veldra
