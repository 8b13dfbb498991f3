#pragma once

#include <QSet>

#include "core/desktop_notifier.h"
#include "core/graph/providers.h"
#include "models/app_notification.h"
#include "models/message.h"

#include <QHash>
#include <QJsonObject>
#include <QList>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace veldra {

struct DesktopNotificationsState {
    // The user's switch, remembered between runs; on until switched off.
    bool enabled = true;
    // Conversations whose messages raise no notice, as this user set them on this computer.
    QSet<qint64> muted;
};

// What a desktop notice for a chat message says: the conversation's title, then the sender and
// the message's first line ("[attachment]" for a message that is only attachments).
DesktopNotice messageNotice(const Conversation &conversation, const Message &message, qint64 viewerId);
// A notification's title (or "Veldra" when it has none) and the first line of its body.
DesktopNotice notificationNotice(const AppNotification &notification);

// Raises desktop notifications for what arrives while the app's window is not active: new
// messages in the session's conversations, unless their thread is on screen, and new
// notifications. A click brings the window forward and opens the conversation or the task.
class DesktopNotifications : public graph::Controller<DesktopNotificationsState> {
public:
    // Where the switch is kept (QSettings, organisation "Orvanta", application "Veldra").
    static constexpr const char *settingsKey = "notifications/desktop";
    static bool storedEnabled();

    // Listens only while a user is signed in; the cell builds a new one for each session.
    explicit DesktopNotifications(graph::Ref ref);
    ~DesktopNotifications() override;

    void setEnabled(bool enabled);
    void setMuted(qint64 conversationId, bool muted);
    bool isMuted(qint64 conversationId) const { return state().muted.contains(conversationId); }
    // Unsubscribes and takes this session's notices off the screen.
    void dispose();

    // The conversations whose messages are being watched, by id.
    QList<qint64> watchedConversations() const { return m_watched.keys(); }

private:
    void syncConversations(const QList<Conversation> &conversations);
    void onMessage(qint64 conversationId, const QJsonObject &data);
    void onNotification(const QJsonObject &data);
    bool windowActive() const;
    bool threadOnScreen(qint64 conversationId) const;
    void show(DesktopNotice notice, std::function<void()> open);
    void bringWindowForward() const;

    graph::Ref m_ref;
    qint64 m_viewerId = 0;
    QHash<qint64, Conversation> m_conversations;
    QHash<qint64, std::function<void()>> m_watched; // conversation id -> unsubscribe
    std::function<void()> m_offUser;
    // Taken at the first notice; this session's notices, for withdrawing them at its end.
    std::shared_ptr<DesktopNotifier> m_notifier;
    QList<DesktopNotifier::Ticket> m_tickets;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

// The desktop notifier of the run, on the session bus.
inline const graph::Provider<std::shared_ptr<DesktopNotifier>> desktopNotifierProvider{
    [](graph::Ref &) { return std::make_shared<DesktopNotifier>(); }, {.name = "desktopNotifierProvider"}};

// The app's top-level window: whether it is visible, and what a click on a notice brings forward.
inline const graph::StateProvider<QPointer<QWidget>> appWindowProvider{
    [](graph::Ref &) { return QPointer<QWidget>(); }, {.name = "appWindowProvider"}};

extern const graph::ControllerProvider<DesktopNotifications> desktopNotificationsProvider;

} // namespace veldra
