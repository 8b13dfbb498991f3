/*
 * Turns the chat's reads and writes into requests on the shared ApiClient and the JSON replies
 * into models. Each coroutine builds its path and query first, suspends on the request, then
 * parses what came back. No request is wrapped in a catch, so a failed call reaches whoever awaits
 * the task. The static query and page helpers need no repository, so the same request and reading
 * can be had without one.
 */
#include "features/chat/chat_repository.h"

#include "models/paginated.h"

namespace veldra {

namespace {

QString messagesPath(qint64 conversationId)
{
    return QStringLiteral("/conversations/%1/messages").arg(conversationId);
}

} // namespace

QCoro::Task<QList<Conversation>> ChatRepository::conversations()
{
    // Built outside the co_await: g++ 12 rejects string literals inside it.
    const QString path = QStringLiteral("/conversations");
    const Query query{{QStringLiteral("per_page"), QString::number(kConversationsPerPage)}};
    const json::Value body = co_await m_api->get(path, query);
    co_return Paginated<Conversation>::listOf(body, &Conversation::fromJson);
}

Query ChatRepository::conversationsQuery()
{
    return Query{{QStringLiteral("per_page"), QString::number(kConversationsPerPage)}};
}

Query ChatRepository::messagesQuery(std::optional<qint64> beforeId)
{
    Query query{{QStringLiteral("limit"), QString::number(kMessagesLimit)}};
    if (beforeId)
        query.append({QStringLiteral("before_id"), QString::number(*beforeId)});
    return query;
}

Paginated<Conversation> ChatRepository::firstPageOf(const json::Value &body)
{
    // The list is what counts; figures the service gets wrong only cost the further pages.
    Paginated<Conversation> page;
    // Read outside the try, so a malformed list still throws to the caller while malformed figures
    // below leave this list standing.
    page.data = Paginated<Conversation>::listOf(body, &Conversation::fromJson);
    // The fallback when the figures do not read: 12 conversations give a total of 12, and the page
    // numbers keep their defaults.
    page.total = page.data.size();
    try {
        // Only the figures are wanted, so each item becomes a blank conversation instead of being
        // parsed twice. A throw comes before the three assignments, so the figures are taken
        // together or not at all.
        const Paginated<Conversation> figures = Paginated<Conversation>::fromJson(body, [](const json::Value &) { return Conversation(); });
        page.currentPage = figures.currentPage;
        page.lastPage = figures.lastPage;
        page.total = figures.total;
    } catch (const JsonTypeError &) {
    }
    return page;
}

QCoro::Task<Paginated<Conversation>> ChatRepository::firstConversations()
{
    const QString path = QStringLiteral("/conversations");
    const json::Value body = co_await m_api->get(path, conversationsQuery());
    co_return firstPageOf(body);
}

QCoro::Task<Paginated<Conversation>> ChatRepository::conversationsPage(qint64 page)
{
    const QString path = QStringLiteral("/conversations");
    const Query query{{QStringLiteral("per_page"), QString::number(kConversationsPerPage)}, {QStringLiteral("page"), QString::number(page)}};
    const json::Value body = co_await m_api->get(path, query);
    co_return Paginated<Conversation>::fromJson(body, &Conversation::fromJson);
}

QCoro::Task<QList<Message>> ChatRepository::messages(qint64 conversationId, std::optional<qint64> beforeId)
{
    const json::Value body = co_await m_api->get(messagesPath(conversationId), messagesQuery(beforeId));
    co_return Paginated<Message>::listOf(body, &Message::fromJson);
}

// The arguments are taken by value, so they live in the coroutine's frame across the suspension
// even when the caller's own are gone.
QCoro::Task<Message> ChatRepository::send(qint64 conversationId, QString body, QList<chat::OutgoingFile> files, WriteOptions write)
{
    MultipartForm form;
    form.fields.append({QStringLiteral("body"), body});
    for (const chat::OutgoingFile &f : files) {
        form.files.append({QStringLiteral("attachments[]"), f.path, f.name, f.mimeType});
        if (f.durationSeconds)
            form.fields.append({QStringLiteral("duration_seconds"), QString::number(*f.durationSeconds)});
    }
    const json::Value reply = co_await m_api->post(messagesPath(conversationId), std::move(form), std::move(write));
    co_return Message::fromJson(dataObject(reply));
}

QCoro::Task<> ChatRepository::markRead(qint64 conversationId)
{
    const QString path = QStringLiteral("/conversations/%1/read").arg(conversationId);
    co_await m_api->post(path);
}

} // namespace veldra
