#pragma once

#include <QString>

#include <exception>
#include <optional>
#include <utility>

namespace veldra::graph {

// The text a screen shows for a caught error: what() of any std::exception.
QString errorText(const std::exception_ptr &error);

// Loading, error or data of an asynchronous cell. The last data is kept through later loading and
// error states; `refreshing` tells a reload after invalidation (keep showing the data) from a
// recompute because an input changed (show loading).
template <class T>
class AsyncValue {
public:
    enum class Kind { loading, error, data };

    static AsyncValue loading(std::optional<T> previous = std::nullopt, bool refreshing = false)
    {
        AsyncValue v;
        v.m_kind = Kind::loading;
        v.m_value = std::move(previous);
        v.m_refreshing = refreshing && v.m_value.has_value();
        return v;
    }
    static AsyncValue data(T value)
    {
        AsyncValue v;
        v.m_kind = Kind::data;
        v.m_value = std::move(value);
        return v;
    }
    static AsyncValue error(std::exception_ptr e, std::optional<T> previous = std::nullopt)
    {
        AsyncValue v;
        v.m_kind = Kind::error;
        v.m_error = std::move(e);
        v.m_errorText = graph::errorText(v.m_error);
        v.m_value = std::move(previous);
        return v;
    }

    Kind kind() const { return m_kind; }
    bool isLoading() const { return m_kind == Kind::loading; }
    bool hasError() const { return m_kind == Kind::error; }
    bool hasValue() const { return m_value.has_value(); }
    bool isRefreshing() const { return m_refreshing; }
    const std::optional<T> &value() const { return m_value; }
    std::exception_ptr error() const { return m_error; }
    QString errorText() const { return m_errorText; }

    // What a screen shows: data, also while a refresh runs over it; loading; or the error.
    template <class L, class E, class D>
    auto when(L &&onLoading, E &&onError, D &&onData) const
    {
        if (m_kind == Kind::data || (m_kind == Kind::loading && m_refreshing))
            return onData(*m_value);
        if (m_kind == Kind::error)
            return onError(m_errorText);
        return onLoading();
    }

private:
    Kind m_kind = Kind::loading;
    std::optional<T> m_value;
    std::exception_ptr m_error;
    QString m_errorText;
    bool m_refreshing = false;
};

} // namespace veldra::graph
