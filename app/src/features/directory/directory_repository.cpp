/*
 * Turns directory operations into requests to the service and its JSON replies into model objects.
 * Lists come from GET calls, either one filtered page or a loop that gathers pages. Writes send a
 * ready-made body and return the account as the reply describes it. Nothing is cached here, and no
 * exception is caught, so failures pass to the caller.
 */
#include "features/directory/directory_repository.h"

namespace veldra {

Query DirectoryRepository::usersQuery(const QString &search, std::optional<qint64> departmentId,
                                      const std::optional<QString> &role, qint64 page)
{
    // Unset filters are left out altogether. Search "ann" with department 3, no role and page 2
    // gives search=ann, department_id=3, page=2, per_page=25.
    Query q;
    if (!search.isEmpty())
        q.append({QStringLiteral("search"), search});
    if (departmentId)
        q.append({QStringLiteral("department_id"), QString::number(*departmentId)});
    if (role)
        q.append({QStringLiteral("role"), *role});
    q.append({QStringLiteral("page"), QString::number(page)});
    q.append({QStringLiteral("per_page"), QStringLiteral("25")});
    return q;
}

QCoro::Task<Paginated<User>> DirectoryRepository::users(QString search, std::optional<qint64> departmentId,
                                                        std::optional<QString> role, qint64 page)
{
    const json::Value body = co_await m_api->get(QStringLiteral("/users"), usersQuery(search, departmentId, role, page));
    co_return Paginated<User>::fromJson(body, &User::fromJson);
}

QCoro::Task<QList<User>> DirectoryRepository::assignableUsers()
{
    constexpr int kPageSize = 100;    // the most the service hands out at once
    constexpr qint64 kPageLimit = 50; // a runaway "last_page" cannot keep us paging for ever
    QList<User> all;
    // Pages count from 1, and each request waits for the previous reply because that reply decides
    // whether to go on.
    for (qint64 page = 1; page <= kPageLimit; ++page) {
        const Query query{{QStringLiteral("status"), QStringLiteral("active")},
                          {QStringLiteral("page"), QString::number(page)},
                          {QStringLiteral("per_page"), QString::number(kPageSize)}};
        const json::Value body = co_await m_api->get(QStringLiteral("/users"), query);
        const Paginated<User> reply = Paginated<User>::fromJson(body, &User::fromJson);
        for (const User &u : reply.data)
            if (u.isActive()) // also where a service ignores the filter
                all.append(u);
        // Tests the unfiltered reply, so a page holding only inactive accounts does not end the
        // loop. With lastPage 3, pages 1, 2 and 3 are fetched and the loop stops at 3; an empty
        // page stops it sooner.
        if (reply.data.isEmpty() || page >= reply.lastPage)
            break;
    }
    co_return all;
}

QCoro::Task<QList<Department>> DirectoryRepository::departments()
{
    const json::Value body = co_await m_api->get(QStringLiteral("/departments"));
    co_return Paginated<Department>::listOf(body, &Department::fromJson);
}

QCoro::Task<User> DirectoryRepository::createUser(JsonFields body)
{
    const json::Value reply = co_await m_api->post(QStringLiteral("/users"), std::move(body));
    co_return User::fromJson(dataObject(reply));
}

QCoro::Task<User> DirectoryRepository::updateUser(qint64 id, JsonFields body)
{
    // Account 7 is patched at /users/7.
    const json::Value reply = co_await m_api->patch(QStringLiteral("/users/%1").arg(id), std::move(body));
    co_return User::fromJson(dataObject(reply));
}

} // namespace veldra
