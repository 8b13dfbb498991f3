#pragma once

#include "core/routing/router.h"
#include "features/auth/login_screen.h"
#include "support/await.h"

#include <QLineEdit>
#include <QTest>

namespace veldra::test {

// Signs in through the app's sign-in screen as a user does: waits for the screen, types the
// address and password, presses Return, and waits for the board. False when any step fails.
inline bool signInThroughScreen(QWidget *window, routing::Router &router, const QString &email,
                                const QString &password = QStringLiteral("veldra-demo"))
{
    if (!waitFor([&] { return router.location() == QStringLiteral("/login"); }))
        return false;
    auto *screen = window->findChild<LoginScreen *>();
    if (!screen)
        return false;
    QTest::keyClicks(screen->emailField(), email);
    QTest::keyClicks(screen->passwordField(), password);
    QTest::keyClick(screen->passwordField(), Qt::Key_Return);
    return waitFor([&] { return router.location() == QStringLiteral("/tasks"); });
}

} // namespace veldra::test
