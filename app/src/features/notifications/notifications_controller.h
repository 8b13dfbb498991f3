#pragma once

#include "core/graph/providers.h"
#include "models/app_notification.h"

#include <QList>

#include <functional>
#include <memory>
#include <optional>

namespace veldra {

// The signed-in user's notifications, newest first, and whether the first load still runs.
struct NotificationsState {
    QList<AppNotification> items;
    bool loading = true;
    // Further pages: whether the service holds more than the list, the pages loaded, and the
    // state of the one on its way.
    bool more = false;
    qint64 pages = 0;
    bool loadingMore = false;
    QString moreError;
    // The unread ones beyond the list, when the service says how many it holds in all.
    std::optional<qint64> unreadBeyond;

    // How many items are not read; counted on each call.
    int unread() const;
    // What the bell shows: the unread ones in the list and, when the service said, those beyond.
    qint64 unreadTotal() const { return unread() + unreadBeyond.value_or(0); }
    // True while unread ones may lie in pages not loaded and the service gave no figure: the
    // count then says "+".
    bool unreadIsShort() const { return more && !unreadBeyond; }
    // The count as the bell shows it: "40", "40+", "99+".
    QString unreadText() const;

    NotificationsState copyWith(std::optional<QList<AppNotification>> items = std::nullopt,
                                std::optional<bool> loading = std::nullopt) const
    {
        NotificationsState s = *this;
        if (items)
            s.items = std::move(*items);
        if (loading)
            s.loading = *loading;
        return s;
    }
};

// Owns the session's notification list: one load, the user's realtime channel, and read marks
// that change the list at once and tell the service afterwards.
class NotificationsController : public graph::Controller<NotificationsState> {
public:
    static constexpr int pageSize = 40;
    static constexpr const char *createdEvent = "notification.created";
    static QString channelFor(qint64 userId);

    // Starts the load and subscribes, but only with a signed-in user: before the session is known
    // nothing is sent, and the cell builds a new controller once a user is signed in.
    explicit NotificationsController(graph::Ref ref);
    ~NotificationsController() override;

    // Never fail: the local mark stays whatever the service answers.
    QCoro::Task<> markRead(qint64 id);
    QCoro::Task<> markAllRead();

    void dispose();

    // The service answers again: a first load that failed for want of it loads again.
    void serviceBack();

    // The next page of 40 below the list, when there is one and none is on its way. A failure
    // shows in moreError until the next call.
    QCoro::Task<> loadMore();

    // After the realtime link came back: fetches the latest page and puts in front, in order,
    // what is not in the list yet. The first load, when still running, brings it anyway.
    QCoro::Task<> catchUp();

private:
    QCoro::Task<> load();
    void subscribe(qint64 userId);
    void onCreated(const QJsonObject &data);

    graph::Ref m_ref;
    std::function<void()> m_unsubscribe;
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    bool m_loadUnanswered = false;
};

// The session's notifications controller. It follows the signed-in user, so no request is made
// before the session's token is known and a new user starts from a fresh load.
extern const graph::ControllerProvider<NotificationsController> notificationsControllerProvider;

} // namespace veldra
