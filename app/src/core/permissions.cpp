/*
 * Answers who may do what from the user's role and, for tasks, from the creator, assignee and
 * department as well. Nothing is stored, so an answer is only as current as the user and task
 * passed in. actionsFor filters the task actions through mayAct, which asks isAssignee or
 * isReviewer first and the task's allowed transitions second.
 */
#include "core/permissions.h"

namespace veldra::permissions {

bool maySee(const User &user, Section section)
{
    switch (section) {
    case Section::dashboard: return user.role == UserRole::admin || user.role == UserRole::manager;
    case Section::settings: return user.role == UserRole::admin;
    case Section::tasks:
    case Section::chats: break;
    }
    return true;
}

bool mayCreateTask(const User &user) { return user.role == UserRole::admin || user.role == UserRole::manager; }

bool mayEditTask(const User &user, const Task &task)
{
    // A task without a creator can be edited by admins only.
    return user.role == UserRole::admin || (task.creator && task.creator->id == user.id);
}

bool isAssignee(const User &user, const Task &task) { return task.assignee && task.assignee->id == user.id; }

bool isReviewer(const User &user, const Task &task)
{
    if (user.role == UserRole::admin)
        return true;
    if (task.creator && task.creator->id == user.id)
        return true;
    return user.role == UserRole::manager && task.departmentId == user.departmentId;
}

bool mayAct(const User &user, const Task &task, TaskAction action)
{
    const bool assigneeMove = action == TaskAction::start || action == TaskAction::complete;
    // The admin role does not help with start or complete: an admin who is not the assignee stops
    // here, even if the transition is listed.
    if (!(assigneeMove ? isAssignee(user, task) : isReviewer(user, task)))
        return false;
    return task.allowedTransitions.contains(taskStatusWire(taskActionTarget(action)));
}

QList<TaskAction> actionsFor(const User &user, const Task &task)
{
    QList<TaskAction> out;
    for (TaskAction a : kTaskActions)
        if (mayAct(user, task, a))
            out << a;
    return out;
}

bool mayAdministerUsers(const User &user) { return user.role == UserRole::admin; }

bool mayListUsers(const User &user) { return user.role == UserRole::admin || user.role == UserRole::manager; }

} // namespace veldra::permissions
