#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <exception>
#include <functional>

namespace veldra {

// Receives every exception that escapes fire-and-forget work.
using UncaughtHandler = std::function<void(const QString &error, const QString &stack)>;
void setUncaughtHandler(UncaughtHandler handler);
void reportUncaught(std::exception_ptr error);

// The default handler's line: "Uncaught: " + error + "\n" + stack.
QString uncaughtLine(const QString &error, const QString &stack);
// The default handler: that line as one debug message.
void printUncaught(const QString &error, const QString &stack);

// Runs a coroutine nobody awaits; an exception it lets escape goes to the uncaught handler.
void spawn(QCoro::Task<> task);

} // namespace veldra
