#pragma once

#include "http_types.h"

#include <QVariantMap>

namespace veldra::devserver::task_rules {

// The task row's relation to the user. Rows carry creator_id, assignee_id, department_id, status.
bool isAssignee(const QVariantMap &task, const Actor &actor);
// Admin, the creator, or a manager of the task's department (no department on both sides counts as the same).
bool isReviewer(const QVariantMap &task, const Actor &actor);
// Staff: assigned to or created by them; manager: their department's tasks and their own; admin: all.
bool canSee(const QVariantMap &task, const Actor &actor);
// Admin, the creator, or a manager of the task's department.
bool canEdit(const QVariantMap &task, const Actor &actor);
// Status words the user may move the task to now.
QStringList allowedTransitions(const QVariantMap &task, const Actor &actor);

// SQL condition (on alias t) and its bound values selecting the tasks the user can see.
QString visibilitySql(const Actor &actor, QVariantList &binds);
// Overdue: a deadline before now and not yet completed or approved.
QString overdueSql(QVariantList &binds, qint64 now);
bool isOverdue(const QVariantMap &task, qint64 now);

} // namespace veldra::devserver::task_rules
