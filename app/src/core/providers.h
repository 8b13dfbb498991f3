#pragma once

#include "core/api_client.h"
#include "core/graph/providers.h"
#include "core/token_store.h"

#include <memory>

namespace veldra {

// The token store over the operating system's secure store; created once.
inline const graph::Provider<std::shared_ptr<TokenStore>> tokenStoreProvider{
    [](graph::Ref &) { return std::make_shared<TokenStore>(std::make_shared<KeychainStore>()); },
    {"tokenStoreProvider"}};

// The one API client of the run, shared by every repository and the session controller.
inline const graph::Provider<std::shared_ptr<ApiClient>> apiClientProvider{
    [](graph::Ref &ref) { return std::make_shared<ApiClient>(ref.watch(tokenStoreProvider)); },
    {"apiClientProvider"}};

} // namespace veldra
