#pragma once

#include "core/api_client.h"
#include "core/graph/providers.h"
#include "core/providers.h"
#include "models/paginated.h"
#include "models/task.h"
#include "models/user.h"

#include <memory>

namespace veldra {

// The workspace search's calls: the board's task list and the directory's user list, each with
// the text as its search key. Keeps no cache.
class SearchRepository {
public:
    explicit SearchRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

    // More than the popup shows: the service's order is not by relevance, so the popup ranks
    // this page and shows its best five.
    static constexpr int kTasksPerPage = 20;

    // The board's own keys, for one page.
    static Query tasksQuery(const QString &text);
    // The directory's own keys: first page, its page size.
    static Query peopleQuery(const QString &text);

    QCoro::Task<Paginated<Task>> tasks(QString text);
    QCoro::Task<Paginated<User>> people(QString text);

private:
    std::shared_ptr<ApiClient> m_api;
};

inline const graph::Provider<std::shared_ptr<SearchRepository>> searchRepositoryProvider{
    [](graph::Ref &ref) { return std::make_shared<SearchRepository>(ref.watch(apiClientProvider)); },
    {"searchRepositoryProvider"}};

} // namespace veldra
