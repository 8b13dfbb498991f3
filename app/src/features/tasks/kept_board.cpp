#include "features/tasks/kept_board.h"

#include "core/store/store_providers.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>

namespace veldra {

namespace {

const QString kKind = QStringLiteral("board");
const QString kDefault = QStringLiteral("default");

QCoro::Task<Paginated<Task>> load(std::shared_ptr<ApiClient> api, std::shared_ptr<store::LocalCopy> copy,
                                  QPointer<graph::ProviderContainer> graph, TaskFilter filter)
{
    std::exception_ptr failure;
    try {
        const json::Value body = co_await api->get(QStringLiteral("/tasks"), TaskRepository::listQuery(filter.overdue, filter.search));
        Paginated<Task> page = Paginated<Task>::fromJson(body, &Task::fromJson);
        if (copy) {
            copy->keep(kKind, kDefault, QJsonDocument(body.toQt().toObject()).toJson(QJsonDocument::Compact));
            if (graph)
                graph->set(shownFromCopySinceProvider, std::optional<QDateTime>());
        }
        co_return page;
    } catch (const ApiException &e) {
        // A refusal (4xx) is the service's answer; only its absence is covered by what was kept.
        if (!copy || !copy->current() || (e.statusCode() && *e.statusCode() < 500))
            throw;
        failure = std::current_exception();
    }
    const std::shared_ptr<store::LocalStore> kept = copy->current();
    const std::optional<store::StoredRecord> record = co_await kept->read(kKind, kDefault);
    if (!record)
        std::rethrow_exception(failure);
    Paginated<Task> page;
    try {
        page = Paginated<Task>::fromJson(json::Value::parse(record->value), &Task::fromJson);
    } catch (const std::exception &) {
        std::rethrow_exception(failure);
    }
    if (graph)
        graph->set(shownFromCopySinceProvider, std::optional<QDateTime>(record->updated));
    // Once the service answers again, the board asks it.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(api.get(), &ApiClient::reachableChanged, api.get(), [graph, once](bool reachable) {
        if (!reachable)
            return;
        QObject::disconnect(*once);
        if (graph)
            graph->invalidate(taskBoardProvider);
    });
    co_return page;
}

} // namespace

QCoro::Task<Paginated<Task>> keptBoard(graph::Ref &ref, TaskFilter filter)
{
    std::shared_ptr<store::LocalCopy> copy;
    if (filter == TaskFilter{})
        copy = ref.read(localCopyProvider);
    return load(ref.read(apiClientProvider), std::move(copy), QPointer<graph::ProviderContainer>(&ref.container()), std::move(filter));
}

} // namespace veldra
