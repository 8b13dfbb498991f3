#include "features/chat/message_thread_controller.h"

#include "core/clock.h"
#include "core/graph/async.h"
#include "core/realtime.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_repository.h"

#include <QSet>

namespace veldra {

MessageThreadState MessageThreadState::copyWith(Changes c) const
{
    MessageThreadState next;
    next.messages = c.messages ? std::move(*c.messages) : messages;
    next.loading = c.loading.value_or(loading);
    next.sending = c.sending.value_or(sending);
    next.error = c.error ? std::move(*c.error) : error;
    return next;
}

MessageThreadController::MessageThreadController(graph::Ref ref, qint64 conversationId)
    : graph::Controller<MessageThreadState>(MessageThreadState{}), m_ref(std::move(ref)), m_conversationId(conversationId)
{
    spawn(load());
    subscribe();
}

MessageThreadController::~MessageThreadController()
{
    *m_alive = false;
}

QString MessageThreadController::channelFor(qint64 conversationId)
{
    return QStringLiteral("private-conversation.%1").arg(conversationId);
}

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
    if (auto unsubscribe = std::exchange(m_unsubscribe, nullptr))
        unsubscribe();
}

QCoro::Task<> MessageThreadController::load()
{
    const auto alive = m_alive;
    const qint64 id = m_conversationId;
    const auto repository = m_ref.read(chatRepositoryProvider);
    QList<Message> loaded;
    std::optional<QString> failure;
    try {
        loaded = co_await repository->messages(id);
    } catch (...) {
        failure = graph::errorText(std::current_exception());
    }
    if (!*alive)
        co_return;
    if (failure) {
        update({.loading = false, .error = failure});
        co_return;
    }
    // What arrived while loading (a send in flight, its stored reply, a realtime message) and is
    // not in the loaded page stays, after it; otherwise that message would vanish until reopened.
    QSet<qint64> ids;
    for (const Message &m : std::as_const(loaded))
        ids.insert(m.id);
    for (const Message &m : state().messages) {
        if (!ids.contains(m.id))
            loaded.append(m);
    }
    update({.messages = std::move(loaded), .loading = false, .error = MessageThreadState::clearError()});
    startMarkRead();
}

void MessageThreadController::startMarkRead()
{
    // Its outcome changes nothing here; a failure goes to the uncaught-error line.
    spawn(m_ref.read(chatRepositoryProvider)->markRead(m_conversationId));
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
    m_unsubscribe = [off = std::move(m_unsubscribe), offCatchUp] {
        off();
        offCatchUp();
    };
}

QCoro::Task<> MessageThreadController::catchUp()
{
    const auto alive = m_alive;
    if (!*alive || state().loading)
        co_return;
    const auto repository = m_ref.read(chatRepositoryProvider);
    QList<Message> latest;
    try {
        latest = co_await repository->messages(m_conversationId);
    } catch (...) {
        // The thread stays as it is; the next reconnection tries again.
        co_return;
    }
    if (!*alive)
        co_return;
    QSet<qint64> known;
    for (const Message &m : state().messages)
        known.insert(m.id);
    QList<Message> messages = state().messages;
    for (const Message &m : std::as_const(latest)) {
        if (!known.contains(m.id))
            messages.append(m);
    }
    if (messages.size() == state().messages.size())
        co_return;
    update({.messages = std::move(messages)});
    startMarkRead();
}

void MessageThreadController::onRealtimeMessage(const QJsonObject &data)
{
    // A malformed event throws here and leaves the thread as it was.
    Message message = Message::fromJson(data);
    for (const Message &m : state().messages) {
        if (m.id == message.id)
            return;
    }
    QList<Message> messages = state().messages;
    messages.append(std::move(message));
    update({.messages = std::move(messages)});
    startMarkRead();
}

QCoro::Task<SendOutcome> MessageThreadController::send(QString text)
{
    const QString body = text.trimmed();
    if (body.isEmpty() || state().sending || !*m_alive)
        co_return SendOutcome::ignored;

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
    const qint64 tempId = optimistic.id;
    QList<Message> withPending = state().messages;
    withPending.append(std::move(optimistic));
    update({.messages = std::move(withPending), .sending = true});

    const auto repository = m_ref.read(chatRepositoryProvider);
    std::optional<Message> stored;
    QString failure;
    try {
        stored = co_await repository->send(conversationId, body);
    } catch (...) {
        failure = graph::errorText(std::current_exception());
    }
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
        update({.messages = std::move(messages), .sending = false});
        co_return SendOutcome::stored;
    }
    for (const Message &m : state().messages) {
        if (m.id != tempId)
            messages.append(m);
    }
    update({.messages = std::move(messages), .sending = false, .error = failure});
    co_return SendOutcome::failed;
}

} // namespace veldra
