#include "features/tasks/kept_board.h"

#include "core/store/kept_answer.h"
#include "core/store/store_providers.h"

namespace veldra {

namespace {

QCoro::Task<Paginated<Task>> load(std::shared_ptr<ApiClient> api, std::shared_ptr<store::LocalCopy> copy,
                                  QPointer<graph::ProviderContainer> graph, TaskFilter filter)
{
    auto reload = [graph] {
        if (graph)
            graph->invalidate(taskBoardProvider);
    };
    const json::Value body = co_await store::keptGet(api, copy, graph, QStringLiteral("/tasks"),
                                                     TaskRepository::listQuery(filter.overdue, filter.search),
                                                     QStringLiteral("board"), QStringLiteral("default"), reload);
    co_return Paginated<Task>::fromJson(body, &Task::fromJson);
}

} // namespace

QCoro::Task<Paginated<Task>> keptBoard(graph::Ref &ref, TaskFilter filter)
{
    std::shared_ptr<store::LocalCopy> copy;
    if (filter == TaskFilter{})
        copy = ref.read(localCopyProvider);
    return load(ref.read(apiClientProvider), std::move(copy), QPointer<graph::ProviderContainer>(&ref.container()), std::move(filter));
}

} // namespace veldra
