#pragma once

#include "core/api_client.h"
#include "core/graph/provider_container.h"
#include "core/store/local_copy.h"

#include <QDateTime>
#include <QPointer>

#include <functional>
#include <memory>
#include <optional>

namespace veldra::store {

// An answer, and when it was kept when it came from the copy rather than the service.
struct KeptAnswer {
    json::Value body;
    std::optional<QDateTime> keptAt;
};

// keptGet without the reload: for callers that ask again by themselves once the service answers.
QCoro::Task<KeptAnswer> keptAnswer(std::shared_ptr<ApiClient> api, std::shared_ptr<LocalCopy> copy,
                                   QPointer<graph::ProviderContainer> graph, QString path, Query query, QString kind,
                                   QString id);

// A GET whose answer is kept in the local copy under (kind, id), as it came. When the service
// cannot be reached or fails (5xx) and an answer was kept, the kept one is returned instead, the
// note of when it was kept goes up, and `reload` runs once, when the service answers again. A
// refusal (4xx) is the service's answer and is passed on. Without a copy it is a plain GET.
QCoro::Task<json::Value> keptGet(std::shared_ptr<ApiClient> api, std::shared_ptr<LocalCopy> copy,
                                 QPointer<graph::ProviderContainer> graph, QString path, Query query, QString kind,
                                 QString id, std::function<void()> reload);

} // namespace veldra::store
