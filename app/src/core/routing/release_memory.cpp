/*
 * Gives freed heap memory back to the system through malloc_trim, run by one timer that all
 * callers share; without glibc, or without an application object, a call does nothing.
 */
#include "core/routing/release_memory.h"

#include <QCoreApplication>
#include <QPointer>
#include <QTimer>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace veldra::routing {

void releaseFreedMemorySoon()
{
#ifdef __GLIBC__
    if (!QCoreApplication::instance())
        return;
    static QPointer<QTimer> timer;
    if (!timer) {
        timer = new QTimer(QCoreApplication::instance());
        timer->setSingleShot(true);
        timer->setInterval(1000);
        QObject::connect(timer, &QTimer::timeout, [] { malloc_trim(0); });
    }
    timer->start();
#endif
}

} // namespace veldra::routing
