#pragma once

#include "core/api_client.h"
#include "core/graph/providers.h"
#include "core/providers.h"
#include "features/chat/outgoing_files.h"
#include "models/message.h"
#include "models/paginated.h"

#include <QHash>

#include <memory>
#include <optional>

namespace veldra {

// The chat's only way to the service. Keeps no cache.
class ChatRepository {
public:
    explicit ChatRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

    static constexpr int kConversationsPerPage = 50;
    static constexpr int kMessagesLimit = 30;

    // The first 50 conversations, in the service's order.
    QCoro::Task<QList<Conversation>> conversations();
    // The same request, with the service's paging figures.
    QCoro::Task<Paginated<Conversation>> firstConversations();
    // The first page as the service sent it: the list, and the paging figures where they read.
    static Paginated<Conversation> firstPageOf(const json::Value &body);
    static Query conversationsQuery();
    static Query messagesQuery(std::optional<qint64> beforeId);
    // A further page of 50 (page 2 on).
    QCoro::Task<Paginated<Conversation>> conversationsPage(qint64 page);
    // The latest 30 messages, or with `beforeId` the 30 just before that message; oldest first as
    // the service sends them.
    QCoro::Task<QList<Message>> messages(qint64 conversationId, std::optional<qint64> beforeId = std::nullopt);
    // Sends the body as it is (callers trim) with the files, one "attachments[]" part each, and
    // gives back the stored message; `write` says what a 401 hands back first.
    QCoro::Task<Message> send(qint64 conversationId, QString body, QList<chat::OutgoingFile> files = {}, WriteOptions write = {});
    // Marks everything in the conversation read; the reply is not read.
    QCoro::Task<> markRead(qint64 conversationId);

private:
    std::shared_ptr<ApiClient> m_api;
};

inline const graph::Provider<std::shared_ptr<ChatRepository>> chatRepositoryProvider{
    [](graph::Ref &ref) { return std::make_shared<ChatRepository>(ref.watch(apiClientProvider)); },
    {.name = "chatRepositoryProvider"}};

// What the first page of conversations said of the whole list.
struct ConversationPaging {
    qint64 lastPage = 1;
    qint64 total = 0;
    bool operator==(const ConversationPaging &) const = default;
};
inline const graph::StateProvider<std::optional<ConversationPaging>> conversationPagingProvider{
    [](graph::Ref &) { return std::optional<ConversationPaging>(); }, {.name = "conversationPagingProvider", .perSession = true}};

// The first page of conversations, kept in the local copy and shown from there while the service
// cannot be reached; the list loads again by itself once it answers.
QCoro::Task<Paginated<Conversation>> keptFirstConversations(graph::Ref &ref);
// The latest messages of a conversation, kept for the threads opened last; `fromCopy` says they
// came from the copy because the service could not be reached.
struct LatestMessages {
    QList<Message> messages;
    bool fromCopy = false;
};
QCoro::Task<LatestMessages> keptLatestMessages(graph::Ref &ref, qint64 conversationId);

// What the list's further pages hold, for the sidebar's unread count: each conversation's unread
// messages, and whether pages that may hold more are still to come.
struct ConversationsBeyond {
    QHash<qint64, qint64> unread;
    bool complete = false;
    bool operator==(const ConversationsBeyond &) const = default;
};
inline const graph::StateProvider<ConversationsBeyond> conversationsBeyondProvider{
    [](graph::Ref &) { return ConversationsBeyond(); }, {.name = "conversationsBeyondProvider", .perSession = true}};

// Loaded once per session and shared by the sidebar badge, the list and the thread header;
// sends, arrivals and read marks do not reload it. Its paging figures go to
// conversationPagingProvider just before the list.
inline const graph::FutureProvider<QList<Conversation>> conversationsProvider{
    [](graph::Ref ref) -> QCoro::Task<QList<Conversation>> {
        ref.watch(chatRepositoryProvider);
        Paginated<Conversation> page = co_await keptFirstConversations(ref);
        if (ref.alive())
            ref.container().set(conversationPagingProvider, std::optional<ConversationPaging>(ConversationPaging{page.lastPage, page.total}));
        co_return std::move(page.data);
    },
    {.name = "conversationsProvider", .perSession = true}};

} // namespace veldra
