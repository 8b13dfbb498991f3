#pragma once

#include "models/json_read.h"
#include <QString>
#include <QtGlobal>

#include <array>
#include <optional>

namespace veldra {

// A display colour as 0xAARRGGBB, the layout of QRgb (this layer does not link QtGui).
using Argb = quint32;

// The declaration order is each value's index; screens pick labels, colours and icons by it.
enum class UserRole { admin, manager, staff };
inline constexpr std::array<UserRole, 3> kUserRoles{UserRole::admin, UserRole::manager, UserRole::staff};

// "admin" and "manager" exactly; anything else (another word, another kind, null, absent) is staff.
UserRole roleFromWire(const json::Value &value);
QString roleWire(UserRole role);
QString roleLabel(UserRole role);
// Admins and managers run teams. Screens ask core/permissions.h, which holds every such rule.
inline bool leadsTeams(UserRole role) { return role == UserRole::admin || role == UserRole::manager; }

enum class TaskStatus { assigned, inProgress, completed, approved, revision };
inline constexpr std::array<TaskStatus, 5> kTaskStatuses{TaskStatus::assigned, TaskStatus::inProgress,
                                                         TaskStatus::completed, TaskStatus::approved,
                                                         TaskStatus::revision};

// Exact, case-sensitive; an unknown word or none is assigned.
TaskStatus taskStatusFromWire(const std::optional<QString> &wire);
QString taskStatusWire(TaskStatus status);
QString taskStatusLabel(TaskStatus status);
Argb taskStatusColor(TaskStatus status);

enum class TaskPriority { low, medium, high, urgent };
inline constexpr std::array<TaskPriority, 4> kTaskPriorities{TaskPriority::low, TaskPriority::medium,
                                                             TaskPriority::high, TaskPriority::urgent};

// Exact, case-sensitive; an unknown word or none is medium.
TaskPriority taskPriorityFromWire(const std::optional<QString> &wire);
QString taskPriorityWire(TaskPriority priority);
QString taskPriorityLabel(TaskPriority priority);
Argb taskPriorityColor(TaskPriority priority);

// The moves of the task workflow, in the order the workflow bar offers them.
enum class TaskAction { start, complete, approve, returnForRevision };
inline constexpr std::array<TaskAction, 4> kTaskActions{TaskAction::start, TaskAction::complete,
                                                        TaskAction::approve, TaskAction::returnForRevision};

// The word sent to the service: "start", "complete", "approve" or "return".
QString taskActionWire(TaskAction action);
// The status an action moves to; its wire word in a task's allowed transitions offers the action.
TaskStatus taskActionTarget(TaskAction action);

} // namespace veldra
