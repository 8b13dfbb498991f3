/*
 * Turns a search text into the two requests behind the search: a short task page and the first
 * page of users. Each call builds its query, waits for the JSON body and parses it into a page.
 */
#include "features/search/search_repository.h"

#include "features/directory/directory_repository.h"
#include "features/tasks/task_repository.h"

namespace veldra {

Query SearchRepository::tasksQuery(const QString &text)
{
    Query q = TaskRepository::listQuery(false, text);
    // The size is replaced in place; a second entry is never added.
    for (auto &[key, value] : q)
        if (key == QLatin1String("per_page"))
            value = QString::number(kTasksPerPage);
    return q;
}

Query SearchRepository::peopleQuery(const QString &text)
{
    return DirectoryRepository::usersQuery(text, std::nullopt, std::nullopt, 1);
}

QCoro::Task<Paginated<Task>> SearchRepository::tasks(QString text)
{
    const json::Value body = co_await m_api->get(QStringLiteral("/tasks"), tasksQuery(text));
    co_return Paginated<Task>::fromJson(body, &Task::fromJson);
}

QCoro::Task<Paginated<User>> SearchRepository::people(QString text)
{
    const json::Value body = co_await m_api->get(QStringLiteral("/users"), peopleQuery(text));
    co_return Paginated<User>::fromJson(body, &User::fromJson);
}

} // namespace veldra
