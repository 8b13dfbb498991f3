#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

class QWidget;

namespace veldra {

namespace graph {
class ProviderContainer;
}

struct Task;

// Opens the modal dialog that creates a task (no task given) or edits the given one, and returns
// at once; the dialog deletes itself when it closes. On success it reloads the board (and the
// edited task) and closes; a refusal shows the service's text and keeps every field.
void showTaskForm(graph::ProviderContainer &graph, QWidget *parent, const Task *task = nullptr);

// A deadline as sent to the service: local date-time without a zone, with milliseconds,
// e.g. 2025-03-05T00:00:00.000.
QString taskDeadlineWire(const QDateTime &local);

} // namespace veldra
