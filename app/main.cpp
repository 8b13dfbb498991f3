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
    // The first frame shows a spinner and no text: the fonts are registered once it is on screen.
    AppTheme::apply(*qApp, AppTheme::Fonts::later);
    return new VeldraApp(*graph);
}

} // namespace veldra
