/*
 * Follows one account through the app's own widgets: an admin invites it, it signs in, the admin
 * deactivates it, and its next sign-in is refused. It is a single test because each stage needs
 * what the one before left on the service. The name, email and password constants tie the stages
 * together, serving the invite form, the member's sign-ins and the row lookup. Results arrive
 * asynchronously, so the steps wait on a router location or a widget's state before going on.
 */
#include "app/app.h"
#include "app/app_router.h"
#include "core/graph/async.h"
#include "features/auth/auth_controller.h"
#include "features/auth/login_screen.h"
#include "features/settings/settings_screen.h"
#include "widgets/pills.h"

#include "support/app_fixture.h"
#include "support/await.h"
#include "support/dev_server.h"
#include "support/harness.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QToolButton>
#include <QPushButton>
#include <QTest>

using namespace veldra;

// User administration end to end: the app's own screens against the reference service.
class AdminUsersTest : public test::AppFixture {
    Q_OBJECT

    const QString name = QStringLiteral("Nora Quinn");
    const QString email = QStringLiteral("nora.quinn@orvanta.example");
    const QString password = QStringLiteral("first-day-2025");

    // Stops after pressing Return without waiting for an outcome, so it serves both an accepted
    // and a refused sign-in.
    void typeSignIn(const QString &address, const QString &secret)
    {
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/login"); }));
        auto *screen = app->findChild<LoginScreen *>();
        QVERIFY(screen);
        // keyClicks adds to what a field already holds, so text left from an earlier attempt must
        // go first.
        screen->emailField()->clear();
        screen->passwordField()->clear();
        QTest::keyClicks(screen->emailField(), address);
        QTest::keyClicks(screen->passwordField(), secret);
        QTest::keyClick(screen->passwordField(), Qt::Key_Return);
    }
    void signIn(const QString &address, const QString &secret)
    {
        typeSignIn(address, secret);
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/tasks"); }));
    }
    void signOut()
    {
        // spawn does not hand back a result here; reaching /login is the signal that the sign-out
        // took effect.
        spawn(harness->graph->controller(authControllerProvider).logout());
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/login"); }));
    }
    SettingsScreen *openSettings()
    {
        router().go(QStringLiteral("/settings"));
        SettingsScreen *screen = nullptr;
        // The lookup is repeated on each poll because the screen may not exist yet, and the null
        // test must precede isVisible(). If no screen turns up, null is returned for the caller to
        // check.
        test::waitFor([&] { return (screen = app->findChild<SettingsScreen *>()) != nullptr && screen->isVisible(); });
        return screen;
    }
    // Finds the invited member's visible row, or null. Callers look it up anew each time instead
    // of keeping the pointer, so a list reload between two checks does not matter to them.
    QWidget *row(SettingsScreen *screen)
    {
        for (QWidget *r : screen->findChildren<QWidget *>("userRow"))
            if (r->isVisible() && r->property("name").toString() == name)
                return r;
        return nullptr;
    }

private slots:
    void init() { startApp({1280, 800}); }
    void cleanup() { stopApp(); }

    void inviteSignInDeactivateRefused()
    {
        // The admin invites a new member.
        signIn(QStringLiteral("admin@orvanta.example"), QStringLiteral("veldra-demo"));
        SettingsScreen *settings = openSettings();
        QVERIFY(settings);
        QVERIFY(test::waitFor([&] { return settings->inviteButton()->isVisible(); }));
        settings->inviteButton()->click();
        QDialog *form = nullptr;
        QVERIFY(test::waitFor([&] { return (form = app->findChild<QDialog *>("userFormDialog")) != nullptr; }));
        QTest::keyClicks(form->findChild<QLineEdit *>("userName"), name);
        QTest::keyClicks(form->findChild<QLineEdit *>("userEmail"), email);
        QTest::keyClicks(form->findChild<QLineEdit *>("userPassword"), password);
        auto *department = form->findChild<QComboBox *>("userDepartment");
        // Index 1 is valid only with at least two entries, so the test waits for the count to pass
        // 1 before choosing.
        QVERIFY(test::waitFor([&] { return department->isVisible() && department->count() > 1; }));
        department->setCurrentIndex(1);
        // Copied before submitting, because the combo box goes away with the dialog.
        const QString departmentName = department->currentText();
        // A QPointer turns null when its object is destroyed, so the wait below can watch for the
        // dialog's end without touching a dangling pointer.
        QPointer<QDialog> open = form;
        form->findChild<QPushButton *>("userFormSubmit")->click();
        QVERIFY(test::waitFor([&] { return open.isNull(); }));

        // The list reloads by itself; a search by department name finds the new member.
        QTest::keyClicks(settings->findChild<QLineEdit *>("userSearch"), departmentName);
        QVERIFY(test::waitFor([&] { return row(settings) != nullptr; }));
        QCOMPARE(row(settings)->property("department").toString(), departmentName);
        QCOMPARE(row(settings)->findChild<StatusPill *>("statusPill")->label(), QStringLiteral("Active"));
        signOut();

        // The member signs in with the initial password.
        signIn(email, password);
        QCOMPARE(harness->graph->read(currentUserProvider)->name, name);
        signOut();

        // The admin deactivates the account.
        signIn(QStringLiteral("admin@orvanta.example"), QStringLiteral("veldra-demo"));
        settings = openSettings();
        QVERIFY(settings);
        QTest::keyClicks(settings->findChild<QLineEdit *>("userSearch"), QStringLiteral("nora"));
        QVERIFY(test::waitFor([&] { return row(settings) != nullptr; }));
        // The action is picked by its data key and not by its label, so the label can then be
        // checked on its own.
        QAction *toggle = nullptr;
        for (QAction *a : row(settings)->findChild<QToolButton *>("userMenu")->actions())
            if (a->data().toString() == QStringLiteral("toggle"))
                toggle = a;
        QCOMPARE(toggle->text(), QStringLiteral("Deactivate account"));
        toggle->trigger();
        QVERIFY(test::waitFor([&] {
            // The row may be absent for a moment while the list changes; a null row counts as not
            // yet and the poll goes on.
            QWidget *r = row(settings);
            return r && r->findChild<StatusPill *>("statusPill")->label() == QStringLiteral("Inactive");
        }));
        signOut();

        // The next sign-in is refused and says why.
        typeSignIn(email, password);
        auto *login = app->findChild<LoginScreen *>();
        QVERIFY(test::waitFor([&] { return login->error().has_value(); }));
        QCOMPARE(*login->error(), QStringLiteral("This account has been deactivated."));
        QCOMPARE(router().location(), QStringLiteral("/login"));
    }
};

// The Q_OBJECT class lives in a .cpp file, so its moc file has to be included after it.
QTEST_MAIN(AdminUsersTest)
#include "test_admin_users.moc"
