#pragma once

#include "core/graph/providers.h"
#include "core/routing/router.h"

#include <memory>
#include <stdexcept>

namespace veldra {

// The app's router. Its route table belongs to the app root, which installs it before first use;
// screens only navigate through it (go, push, pop).
inline const graph::Provider<std::shared_ptr<routing::Router>> routerProvider{
    [](graph::Ref &) -> std::shared_ptr<routing::Router> {
        throw std::logic_error("routerProvider is used before the app installed its routes");
    },
    {"routerProvider"}};

} // namespace veldra
