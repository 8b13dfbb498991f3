/*
 * Answers GET requests from the service and, failing that, from the local copy. keptAnswer does
 * the asking: a success is written to the copy and clears the graph's note that old data is shown,
 * while a fallback reads the copy and sets that note. keptGet wraps it and, for a kept answer,
 * ties a single reload to the API client's reachability signal.
 */
#include "core/store/kept_answer.h"

#include "core/store/store_providers.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace veldra::store {

QCoro::Task<KeptAnswer> keptAnswer(std::shared_ptr<ApiClient> api, std::shared_ptr<LocalCopy> copy,
                                   QPointer<graph::ProviderContainer> graph, QString path, Query query, QString kind,
                                   QString id)
{
    // A handler cannot contain co_await, so the failure is held here while the copy is read, and
    // rethrown if the copy has no such record.
    std::exception_ptr failure;
    try {
        json::Value body = co_await api->get(path, query);
        if (copy) {
            const QJsonValue qt = body.toQt();
            const QByteArray bytes = qt.isArray() ? QJsonDocument(qt.toArray()).toJson(QJsonDocument::Compact)
                                                  : QJsonDocument(qt.toObject()).toJson(QJsonDocument::Compact);
            copy->keep(kind, id, bytes);
            if (graph)
                graph->set(shownFromCopySinceProvider, std::optional<QDateTime>());
        }
        co_return KeptAnswer{std::move(body), std::nullopt};
    } catch (const ApiException &e) {
        // An exception without a status code got no answer and is treated like a 5xx: 404 is
        // passed on, 503 falls back to the copy.
        if (!copy || !copy->current() || (e.statusCode() && *e.statusCode() < 500))
            throw;
        failure = std::current_exception();
    }
    const std::shared_ptr<LocalStore> kept = copy->current();
    const std::optional<StoredRecord> record = co_await kept->read(kind, id);
    if (!record)
        std::rethrow_exception(failure);
    // Read again while away counts as opened: what the user looks at offline is kept longest.
    kept->touch(kind, id);
    if (graph)
        graph->set(shownFromCopySinceProvider, std::optional<QDateTime>(record->updated));
    co_return KeptAnswer{json::Value::parse(record->value), record->updated};
}

QCoro::Task<json::Value> keptGet(std::shared_ptr<ApiClient> api, std::shared_ptr<LocalCopy> copy,
                                 QPointer<graph::ProviderContainer> graph, QString path, Query query, QString kind,
                                 QString id, std::function<void()> reload)
{
    KeptAnswer answer = co_await keptAnswer(api, copy, graph, std::move(path), std::move(query), std::move(kind), std::move(id));
    if (!answer.keptAt)
        co_return std::move(answer.body);
    // Once the service answers again, the section asks it.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(api.get(), &ApiClient::reachableChanged, api.get(), [once, reload](bool reachable) {
        if (!reachable)
            return;
        // Disconnected before the reload, so a further signal caused by the reload does not run
        // this again.
        QObject::disconnect(*once);
        if (reload)
            reload();
    });
    co_return std::move(answer.body);
}

} // namespace veldra::store
