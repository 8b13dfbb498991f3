#pragma once

#include "core/api_client.h"
#include "core/graph/provider_container.h"
#include "core/store/local_copy.h"

#include <QPointer>

#include <functional>
#include <memory>

namespace veldra::store {

// A GET whose answer is kept in the local copy under (kind, id), as it came. When the service
// cannot be reached or fails (5xx) and an answer was kept, the kept one is returned instead, the
// note of when it was kept goes up, and `reload` runs once, when the service answers again. A
// refusal (4xx) is the service's answer and is passed on. Without a copy it is a plain GET.
QCoro::Task<json::Value> keptGet(std::shared_ptr<ApiClient> api, std::shared_ptr<LocalCopy> copy,
                                 QPointer<graph::ProviderContainer> graph, QString path, Query query, QString kind,
                                 QString id, std::function<void()> reload);

} // namespace veldra::store
