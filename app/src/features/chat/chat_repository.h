#pragma once

#include "core/api_client.h"
#include "core/graph/providers.h"
#include "core/providers.h"
#include "features/chat/outgoing_files.h"
#include "models/message.h"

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

// Loaded once per session and shared by the sidebar badge, the list and the thread header;
// sends, arrivals and read marks do not reload it.
inline const graph::FutureProvider<QList<Conversation>> conversationsProvider{
    [](graph::Ref ref) -> QCoro::Task<QList<Conversation>> {
        auto repository = ref.watch(chatRepositoryProvider);
        co_return co_await repository->conversations();
    },
    {.name = "conversationsProvider", .perSession = true}};

} // namespace veldra
