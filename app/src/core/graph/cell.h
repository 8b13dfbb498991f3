#pragma once

#include <QtGlobal>

#include <exception>

#include <functional>
#include <memory>
#include <vector>

namespace veldra::graph {

class ProviderContainer;
class CellBase;
class ProviderBase;

struct ProviderOptions {
    const char *name = "";
    bool autoDispose = false;
    // Discarded when a session ends, so nothing loaded for one user reaches the next.
    bool perSession = false;
};

// Identifies one cell instance: a provider and, for families, its argument.
struct CellKey {
    const ProviderBase *provider = nullptr;
    qint64 arg = 0;
    bool operator==(const CellKey &o) const { return provider == o.provider && arg == o.arg; }
};

struct CellKeyHash {
    size_t operator()(const CellKey &k) const noexcept
    {
        return std::hash<const void *>()(k.provider) ^ (std::hash<qint64>()(k.arg) << 1);
    }
};

// One computation of a cell. Dies when the cell recomputes or is disposed; asynchronous work
// checks it after every wait so that superseded results are dropped.
struct Generation {
    CellBase *cell = nullptr;
    bool alive = true;
    std::vector<std::function<void()>> onDispose;
    std::vector<std::function<void()>> unlisten;
};

// Declared from weakest to strongest: a cell made dirty for two reasons recomputes for the stronger.
enum class Reason {
    initial,
    invalidated,       // a retry or a refresh after a save: screens keep the previous data
    dependencyChanged, // a watched input changed: screens show loading
    discarded,         // session end: nothing of the old value survives
};

class CellBase {
public:
    CellBase(ProviderContainer *container, CellKey key) : m_container(container), m_key(key) {}
    virtual ~CellBase() = default;
    CellBase(const CellBase &) = delete;
    CellBase &operator=(const CellBase &) = delete;

    CellKey key() const { return m_key; }
    ProviderContainer *container() const { return m_container; }

protected:
    friend class ProviderContainer;
    friend class Ref;

    // Runs the provider's computation for a new generation.
    virtual void compute(Reason reason) = 0;
    // Drops the value entirely (session end); state cells go back to their initial value.
    virtual void resetValue() {}
    // At session end, whether watchers are only told of the reset (the next read recomputes)
    // rather than the cell computing again at once. True where computing means a request.
    virtual bool deferOnDiscard() const { return false; }
    // The error of the last computation where the cell holds one (an asynchronous cell that failed).
    virtual std::exception_ptr failure() const { return nullptr; }

    ProviderContainer *m_container;
    CellKey m_key;
    std::shared_ptr<Generation> m_gen;
    bool m_dirty = true;
    bool m_computing = false;
    Reason m_pendingReason = Reason::initial;
    std::vector<CellBase *> m_dependencies;
    std::vector<CellBase *> m_dependents;
    struct Listener {
        quint64 id;
        std::function<void()> fn;
    };
    std::vector<Listener> m_listeners;
};

} // namespace veldra::graph
