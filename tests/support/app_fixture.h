#pragma once

#include "app/app.h"
#include "app/app_router.h"
#include "support/dev_server.h"
#include "support/harness.h"
#include "support/sign_in.h"

#include <QObject>
#include <QSize>
#include <QTest>

#include <memory>

namespace veldra::test {

// The end-to-end tests' common ground: the reference service on a free port, a graph pointed at
// it, and the app's window shown at a size, torn down in the reverse order.
class AppFixture : public QObject {
protected:
    void startApp(QSize size, std::unique_ptr<DevServer> service = {})
    {
        server = service ? std::move(service) : std::make_unique<DevServer>();
        harness = std::make_unique<Harness>(server->baseUrl());
        installAppRouter(*harness->graph);
        app = std::make_unique<VeldraApp>(*harness->graph);
        app->resize(size);
        app->show();
    }
    void stopApp()
    {
        app.reset();
        harness.reset();
        server.reset();
    }
    routing::Router &router() { return harness->router(); }
    // Signs in through the window's sign-in screen and waits for the board.
    void signIn(const QString &email) { QVERIFY(signInThroughScreen(app.get(), router(), email)); }

    std::unique_ptr<DevServer> server;
    std::unique_ptr<Harness> harness;
    std::unique_ptr<VeldraApp> app;
};

} // namespace veldra::test
