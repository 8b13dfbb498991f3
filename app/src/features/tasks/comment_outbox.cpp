/*
 * Builds the session's outbox and keeps it moving. The provider registers how a task comment is
 * sent and recognised, then adds the chat senders. A replay starts once the stored items are
 * loaded, when the client becomes reachable again, and from a timer while items wait on a client
 * that already counts as reachable. The timer object is a child of the outbox and holds it weakly,
 * so it goes with the outbox and never keeps it alive.
 */
#include "features/tasks/comment_outbox.h"

#include "core/graph/async.h"
#include "core/providers.h"
#include "core/store/store_providers.h"
#include "features/auth/auth_controller.h"
#include "features/chat/message_outbox.h"
#include "features/tasks/task_repository.h"

#include <QPointer>
#include <QTimer>

#include <algorithm>

namespace veldra {

namespace {

QCoro::Task<> sendComment(std::shared_ptr<TaskRepository> repo, QPointer<graph::ProviderContainer> graph, store::OutboxItem item)
{
    co_await repo->comment(item.target, item.text);
    // The graph may be gone by the time the post returns. A failed post throws past this line, so
    // the task reloads only after a success.
    if (graph)
        graph->invalidate(taskDetailProvider(item.target));
}

// The duplicate rule against the task's comments as the service has them now.
QCoro::Task<bool> commentThere(std::shared_ptr<TaskRepository> repo, qint64 me, store::OutboxItem item)
{
    const Task task = co_await repo->show(item.target);
    for (const TaskComment &c : task.comments) {
        // A comment without a user can't be matched to the sender and is passed over.
        if (c.user && store::isTheSame(item, me, c.user->id, c.comment, c.createdAt))
            co_return true;
    }
    co_return false;
}

QCoro::Task<> loadThenReplay(std::shared_ptr<store::Outbox> outbox, std::shared_ptr<ApiClient> api)
{
    co_await outbox->load();
    // When the client is unreachable, the loaded items stay put until reachableChanged starts a
    // replay.
    if (api->reachable() && !outbox->items().isEmpty())
        co_await outbox->replay();
}

// A send whose answer was lost leaves the service reachable for all the client knows, so nothing
// else brings the next try: it comes after a pause, longer each time, while something waits.
class RetryWhileReachable : public QObject {
public:
    RetryWhileReachable(std::weak_ptr<store::Outbox> outbox, std::shared_ptr<ApiClient> api, QObject *parent)
        : QObject(parent), m_outbox(std::move(outbox)), m_api(std::move(api))
    {
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] {
            if (auto o = m_outbox.lock(); o && m_api->reachable() && !o->items().isEmpty()) {
                // Doubled before the try, so the pauses run 1000, 2000, 4000 and so on to 32000,
                // then stay at 60000.
                m_delayMs = std::min(m_delayMs * 2, kLongestMs);
                spawn(tryAgain(o));
            }
        });
    }
    // Whenever what waits changes: arms the next try, or stops when nothing waits.
    void waitingChanged()
    {
        const auto o = m_outbox.lock();
        if (!o || o->items().isEmpty()) {
            m_timer.stop();
            m_delayMs = kFirstMs;
        } else if (!m_timer.isActive() && m_api->reachable()) {
            // A timer already running is left alone, so a burst of changes can't keep pushing the
            // next try back.
            m_timer.start(m_delayMs);
        }
    }

private:
    QCoro::Task<> tryAgain(std::shared_ptr<store::Outbox> outbox)
    {
        QPointer<RetryWhileReachable> self = this;
        co_await outbox->replay();
        // Arms the next try even if the replay ended without the outbox reporting a change.
        if (self)
            self->waitingChanged();
    }

    static constexpr int kFirstMs = 1000;
    static constexpr int kLongestMs = 60000;
    std::weak_ptr<store::Outbox> m_outbox;
    std::shared_ptr<ApiClient> m_api;
    QTimer m_timer;
    int m_delayMs = kFirstMs;
};

} // namespace

const graph::Provider<std::shared_ptr<store::Outbox>> outboxProvider{
    [](graph::Ref &ref) {
        const auto api = ref.watch(apiClientProvider);
        const auto repo = ref.watch(taskRepositoryProvider);
        auto outbox = std::make_shared<store::Outbox>(ref.watch(localCopyProvider));
        const auto user = ref.read(currentUserProvider);
        const qint64 me = user ? user->id : 0;
        QPointer<graph::ProviderContainer> graph = &ref.container();
        outbox->setSender(kTaskCommentItem,
                          store::OutboxSender{.send = [repo, graph](store::OutboxItem item) { return sendComment(repo, graph, item); },
                                              .alreadyThere = [repo, me](store::OutboxItem item) { return commentThere(repo, me, item); }});
        addChatSenders(*outbox, ref);
        // The outbox is the context of this connection; capturing it strongly would make it keep
        // itself alive.
        std::weak_ptr<store::Outbox> weak = outbox;
        const QMetaObject::Connection back = QObject::connect(api.get(), &ApiClient::reachableChanged, outbox.get(), [weak](bool reachable) {
            if (auto o = weak.lock(); o && reachable && !o->items().isEmpty())
                spawn(o->replay());
        });
        Q_UNUSED(back);
        auto *retry = new RetryWhileReachable(weak, api, outbox.get());
        QObject::connect(outbox.get(), &store::Outbox::changed, retry, [retry] { retry->waitingChanged(); });
        // Comes last, so that the senders and the changed connection are in place before anything
        // is loaded or replayed.
        spawn(loadThenReplay(outbox, api));
        return outbox;
    },
    {.name = "outboxProvider", .perSession = true}};

} // namespace veldra
