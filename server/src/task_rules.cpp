/*
 * Decides what a user may see, edit and do next with a task, working only from the task row and
 * the actor passed in. Visibility and overdue each exist as a check on a loaded row and as an SQL
 * condition, and the two forms must change together. The SQL forms append their values to the
 * caller's bind list.
 */
#include "task_rules.h"

namespace veldra::devserver::task_rules {
namespace {

// Keeps NULL apart from 0, since toLongLong would give 0 for both.
std::optional<qint64> optId(const QVariant &value)
{
    if (value.isNull() || !value.isValid())
        return std::nullopt;
    return value.toLongLong();
}

} // namespace

bool isAssignee(const QVariantMap &task, const Actor &actor)
{
    return optId(task.value(QStringLiteral("assignee_id"))) == actor.id;
}

bool isReviewer(const QVariantMap &task, const Actor &actor)
{
    if (actor.isAdmin())
        return true;
    if (optId(task.value(QStringLiteral("creator_id"))) == actor.id)
        return true;
    return actor.isManager() && optId(task.value(QStringLiteral("department_id"))) == actor.departmentId;
}

bool canSee(const QVariantMap &task, const Actor &actor)
{
    if (actor.isAdmin())
        return true;
    const bool own = isAssignee(task, actor) || optId(task.value(QStringLiteral("creator_id"))) == actor.id;
    if (actor.isManager())
        return own || optId(task.value(QStringLiteral("department_id"))) == actor.departmentId;
    return own;
}

bool canEdit(const QVariantMap &task, const Actor &actor)
{
    return isReviewer(task, actor);
}

QStringList allowedTransitions(const QVariantMap &task, const Actor &actor)
{
    const QString status = task.value(QStringLiteral("status")).toString();
    QStringList out;
    // The two role checks add up: a creator assigned to their own task gets completed from
    // in_progress, then approved and revision from completed. Nothing leads out of approved.
    if (isAssignee(task, actor)) {
        if (status == QLatin1String("assigned") || status == QLatin1String("revision"))
            out << QStringLiteral("in_progress");
        if (status == QLatin1String("in_progress"))
            out << QStringLiteral("completed");
    }
    if (isReviewer(task, actor) && status == QLatin1String("completed"))
        out << QStringLiteral("approved") << QStringLiteral("revision");
    return out;
}

QString visibilitySql(const Actor &actor, QVariantList &binds)
{
    if (actor.isAdmin())
        return QStringLiteral("1 = 1");
    if (actor.isManager()) {
        // Bind order must follow the question marks, so the department goes last.
        binds << actor.id << actor.id;
        if (actor.departmentId) {
            binds << *actor.departmentId;
            return QStringLiteral("(t.assignee_id = ? OR t.creator_id = ? OR t.department_id = ?)");
        }
        // SQL never finds department_id = NULL true, so IS NULL is needed to match canSee, where
        // two empty optionals compare equal.
        return QStringLiteral("(t.assignee_id = ? OR t.creator_id = ? OR t.department_id IS NULL)");
    }
    binds << actor.id << actor.id;
    return QStringLiteral("(t.assignee_id = ? OR t.creator_id = ?)");
}

QString overdueSql(QVariantList &binds, qint64 now)
{
    binds << now;
    return QStringLiteral("(t.deadline IS NOT NULL AND t.deadline < ? AND t.status NOT IN ('completed','approved'))");
}

bool isOverdue(const QVariantMap &task, qint64 now)
{
    const auto deadline = optId(task.value(QStringLiteral("deadline")));
    const QString status = task.value(QStringLiteral("status")).toString();
    // Strictly before: with now at 100, a deadline of 99 is overdue and 100 is not.
    return deadline && *deadline < now && status != QLatin1String("completed") && status != QLatin1String("approved");
}

} // namespace veldra::devserver::task_rules
