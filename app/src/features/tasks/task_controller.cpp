/*
 * Carries out the writes on a task: its transitions, its comments and the saving of its form. Each
 * write ignores a second start while one is running, publishes a busy state, awaits the
 * repository, has the affected providers reload and then publishes the outcome. The controller
 * keeps itself alive through shared_from_this for the length of a write, but the graph may go
 * meanwhile, so m_graph is tested again after the wait.
 */
#include "features/tasks/task_controller.h"

#include "features/tasks/comment_outbox.h"

#include "core/api_exception.h"

namespace veldra {

namespace {

// Reads the repository once for one write.
std::shared_ptr<TaskRepository> repository(graph::ProviderContainer &graph)
{
    return graph.read(taskRepositoryProvider);
}

} // namespace

TaskController::TaskController(graph::ProviderContainer &graph, qint64 taskId)
    : graph::Controller<TaskWorkState>(TaskWorkState{}), m_graph(&graph), m_id(taskId)
{
}

QCoro::Task<> TaskController::act(TaskAction action, std::optional<QString> note)
{
    if (state().busy() || !m_graph)
        co_return;
    if (action == TaskAction::returnForRevision) {
        // Returning a task needs a note with more than blanks in it; without one nothing is sent
        // and the state stays as it was. For other actions a given note is dropped.
        if (!note || note->trimmed().isEmpty())
            co_return;
        note = note->trimmed();
    } else {
        note.reset();
    }
    // Kept alive until the answer is handled, even when its cell goes meanwhile.
    const auto self = shared_from_this();
    const auto repo = repository(*m_graph);
    TaskWorkState s = state();
    s.acting = action;
    setState(s);
    try {
        co_await repo->transition(m_id, taskActionWire(action), note);
    } catch (const ApiException &e) {
        // Read afresh, because a comment may have changed the state during the wait; writing back
        // the earlier copy would undo that.
        s = state();
        s.acting.reset();
        // The serial rises with each refusal, so the same message twice in a row still makes a
        // different notice: 1, then 2.
        s.refusal = Notice{s.refusal ? s.refusal->serial + 1 : 1, e.message()};
        setState(s);
        co_return;
    } catch (...) {
        s = state();
        s.acting.reset();
        setState(s);
        // Clears the busy mark first, so the action can be tried again, then lets the caller have
        // the error.
        throw;
    }
    if (m_graph) {
        m_graph->invalidate(taskDetailProvider(m_id));
        m_graph->invalidate(taskBoardProvider);
    }
    s = state();
    s.acting.reset();
    setState(s);
}

QCoro::Task<> TaskController::postComment(QString text)
{
    text = text.trimmed();
    if (text.isEmpty() || state().sendingComment || !m_graph)
        co_return;
    const auto self = shared_from_this();
    const auto repo = repository(*m_graph);
    TaskWorkState s = state();
    s.sendingComment = true;
    setState(s);
    bool posted = false;
    bool waits = false;
    try {
        co_await repo->comment(m_id, text);
        posted = true;
    } catch (const ApiException &) {
        // The service out of reach: the comment waits in the outbox and goes when it is back.
        // Any other failure says nothing; the screen keeps the text for another try.
        waits = m_graph && !m_graph->read(apiClientProvider)->reachable();
    } catch (...) {
    }
    if (waits && m_graph) {
        m_graph->read(outboxProvider)->add(kTaskCommentItem, m_id, text, false);
        s = state();
        // A comment handed to the outbox counts as posted, so the screen empties its field just as
        // after a real post.
        s.commentsPosted += 1;
        setState(s);
    }
    s = state();
    if (posted) {
        s.commentsPosted += 1;
        setState(s);
        if (m_graph)
            m_graph->invalidate(taskDetailProvider(m_id));
        s = state();
    }
    // Reached on success, on failure and after queuing alike, so sending is possible again in each
    // case.
    s.sendingComment = false;
    setState(s);
}

TaskFormController::TaskFormController(graph::ProviderContainer &graph, std::optional<qint64> taskId)
    : graph::Controller<TaskFormState>(TaskFormState{}), m_graph(&graph), m_id(taskId)
{
}

QCoro::Task<> TaskFormController::submit(TaskDraft draft)
{
    if (state().saving || !m_graph)
        co_return;
    const bool titleMissing = draft.title.trimmed().isEmpty();
    if (titleMissing || !draft.assigneeId) {
        // Both checks report in one go: a missing title sets the flag and a missing assignee the
        // error text. The new state also replaces any earlier error.
        setState(TaskFormState{.titleMissing = titleMissing,
                               .error = draft.assigneeId ? std::nullopt : std::optional<QString>(kAssigneeMissing)});
        co_return;
    }
    const auto self = shared_from_this();
    const auto repo = repository(*m_graph);
    setState(TaskFormState{.saving = true});
    try {
        if (m_id) {
            co_await repo->update(*m_id, draft.body());
            if (m_graph)
                m_graph->invalidate(taskDetailProvider(*m_id));
        } else {
            co_await repo->create(draft.body());
        }
    } catch (const ApiException &e) {
        setState(TaskFormState{.error = e.message()});
        co_return;
    } catch (...) {
        setState(TaskFormState{});
        throw;
    }
    // The board reloads after an update as well as after a create; the task's detail only after an
    // update.
    if (m_graph)
        m_graph->invalidate(taskBoardProvider);
    setState(TaskFormState{.saved = true});
}

} // namespace veldra
