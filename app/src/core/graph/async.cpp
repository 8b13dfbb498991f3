/*
 * Carries exceptions nobody awaits to one replaceable handler, which is printUncaught until
 * another is set. spawn wraps the task in guarded, whose catch calls reportUncaught; that turns
 * the exception into text and adds a stack. The stack is taken where the exception is reported,
 * not where it was thrown.
 */
#include "core/graph/async.h"

#include "core/graph/async_value.h"

#include <QDebug>

#ifdef Q_OS_WIN
#include <QFileInfo>

#include <windows.h>
#else
#include <execinfo.h>
#endif

namespace veldra {

namespace {

#ifdef Q_OS_WIN
// Windows has no symbol names without debug files: each frame as module+offset.
QString currentStack()
{
    void *frames[64];
    const USHORT n = CaptureStackBackTrace(0, 64, frames, nullptr);
    QStringList lines;
    for (USHORT i = 0; i < n; ++i) {
        HMODULE module = nullptr;
        wchar_t path[MAX_PATH];
        QString name = QStringLiteral("?");
        if (GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               static_cast<LPCWSTR>(frames[i]), &module)
            && GetModuleFileNameW(module, path, MAX_PATH) > 0)
            name = QFileInfo(QString::fromWCharArray(path)).fileName();
        // With no module found this stays the full address under "?"; a frame at 0x7ff61234 in a
        // module loaded at 0x7ff60000 gives +0x1234.
        const quintptr offset = quintptr(frames[i]) - quintptr(module);
        lines << QStringLiteral("%1+0x%2").arg(name, QString::number(offset, 16));
    }
    return lines.join(QLatin1Char('\n'));
}
#else
QString currentStack()
{
    void *frames[64];
    const int n = backtrace(frames, 64);
    char **symbols = backtrace_symbols(frames, n);
    QStringList lines;
    for (int i = 0; i < n && symbols; ++i)
        lines << QString::fromLocal8Bit(symbols[i]);
    // The strings lie inside this one block, so they are copied first and not freed singly.
    free(symbols);
    return lines.join(QLatin1Char('\n'));
}
#endif

UncaughtHandler &handler()
{
    static UncaughtHandler h = printUncaught;
    return h;
}

// Takes the task by value so the coroutine frame owns it after spawn has returned.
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
    handler()(graph::errorText(error), currentStack());
}

// The task runs at once up to its first suspension; dropping the returned handle does not cancel
// it.
void spawn(QCoro::Task<> task) { guarded(std::move(task)); }

} // namespace veldra
