#pragma once

#include "core/graph/providers.h"
#include "core/store/local_store.h"
#include "core/store/store_providers.h"

#include <memory>

namespace veldra {

// The signed-in user's open copy, or none. It follows the session: a signed-in user's copy is
// opened (another user's deleted first), and a session that ends by sign-out, a 401 or a refused
// token takes its copy and key with it. While the session is being confirmed it stays as it is.
extern const graph::StreamProvider<std::shared_ptr<store::LocalStore>> localStoreProvider;

} // namespace veldra
