/*
 * Gives the app its access to users and departments: a repository over the API client, and the
 * providers that expose its results. The admin list flows from a per-session query state through
 * usersProvider to one page of users. The assignable users and the departments load independently
 * of that query. DirectoryController uses the same repository for writes and afterwards
 * invalidates both user lists.
 */
#pragma once

#include "core/api_client.h"
#include "core/graph/providers.h"
#include "core/providers.h"
#include "models/paginated.h"
#include "models/user.h"

#include <memory>
#include <optional>

namespace veldra {

// The admin list's filters and page.
struct UserQuery {
    QString search;
    std::optional<qint64> departmentId;
    std::optional<QString> role; // a role's wire word
    qint64 page = 1;

    // Left out keeps a filter; given as none clears it.
    UserQuery copyWith(qint64 page, std::optional<QString> search = std::nullopt,
                       std::optional<std::optional<qint64>> departmentId = std::nullopt,
                       std::optional<std::optional<QString>> role = std::nullopt) const
    {
        // The outer optional says whether the argument was given, the inner one whether there is a
        // filter. For departmentId, plain std::nullopt keeps department 3, an empty
        // std::optional<qint64> clears it, and 5 replaces it. Search has one level only and is
        // cleared with an empty string. The page is never carried over, so a caller changing a
        // filter has to pass the page it wants.
        return UserQuery{search.value_or(this->search), departmentId.value_or(this->departmentId),
                         role.value_or(this->role), page};
    }
    bool operator==(const UserQuery &) const = default;
};

class DirectoryRepository {
public:
    explicit DirectoryRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

    // Can take references because it returns before anything suspends; the coroutines below take
    // their arguments by value, so these live on in the coroutine frame across co_await.
    static Query usersQuery(const QString &search, std::optional<qint64> departmentId,
                            const std::optional<QString> &role, qint64 page);

    QCoro::Task<Paginated<User>> users(QString search, std::optional<qint64> departmentId,
                                       std::optional<QString> role, qint64 page);
    // Every active account, page after page: whom a task can be assigned to.
    QCoro::Task<QList<User>> assignableUsers();
    QCoro::Task<QList<Department>> departments();
    QCoro::Task<User> createUser(JsonFields body);
    QCoro::Task<User> updateUser(qint64 id, JsonFields body);

private:
    std::shared_ptr<ApiClient> m_api;
};

inline const graph::Provider<std::shared_ptr<DirectoryRepository>> directoryRepositoryProvider{
    [](graph::Ref &ref) { return std::make_shared<DirectoryRepository>(ref.watch(apiClientProvider)); },
    {"directoryRepositoryProvider"}};

inline const graph::StateProvider<UserQuery> userQueryProvider{
    [](graph::Ref &) { return UserQuery{}; }, {.name = "userQueryProvider", .perSession = true}};

// Depends on the query as well as the repository, and holds just the page the query names. The
// query is copied before the request is awaited, so a single load uses one consistent set of
// filters.
inline const graph::FutureProvider<Paginated<User>> usersProvider{
    [](graph::Ref ref) -> QCoro::Task<Paginated<User>> {
        const UserQuery q = ref.watch(userQueryProvider);
        auto repository = ref.watch(directoryRepositoryProvider);
        co_return co_await repository->users(q.search, q.departmentId, q.role, q.page);
    },
    {.name = "usersProvider", .perSession = true}};

// Whom a task can be assigned to; independent of the admin list's filters and page.
inline const graph::FutureProvider<QList<User>> assignableUsersProvider{
    [](graph::Ref ref) -> QCoro::Task<QList<User>> {
        auto repository = ref.watch(directoryRepositoryProvider);
        co_return co_await repository->assignableUsers();
    },
    {.name = "assignableUsersProvider", .perSession = true}};

// Not among the lists DirectoryController invalidates after an account write.
inline const graph::FutureProvider<QList<Department>> departmentsProvider{
    [](graph::Ref ref) -> QCoro::Task<QList<Department>> {
        auto repository = ref.watch(directoryRepositoryProvider);
        co_return co_await repository->departments();
    },
    {.name = "departmentsProvider", .perSession = true}};

} // namespace veldra
