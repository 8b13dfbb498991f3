#pragma once

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTest>

#include <qcoro/qcorotask.h>

#include <exception>
#include <optional>
#include <stdexcept>
#include <type_traits>

namespace veldra::test {

// Runs the event loop until the task finishes or the deadline passes; rethrows what it threw.
template <class T>
T await(QCoro::Task<T> task, int timeoutMs = 15000)
{
    constexpr bool hasValue = !std::is_void_v<T>;
    std::optional<std::conditional_t<hasValue, T, bool>> result;
    std::exception_ptr error;
    bool done = false;
    auto runner = [&]() -> QCoro::Task<> {
        try {
            if constexpr (hasValue)
                result = co_await std::move(task);
            else
                co_await std::move(task);
        } catch (...) {
            error = std::current_exception();
        }
        done = true;
    };
    auto t = runner();
    QDeadlineTimer deadline(timeoutMs);
    while (!done && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    if (!done)
        throw std::runtime_error("timed out waiting for a task");
    if (error)
        std::rethrow_exception(error);
    if constexpr (hasValue)
        return std::move(*result);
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
