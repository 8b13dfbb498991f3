/*
 * Loads the first page of conversations and a thread's latest messages through the kept-answer
 * helpers, which are given both the API client and the local copy. The two public functions read
 * these from the graph and start the coroutines above them.
 */
#include "features/chat/chat_repository.h"

#include "core/store/kept_answer.h"
#include "core/store/store_providers.h"

namespace veldra {

namespace {

// How many threads keep their latest messages; the least recently opened go first.
constexpr int kKeptThreads = 20;

// The arguments are taken by value because the coroutine may still be suspended after the caller's
// own objects are gone.
QCoro::Task<Paginated<Conversation>> firstConversations(std::shared_ptr<ApiClient> api, std::shared_ptr<store::LocalCopy> copy,
                                                        QPointer<graph::ProviderContainer> graph)
{
    // The container can be destroyed before this runs, hence the QPointer test.
    auto reload = [graph] {
        if (graph)
            graph->invalidate(conversationsProvider);
    };
    const json::Value body = co_await store::keptGet(api, copy, graph, QStringLiteral("/conversations"),
                                                     ChatRepository::conversationsQuery(), QStringLiteral("conversations"),
                                                     QStringLiteral("first"), reload);
    co_return ChatRepository::firstPageOf(body);
}

QCoro::Task<LatestMessages> latestMessages(std::shared_ptr<ApiClient> api, std::shared_ptr<store::LocalCopy> copy,
                                           QPointer<graph::ProviderContainer> graph, qint64 conversationId)
{
    const store::KeptAnswer answer = co_await store::keptAnswer(
        api, copy, graph, QStringLiteral("/conversations/%1/messages").arg(conversationId),
        ChatRepository::messagesQuery(std::nullopt), QStringLiteral("thread"), QString::number(conversationId));
    // Only an answer without `keptAt` trims the threads, so showing a kept one drops nothing.
    // `current()` is tested after the await, since it may have changed meanwhile. With 20 threads
    // kept, a 21st pushes one out.
    if (!answer.keptAt && copy && copy->current())
        copy->current()->keepNewest(QStringLiteral("thread"), kKeptThreads);
    co_return LatestMessages{Paginated<Message>::listOf(answer.body, &Message::fromJson), answer.keptAt.has_value()};
}

} // namespace

QCoro::Task<Paginated<Conversation>> keptFirstConversations(graph::Ref &ref)
{
    return firstConversations(ref.read(apiClientProvider), ref.read(localCopyProvider),
                              QPointer<graph::ProviderContainer>(&ref.container()));
}

QCoro::Task<LatestMessages> keptLatestMessages(graph::Ref &ref, qint64 conversationId)
{
    return latestMessages(ref.read(apiClientProvider), ref.read(localCopyProvider),
                          QPointer<graph::ProviderContainer>(&ref.container()), conversationId);
}

} // namespace veldra
