#pragma once

#include "features/tasks/task_repository.h" // taskDeadlineWire, TaskDraft

#include <QString>

class QWidget;

namespace veldra {

namespace graph {
class ProviderContainer;
}

struct Task;

// Opens the modal dialog that creates a task (no task given) or edits the given one, and returns
// at once; the dialog deletes itself when it closes. Its save goes through taskFormProvider: on
// success the board (and the edited task) reload and the dialog closes; a refusal shows the
// service's text and keeps every field.
void showTaskForm(graph::ProviderContainer &graph, QWidget *parent, const Task *task = nullptr);


} // namespace veldra
