#include "core/graph/provider_container.h"

#include "core/graph/async.h"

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

void guarded(const std::function<void()> &fn)
{
    try {
        fn();
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}

void runCleanups(Generation &gen)
{
    auto unlisten = std::move(gen.unlisten);
    auto onDispose = std::move(gen.onDispose);
    gen.unlisten.clear();
    gen.onDispose.clear();
    for (auto &fn : unlisten)
        guarded(fn);
    // Cleanups run newest first, like a stack of resources.
    for (auto it = onDispose.rbegin(); it != onDispose.rend(); ++it)
        guarded(*it);
}

struct DepthGuard {
    explicit DepthGuard(int &depth) : depth(depth) { ++depth; }
    ~DepthGuard() { --depth; }
    int &depth;
};

// Recomputing a cell that keeps being made dirty by its own listeners would never end.
constexpr int maxRounds = 8;
} // namespace

ProviderContainer::ProviderContainer(QObject *parent) : QObject(parent) {}

ProviderContainer::~ProviderContainer()
{
    m_destroying = true;
    for (auto &[key, cell] : m_cells)
        killGeneration(cell.get());
    m_cells.clear();
}

bool ProviderContainer::isLive(const CellBase *cell) const
{
    const auto it = m_cells.find(cell->m_key);
    return it != m_cells.end() && it->second.get() == cell;
}

CellBase *ProviderContainer::ensure(CellKey key)
{
    auto it = m_cells.find(key);
    if (it == m_cells.end())
        it = m_cells.emplace(key, key.provider->createCell(this, key)).first;
    CellBase *cell = it->second.get();
    if (cell->m_dirty && !cell->m_computing)
        recompute(cell, cell->m_pendingReason);
    return cell;
}

void ProviderContainer::recompute(CellBase *cell, Reason reason)
{
    for (int round = 0; round < maxRounds; ++round) {
        killGeneration(cell);
        detachDependencies(cell);
        cell->m_gen = std::make_shared<Generation>();
        cell->m_gen->cell = cell;
        cell->m_dirty = false;
        cell->m_pendingReason = Reason::dependencyChanged;
        cell->m_computing = true;
        try {
            DepthGuard depth(m_depth);
            cell->compute(reason);
        } catch (...) {
            // Nothing usable was stored: the next read tries again.
            cell->m_computing = false;
            cell->m_dirty = true;
            cell->m_pendingReason = reason;
            flushListeners();
            throw;
        }
        cell->m_computing = false;
        flushListeners();
        // An input changed while this computation ran (a listener wrote to it): run again for
        // those watching, so they end on a value made from current inputs.
        if (!cell->m_dirty || cell->m_listeners.empty())
            return;
        reason = cell->m_pendingReason;
    }
}

void ProviderContainer::killGeneration(CellBase *cell)
{
    if (!cell->m_gen)
        return;
    auto gen = std::move(cell->m_gen);
    gen->alive = false;
    runCleanups(*gen);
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

// Phase one of a change: the cell and everything downstream of it become dirty before anything
// recomputes, so no computation can read a new value beside a stale one. Only bookkeeping happens
// here; the ended computations' cleanups run afterwards.
void ProviderContainer::markDirty(CellBase *cell, Reason reason, Propagation &p)
{
    cell->m_pendingReason = cell->m_dirty ? std::max(cell->m_pendingReason, reason) : reason;
    cell->m_dirty = true;
    if (cell->m_gen) {
        cell->m_gen->alive = false;
        p.ended.push_back(std::move(cell->m_gen));
    }
    detachDependencies(cell);
    p.dirty.push_back(cell->m_key);
    const auto dependents = cell->m_dependents;
    for (CellBase *d : dependents)
        markDirty(d, Reason::dependencyChanged, p);
}

void ProviderContainer::tellListeners(CellBase *cell)
{
    const auto listeners = cell->m_listeners;
    for (const auto &l : listeners) {
        // A listener may have removed another listener, or the cell itself.
        if (!isLive(cell))
            return;
        const auto &now = cell->m_listeners;
        if (std::none_of(now.begin(), now.end(), [&](const auto &x) { return x.id == l.id; }))
            continue;
        // One failing listener neither stops the others nor the change.
        guarded(l.fn);
    }
}

void ProviderContainer::queueListeners(CellKey key)
{
    // Listeners read the value when told, so one call covers several changes in one update.
    if (std::find(m_toTell.begin(), m_toTell.end(), key) == m_toTell.end())
        m_toTell.push_back(key);
}

void ProviderContainer::flushListeners()
{
    if (m_depth > 0 || m_flushing)
        return;
    // A listener's own writes propagate at once; their listeners join this queue.
    m_flushing = true;
    while (!m_toTell.empty()) {
        const CellKey key = m_toTell.front();
        m_toTell.erase(m_toTell.begin());
        const auto it = m_cells.find(key);
        if (it != m_cells.end())
            tellListeners(it->second.get());
    }
    m_flushing = false;
}

// Phase two: cleanups of the ended computations, then every dirty cell someone listens to is
// recomputed once; reading its inputs recomputes them first, so the order follows the
// dependencies. Listeners are told last.
void ProviderContainer::finish(Propagation &p, const std::vector<CellKey> &held)
{
    {
        DepthGuard depth(m_depth);
        for (auto &gen : p.ended)
            runCleanups(*gen);
        p.ended.clear();
        p.destroyed.clear();
        for (const CellKey &key : p.dirty) {
            if (std::find(held.begin(), held.end(), key) != held.end())
                continue;
            const auto it = m_cells.find(key);
            if (it == m_cells.end())
                continue;
            CellBase *cell = it->second.get();
            if (!cell->m_dirty || cell->m_computing || cell->m_listeners.empty())
                continue;
            try {
                recompute(cell, cell->m_pendingReason);
            } catch (...) {
                reportUncaught(std::current_exception());
            }
        }
    }
    flushListeners();
}

void ProviderContainer::notify(CellBase *cell)
{
    Propagation p;
    const auto dependents = cell->m_dependents;
    for (CellBase *d : dependents)
        markDirty(d, Reason::dependencyChanged, p);
    queueListeners(cell->m_key);
    finish(p);
}

void ProviderContainer::invalidateKey(CellKey key)
{
    auto it = m_cells.find(key);
    if (it == m_cells.end())
        return;
    Propagation p;
    markDirty(it->second.get(), Reason::invalidated, p);
    finish(p);
}

void ProviderContainer::retryFailed(const std::function<bool(const std::exception_ptr &)> &which)
{
    // Chosen first: invalidating one may create, drop or settle others.
    std::vector<CellKey> failed;
    for (const auto &[key, cell] : m_cells) {
        const std::exception_ptr error = cell->failure();
        if (error && !cell->m_dirty && !cell->m_computing && which(error))
            failed.push_back(key);
    }
    for (const CellKey &key : failed)
        invalidateKey(key);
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
        if (c->m_listeners.empty() && c->m_dependents.empty() && !c->m_computing) {
            Propagation p;
            destroy(key, p);
            finish(p);
        }
    });
}

void ProviderContainer::destroy(CellKey key, Propagation &p)
{
    auto it = m_cells.find(key);
    if (it == m_cells.end())
        return;
    std::unique_ptr<CellBase> cell = std::move(it->second);
    m_cells.erase(it);
    if (cell->m_gen) {
        cell->m_gen->alive = false;
        p.ended.push_back(std::move(cell->m_gen));
    }
    detachDependencies(cell.get());
    const auto dependents = cell->m_dependents;
    for (CellBase *d : dependents) {
        eraseOne(d->m_dependencies, cell.get());
        markDirty(d, Reason::dependencyChanged, p);
    }
    // Kept until the cleanups have run: they may still look at their cell.
    p.destroyed.push_back(std::move(cell));
}

void ProviderContainer::discardSession()
{
    std::vector<CellKey> keys;
    for (const auto &[key, cell] : m_cells) {
        if (key.provider->options.perSession)
            keys.push_back(key);
    }
    Propagation p;
    std::vector<CellKey> reset;
    for (const CellKey &key : keys) {
        auto it = m_cells.find(key);
        if (it == m_cells.end())
            continue;
        CellBase *cell = it->second.get();
        if (cell->m_listeners.empty() && cell->m_dependents.empty() && !cell->m_computing) {
            destroy(key, p);
            continue;
        }
        markDirty(cell, Reason::discarded, p);
        cell->resetValue();
        reset.push_back(key);
    }
    // Screens still watching a cell whose computing means a request (they are about to go) see the
    // reset; nothing is fetched until a read.
    std::vector<CellKey> held;
    for (const CellKey &key : reset) {
        auto it = m_cells.find(key);
        if (it != m_cells.end() && !it->second->m_listeners.empty() && it->second->deferOnDiscard())
            held.push_back(key);
    }
    for (const CellKey &key : held)
        queueListeners(key);
    finish(p, held);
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
