#pragma once

#include "core/api_client.h"
#include "core/graph/providers.h"
#include "core/navigation.h"
#include "core/providers.h"
#include "core/store/store_providers.h"
#include "core/token_store.h"
#include "support/memory_store.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTemporaryDir>

#include <memory>

namespace veldra::test {

// A provider graph whose services talk to a given base URL, with an in-memory secure store and a
// router that records where screens navigate (every location shows a not-found page).
struct Harness {
    explicit Harness(const QUrl &baseUrl, ApiLimits limits = {}) : Harness(baseUrl, std::make_shared<MemoryStore>(),
                                                                           std::make_shared<QTemporaryDir>(), limits)
    {
    }
    // The next run on the same computer: the secure store and the local copy's folder of `previous`.
    Harness(const QUrl &baseUrl, const Harness &previous, ApiLimits limits = {})
        : Harness(baseUrl, previous.store, previous.copyFolder, limits)
    {
    }
    Harness(const QUrl &baseUrl, std::shared_ptr<MemoryStore> secrets, std::shared_ptr<QTemporaryDir> folderForCopies,
            ApiLimits limits)
        : copyFolder(std::move(folderForCopies)), store(std::move(secrets))
    {
        graph = std::make_unique<graph::ProviderContainer>();
        auto s = store;
        graph::overrideProvider<std::shared_ptr<TokenStore>>(*graph, tokenStoreProvider, [s](graph::Ref &) {
            return std::make_shared<TokenStore>(s);
        });
        graph::overrideProvider<std::shared_ptr<ApiClient>>(*graph, apiClientProvider, [baseUrl, limits](graph::Ref &ref) {
            return std::make_shared<ApiClient>(ref.watch(tokenStoreProvider), baseUrl, limits);
        });
        // The local copy in a folder of the test's own, its key beside the token.
        const QString folder = copyFolder->path();
        graph::overrideProvider<std::shared_ptr<veldra::store::LocalCopy>>(*graph, localCopyProvider, [folder](graph::Ref &ref) {
            return std::make_shared<veldra::store::LocalCopy>(ref.watch(tokenStoreProvider)->secureStore(),
                                                      QStringLiteral("http://127.0.0.1"), folder, veldra::store::CopyPolicy{});
        });
        installRouter(*graph, [](graph::Ref &) {
            routing::Router::Config config;
            config.initialLocation = QStringLiteral("/tasks");
            return std::make_shared<routing::Router>(config);
        });
    }
    ~Harness()
    {
        // A request still in flight holds its client through its caller, so the client would
        // never go and the caller never resume: a cycle the last test of a program leaves
        // behind (a leak report). Cut such requests off while everything is still alive.
        if (graph->exists(apiClientProvider)) {
            const auto api = graph->read(apiClientProvider);
            for (QNetworkReply *reply : api->network()->findChildren<QNetworkReply *>()) {
                if (!reply->isFinished())
                    reply->abort();
            }
            drain();
        }
        graph.reset();
        // The client's own aborts resume their callers through queued calls and the network
        // manager goes by deleteLater.
        drain();
    }
    static void drain()
    {
        for (int round = 0; round < 3; ++round) {
            QCoreApplication::sendPostedEvents();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        }
    }

    routing::Router &router() { return *graph->read(routerProvider); }

    std::shared_ptr<QTemporaryDir> copyFolder;
    std::shared_ptr<MemoryStore> store;
    std::unique_ptr<graph::ProviderContainer> graph;
};

} // namespace veldra::test
