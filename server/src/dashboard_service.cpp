/*
 * Answers two read-only requests with task figures and recent status changes. Both handlers first
 * call scope(), which refuses staff and returns an SQL condition on alias t together with its
 * bound values. They append that condition to queries that name the tasks table t, so the same
 * visibility applies to counts, assignee totals and activity. Placeholders are positional, so each
 * handler has to assemble its values in the order in which the SQL mentions them.
 */
#include "dashboard_service.h"

#include "database.h"
#include "json_helpers.h"
#include "task_rules.h"

#include <QJsonArray>

namespace veldra::devserver {

void DashboardService::registerRoutes(Router &router)
{
    router.add("GET", QStringLiteral("/api/v1/dashboard/summary"), Access::SignedIn, [this](Request &r) { return summary(r); });
    router.add("GET", QStringLiteral("/api/v1/dashboard/activity"), Access::SignedIn, [this](Request &r) { return activity(r); });
}

// Appends to binds in the order of the placeholders in the returned text. A caller that puts the
// condition behind other placeholders must put these values behind theirs too.
QString DashboardService::scope(const Request &request, QVariantList &binds)
{
    const Actor &actor = request.user();
    if (actor.isStaff())
        throw ApiError::forbidden(QStringLiteral("The dashboard is for managers and administrators."));
    std::optional<qint64> department;
    // An empty department_id counts as no choice, so a cleared filter in the client is not an
    // error.
    if (const auto text = request.queryText(QStringLiteral("department_id")); text && !text->isEmpty()) {
        department = request.queryInt(QStringLiteral("department_id"), 0, 1, std::numeric_limits<qint64>::max());
        if (!m_db.row(QStringLiteral("SELECT id FROM departments WHERE id = ?"), {*department}))
            throw ApiError::notFound(QStringLiteral("Department"));
    }
    // Staff were refused above, so what remains is managers here and administrators below.
    if (actor.isManager()) {
        if (department && department != actor.departmentId)
            throw ApiError::forbidden(QStringLiteral("Managers see only their own department."));
        // A manager also sees tasks they created or hold elsewhere; a chosen department narrows to it.
        const QString visible = task_rules::visibilitySql(actor, binds);
        if (!department)
            return visible;
        // The department's placeholder comes after those of the visibility condition, and so must
        // its value.
        binds << *department;
        return visible + QStringLiteral(" AND t.department_id = ?");
    }
    if (department) {
        binds << *department;
        return QStringLiteral("t.department_id = ?");
    }
    // The callers always write a WHERE, so an unrestricted view still needs a condition, one that
    // holds for each row.
    return QStringLiteral("1 = 1");
}

Response DashboardService::summary(Request &request)
{
    QVariantList binds;
    const QString condition = scope(request, binds);
    const qint64 now = json::now();
    // A sliding window ending now, not a calendar month: 30 days are 2592000 seconds.
    const qint64 since = now - kPeriodDays * 86400;

    // The same overdue rule as the task list's, so the figures match what the board shows.
    QVariantList countBinds;
    // The overdue expression brings its own values, and it stands before the two period
    // placeholders in the SELECT. The final order is therefore overdue, since, since, scope;
    // moving a column in the query means moving its value here.
    const QString overdue = task_rules::overdueSql(countBinds, now);
    countBinds << since << since;
    countBinds += binds;
    // SQLite comparisons yield 0 or 1, so SUM over one counts the matching tasks, and a single
    // pass over the table gives the figures together. The period's approvals also require the
    // status to be approved still, so a task sent back since then is left out.
    const auto row = m_db.row(QStringLiteral(
        "SELECT COUNT(*) AS total, "
        "SUM(t.status = 'assigned') AS assigned, SUM(t.status = 'in_progress') AS in_progress, "
        "SUM(t.status = 'completed') AS completed, SUM(t.status = 'approved') AS approved, "
        "SUM(t.status = 'revision') AS revision, "
        "SUM(%1) AS overdue, "
        "SUM(t.created_at >= ?) AS created_in_period, "
        "SUM(t.approved_at IS NOT NULL AND t.approved_at >= ? AND t.status = 'approved') AS approved_in_period "
        "FROM tasks t WHERE ").arg(overdue) + condition, countBinds);
    // An aggregate without GROUP BY returns one row even when no task matches, so the row is there
    // to read. The sums are NULL in that case and become 0 here.
    auto n = [&](const char *key) { return row->value(QString::fromLatin1(key)).toLongLong(); };
    const qint64 total = n("total");
    // Open means not yet approved: with 10 tasks of which 4 are approved, 6 are open, including
    // completed ones that still await approval.
    const QJsonObject counts{{QStringLiteral("assigned"), n("assigned")},
                             {QStringLiteral("in_progress"), n("in_progress")},
                             {QStringLiteral("completed"), n("completed")},
                             {QStringLiteral("approved"), n("approved")},
                             {QStringLiteral("revision"), n("revision")},
                             {QStringLiteral("open"), total - n("approved")},
                             {QStringLiteral("overdue"), n("overdue")},
                             {QStringLiteral("total"), total}};

    // The second query has no period columns, so it needs a value list of its own: overdue, then
    // scope.
    QVariantList assigneeBinds;
    const QString assigneeOverdue = task_rules::overdueSql(assigneeBinds, now);
    assigneeBinds += binds;
    QJsonArray perAssignee;
    // The LEFT JOIN keeps tasks without an assignee. They form one group with a NULL id and name,
    // so the totals per assignee add up to the overall total.
    for (const QVariantMap &a : m_db.rows(QStringLiteral(
             "SELECT t.assignee_id, u.name, COUNT(*) AS total, SUM(t.status = 'approved') AS approved, "
             "SUM(%1) AS overdue "
             "FROM tasks t LEFT JOIN users u ON u.id = t.assignee_id WHERE ").arg(assigneeOverdue) + condition +
             QStringLiteral(" GROUP BY t.assignee_id ORDER BY total DESC, u.name COLLATE NOCASE"), assigneeBinds)) {
        perAssignee.append(QJsonObject{{QStringLiteral("assignee_id"), json::integer(a.value(QStringLiteral("assignee_id")))},
                                       {QStringLiteral("assignee"), json::text(a.value(QStringLiteral("name")))},
                                       {QStringLiteral("total"), a.value(QStringLiteral("total")).toLongLong()},
                                       {QStringLiteral("approved"), a.value(QStringLiteral("approved")).toLongLong()},
                                       {QStringLiteral("overdue"), a.value(QStringLiteral("overdue")).toLongLong()}});
    }
    // The rate is a percentage from 0 to 100 and is not rounded: 4 approved of 10 gives 40, and 1
    // of 3 gives 33.33 and so on.
    return Response::json({{QStringLiteral("counts"), counts},
                           // No tasks, no rate: the dashboard then hides what depends on it.
                           {QStringLiteral("completion_rate"),
                            total > 0 ? QJsonValue(double(n("approved")) * 100.0 / double(total)) : QJsonValue()},
                           {QStringLiteral("created_in_period"), n("created_in_period")},
                           {QStringLiteral("approved_in_period"), n("approved_in_period")},
                           {QStringLiteral("period_days"), kPeriodDays},
                           {QStringLiteral("per_assignee"), perAssignee}});
}

// Visibility follows the task as it is now, not as it was at the time of the change: when a task
// moves to another department, its whole history moves with it.
Response DashboardService::activity(Request &request)
{
    QVariantList binds;
    const QString condition = scope(request, binds);
    // Bound after the scope's values because LIMIT is the last placeholder.
    binds << request.queryInt(QStringLiteral("limit"), 30, 1, 100);
    QJsonArray items;
    // The join to tasks supplies the alias t that the condition needs. Users are joined loosely so
    // that a change without a recorded user still appears. The id settles the order of changes
    // made in the same second.
    for (const QVariantMap &h : m_db.rows(QStringLiteral(
             "SELECT h.id, h.task_id, t.title, h.old_status, h.new_status, h.note, u.name AS actor, h.changed_at "
             "FROM task_status_history h JOIN tasks t ON t.id = h.task_id LEFT JOIN users u ON u.id = h.changed_by WHERE ") +
             condition + QStringLiteral(" ORDER BY h.changed_at DESC, h.id DESC LIMIT ?"), binds)) {
        // The old status may be NULL in the table, while the new one is required.
        items.append(QJsonObject{{QStringLiteral("id"), json::integer(h.value(QStringLiteral("id")))},
                                 {QStringLiteral("task_id"), json::integer(h.value(QStringLiteral("task_id")))},
                                 {QStringLiteral("task_title"), json::text(h.value(QStringLiteral("title")))},
                                 {QStringLiteral("old_status"), json::text(h.value(QStringLiteral("old_status")))},
                                 {QStringLiteral("new_status"), json::text(h.value(QStringLiteral("new_status")))},
                                 {QStringLiteral("note"), json::text(h.value(QStringLiteral("note")))},
                                 {QStringLiteral("actor"), json::text(h.value(QStringLiteral("actor")))},
                                 {QStringLiteral("at"), json::time(h.value(QStringLiteral("changed_at")))}});
    }
    return Response::data(items);
}

} // namespace veldra::devserver
