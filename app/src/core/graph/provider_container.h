#pragma once

#include "core/graph/async_value.h"
#include "core/graph/cell.h"

#include <QObject>
#include <QPointer>

#include <qcoro/qcorotask.h>

#include <unordered_map>

namespace veldra::graph {

class Ref;

class ProviderBase {
public:
    explicit ProviderBase(ProviderOptions options) : options(options) {}
    virtual ~ProviderBase() = default;
    virtual std::unique_ptr<CellBase> createCell(ProviderContainer *container, CellKey key) const = 0;
    ProviderOptions options;
};

// One instance of a provider: the provider itself, or one member of a family.
template <class P>
struct Member {
    const P *provider;
    qint64 arg = 0;
    CellKey key() const { return CellKey{provider, arg}; }
};

template <class P>
Member<P> member(const P &p) { return Member<P>{&p, 0}; }
template <class P>
Member<P> member(Member<P> m) { return m; }

// Owns every cell of the app. Lives for the whole run; everything runs on the UI thread.
class ProviderContainer : public QObject {
    Q_OBJECT
public:
    explicit ProviderContainer(QObject *parent = nullptr);
    ~ProviderContainer() override;

    template <class P>
    typename P::Value read(const P &p) { return read(member(p)); }
    template <class P>
    typename P::Value read(Member<P> m)
    {
        return static_cast<typename P::CellType *>(ensure(m.key()))->value();
    }

    // Calls fn with the new value after every change, until the returned id is unlistened.
    template <class P, class F>
    quint64 listen(Member<P> m, F fn)
    {
        auto *cell = static_cast<typename P::CellType *>(ensure(m.key()));
        return addListener(cell, [cell, fn = std::move(fn)]() { fn(cell->value()); });
    }
    template <class P, class F>
    quint64 listen(const P &p, F fn) { return listen(member(p), std::move(fn)); }

    void unlisten(CellKey key, quint64 id);

    template <class P>
    void invalidate(const P &p) { invalidateKey(member(p).key()); }
    template <class P>
    void invalidate(Member<P> m) { invalidateKey(m.key()); }

    // Replaces a state cell's value.
    template <class P, class T>
    void set(const P &p, T value)
    {
        static_cast<typename P::CellType *>(ensure(member(p).key()))->set(std::move(value));
    }

    // The controller object of a controller cell, for calls.
    template <class P>
    auto &controller(const P &p) { return controller(member(p)); }
    template <class P>
    auto &controller(Member<P> m)
    {
        return static_cast<typename P::CellType *>(ensure(m.key()))->controller();
    }

    bool exists(CellKey key) const { return m_cells.count(key) != 0; }
    template <class P>
    bool exists(Member<P> m) const { return exists(m.key()); }
    template <class P>
    bool exists(const P &p) const { return exists(member(p).key()); }

    // Ends a session: every per-session cell is dropped, or reset and recomputed where watched.
    void discardSession();

    // Invalidates every asynchronous cell whose last computation failed with an error `which`
    // accepts, as a retry does: watched ones load again at once, keeping what they showed.
    void retryFailed(const std::function<bool(const std::exception_ptr &)> &which);

    // Replaces a provider's computation in this container (tests point services elsewhere).
    void setOverride(const ProviderBase *provider, std::shared_ptr<void> computation)
    {
        m_overrides[provider] = std::move(computation);
    }
    const void *overrideFor(const ProviderBase *provider) const
    {
        const auto it = m_overrides.find(provider);
        return it == m_overrides.end() ? nullptr : it->second.get();
    }

    // Internal, for cells and Ref.
    CellBase *ensure(CellKey key);
    void notify(CellBase *cell);
    void addDependency(CellBase *dependent, CellBase *dependency);
    quint64 addListener(CellBase *cell, std::function<void()> fn);

private:
    // One change on its way through the graph: what became dirty, and the computations it ended.
    struct Propagation {
        std::vector<CellKey> dirty;
        std::vector<std::shared_ptr<Generation>> ended;
        std::vector<std::unique_ptr<CellBase>> destroyed;
    };

    void invalidateKey(CellKey key);
    void recompute(CellBase *cell, Reason reason);
    void markDirty(CellBase *cell, Reason reason, Propagation &p);
    void finish(Propagation &p, const std::vector<CellKey> &held = {});
    void queueListeners(CellKey key);
    void flushListeners();
    void tellListeners(CellBase *cell);
    bool isLive(const CellBase *cell) const;
    void killGeneration(CellBase *cell);
    void detachDependencies(CellBase *cell);
    void maybeAutoDispose(CellBase *cell);
    void destroy(CellKey key, Propagation &p);

    std::unordered_map<CellKey, std::unique_ptr<CellBase>, CellKeyHash> m_cells;
    std::unordered_map<const ProviderBase *, std::shared_ptr<void>> m_overrides;
    quint64 m_nextListener = 1;
    // Listeners hear of changes only once no computation or propagation is under way, so none
    // of them can read a cell halfway through an update.
    int m_depth = 0;
    bool m_flushing = false;
    std::vector<CellKey> m_toTell;
    bool m_destroying = false;
};

// What a computation sees: watch (subscribe), read (once), listen, onDispose.
class Ref {
public:
    Ref(ProviderContainer *container, std::shared_ptr<Generation> gen, qint64 arg)
        : m_container(container), m_gen(std::move(gen)), m_arg(arg)
    {
    }

    template <class P>
    typename P::Value watch(const P &p) { return watch(member(p)); }
    template <class P>
    typename P::Value watch(Member<P> m)
    {
        auto *target = m_container->ensure(m.key());
        if (m_gen->alive)
            m_container->addDependency(m_gen->cell, target);
        return static_cast<typename P::CellType *>(target)->value();
    }

    template <class P>
    typename P::Value read(const P &p) { return m_container->read(p); }
    template <class P>
    typename P::Value read(Member<P> m) { return m_container->read(m); }

    template <class P, class F>
    void listen(const P &p, F fn)
    {
        if (!m_gen->alive)
            return;
        const auto key = member(p).key();
        const quint64 id = m_container->listen(p, std::move(fn));
        QPointer<ProviderContainer> c = m_container;
        m_gen->unlisten.push_back([c, key, id] {
            if (c)
                c->unlisten(key, id);
        });
    }

    void onDispose(std::function<void()> fn)
    {
        if (m_gen->alive)
            m_gen->onDispose.push_back(std::move(fn));
        else
            fn();
    }

    // The family argument of this cell (0 for a plain provider).
    qint64 arg() const { return m_arg; }
    // False once the computation has been superseded or its cell disposed.
    bool alive() const { return m_gen->alive; }
    ProviderContainer &container() const { return *m_container; }

private:
    ProviderContainer *m_container;
    std::shared_ptr<Generation> m_gen;
    qint64 m_arg;
};

} // namespace veldra::graph
