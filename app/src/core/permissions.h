#pragma once

#include "models/enums.h"
#include "models/task.h"
#include "models/user.h"

#include <QList>

namespace veldra::permissions {

// Who may do what. Pure functions of the signed-in user (and the task); every screen, the route
// guard and the sidebar ask here rather than compare roles themselves.

enum class Section { dashboard, tasks, chats, settings };

// Dashboard: admins and managers; settings: admins; tasks and chats: everyone signed in.
bool maySee(const User &user, Section section);

// Managers and admins create tasks.
bool mayCreateTask(const User &user);
// Admins, and the task's creator, edit it.
bool mayEditTask(const User &user, const Task &task);

// The task is assigned to the user.
bool isAssignee(const User &user, const Task &task);
// An admin, the task's creator, or a manager of the task's department (two absent departments
// count as the same one).
bool isReviewer(const User &user, const Task &task);
// Start and complete are the assignee's, approve and return a reviewer's; either only while the
// service lists the action's target status among the task's allowed transitions.
bool mayAct(const User &user, const Task &task, TaskAction action);
// The actions mayAct allows, in workflow order.
QList<TaskAction> actionsFor(const User &user, const Task &task);

// Admins manage users and departments.
bool mayAdministerUsers(const User &user);
// Admins and managers read the user list (the settings screen, the task form's assignees).
bool mayListUsers(const User &user);

} // namespace veldra::permissions
