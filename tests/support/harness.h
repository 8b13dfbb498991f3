#pragma once

#include "core/api_client.h"
#include "core/graph/providers.h"
#include "core/navigation.h"
#include "core/providers.h"
#include "core/token_store.h"
#include "support/memory_store.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <memory>

namespace veldra::test {

// A provider graph whose services talk to a given base URL, with an in-memory secure store and a
// router that records where screens navigate (every location shows a not-found page).
struct Harness {
    explicit Harness(const QUrl &baseUrl)
    {
        store = std::make_shared<MemoryStore>();
        graph = std::make_unique<graph::ProviderContainer>();
        auto s = store;
        graph::overrideProvider<std::shared_ptr<TokenStore>>(*graph, tokenStoreProvider, [s](graph::Ref &) {
            return std::make_shared<TokenStore>(s);
        });
        graph::overrideProvider<std::shared_ptr<ApiClient>>(*graph, apiClientProvider, [baseUrl](graph::Ref &ref) {
            return std::make_shared<ApiClient>(ref.watch(tokenStoreProvider), baseUrl);
        });
        graph::overrideProvider<std::shared_ptr<routing::Router>>(*graph, routerProvider, [](graph::Ref &) {
            routing::Router::Config config;
            config.initialLocation = QStringLiteral("/tasks");
            return std::make_shared<routing::Router>(config);
        });
    }
    ~Harness() { graph.reset(); }

    routing::Router &router() { return *graph->read(routerProvider); }

    std::shared_ptr<MemoryStore> store;
    std::unique_ptr<graph::ProviderContainer> graph;
};

} // namespace veldra::test
