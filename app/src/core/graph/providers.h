#pragma once

#include "core/graph/provider_container.h"

#include <concepts>
#include <functional>
#include <optional>

namespace veldra::graph {

// Family descriptors hand out one member per argument.
template <class Self>
struct FamilyMixin {
    // The key is the descriptor's address plus arg, so p(7) names the same cell at every call, and
    // p(0) is the same cell as plain p. The address is the identity: a copied descriptor has cells
    // of its own, and a descriptor must outlive its cells.
    Member<Self> operator()(qint64 arg) const { return Member<Self>{static_cast<const Self *>(this), arg}; }
};

// ---- plain -------------------------------------------------------------------------------
template <class T>
class Provider;

template <class T>
class PlainCell : public CellBase {
public:
    PlainCell(ProviderContainer *c, CellKey k, const Provider<T> *p) : CellBase(c, k), m_provider(p) {}
    // Needs a completed compute, since the optional is empty before the first one and after
    // resetValue. read, watch and listen go through ensure first, which computes a dirty cell.
    T value() const { return *m_value; }

protected:
    void compute(Reason) override;
    void resetValue() override { m_value.reset(); }

private:
    const Provider<T> *m_provider;
    std::optional<T> m_value;
};

template <class T>
class Provider : public ProviderBase, public FamilyMixin<Provider<T>> {
public:
    using Value = T;
    using CellType = PlainCell<T>;
    Provider(std::function<T(Ref &)> fn, ProviderOptions o = {}) : ProviderBase(o), fn(std::move(fn)) {}
    std::unique_ptr<CellBase> createCell(ProviderContainer *c, CellKey k) const override
    {
        return std::make_unique<CellType>(c, k, this);
    }
    std::function<T(Ref &)> fn;
};

template <class T>
void PlainCell<T>::compute(Reason)
{
    Ref ref(m_container, m_gen, m_key.arg);
    using Fn = std::function<T(Ref &)>;
    // The override is stored without its type, so this cast must name exactly the function type
    // overrideProvider stores. Only plain cells look for an override.
    if (const auto *replacement = static_cast<const Fn *>(m_container->overrideFor(m_provider)))
        m_value = (*replacement)(ref);
    else
        m_value = m_provider->fn(ref);
    // There is no comparison with the old value, so a recompute that gives an equal result still
    // tells listeners.
    m_container->notify(this);
}

// Gives a plain provider another computation in one container, before its first use.
template <class T>
void overrideProvider(ProviderContainer &container, const Provider<T> &provider, std::function<T(Ref &)> fn)
{
    // Storing an override makes no cell dirty: one already computed keeps its value until its next
    // recompute. All members of a family share the replacement, which can tell them apart by
    // ref.arg().
    container.setOverride(&provider, std::make_shared<std::function<T(Ref &)>>(std::move(fn)));
}

// ---- state -------------------------------------------------------------------------------
template <class T>
class StateProvider;

template <class T>
class StateCell : public CellBase {
public:
    StateCell(ProviderContainer *c, CellKey k, const StateProvider<T> *p) : CellBase(c, k), m_provider(p) {}
    T value() const { return *m_value; }
    void set(T v)
    {
        // An equal value changes nothing, so nobody is told; types without == always notify.
        if constexpr (requires(const T &a, const T &b) {
                          { a == b } -> std::convertible_to<bool>;
                      }) {
            if (m_value && *m_value == v)
                return;
        }
        // Stored before notify, because notify recomputes watched dependents at once and they read
        // this cell. With 3 stored, set(3) has already returned above, while set(4) gets here and
        // reaches them.
        m_value = std::move(v);
        m_container->notify(this);
    }

protected:
    void compute(Reason) override;
    void resetValue() override { m_value.reset(); }

private:
    const StateProvider<T> *m_provider;
    std::optional<T> m_value;
};

template <class T>
class StateProvider : public ProviderBase, public FamilyMixin<StateProvider<T>> {
public:
    using Value = T;
    using CellType = StateCell<T>;
    StateProvider(std::function<T(Ref &)> initial, ProviderOptions o = {})
        : ProviderBase(o), initial(std::move(initial))
    {
    }
    std::unique_ptr<CellBase> createCell(ProviderContainer *c, CellKey k) const override
    {
        return std::make_unique<CellType>(c, k, this);
    }
    std::function<T(Ref &)> initial;
};

template <class T>
void StateCell<T>::compute(Reason)
{
    // A state cell keeps its value through recomputes; only a reset brings back the initial one.
    if (!m_value) {
        // Whatever initial watches counts only until the first recompute: that detaches the
        // dependencies, and with a value present initial does not run again to watch them anew.
        Ref ref(m_container, m_gen, m_key.arg);
        m_value = m_provider->initial(ref);
    }
    m_container->notify(this);
}

// ---- asynchronous ------------------------------------------------------------------------
template <class T>
class FutureProvider;

template <class T>
class FutureCell : public CellBase {
public:
    FutureCell(ProviderContainer *c, CellKey k, const FutureProvider<T> *p) : CellBase(c, k), m_provider(p) {}
    AsyncValue<T> value() const { return m_value; }

protected:
    void compute(Reason reason) override;
    void resetValue() override { m_value = AsyncValue<T>::loading(); }
    bool deferOnDiscard() const override { return true; }
    std::exception_ptr failure() const override { return m_value.hasError() ? m_value.error() : nullptr; }

private:
    static QCoro::Task<> await(std::shared_ptr<Generation> gen, QCoro::Task<T> task);
    void settle(AsyncValue<T> v)
    {
        // An error leaves the flag as it was. After data 5, a failed retry keeps 5 and the next
        // retry is still a refresh. If an input changed and that load failed, 5 is kept too, but
        // the flag is false and a retry shows loading.
        if (v.kind() == AsyncValue<T>::Kind::data)
            m_valueMatchesInputs = true;
        m_value = std::move(v);
        m_container->notify(this);
    }

    const FutureProvider<T> *m_provider;
    AsyncValue<T> m_value;
    // Whether the kept value was computed from the current inputs; only then may a retry show it
    // as a refresh.
    bool m_valueMatchesInputs = false;
};

template <class T>
class FutureProvider : public ProviderBase, public FamilyMixin<FutureProvider<T>> {
public:
    using Value = AsyncValue<T>;
    using CellType = FutureCell<T>;
    // The computation takes its Ref by value: it outlives the call across every co_await.
    FutureProvider(std::function<QCoro::Task<T>(Ref)> fn, ProviderOptions o = {})
        : ProviderBase(o), fn(std::move(fn))
    {
    }
    std::unique_ptr<CellBase> createCell(ProviderContainer *c, CellKey k) const override
    {
        return std::make_unique<CellType>(c, k, this);
    }
    std::function<QCoro::Task<T>(Ref)> fn;
};

template <class T>
void FutureCell<T>::compute(Reason reason)
{
    if (reason != Reason::invalidated)
        m_valueMatchesInputs = false;
    std::optional<T> previous = reason == Reason::discarded ? std::nullopt : m_value.value();
    m_value = AsyncValue<T>::loading(std::move(previous), reason == Reason::invalidated && m_valueMatchesInputs);
    // A local copy, because a change during notify can move m_gen away. The check below then skips
    // work whose result would be dropped.
    auto gen = m_gen;
    Ref ref(m_container, gen, m_key.arg);
    m_container->notify(this);
    if (!gen->alive)
        return;
    try {
        // Covers a function that throws before it returns a task; failures inside the task are
        // caught in await. The task await returns is dropped, as the coroutine carries on alone
        // and reports through settle.
        await(gen, m_provider->fn(ref));
    } catch (...) {
        if (gen->alive)
            settle(AsyncValue<T>::error(std::current_exception(), m_value.value()));
    }
}

template <class T>
QCoro::Task<> FutureCell<T>::await(std::shared_ptr<Generation> gen, QCoro::Task<T> task)
{
    std::optional<AsyncValue<T>> result;
    try {
        T v = co_await std::move(task);
        result = AsyncValue<T>::data(std::move(v));
    } catch (...) {
        // The cell may be gone by now, so its previous data is read only for a live generation.
        // Nothing suspends between here and the last check, so result is filled whenever that
        // check passes.
        if (gen->alive) {
            auto *cell = static_cast<FutureCell<T> *>(gen->cell);
            result = AsyncValue<T>::error(std::current_exception(), cell->m_value.value());
        }
    }
    // A result for a superseded computation is dropped.
    if (gen->alive)
        static_cast<FutureCell<T> *>(gen->cell)->settle(std::move(*result));
}

// ---- stream ------------------------------------------------------------------------------
template <class T>
class StreamProvider;

// Where a stream computation pushes its events; inert once its computation is superseded.
template <class T>
class StreamSink;

template <class T>
class StreamCell : public CellBase {
public:
    StreamCell(ProviderContainer *c, CellKey k, const StreamProvider<T> *p) : CellBase(c, k), m_provider(p) {}
    AsyncValue<T> value() const { return m_value; }

protected:
    void compute(Reason reason) override;
    // Unlike a future cell, a stream cell does not defer at session end: if watched, it starts its
    // computation again at once.
    void resetValue() override { m_value = AsyncValue<T>::loading(); }

private:
    friend class StreamSink<T>;
    void push(AsyncValue<T> v)
    {
        m_value = std::move(v);
        m_container->notify(this);
    }
    const StreamProvider<T> *m_provider;
    AsyncValue<T> m_value;
};

// Copies share one generation, so a sink may be kept in callbacks that outlive the cell; add and
// addError then do nothing.
template <class T>
class StreamSink {
public:
    explicit StreamSink(std::shared_ptr<Generation> gen) : m_gen(std::move(gen)) {}
    void add(T v) const
    {
        if (m_gen->alive)
            static_cast<StreamCell<T> *>(m_gen->cell)->push(AsyncValue<T>::data(std::move(v)));
    }
    void addError(std::exception_ptr e) const
    {
        if (m_gen->alive) {
            auto *cell = static_cast<StreamCell<T> *>(m_gen->cell);
            cell->push(AsyncValue<T>::error(std::move(e), cell->value().value()));
        }
    }
    bool open() const { return m_gen->alive; }

private:
    std::shared_ptr<Generation> m_gen;
};

template <class T>
class StreamProvider : public ProviderBase, public FamilyMixin<StreamProvider<T>> {
public:
    using Value = AsyncValue<T>;
    using CellType = StreamCell<T>;
    StreamProvider(std::function<void(Ref &, StreamSink<T>)> fn, ProviderOptions o = {})
        : ProviderBase(o), fn(std::move(fn))
    {
    }
    std::unique_ptr<CellBase> createCell(ProviderContainer *c, CellKey k) const override
    {
        return std::make_unique<CellType>(c, k, this);
    }
    std::function<void(Ref &, StreamSink<T>)> fn;
};

template <class T>
void StreamCell<T>::compute(Reason reason)
{
    // The refreshing flag is not passed, so even a retry shows loading in when(), though the last
    // data stays in value().
    m_value = AsyncValue<T>::loading(reason == Reason::discarded ? std::nullopt : m_value.value());
    Ref ref(m_container, m_gen, m_key.arg);
    m_container->notify(this);
    m_provider->fn(ref, StreamSink<T>(m_gen));
}

// ---- controller --------------------------------------------------------------------------

template <class C>
class ControllerCell;

// A controller whose immutable state is replaced on each change.
template <class S>
class Controller {
public:
    using State = S;
    explicit Controller(S initial) : m_state(std::move(initial)) {}
    virtual ~Controller() = default;
    const S &state() const { return m_state; }

protected:
    void setState(S s)
    {
        // Replaced before the callback, whose notify leads others to read state(). With no
        // callback, in the constructor or after disposal, the state changes silently.
        m_state = std::move(s);
        if (m_onChange)
            m_onChange();
    }

private:
    template <class>
    friend class ControllerCell;
    std::function<void()> m_onChange;
    S m_state;
};

template <class C>
class ControllerProvider;

template <class C>
class ControllerCell : public CellBase {
public:
    ControllerCell(ProviderContainer *c, CellKey k, const ControllerProvider<C> *p)
        : CellBase(c, k), m_provider(p)
    {
    }
    typename C::State value() const { return m_controller->state(); }
    // The reference lasts only until the next compute replaces the controller, so fetch it again
    // for each use.
    C &controller() { return *m_controller; }

protected:
    void compute(Reason) override;

private:
    const ControllerProvider<C> *m_provider;
    std::shared_ptr<C> m_controller;
};

template <class C>
class ControllerProvider : public ProviderBase, public FamilyMixin<ControllerProvider<C>> {
public:
    using Value = typename C::State;
    using CellType = ControllerCell<C>;
    ControllerProvider(std::function<std::shared_ptr<C>(Ref &)> fn, ProviderOptions o = {})
        : ProviderBase(o), fn(std::move(fn))
    {
    }
    std::unique_ptr<CellBase> createCell(ProviderContainer *c, CellKey k) const override
    {
        return std::make_unique<CellType>(c, k, this);
    }
    std::function<std::shared_ptr<C>(Ref &)> fn;
};

template <class C>
void ControllerCell<C>::compute(Reason)
{
    Ref ref(m_container, m_gen, m_key.arg);
    // fn must not return null, as the result is used at once. State changes made inside fn need no
    // callback: the notify at the end covers them.
    auto controller = m_provider->fn(ref);
    auto gen = m_gen;
    controller->m_onChange = [gen] {
        if (gen->alive)
            gen->cell->container()->notify(gen->cell);
    };
    // The controller goes with its computation; holders of a shared_ptr keep a silent object.
    std::weak_ptr<C> weak = controller;
    // A strong pointer would close a ring from generation to cleanup to controller to m_onChange
    // and back, until the cleanups ran. Clearing m_onChange also frees the generation it captured.
    ref.onDispose([weak] {
        if (auto c = weak.lock())
            c->m_onChange = nullptr;
    });
    // The previous controller is released here, not when its generation ended, so value() has an
    // object to read until the new one is in place.
    m_controller = std::move(controller);
    m_container->notify(this);
}

} // namespace veldra::graph
