#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace veldra::test {

namespace detail {
template <class T>
struct AwaitState {
    std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> result;
    std::exception_ptr error;
    bool done = false;
};

// A free coroutine owning what it touches: after a time-out it may still finish, and then writes
// only to state it shares, never to the returned waiter's locals.
template <class T>
QCoro::Task<> runAwaited(QCoro::Task<T> task, std::shared_ptr<AwaitState<T>> state)
{
    try {
        if constexpr (std::is_void_v<T>)
            co_await std::move(task);
        else
            state->result = co_await std::move(task);
    } catch (...) {
        state->error = std::current_exception();
    }
    state->done = true;
}
} // namespace detail

// Runs the event loop until the task finishes or the deadline passes; rethrows what it threw.
template <class T>
T await(QCoro::Task<T> task, int timeoutMs = 15000)
{
    auto state = std::make_shared<detail::AwaitState<T>>();
    auto runner = detail::runAwaited<T>(std::move(task), state);
    QDeadlineTimer deadline(timeoutMs);
    while (!state->done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (!state->done)
        throw std::runtime_error("timed out waiting for a task");
    if (state->error)
        std::rethrow_exception(state->error);
    if constexpr (!std::is_void_v<T>)
        return std::move(*state->result);
}

// Spins the event loop until pred() holds or the deadline passes; returns pred().
template <class P>
bool waitFor(P pred, int timeoutMs = 15000)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!pred() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    return pred();
}

} // namespace veldra::test
