#include "features/notifications/notifications_controller.h"

#include "core/api_client.h"
#include "core/graph/async.h"
#include "core/providers.h"
#include "core/realtime.h"
#include "core/service_status.h"
#include "core/store/kept_answer.h"
#include "core/store/store_providers.h"
#include "features/auth/auth_controller.h"
#include "core/api_exception.h"
#include "core/paging/page_pager.h"
#include "models/json_read.h"

#include <QSet>

#include <algorithm>

namespace veldra {

const graph::ControllerProvider<NotificationsController> notificationsControllerProvider{
    [](graph::Ref &ref) {
        ref.watch(currentUserProvider);
        auto controller = std::make_shared<NotificationsController>(ref);
        // The dispose callback holds a weak pointer, so it does not itself keep the controller
        // alive; if the controller is already gone there is nothing to dispose.
        std::weak_ptr<NotificationsController> weak = controller;
        ref.onDispose([weak] {
            if (auto c = weak.lock())
                c->dispose();
        });
        return controller;
    },
    {.name = "notificationsControllerProvider", .perSession = true}};

int NotificationsState::unread() const
{
    return int(std::count_if(items.begin(), items.end(), [](const AppNotification &n) { return !n.isRead; }));
}

QString NotificationsState::unreadText() const
{
    const qint64 n = unreadTotal();
    if (n >= 100)
        return QStringLiteral("99+");
    return countWithMore(n, unreadIsShort());
}

QString NotificationsController::channelFor(qint64 userId)
{
    return QStringLiteral("private-user.%1").arg(userId);
}

namespace {

// The list reply: "data" holds the notifications, newest first (absent or null: none).
QList<AppNotification> readPage(const json::Value &reply)
{
    QList<AppNotification> items;
    // The list sits two levels down, under "notifications" and then "data", and keeps the reply's
    // order. Both callers run this inside their try block, so an exception here ends like a failed
    // request.
    for (const json::Value &o : json::objectList(json::Object(json::object(reply, "notifications")), "data"))
        items.append(AppNotification::fromJson(o));
    return items;
}

// What a page's "meta" says of the whole list, when it says it.
struct PageFigures {
    std::optional<qint64> lastPage;
    std::optional<qint64> unreadCount;
};
PageFigures readFigures(const json::Value &reply)
{
    const json::Object root(json::object(reply, "notifications"));
    const json::Value meta = root.value("meta");
    if (meta.isAbsent() || !meta.isObject())
        return {};
    const json::Object m(meta);
    // Figures of the wrong kind are as good as none: the list itself still counts.
    try {
        return {json::optInt(m, "last_page"), json::optInt(m, "unread_count")};
    } catch (const JsonTypeError &) {
        return {};
    }
}

// Sets what the state knows of the pages after one more has come in: whether more exist, and
// the unread ones the service counts beyond the list.
void applyFigures(NotificationsState &s, const PageFigures &f, qint64 pageNumber, qsizetype received)
{
    s.pages = pageNumber;
    // Without figures, a full page may be followed by another; a short one is the last.
    s.more = f.lastPage ? pageNumber < *f.lastPage : received >= NotificationsController::pageSize;
    if (received == 0)
        s.more = false;
    if (f.unreadCount)
        s.unreadBeyond = std::max<qint64>(0, *f.unreadCount - s.unread());
    else
        s.unreadBeyond.reset();
    if (!s.more)
        s.unreadBeyond = 0;
}

} // namespace

NotificationsController::NotificationsController(graph::Ref ref)
    : graph::Controller<NotificationsState>(NotificationsState{}), m_ref(std::move(ref))
{
    // Without a user the state keeps loading = true and m_unsubscribe stays empty, which dispose
    // allows for.
    const auto user = m_ref.read(currentUserProvider);
    if (!user)
        return;
    spawn(load());
    subscribe(user->id);
}

NotificationsController::~NotificationsController()
{
    *m_alive = false;
}

QCoro::Task<> NotificationsController::load()
{
    auto alive = m_alive;
    auto api = m_ref.read(apiClientProvider);
    Query query;
    query.append({QStringLiteral("per_page"), QString::number(pageSize)});
    try {
        // The first page is kept; while the service cannot be reached it comes from the copy,
        // and is asked again once the service answers.
        const store::KeptAnswer answer = co_await store::keptAnswer(
            api, m_ref.read(localCopyProvider), QPointer<graph::ProviderContainer>(&m_ref.container()),
            QStringLiteral("/notifications"), std::move(query), QStringLiteral("notifications"), QStringLiteral("first"));
        const json::Value &reply = answer.body;
        QList<AppNotification> items = readPage(reply);
        const PageFigures figures = readFigures(reply);
        const qsizetype received = items.size();
        if (!*alive)
            co_return;
        // What arrived live while the page was on its way and is not in it stays, in front (it
        // is newer); otherwise it would vanish from the list and the bell until the next load.
        QSet<qint64> ids;
        for (const AppNotification &n : std::as_const(items))
            ids.insert(n.id);
        QList<AppNotification> merged;
        for (const AppNotification &n : state().items) {
            if (!ids.contains(n.id))
                merged.append(n);
        }
        merged.append(std::move(items));
        m_loadUnanswered = answer.keptAt.has_value();
        NotificationsState next = state().copyWith(std::move(merged), false);
        applyFigures(next, figures, 1, received);
        setState(next);
    } catch (...) {
        // A failed load leaves the list as it is; the panel shows its empty state.
        if (*alive) {
            m_loadUnanswered = isUnansweredFailure(std::current_exception());
            setState(state().copyWith(std::nullopt, false));
        }
    }
}

void NotificationsController::serviceBack()
{
    if (*m_alive && std::exchange(m_loadUnanswered, false))
        spawn(load());
}

void NotificationsController::subscribe(qint64 userId)
{
    auto client = m_ref.read(realtimeClientProvider);
    auto alive = m_alive;
    m_unsubscribe = client->on(channelFor(userId), QString::fromLatin1(createdEvent),
                               [this, alive](const QJsonObject &data) {
                                   if (*alive)
                                       onCreated(data);
                               });
    auto offCatchUp = client->onResubscribed(channelFor(userId), [this, alive] {
        if (*alive)
            spawn(catchUp());
    });
    auto offServiceBack = whenServiceBack(*m_ref.read(apiClientProvider), [this, alive] {
        if (*alive)
            serviceBack();
    });
    m_unsubscribe = [off = std::move(m_unsubscribe), offCatchUp, offServiceBack] {
        off();
        offCatchUp();
        offServiceBack();
    };
}

QCoro::Task<> NotificationsController::loadMore()
{
    auto alive = m_alive;
    const NotificationsState &now = state();
    if (!*alive || now.loading || now.loadingMore || !now.more)
        co_return;
    const qint64 pageNumber = now.pages + 1;
    NotificationsState s = now;
    s.loadingMore = true;
    s.moreError.clear();
    setState(s);
    auto api = m_ref.read(apiClientProvider);
    Query query;
    query.append({QStringLiteral("per_page"), QString::number(pageSize)});
    query.append({QStringLiteral("page"), QString::number(pageNumber)});
    QList<AppNotification> page;
    PageFigures figures;
    QString error;
    try {
        const json::Value reply = co_await api->get(QStringLiteral("/notifications"), std::move(query));
        page = readPage(reply);
        figures = readFigures(reply);
    } catch (const ApiException &e) {
        error = e.message();
    } catch (const JsonTypeError &e) {
        error = QString::fromUtf8(e.what());
    }
    if (!*alive)
        co_return;
    s = state();
    s.loadingMore = false;
    if (!error.isEmpty()) {
        s.moreError = error;
        setState(s);
        co_return;
    }
    // By id: arrivals since the first page push older ones down, so a page repeats some. What
    // is held stays as it is (a read mark made here is newer than the page).
    QSet<qint64> held;
    for (const AppNotification &n : std::as_const(s.items))
        held.insert(n.id);
    qsizetype added = 0;
    for (const AppNotification &n : std::as_const(page)) {
        if (!held.contains(n.id)) {
            held.insert(n.id);
            s.items.append(n);
            ++added;
        }
    }
    applyFigures(s, figures, pageNumber, page.size());
    // A page that brings nothing new ends the list, so a service that repeats itself cannot
    // keep the panel loading.
    if (added == 0) {
        s.more = false;
        s.unreadBeyond = 0;
    }
    setState(s);
}

QCoro::Task<> NotificationsController::catchUp()
{
    auto alive = m_alive;
    if (!*alive || state().loading)
        co_return;
    auto api = m_ref.read(apiClientProvider);
    Query query;
    query.append({QString::fromLatin1("per_page"), QString::number(pageSize)});
    QList<AppNotification> latest;
    try {
        latest = readPage(co_await api->get(QString::fromLatin1("/notifications"), std::move(query)));
    } catch (...) {
        // The list stays as it is; the next reconnection tries again.
        co_return;
    }
    if (!*alive)
        co_return;
    // Read after the wait, because live events may have changed the list meanwhile. With 5, 4, 3
    // in the list and 7, 6, 5, 4 fetched, next becomes 7, 6 and the result 7, 6, 5, 4, 3.
    const auto &items = state().items;
    QList<AppNotification> next;
    for (const AppNotification &n : std::as_const(latest)) {
        if (std::none_of(items.begin(), items.end(), [&](const AppNotification &x) { return x.id == n.id; }))
            next.append(n);
    }
    if (next.isEmpty())
        co_return;
    next.append(items);
    setState(state().copyWith(std::move(next)));
}

void NotificationsController::onCreated(const QJsonObject &data)
{
    AppNotification n = AppNotification::fromJson(data);
    const auto &items = state().items;
    if (std::any_of(items.begin(), items.end(), [&](const AppNotification &x) { return x.id == n.id; }))
        return;
    QList<AppNotification> next;
    next.reserve(items.size() + 1);
    next.append(std::move(n));
    next.append(items);
    setState(state().copyWith(std::move(next)));
}

QCoro::Task<> NotificationsController::markRead(qint64 id)
{
    // An id that is not in the list changes no item, but the request is still sent. Nothing of the
    // controller is used after the wait, so no alive check is needed.
    QList<AppNotification> items = state().items;
    for (AppNotification &n : items) {
        if (n.id == id)
            n = n.markedRead();
    }
    setState(state().copyWith(std::move(items)));
    auto api = m_ref.read(apiClientProvider);
    try {
        co_await api->post(QStringLiteral("/notifications/%1/read").arg(id));
    } catch (...) {
        // Silent: the mark stays on screen.
    }
}

QCoro::Task<> NotificationsController::markAllRead()
{
    QList<AppNotification> items = state().items;
    for (AppNotification &n : items)
        n = n.markedRead();
    NotificationsState s = state().copyWith(std::move(items));
    // The service marks every one, loaded or not.
    s.unreadBeyond = 0;
    setState(s);
    auto api = m_ref.read(apiClientProvider);
    try {
        co_await api->post(QStringLiteral("/notifications/read-all"));
    } catch (...) {
    }
}

void NotificationsController::dispose()
{
    // Swapping in null first means a second call finds nothing to run.
    if (auto off = std::exchange(m_unsubscribe, nullptr))
        off();
    *m_alive = false;
}

} // namespace veldra
