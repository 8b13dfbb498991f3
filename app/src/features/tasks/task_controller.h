#pragma once

#include "core/graph/providers.h"
#include "features/tasks/task_repository.h"
#include "models/enums.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veldra {

// A one-off message for the screen that asked; a new one has a new serial, so a screen shows each
// once and one that opens later shows none of the old ones.
struct Notice {
    quint64 serial = 0;
    QString text;
};

// What is under way on one task.
struct TaskWorkState {
    std::optional<TaskAction> acting; // the workflow move under way
    bool sendingComment = false;
    quint64 commentsPosted = 0;    // each successful post; the discussion then empties its field
    std::optional<Notice> refusal; // the service refused the last move (the workflow bar's snack bar)

    bool busy() const { return acting.has_value(); }
};

// The one owner of the writes on a task: its workflow moves and its comments. A write that
// succeeds reloads the cells that show it whether or not a screen still watches; the state (and
// so every screen's feedback) only reaches screens that are still there.
class TaskController : public graph::Controller<TaskWorkState>,
                       public std::enable_shared_from_this<TaskController> {
public:
    TaskController(graph::ProviderContainer &graph, qint64 taskId);

    qint64 taskId() const { return m_id; }

    // Sends one move, ignored while another runs. A return goes only with a reason that is not
    // blank, sent trimmed. On success the task, then the board, reload; a refusal (ApiException)
    // becomes the state's refusal; any other failure is the caller's.
    QCoro::Task<> act(TaskAction action, std::optional<QString> note = std::nullopt);
    // Posts the text trimmed, ignored when blank or while a post runs. On success the task
    // reloads; with the service out of reach the comment waits in the outbox (counted as posted,
    // so the field empties); any other failure is dropped without a word.
    QCoro::Task<> postComment(QString text);

private:
    QPointer<graph::ProviderContainer> m_graph;
    qint64 m_id;
};

// One per task on screen; dropped when its last screen goes (a write under way still finishes).
inline const graph::ControllerProvider<TaskController> taskControllerProvider{
    [](graph::Ref &ref) { return std::make_shared<TaskController>(ref.container(), ref.arg()); },
    {.name = "taskControllerProvider", .autoDispose = true}};

// What the task form shows while it saves.
struct TaskFormState {
    bool saving = false;
    bool titleMissing = false;    // "Enter a title" under the title
    std::optional<QString> error; // the red text: a missing assignee or the service's refusal
    bool saved = false;           // the form closes
};

// The owner of the task form's save: validation, create or update, and the reloads after it.
class TaskFormController : public graph::Controller<TaskFormState>,
                           public std::enable_shared_from_this<TaskFormController> {
public:
    static inline const QString kTitleMissing = QStringLiteral("Enter a title");
    static inline const QString kAssigneeMissing = QStringLiteral("Choose who this task is assigned to.");

    // No task id: the form creates a task.
    TaskFormController(graph::ProviderContainer &graph, std::optional<qint64> taskId);

    // Checks the draft, then creates or updates; ignored while a save runs. On success the
    // edited task and the board reload and the state says saved; a refusal (ApiException)
    // becomes the error; any other failure is the caller's.
    QCoro::Task<> submit(TaskDraft draft);

private:
    QPointer<graph::ProviderContainer> m_graph;
    std::optional<qint64> m_id;
};

// Keyed by the task being edited, 0 for a new task; dropped when its dialog goes.
inline const graph::ControllerProvider<TaskFormController> taskFormProvider{
    [](graph::Ref &ref) {
        const qint64 id = ref.arg();
        return std::make_shared<TaskFormController>(ref.container(), id ? std::optional<qint64>(id) : std::nullopt);
    },
    {.name = "taskFormProvider", .autoDispose = true}};

} // namespace veldra
