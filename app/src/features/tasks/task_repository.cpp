/*
 * Turns the task feature's calls into HTTP requests and their JSON replies into models. Static
 * builders make the query lists, and each coroutine awaits one call on the shared API client, then
 * parses the reply. The class keeps no task data between calls, so callers must reload whatever
 * shows a changed task. Nothing is caught here: a failed request or parse reaches whoever awaits
 * the coroutine.
 */
#include "features/tasks/task_repository.h"

namespace veldra {

JsonFields TaskDraft::body() const
{
    JsonFields b;
    // A missing assignee would go out as 0, so callers check for one first.
    b.fields = {{QStringLiteral("title"), title.trimmed()},
                {QStringLiteral("description"), description.trimmed()},
                {QStringLiteral("priority"), taskPriorityWire(priority)},
                {QStringLiteral("assigned_to"), QJsonValue(qint64(assigneeId.value_or(0)))}};
    // Converted to local time first because the wire text carries no zone: a UTC value would
    // otherwise be sent with its UTC clock time and nothing to show it.
    if (deadline)
        b.fields.append({QStringLiteral("deadline"), taskDeadlineWire(deadline->toLocalTime())});
    return b;
}

// Formats the clock fields as they stand, without converting; an invalid date-time gives an empty
// string.
QString taskDeadlineWire(const QDateTime &local)
{
    return local.toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss.zzz"));
}

Query TaskRepository::listQuery(bool overdue, const QString &search)
{
    Query q;
    if (overdue)
        q.append({QStringLiteral("overdue"), QStringLiteral("1")});
    // Only an empty search is left out; one made of spaces is still sent.
    if (!search.isEmpty())
        q.append({QStringLiteral("search"), search});
    q.append({QStringLiteral("sort"), QStringLiteral("deadline")});
    q.append({QStringLiteral("direction"), QStringLiteral("asc")});
    q.append({QStringLiteral("page"), QStringLiteral("1")});
    q.append({QStringLiteral("per_page"), QStringLiteral("100")});
    return q;
}

Query TaskRepository::statusQuery(TaskStatus status, bool overdue, const QString &search, qint64 page)
{
    Query q;
    if (overdue)
        q.append({QStringLiteral("overdue"), QStringLiteral("1")});
    if (!search.isEmpty())
        q.append({QStringLiteral("search"), search});
    q.append({QStringLiteral("status"), taskStatusWire(status)});
    q.append({QStringLiteral("sort"), QStringLiteral("deadline")});
    q.append({QStringLiteral("direction"), QStringLiteral("asc")});
    q.append({QStringLiteral("page"), QString::number(page)});
    // Must match kTasksPerPage in tasks_screen.cpp, which multiplies loaded pages by it to decide
    // how many cards to show: 2 pages mean up to 200.
    q.append({QStringLiteral("per_page"), QStringLiteral("100")});
    return q;
}

QCoro::Task<Paginated<Task>> TaskRepository::listStatus(TaskStatus status, bool overdue, QString search, qint64 page)
{
    const json::Value body = co_await m_api->get(QStringLiteral("/tasks"), statusQuery(status, overdue, search, page));
    co_return Paginated<Task>::fromJson(body, &Task::fromJson);
}

QCoro::Task<Paginated<Task>> TaskRepository::list(bool overdue, QString search)
{
    const json::Value body = co_await m_api->get(QStringLiteral("/tasks"), listQuery(overdue, search));
    co_return Paginated<Task>::fromJson(body, &Task::fromJson);
}

QCoro::Task<Task> TaskRepository::show(qint64 id)
{
    const json::Value body = co_await m_api->get(QStringLiteral("/tasks/%1").arg(id));
    co_return Task::fromJson(dataObject(body));
}

QCoro::Task<Task> TaskRepository::create(JsonFields body)
{
    const json::Value reply = co_await m_api->post(QStringLiteral("/tasks"), std::move(body));
    co_return Task::fromJson(dataObject(reply));
}

QCoro::Task<Task> TaskRepository::update(qint64 id, JsonFields body)
{
    const json::Value reply = co_await m_api->patch(QStringLiteral("/tasks/%1").arg(id), std::move(body));
    co_return Task::fromJson(dataObject(reply));
}

QCoro::Task<Task> TaskRepository::transition(qint64 id, QString action, std::optional<QString> note)
{
    Body body;
    // An empty note still counts as a note and is sent; only nullopt leaves the body at its
    // default.
    if (note) {
        QJsonObject o;
        o.insert(QStringLiteral("note"), *note);
        body = o;
    }
    // The action becomes the last path segment, so id 7 with "start" posts to /tasks/7/start.
    const json::Value reply = co_await m_api->post(QStringLiteral("/tasks/%1/%2").arg(id).arg(action), std::move(body));
    co_return Task::fromJson(dataObject(reply));
}

QCoro::Task<TaskComment> TaskRepository::comment(qint64 id, QString text)
{
    QJsonObject o;
    // Sent exactly as given; trimming and the blank check belong to the caller.
    o.insert(QStringLiteral("comment"), text);
    const json::Value reply = co_await m_api->post(QStringLiteral("/tasks/%1/comments").arg(id), std::move(o));
    co_return TaskComment::fromJson(dataObject(reply));
}

} // namespace veldra
