#include "features/tasks/kept_board.h"

#include "core/graph/async.h"
#include "core/store/kept_answer.h"
#include "core/store/store_providers.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace veldra {

namespace {

// A session's first board, shown from the copy while its request is on the way: the service's
// answer waits here for the board to take it.
struct BoardStart {
    bool started = false;
    std::optional<json::Value> answer;
};

const graph::Provider<std::shared_ptr<BoardStart>> boardStartProvider{
    [](graph::Ref &) { return std::make_shared<BoardStart>(); }, {.name = "boardStartProvider", .perSession = true}};

QByteArray compact(const json::Value &body)
{
    const QJsonValue qt = body.toQt();
    return qt.isArray() ? QJsonDocument(qt.toArray()).toJson(QJsonDocument::Compact)
                        : QJsonDocument(qt.toObject()).toJson(QJsonDocument::Compact);
}

QCoro::Task<> answerAfterKept(std::shared_ptr<ApiClient> api, std::shared_ptr<store::LocalCopy> copy,
                              QPointer<graph::ProviderContainer> graph, std::shared_ptr<BoardStart> start, Query query,
                              QByteArray shown)
{
    auto reload = [graph] {
        if (graph)
            graph->invalidate(taskBoardProvider);
    };
    try {
        store::KeptAnswer answer = co_await store::keptAnswer(api, copy, graph, QStringLiteral("/tasks"), std::move(query),
                                                              QStringLiteral("board"), QStringLiteral("default"));
        if (answer.keptAt) {
            // Still the copy: asked again once the service answers.
            auto once = std::make_shared<QMetaObject::Connection>();
            *once = QObject::connect(api.get(), &ApiClient::reachableChanged, api.get(), [once, reload](bool reachable) {
                if (!reachable)
                    return;
                QObject::disconnect(*once);
                reload();
            });
            co_return;
        }
        // The same board as shown: nothing to do, nothing repaints.
        if (compact(answer.body) == shown)
            co_return;
        start->answer = std::move(answer.body);
    } catch (...) {
        // Asked again, so that the board shows the service's refusal as it would have.
    }
    reload();
}

QCoro::Task<Paginated<Task>> load(std::shared_ptr<ApiClient> api, std::shared_ptr<store::LocalCopy> copy,
                                  QPointer<graph::ProviderContainer> graph, std::shared_ptr<BoardStart> start,
                                  TaskFilter filter)
{
    const Query query = TaskRepository::listQuery(filter.overdue, filter.search);
    if (start && start->answer)
        co_return Paginated<Task>::fromJson(*std::exchange(start->answer, std::nullopt), &Task::fromJson);
    // A session's first board is painted from the copy at once; the service's answer follows.
    if (start && !std::exchange(start->started, true) && copy && copy->current()) {
        const std::optional<store::StoredRecord> record = co_await copy->current()->read(QStringLiteral("board"), QStringLiteral("default"));
        if (record) {
            if (graph)
                graph->set(shownFromCopySinceProvider, std::optional<QDateTime>(record->updated));
            spawn(answerAfterKept(api, copy, graph, start, query, record->value));
            co_return Paginated<Task>::fromJson(json::Value::parse(record->value), &Task::fromJson);
        }
    }
    auto reload = [graph] {
        if (graph)
            graph->invalidate(taskBoardProvider);
    };
    const json::Value body = co_await store::keptGet(api, copy, graph, QStringLiteral("/tasks"), query,
                                                     QStringLiteral("board"), QStringLiteral("default"), reload);
    co_return Paginated<Task>::fromJson(body, &Task::fromJson);
}

} // namespace

QCoro::Task<Paginated<Task>> keptBoard(graph::Ref &ref, TaskFilter filter)
{
    std::shared_ptr<store::LocalCopy> copy;
    std::shared_ptr<BoardStart> start;
    if (filter == TaskFilter{}) {
        copy = ref.read(localCopyProvider);
        start = ref.read(boardStartProvider);
    }
    return load(ref.read(apiClientProvider), std::move(copy), QPointer<graph::ProviderContainer>(&ref.container()),
                std::move(start), std::move(filter));
}

} // namespace veldra
