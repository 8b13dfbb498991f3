#pragma once

#include "core/api_client.h"
#include "core/graph/providers.h"
#include "core/providers.h"
#include "models/paginated.h"
#include "models/task.h"

#include <memory>
#include <optional>

namespace veldra {

// The board's filter.
struct TaskFilter {
    QString search;
    bool overdue = false;

    TaskFilter copyWith(std::optional<bool> overdue = std::nullopt, std::optional<QString> search = std::nullopt) const
    {
        return TaskFilter{search.value_or(this->search), overdue.value_or(this->overdue)};
    }
    bool operator==(const TaskFilter &) const = default;
};

// What the task form sends when it creates or edits a task.
struct TaskDraft {
    QString title;
    QString description;
    TaskPriority priority = TaskPriority::medium;
    std::optional<QDateTime> deadline; // local time
    std::optional<qint64> assigneeId;

    // The request body: title and description trimmed, the priority's name, the assignee, and
    // the deadline only when one is set. Needs an assignee.
    JsonFields body() const;
};

// A deadline as sent to the service: local date-time without a zone, with milliseconds,
// e.g. 2025-03-05T00:00:00.000.
QString taskDeadlineWire(const QDateTime &local);

// The task feature's only way to the service.
class TaskRepository {
public:
    explicit TaskRepository(std::shared_ptr<ApiClient> api) : m_api(std::move(api)) {}

    // The query the board sends, in order.
    static Query listQuery(bool overdue, const QString &search);
    // One column's further pages: the board's query for one status and a given page.
    static Query statusQuery(TaskStatus status, bool overdue, const QString &search, qint64 page);

    QCoro::Task<Paginated<Task>> list(bool overdue, QString search);
    QCoro::Task<Paginated<Task>> listStatus(TaskStatus status, bool overdue, QString search, qint64 page);
    QCoro::Task<Task> show(qint64 id);
    QCoro::Task<Task> create(JsonFields body);
    QCoro::Task<Task> update(qint64 id, JsonFields body);
    // action is "start", "complete", "approve" or "return"; a note goes only with a return.
    QCoro::Task<Task> transition(qint64 id, QString action, std::optional<QString> note = std::nullopt);
    QCoro::Task<TaskComment> comment(qint64 id, QString text);

private:
    std::shared_ptr<ApiClient> m_api;
};

inline const graph::Provider<std::shared_ptr<TaskRepository>> taskRepositoryProvider{
    [](graph::Ref &ref) { return std::make_shared<TaskRepository>(ref.watch(apiClientProvider)); },
    {"taskRepositoryProvider"}};

inline const graph::StateProvider<TaskFilter> taskFilterProvider{
    [](graph::Ref &) { return TaskFilter{}; }, {.name = "taskFilterProvider", .perSession = true}};

// What the board's first page said of the whole list, for the filter it was asked with.
struct TaskBoardPaging {
    TaskFilter filter;
    qint64 lastPage = 1;
    qint64 total = 0;
    bool operator==(const TaskBoardPaging &) const = default;
};

inline const graph::StateProvider<std::optional<TaskBoardPaging>> taskBoardPagingProvider{
    [](graph::Ref &) { return std::optional<TaskBoardPaging>(); }, {.name = "taskBoardPagingProvider", .perSession = true}};

QCoro::Task<Paginated<Task>> keptBoard(graph::Ref &ref, TaskFilter filter);

// The board: the first 100 tasks the service lists for the filter (kept_board.h). Its paging figures go to
// taskBoardPagingProvider just before the list, so the columns know whether more exist.
inline const graph::FutureProvider<QList<Task>> taskBoardProvider{
    [](graph::Ref ref) -> QCoro::Task<QList<Task>> {
        const TaskFilter filter = ref.watch(taskFilterProvider);
        auto repository = ref.watch(taskRepositoryProvider);
        const Paginated<Task> page = co_await keptBoard(ref, filter);
        if (ref.alive())
            ref.container().set(taskBoardPagingProvider, std::optional<TaskBoardPaging>(TaskBoardPaging{filter, page.lastPage, page.total}));
        co_return page.data;
    },
    {.name = "taskBoardProvider", .perSession = true}};

// One task, by id; kept until invalidated or the session ends.
inline const graph::FutureProvider<Task> taskDetailProvider{
    [](graph::Ref ref) -> QCoro::Task<Task> {
        auto repository = ref.watch(taskRepositoryProvider);
        co_return co_await repository->show(ref.arg());
    },
    {.name = "taskDetailProvider", .perSession = true}};

} // namespace veldra
