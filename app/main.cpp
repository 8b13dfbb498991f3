#include "main.h"

#include "core/graph/async.h"

#include <QDebug>

namespace veldra {

void appMain(const QStringList &)
{
    setUncaughtHandler([](const QString &error, const QString &stack) {
        qDebug().noquote() << uncaughtLine(error, stack);
    });
}

} // namespace veldra
