#include "core/graph/provider_container.h"

#include <QTimer>

#include <algorithm>

namespace veldra::graph {

namespace {
template <class V, class E>
void eraseOne(V &v, const E &e)
{
    auto it = std::find(v.begin(), v.end(), e);
    if (it != v.end())
        v.erase(it);
}
} // namespace

ProviderContainer::ProviderContainer(QObject *parent) : QObject(parent) {}

ProviderContainer::~ProviderContainer()
{
    m_destroying = true;
    for (auto &[key, cell] : m_cells)
        killGeneration(cell.get());
    m_cells.clear();
}

CellBase *ProviderContainer::ensure(CellKey key)
{
    auto it = m_cells.find(key);
    if (it == m_cells.end())
        it = m_cells.emplace(key, key.provider->createCell(this, key)).first;
    CellBase *cell = it->second.get();
    if (cell->m_dirty)
        recompute(cell, cell->m_pendingReason);
    return cell;
}

void ProviderContainer::recompute(CellBase *cell, Reason reason)
{
    killGeneration(cell);
    detachDependencies(cell);
    cell->m_gen = std::make_shared<Generation>();
    cell->m_gen->cell = cell;
    cell->m_dirty = false;
    cell->m_pendingReason = Reason::dependencyChanged;
    cell->compute(reason);
}

void ProviderContainer::killGeneration(CellBase *cell)
{
    if (!cell->m_gen)
        return;
    auto gen = std::move(cell->m_gen);
    gen->alive = false;
    for (auto &fn : gen->unlisten)
        fn();
    // Cleanups run newest first, like a stack of resources.
    for (auto it = gen->onDispose.rbegin(); it != gen->onDispose.rend(); ++it)
        (*it)();
    gen->onDispose.clear();
    gen->unlisten.clear();
}

void ProviderContainer::detachDependencies(CellBase *cell)
{
    auto deps = std::move(cell->m_dependencies);
    cell->m_dependencies.clear();
    for (CellBase *dep : deps) {
        eraseOne(dep->m_dependents, cell);
        maybeAutoDispose(dep);
    }
}

void ProviderContainer::addDependency(CellBase *dependent, CellBase *dependency)
{
    if (dependent == dependency)
        return;
    if (std::find(dependent->m_dependencies.begin(), dependent->m_dependencies.end(), dependency)
        != dependent->m_dependencies.end())
        return;
    dependent->m_dependencies.push_back(dependency);
    dependency->m_dependents.push_back(dependent);
}

quint64 ProviderContainer::addListener(CellBase *cell, std::function<void()> fn)
{
    const quint64 id = m_nextListener++;
    cell->m_listeners.push_back({id, std::move(fn)});
    return id;
}

void ProviderContainer::unlisten(CellKey key, quint64 id)
{
    if (m_destroying)
        return;
    auto it = m_cells.find(key);
    if (it == m_cells.end())
        return;
    CellBase *cell = it->second.get();
    auto &ls = cell->m_listeners;
    ls.erase(std::remove_if(ls.begin(), ls.end(), [id](const auto &l) { return l.id == id; }), ls.end());
    maybeAutoDispose(cell);
}

void ProviderContainer::notify(CellBase *cell)
{
    const CellKey key = cell->m_key;
    const auto listeners = cell->m_listeners;
    for (const auto &l : listeners) {
        // A listener may have removed another listener, or the cell itself.
        auto it = m_cells.find(key);
        if (it == m_cells.end() || it->second.get() != cell)
            return;
        const auto &now = cell->m_listeners;
        if (std::any_of(now.begin(), now.end(), [&](const auto &x) { return x.id == l.id; }))
            l.fn();
    }
    const auto dependents = cell->m_dependents;
    for (CellBase *d : dependents) {
        if (std::find(cell->m_dependents.begin(), cell->m_dependents.end(), d) != cell->m_dependents.end())
            dependencyChanged(d);
    }
}

void ProviderContainer::markDirty(CellBase *cell)
{
    killGeneration(cell);
    detachDependencies(cell);
    cell->m_dirty = true;
}

void ProviderContainer::dependencyChanged(CellBase *cell)
{
    markDirty(cell);
    cell->m_pendingReason = Reason::dependencyChanged;
    if (!cell->m_listeners.empty()) {
        recompute(cell, Reason::dependencyChanged);
        return;
    }
    const auto dependents = cell->m_dependents;
    for (CellBase *d : dependents)
        dependencyChanged(d);
}

void ProviderContainer::invalidateKey(CellKey key)
{
    auto it = m_cells.find(key);
    if (it == m_cells.end())
        return;
    CellBase *cell = it->second.get();
    markDirty(cell);
    cell->m_pendingReason = Reason::invalidated;
    if (!cell->m_listeners.empty()) {
        recompute(cell, Reason::invalidated);
        return;
    }
    const auto dependents = cell->m_dependents;
    for (CellBase *d : dependents)
        dependencyChanged(d);
}

void ProviderContainer::maybeAutoDispose(CellBase *cell)
{
    if (m_destroying || !cell->m_key.provider->options.autoDispose)
        return;
    if (!cell->m_listeners.empty() || !cell->m_dependents.empty())
        return;
    // Disposed after the current event, so a widget that re-subscribes at once keeps the cell.
    const CellKey key = cell->m_key;
    QTimer::singleShot(0, this, [this, key] {
        auto it = m_cells.find(key);
        if (it == m_cells.end())
            return;
        CellBase *c = it->second.get();
        if (c->m_listeners.empty() && c->m_dependents.empty())
            destroy(key);
    });
}

void ProviderContainer::destroy(CellKey key)
{
    auto it = m_cells.find(key);
    if (it == m_cells.end())
        return;
    std::unique_ptr<CellBase> cell = std::move(it->second);
    m_cells.erase(it);
    killGeneration(cell.get());
    detachDependencies(cell.get());
    const auto dependents = cell->m_dependents;
    for (CellBase *d : dependents) {
        eraseOne(d->m_dependencies, cell.get());
        dependencyChanged(d);
    }
}

void ProviderContainer::discardSession()
{
    std::vector<CellKey> keys;
    for (const auto &[key, cell] : m_cells) {
        if (key.provider->options.perSession)
            keys.push_back(key);
    }
    for (const CellKey &key : keys) {
        auto it = m_cells.find(key);
        if (it == m_cells.end())
            continue;
        CellBase *cell = it->second.get();
        if (cell->m_listeners.empty() && cell->m_dependents.empty()) {
            destroy(key);
            continue;
        }
        markDirty(cell);
        cell->resetValue();
        cell->m_pendingReason = Reason::discarded;
        if (!cell->m_listeners.empty() && cell->deferOnDiscard()) {
            // Screens still watching (about to go) see the reset; nothing is fetched until a read.
            notify(cell);
        } else if (!cell->m_listeners.empty()) {
            recompute(cell, Reason::discarded);
        } else {
            const auto dependents = cell->m_dependents;
            for (CellBase *d : dependents)
                dependencyChanged(d);
        }
    }
}

QString errorText(const std::exception_ptr &error)
{
    if (!error)
        return {};
    try {
        std::rethrow_exception(error);
    } catch (const std::exception &e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
        return QStringLiteral("Unknown error");
    }
}

} // namespace veldra::graph
