#include "core/store/kept_answer.h"

#include "core/store/store_providers.h"

#include <QJsonDocument>
#include <QJsonObject>

namespace veldra::store {

QCoro::Task<json::Value> keptGet(std::shared_ptr<ApiClient> api, std::shared_ptr<LocalCopy> copy,
                                 QPointer<graph::ProviderContainer> graph, QString path, Query query, QString kind,
                                 QString id, std::function<void()> reload)
{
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
        co_return body;
    } catch (const ApiException &e) {
        if (!copy || !copy->current() || (e.statusCode() && *e.statusCode() < 500))
            throw;
        failure = std::current_exception();
    }
    const std::shared_ptr<LocalStore> kept = copy->current();
    const std::optional<StoredRecord> record = co_await kept->read(kind, id);
    if (!record)
        std::rethrow_exception(failure);
    json::Value body = json::Value::parse(record->value);
    if (graph)
        graph->set(shownFromCopySinceProvider, std::optional<QDateTime>(record->updated));
    // Once the service answers again, the section asks it.
    auto once = std::make_shared<QMetaObject::Connection>();
    *once = QObject::connect(api.get(), &ApiClient::reachableChanged, api.get(), [once, reload](bool reachable) {
        if (!reachable)
            return;
        QObject::disconnect(*once);
        if (reload)
            reload();
    });
    co_return body;
}

} // namespace veldra::store
