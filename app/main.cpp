#include "main.h"

#include "app/app.h"
#include "app/app_router.h"
#include "core/graph/async.h"
#include "core/providers.h"
#include "theme/app_theme.h"

#include <QApplication>
#include <QLocale>

namespace veldra {

QWidget *appMain(const QStringList &)
{
    // Errors escaping fire-and-forget work end here, as one debug line; the app keeps running.
    // Toolkit warnings keep Qt's own default output.
    setUncaughtHandler(printUncaught);
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

    // The graph lives for the whole run, alongside the view it feeds.
    auto *graph = new graph::ProviderContainer(qApp);
    installAppRouter(*graph);
    // The secure store looks up a stored session on its own thread while the window is made.
    graph->read(tokenStoreProvider)->prefetch();
    AppTheme::apply(*qApp);
    return new VeldraApp(*graph);
}

} // namespace veldra
