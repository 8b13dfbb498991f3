/*
 * Keeps one conversation's message list in step with repository pages, live events and the
 * outbox's waiting items. Each path builds a complete new list and passes it to update(), which
 * replaces the state with a copy in which just the given fields differ. Live events and catch-ups
 * meet in arrived(), where unseen messages are counted. A coroutine that uses the controller after
 * a suspension copies m_alive first and checks that copy on resuming, because the controller may
 * be gone by then; nothing of `this` may be touched before that check.
 */
#include "features/chat/message_thread_controller.h"

#include "core/clock.h"
#include "core/drafts.h"
#include "core/graph/async.h"
#include "core/paging/cursor_pager.h"
#include "core/realtime.h"
#include "core/service_status.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_repository.h"
#include "features/chat/message_outbox.h"
#include "features/tasks/comment_outbox.h"

#include <QPointer>
#include <QSet>

#include <algorithm>

namespace veldra {

namespace {

// The thread as shown: one message per id (the first one met stays), the stored ones by creation
// time and then id, the pending ones last in the order they were sent.
QList<Message> ordered(const QList<Message> &messages)
{
    // Since the first copy of an id wins, the order in which callers join lists matters: load()
    // puts the fetched page in front so it replaces what was shown, while catchUp() puts the shown
    // messages in front so they stay.
    QSet<qint64> seen;
    QList<Message> stored, pending;
    for (const Message &m : messages) {
        if (seen.contains(m.id))
            continue;
        seen.insert(m.id);
        (m.pending ? pending : stored).append(m);
    }
    // Equal times fall back to the id, so messages 7 and 5 created at the same moment come out as
    // 5, 7 on every merge and don't swap places between updates.
    std::stable_sort(stored.begin(), stored.end(), [](const Message &a, const Message &b) {
        return a.createdAt != b.createdAt ? a.createdAt < b.createdAt : a.id < b.id;
    });
    return stored + pending;
}

bool sameIds(const QList<Message> &a, const QList<Message> &b)
{
    // Passing both end iterators makes lists of different lengths unequal instead of reading past
    // the shorter one. Only ids are compared, so an edited body under the same id counts as no
    // change.
    return std::equal(a.cbegin(), a.cend(), b.cbegin(), b.cend(),
                      [](const Message &x, const Message &y) { return x.id == y.id; });
}

// The ids of the stored messages: what the service knows.
QSet<qint64> storedIds(const QList<Message> &messages)
{
    QSet<qint64> ids;
    for (const Message &m : messages) {
        if (!m.pending)
            ids.insert(m.id);
    }
    return ids;
}

QList<qint64> idsOf(const QList<Message> &messages)
{
    QList<qint64> ids;
    ids.reserve(messages.size());
    for (const Message &m : messages)
        ids.append(m.id);
    return ids;
}

// The messages of a page that the pager found new, in the page's order.
QList<Message> freshOf(const QList<Message> &page, const QList<qint64> &fresh)
{
    // remove() succeeds once per id, so a message repeated within one page is taken a single time.
    QSet<qint64> wanted(fresh.cbegin(), fresh.cend());
    QList<Message> out;
    for (const Message &m : page) {
        if (wanted.remove(m.id))
            out.append(m);
    }
    return out;
}

struct Walk {
    QList<Message> gathered;
    paging::CursorPager::End end = paging::CursorPager::End::none;
    bool failed = false;       // a page failed
    bool firstFailed = false;  // ... and it was the first
    QString failure;
};

// Pages back from `before` (none: the latest page) until the pages meet `known`. Touches no
// controller, so it may outlive one.
QCoro::Task<Walk> walkBack(std::shared_ptr<ChatRepository> repository, qint64 conversationId, QSet<qint64> known,
                           std::optional<qint64> before)
{
    // The predicate holds its own copy of `known`, fixed when the walk starts. Messages that
    // arrive live during the walk are not in it; the caller's ordered() removes any that were
    // fetched as well.
    paging::CursorPager pager([known](qint64 id) { return known.contains(id); },
                              {.pageSize = ChatRepository::kMessagesLimit, .bound = MessageThreadController::kCatchUpBound});
    Walk walk;
    std::optional<qint64> cursor = before;
    for (bool first = true;; first = false) {
        QList<Message> page;
        try {
            page = co_await repository->messages(conversationId, cursor);
        } catch (...) {
            // Pages gathered before the failure are kept and returned. Only firstFailed means that
            // there is nothing to merge.
            walk.failed = true;
            walk.firstFailed = first;
            walk.failure = graph::errorText(std::current_exception());
            break;
        }
        const auto step = pager.take(idsOf(page));
        walk.gathered += freshOf(page, step.fresh);
        if (pager.done())
            break;
        cursor = pager.cursor();
    }
    walk.end = pager.end();
    co_return walk;
}

// The first of `messages` (in their order) that came with `gathered`; none when none did.
std::optional<qint64> firstOf(const QList<Message> &messages, const QList<Message> &gathered)
{
    // The callers pass a list already put in order, so the result is the oldest message the walk
    // brought, which is the one a remaining gap lies above.
    const QSet<qint64> ids(storedIds(gathered));
    for (const Message &m : messages) {
        if (ids.contains(m.id))
            return m.id;
    }
    return std::nullopt;
}

} // namespace

MessageThreadState MessageThreadState::copyWith(Changes c) const
{
    MessageThreadState next;
    next.messages = c.messages ? std::move(*c.messages) : messages;
    next.loading = c.loading.value_or(loading);
    next.sending = c.sending.value_or(sending);
    // Two levels of optional: an empty outer one keeps the old error, while a set outer one with
    // an empty inner one clears it. gapError works the same way.
    next.error = c.error ? std::move(*c.error) : error;
    next.unseen = c.unseen.value_or(unseen);
    next.upload = c.upload.value_or(upload);
    next.history = c.history.value_or(history);
    next.historyError = c.historyError ? std::move(*c.historyError) : historyError;
    next.gaps = c.gaps ? std::move(*c.gaps) : gaps;
    next.fillingGap = c.fillingGap.value_or(fillingGap);
    next.gapError = c.gapError ? std::move(*c.gapError) : gapError;
    return next;
}

MessageThreadController::MessageThreadController(graph::Ref ref, qint64 conversationId)
    : graph::Controller<MessageThreadState>(MessageThreadState{}), m_ref(std::move(ref)), m_conversationId(conversationId)
{
    spawn(load());
    subscribe();
    followOutbox();
}

// Callbacks and suspended coroutines share the flag through their own shared_ptr, so they can
// still read it once the controller's memory is gone. The outbox links are cut by hand because
// their context object is the outbox, which would otherwise keep them after this controller ends.
MessageThreadController::~MessageThreadController()
{
    *m_alive = false;
    for (const auto &link : std::as_const(m_outboxLinks))
        QObject::disconnect(link);
}

void MessageThreadController::followOutbox()
{
    const auto outbox = m_ref.read(outboxProvider);
    const auto alive = m_alive;
    const qint64 id = m_conversationId;
    m_outboxLinks << QObject::connect(outbox.get(), &store::Outbox::changed, outbox.get(), [this, alive] {
        if (*alive)
            showWaiting();
    });
    // Delivered: the stored message comes with a catch-up, in its place among the others.
    m_outboxLinks << QObject::connect(outbox.get(), &store::Outbox::delivered, outbox.get(),
                                      [this, alive, id](const store::OutboxItem &item) {
                                          if (*alive && item.kind == kChatMessageItem && item.target == id)
                                              spawn(catchUp());
                                      });
    m_outboxLinks << QObject::connect(outbox.get(), &store::Outbox::refused, outbox.get(),
                                      [this, alive, id](const store::OutboxItem &item, const QString &error) {
                                          if (*alive && item.kind == kChatMessageItem && item.target == id)
                                              update({.error = error});
                                      });
    // Items already waiting when the thread opens are shown at once, without a signal from the
    // outbox.
    showWaiting();
}

void MessageThreadController::showWaiting()
{
    const auto outbox = m_ref.read(outboxProvider);
    const auto user = m_ref.read(currentUserProvider);
    QList<Message> messages;
    for (const Message &m : state().messages) {
        if (m.outboxSeq == 0)
            messages.append(m);
    }
    for (const store::OutboxItem &item : outbox->waitingFor(kChatMessageItem, m_conversationId))
        messages.append(waitingMessage(item, user));
    if (messages.size() != state().messages.size() || !std::equal(messages.begin(), messages.end(), state().messages.begin(),
                                                                  [](const Message &a, const Message &b) { return a.id == b.id; }))
        update({.messages = std::move(messages)});
}

void MessageThreadController::cancelWaiting(qint64 outboxSeq)
{
    m_ref.read(outboxProvider)->cancel(outboxSeq);
}

QString MessageThreadController::channelFor(qint64 conversationId)
{
    return QStringLiteral("private-conversation.%1").arg(conversationId);
}

QString MessageThreadController::draftKey(qint64 conversationId)
{
    return QStringLiteral("composer/%1").arg(conversationId);
}

// Changes after dispose() are dropped silently. The check reads a member, so it covers a disposed
// controller but not a destroyed one; coroutines need their own copy of the flag for that.
void MessageThreadController::update(MessageThreadState::Changes changes)
{
    if (*m_alive)
        setState(state().copyWith(std::move(changes)));
}

void MessageThreadController::dispose()
{
    if (!*m_alive)
        return;
    *m_alive = false;
    // The exchange empties the member before the call, so the unsubscriber can't run a second time
    // even if the call leads back here.
    if (auto unsubscribe = std::exchange(m_unsubscribe, nullptr))
        unsubscribe();
}

QCoro::Task<> MessageThreadController::load()
{
    const auto alive = m_alive;
    const qint64 id = m_conversationId;
    QList<Message> loaded;
    std::optional<QString> failure;
    bool unanswered = false;
    try {
        // From the copy while the service cannot be reached: asked again once it answers.
        LatestMessages latest = co_await keptLatestMessages(m_ref, id);
        loaded = std::move(latest.messages);
        unanswered = latest.fromCopy;
    } catch (...) {
        failure = graph::errorText(std::current_exception());
        unanswered = isUnansweredFailure(std::current_exception());
    }
    if (!*alive)
        co_return;
    // Set for a page served from the kept copy too, not only for a failure: the messages show now,
    // and serviceBack() still fetches the service's own page.
    m_loadUnanswered = unanswered;
    if (failure) {
        update({.loading = false, .error = failure});
        co_return;
    }
    // What arrived while loading (a send in flight, its stored reply, a realtime message) and is
    // not in the loaded page stays; otherwise that message would vanish until reopened.
    // A short page is the whole conversation.
    const bool whole = loaded.size() < ChatRepository::kMessagesLimit;
    update({.messages = ordered(loaded + state().messages), .loading = false, .error = MessageThreadState::clearError(),
            .history = whole ? ThreadHistory::beginning : ThreadHistory::more});
    // Read marks wait for the service's own page.
    if (!unanswered)
        startMarkRead();
}

void MessageThreadController::startMarkRead()
{
    spawn(markRead());
}

QCoro::Task<> MessageThreadController::markRead()
{
    // This coroutine has no alive check, because marking should finish even if the thread closes.
    // It therefore takes everything it needs after the wait as locals, with a QPointer that
    // becomes null if the container is destroyed.
    QPointer<graph::ProviderContainer> graph = &m_ref.container();
    const qint64 id = m_conversationId;
    const auto outbox = m_ref.read(outboxProvider);
    // Unanswered, the mark waits for the service (once per conversation); any other failure
    // changes nothing here and goes to the uncaught-error line.
    std::exception_ptr failure;
    try {
        co_await m_ref.read(chatRepositoryProvider)->markRead(id);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        if (!isUnansweredFailure(failure))
            std::rethrow_exception(failure);
        // A read mark carries nothing but the conversation, so a second one waiting would add
        // nothing.
        if (outbox->waitingFor(kChatReadItem, id).isEmpty())
            outbox->add(kChatReadItem, id, QString(), false);
        co_return;
    }
    // The list's unread counts are stale now, whether or not this thread is still open.
    if (graph)
        graph->invalidate(conversationsProvider);
}

void MessageThreadController::markSeen()
{
    if (!*m_alive || state().unseen == 0)
        return;
    // The count is cleared even when a gap holds the read mark back; m_readOwed then remembers the
    // mark, and loadGap() sends it once the last gap closes.
    update({.unseen = 0});
    if (!state().gaps.isEmpty()) {
        m_readOwed = true;
        return;
    }
    startMarkRead();
}

void MessageThreadController::markAllRead()
{
    if (!*m_alive)
        return;
    // This call marks the conversation read despite open gaps, so a mark still owed from
    // markSeen() would only repeat it.
    m_readOwed = false;
    if (state().unseen > 0)
        update({.unseen = 0});
    startMarkRead();
}

// `messages` is the whole new list, not just the additions, so what is new is found by comparing
// with the state and must be counted before update() replaces it. If 1 and 2 are shown and the
// list is 1, 2, 3 (own), 4 (another's), unseen grows by one. With no user known, every new message
// counts as another's. `gaps` left out keeps the recorded gaps.
void MessageThreadController::arrived(QList<Message> messages, std::optional<QList<qint64>> gaps)
{
    QSet<qint64> known;
    for (const Message &m : state().messages)
        known.insert(m.id);
    const auto user = m_ref.read(currentUserProvider);
    int fromOthers = 0;
    for (const Message &m : std::as_const(messages)) {
        if (!known.contains(m.id) && !(user && m.senderId == user->id))
            ++fromOthers;
    }
    update({.messages = std::move(messages), .unseen = state().unseen + fromOthers, .gaps = std::move(gaps)});
    // Not seen at once (the pane says so in the update above): the service counts it unread, and
    // the list's badge shows that.
    if (fromOthers > 0 && state().unseen > 0)
        m_ref.container().invalidate(conversationsProvider);
}

void MessageThreadController::subscribe()
{
    const auto client = m_ref.read(realtimeClientProvider);
    const auto alive = m_alive;
    m_unsubscribe = client->on(channelFor(m_conversationId), QLatin1String(kMessageEvent),
                               [this, alive](const QJsonObject &data) {
                                   if (*alive)
                                       onRealtimeMessage(data);
                               });
    auto offCatchUp = client->onResubscribed(channelFor(m_conversationId), [this, alive] {
        if (*alive)
            spawn(catchUp());
    });
    auto offServiceBack = whenServiceBack(*m_ref.read(apiClientProvider), [this, alive] {
        if (*alive)
            serviceBack();
    });
    // Folds the three subscriptions into one function, so dispose() has a single thing to call.
    // The capture moves the first unsubscriber out before the member is assigned, so the new
    // function doesn't end up calling itself.
    m_unsubscribe = [off = std::move(m_unsubscribe), offCatchUp, offServiceBack] {
        off();
        offCatchUp();
        offServiceBack();
    };
}

void MessageThreadController::serviceBack()
{
    // The flags are cleared before the work starts, so a second call doesn't start it again; an
    // attempt that goes unanswered sets its flag anew. The history page is also skipped if its
    // state is no longer failed, as after a retry by the user.
    if (std::exchange(m_loadUnanswered, false))
        spawn(load());
    if (std::exchange(m_olderUnanswered, false) && state().history == ThreadHistory::failed)
        spawn(loadOlder());
}

QCoro::Task<> MessageThreadController::catchUp()
{
    const auto alive = m_alive;
    if (!*alive || state().loading || m_catchingUp)
        co_return;
    m_catchingUp = true;
    // Pending messages are left out because the service has never issued their ids, so no page
    // could meet them.
    const QSet<qint64> known = storedIds(state().messages);
    const Walk walk = co_await walkBack(m_ref.read(chatRepositoryProvider), m_conversationId, known, std::nullopt);
    if (!*alive)
        co_return;
    m_catchingUp = false;
    // The latest page failed: the thread stays as it is; the next reconnection tries again.
    if (walk.firstFailed)
        co_return;
    // What came live meanwhile may be newer than what was missed: merged, then put in order.
    QList<Message> messages = ordered(state().messages + walk.gathered);
    // Nothing new came, so gaps, unseen count and read state stay untouched.
    if (sameIds(messages, state().messages))
        co_return;
    // Stopped short of what was shown: the rest of the gap waits for the user to ask. Above
    // nothing, it is the history's to reach.
    std::optional<QList<qint64>> gaps;
    const bool stoppedShort = walk.failed || walk.end == paging::CursorPager::End::bound;
    if (stoppedShort && known.isEmpty())
        update({.history = ThreadHistory::more});
    if (stoppedShort && !known.isEmpty()) {
        // For example, with messages up to 100 shown and 101 to 500 missed, a walk that stops
        // after bringing 201 to 500 records 201: the gap lies above it, and loadGap(201) continues
        // from there.
        if (const auto gap = firstOf(messages, walk.gathered)) {
            gaps = state().gaps;
            gaps->append(*gap);
        }
    }
    arrived(std::move(messages), std::move(gaps));
}

QCoro::Task<> MessageThreadController::loadGap(qint64 gapId)
{
    const auto alive = m_alive;
    // A gap is filled only while it is still listed, and one at a time, so a repeated press does
    // nothing.
    if (!*alive || state().fillingGap || !state().gaps.contains(gapId))
        co_return;
    const QSet<qint64> known = storedIds(state().messages);
    update({.fillingGap = true, .gapError = MessageThreadState::clearError()});
    const Walk walk = co_await walkBack(m_ref.read(chatRepositoryProvider), m_conversationId, known, gapId);
    if (!*alive)
        co_return;
    QList<Message> messages = ordered(state().messages + walk.gathered);
    QList<qint64> gaps = state().gaps;
    gaps.removeAll(gapId);
    std::optional<QString> failure;
    if (walk.failed || walk.end == paging::CursorPager::End::bound) {
        // The gap moves up to the oldest message brought. If the walk from 201 fails after
        // bringing 151 to 200, the gap is now above 151; if it brought nothing, 201 stays and can
        // be tried again.
        gaps.append(firstOf(messages, walk.gathered).value_or(gapId));
        if (walk.failed)
            failure = walk.failure;
    }
    // Goes through update() rather than arrived(), so messages that fill a gap don't raise the
    // unseen count.
    update({.messages = std::move(messages), .gaps = gaps, .fillingGap = false, .gapError = failure});
    if (gaps.isEmpty() && std::exchange(m_readOwed, false))
        startMarkRead();
}

QCoro::Task<> MessageThreadController::loadOlder()
{
    const auto alive = m_alive;
    const ThreadHistory history = state().history;
    // Leaves just `more` and `failed` to go on. Setting `loading` before the request below is what
    // keeps a second call from fetching the same page.
    if (!*alive || state().loading || history == ThreadHistory::loading || history == ThreadHistory::beginning
        || history == ThreadHistory::ended)
        co_return;
    const QSet<qint64> known = storedIds(state().messages);
    // The cursor is the smallest stored id, not the first message shown, since the thread is
    // sorted by creation time. With no stored message there is no cursor, and the call ends
    // without touching the state.
    std::optional<qint64> oldest;
    for (qint64 id : known)
        oldest = oldest ? std::min(*oldest, id) : id;
    if (!oldest)
        co_return;
    update({.history = ThreadHistory::loading});
    QList<Message> page;
    std::optional<QString> failure;
    bool unanswered = false;
    try {
        page = co_await m_ref.read(chatRepositoryProvider)->messages(m_conversationId, *oldest);
    } catch (...) {
        failure = graph::errorText(std::current_exception());
        unanswered = isUnansweredFailure(std::current_exception());
    }
    if (!*alive)
        co_return;
    m_olderUnanswered = unanswered;
    if (failure) {
        update({.history = ThreadHistory::failed, .historyError = *failure});
        co_return;
    }
    paging::CursorPager pager([&known](qint64 id) { return known.contains(id); }, {.pageSize = ChatRepository::kMessagesLimit});
    const auto step = pager.take(idsOf(page));
    // The order of the cases matters. An empty page means the start was reached; a page with
    // messages but none of them new means paging makes no progress, so it ends; only then does the
    // pager's atStart decide between the start and more to come.
    ThreadHistory next = ThreadHistory::more;
    if (page.isEmpty())
        next = ThreadHistory::beginning;
    else if (step.fresh.isEmpty())
        next = ThreadHistory::ended;
    else if (step.atStart)
        next = ThreadHistory::beginning;
    if (step.fresh.isEmpty()) {
        update({.history = next, .historyError = QString()});
        co_return;
    }
    update({.messages = ordered(freshOf(page, step.fresh) + state().messages), .history = next, .historyError = QString()});
}

void MessageThreadController::onRealtimeMessage(const QJsonObject &data)
{
    // A malformed event throws here and leaves the thread as it was.
    Message message = Message::fromJson(data);
    // An id already shown is ignored, for instance the echo of an own message whose stored reply
    // was swapped in first.
    for (const Message &m : state().messages) {
        if (m.id == message.id)
            return;
    }
    QList<Message> messages = state().messages;
    messages.append(std::move(message));
    arrived(std::move(messages));
}

QCoro::Task<SendOutcome> MessageThreadController::send(QString text, QList<chat::OutgoingFile> files)
{
    const QString body = text.trimmed();
    if ((body.isEmpty() && files.isEmpty()) || state().sending || !*m_alive)
        co_return SendOutcome::ignored;

    // Taken as locals because the code after the request may run when the controller is gone.
    const auto alive = m_alive;
    const qint64 conversationId = m_conversationId;
    const auto user = m_ref.read(currentUserProvider);
    Message optimistic;
    const QDateTime now = Clock::now();
    optimistic.id = -now.toMSecsSinceEpoch();
    if (user) {
        optimistic.senderId = user->id;
        optimistic.sender = *user;
    }
    optimistic.body = body;
    optimistic.createdAt = now;
    optimistic.pending = true;
    for (qsizetype i = 0; i < files.size(); ++i) {
        MessageAttachment a;
        a.id = -(i + 1);
        a.fileName = files.at(i).name;
        a.fileType = files.at(i).mimeType;
        a.fileSize = files.at(i).size;
        a.durationSeconds = files.at(i).durationSeconds;
        optimistic.attachments.append(a);
    }
    const qint64 tempId = optimistic.id;
    QList<Message> withPending = state().messages;
    withPending.append(std::move(optimistic));
    update({.messages = std::move(withPending), .sending = true, .upload = files.isEmpty() ? -1 : 0});

    WriteOptions write;
    if (user) {
        // Captures values and the draft store, not the controller, so the text is kept even if the
        // pane has closed. It keeps the text as typed, not the trimmed body.
        write.onUnauthorized = [drafts = m_ref.read(draftStoreProvider), userId = user->id,
                                key = draftKey(conversationId), text] { drafts->keepText(userId, key, text); };
    }
    if (!files.isEmpty()) {
        write.onUpload = [this, alive](qint64 sent, qint64 total) {
            if (!*alive || total <= 0)
                return;
            // Rounded down to whole percents: 512 of 2048 bytes gives 25. Equal values are skipped
            // below, so the state changes at most once per percent rather than on every progress
            // call.
            const int percent = int(std::clamp<qint64>(sent * 100 / total, 0, 100));
            if (percent != state().upload)
                update({.upload = percent});
        };
    }
    const auto repository = m_ref.read(chatRepositoryProvider);
    const auto outbox = m_ref.read(outboxProvider);
    // Collected now because the request takes `files` by move, and the outbox needs the paths if
    // that request goes unanswered.
    QStringList paths;
    for (const chat::OutgoingFile &f : std::as_const(files))
        paths << f.path;
    if (!outbox->waitingFor(kChatMessageItem, conversationId).isEmpty()) {
        // Behind what waits already, so the conversation gets them in the order written.
        QList<Message> messages;
        for (const Message &m : state().messages) {
            if (m.id != tempId)
                messages.append(m);
        }
        update({.messages = std::move(messages), .sending = false, .upload = -1});
        outbox->add(kChatMessageItem, conversationId, body, false, paths);
        spawn(outbox->replay());
        co_return SendOutcome::waiting;
    }
    std::optional<Message> stored;
    QString failure;
    bool unanswered = false;
    try {
        stored = co_await repository->send(conversationId, body, std::move(files), std::move(write));
    } catch (...) {
        failure = graph::errorText(std::current_exception());
        unanswered = isUnansweredFailure(std::current_exception());
    }
    // The message goes into the outbox before the alive check, so closing the thread during the
    // request doesn't lose it.
    if (unanswered) {
        // It may have left before the connection went: its replay asks the service first.
        outbox->add(kChatMessageItem, conversationId, body, true, paths);
        if (!*alive)
            co_return SendOutcome::waiting;
        QList<Message> messages;
        for (const Message &m : state().messages) {
            if (m.id != tempId)
                messages.append(m);
        }
        update({.messages = std::move(messages), .sending = false, .upload = -1});
        co_return SendOutcome::waiting;
    }
    // With the thread gone, the caller still learns the outcome, but there is no state left to
    // hold the stored message or the error.
    if (!*alive)
        co_return stored ? SendOutcome::stored : SendOutcome::failed;

    QList<Message> messages;
    if (stored) {
        // The service's own echo may already have brought the stored message: then the stand-in
        // goes, rather than showing the message twice.
        bool known = false;
        for (const Message &m : state().messages)
            known = known || m.id == stored->id;
        for (const Message &m : state().messages) {
            if (m.id != tempId)
                messages.append(m);
            else if (!known)
                messages.append(*stored);
        }
        update({.messages = std::move(messages), .sending = false, .upload = -1});
        co_return SendOutcome::stored;
    }
    // Filters the current state rather than a list saved before the request, so messages that
    // arrived during the send stay.
    for (const Message &m : state().messages) {
        if (m.id != tempId)
            messages.append(m);
    }
    update({.messages = std::move(messages), .sending = false, .error = failure, .upload = -1});
    co_return SendOutcome::failed;
}

} // namespace veldra
