#pragma once

#include "core/graph/providers.h"
#include "core/routing/router.h"

#include <functional>
#include <memory>
#include <stdexcept>

namespace veldra {

// Makes the app's router: its route table, shell and redirect. Gets the router cell's Ref, so it
// can reach other cells and listen to them for as long as the router lives.
using RouterFactory = std::function<std::shared_ptr<routing::Router>(graph::Ref &)>;

// The installed factory; none until installRouter.
inline const graph::StateProvider<RouterFactory> routerFactoryProvider{
    [](graph::Ref &) { return RouterFactory{}; }, {.name = "routerFactoryProvider"}};

// The app's router. Its route table belongs to the app root, which installs it before first use;
// screens only navigate through it (go, push, pop).
inline const graph::Provider<std::shared_ptr<routing::Router>> routerProvider{
    [](graph::Ref &ref) -> std::shared_ptr<routing::Router> {
        const RouterFactory make = ref.watch(routerFactoryProvider);
        if (!make)
            throw std::logic_error("routerProvider is used before the app installed its routes");
        return make(ref);
    },
    {.name = "routerProvider"}};

// Gives the graph its router. Installing again replaces the router (and its pages).
inline void installRouter(graph::ProviderContainer &graph, RouterFactory factory)
{
    graph.set(routerFactoryProvider, std::move(factory));
}

} // namespace veldra
