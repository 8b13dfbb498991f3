/*
 * Runs tasks that nobody awaits and passes exceptions escaping them to one replaceable handler.
 * spawn() wraps the task in guarded(), whose catch calls reportUncaught() to build the texts for
 * the handler.
 */
#include "core/graph/async.h"

#include "core/graph/async_value.h"

#include <QDebug>

#include <execinfo.h>

namespace veldra {

namespace {

QString currentStack()
{
    void *frames[64];
    const int n = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, n);
    QStringList lines;
    for (int i = 0; i < n && symbols; ++i)
        lines << QString::fromLocal8Bit(symbols[i]);
    // The strings live inside the one malloc'd block, so they are copied first and freed together;
    // a null result skips the loop.
    free(symbols);
    return lines.join(QLatin1Char('\n'));
}

UncaughtHandler &handler()
{
    static UncaughtHandler h = printUncaught;
    return h;
}

QCoro::Task<> guarded(QCoro::Task<> task)
{
    try {
        co_await std::move(task);
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}

} // namespace

QString uncaughtLine(const QString &error, const QString &stack)
{
    return QStringLiteral("Uncaught: ") + error + QLatin1Char('\n') + stack;
}

void printUncaught(const QString &error, const QString &stack)
{
    qDebug().noquote() << uncaughtLine(error, stack);
}

void setUncaughtHandler(UncaughtHandler h) { handler() = std::move(h); }

void reportUncaught(std::exception_ptr error)
{
    // The stack is taken here, so it shows where the error was reported, not thrown.
    handler()(graph::errorText(error), currentStack());
}

void spawn(QCoro::Task<> task) { guarded(std::move(task)); }

} // namespace veldra
