#pragma once

#include "core/graph/providers.h"

#include <QObject>
#include <QPointer>

namespace veldra::graph {

// Subscribes fn to a cell for as long as owner lives, calling it once now with the current value.
template <class P, class F>
void bind(ProviderContainer &container, const P &provider, QObject *owner, F fn)
{
    const auto m = member(provider);
    QPointer<QObject> guard = owner;
    const quint64 id = container.listen(m, [guard, fn](const auto &value) {
        if (guard)
            fn(value);
    });
    QPointer<ProviderContainer> c = &container;
    const CellKey key = m.key();
    QObject::connect(owner, &QObject::destroyed, &container, [c, key, id] {
        if (c)
            c->unlisten(key, id);
    });
    fn(container.read(m));
}

} // namespace veldra::graph
