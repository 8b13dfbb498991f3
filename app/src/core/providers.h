#pragma once

#include "core/api_client.h"
#include "core/graph/providers.h"
#include "core/service_config.h"
#include "core/token_store.h"

#include <memory>

namespace veldra {

// The workspace service of this run, from the environment, the settings or the build.
inline const graph::Provider<ServiceConfig> serviceConfigProvider{[](graph::Ref &) { return serviceConfig(); },
                                                                  {"serviceConfigProvider"}};

// The token store over the operating system's secure store, in the item of this run's service.
inline const graph::Provider<std::shared_ptr<TokenStore>> tokenStoreProvider{
    [](graph::Ref &ref) {
        return std::make_shared<TokenStore>(std::make_shared<KeychainStore>(),
                                            TokenStore::itemFor(ref.watch(serviceConfigProvider)));
    },
    {"tokenStoreProvider"}};

// The one API client of the run, shared by every repository and the session controller.
inline const graph::Provider<std::shared_ptr<ApiClient>> apiClientProvider{
    [](graph::Ref &ref) {
        return std::make_shared<ApiClient>(ref.watch(tokenStoreProvider), ref.watch(serviceConfigProvider).apiBaseUrl);
    },
    {"apiClientProvider"}};

} // namespace veldra
