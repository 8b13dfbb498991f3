/*
 * Runs the application window against a scripted server and checks where the user lands as the
 * sign-in state changes. init() builds the server, then the harness with its graph and token
 * store, then installs the routes. A test that needs the window creates it itself, after it has
 * set the stored token, the role or the failure flag, because start-up acts on them. The tests
 * then drive the window by clicks and route changes and wait on the router's location or the
 * sidebar's labels, since sign-in and sign-out finish through the event loop. cleanup() takes the
 * three down in reverse order.
 */
#include "app/app.h"
#include "app/app_router.h"
#include "app/app_shell.h"
#include "features/auth/local_copy_session.h"
#include "features/auth/login_screen.h"
#include "features/auth/unreachable_screen.h"
#include "features/chat/composer_store.h"
#include "features/media/attachment_download.h"
#include "features/media/picture_viewer.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QApplication>
#include <QImage>
#include <QJsonDocument>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QTemporaryDir>
#include <QTimer>
#include <QTest>

using namespace veldra;
using test::ScriptedServer;

namespace {

AuthState signedIn(UserRole role)
{
    User u;
    u.id = 1;
    u.name = QStringLiteral("Pat");
    u.role = role;
    return AuthState::authenticated(u);
}

// The raw string holds one %1, which arg() replaces with the role. The sign-in and /me answers
// share this user, and signOutLandsOnLogin() looks for its e-mail in the user menu.
QByteArray userJson(const QString &role)
{
    return QStringLiteral(R"({"id":5,"name":"Pat Doe","email":"pat@orvanta.example","role":"%1"})").arg(role).toUtf8();
}

} // namespace

// Qt Test calls init() and cleanup() around each test slot and each row of a _data slot, so rows
// do not share a window, token store or server. The members are declared in the order they depend
// on one another: harness uses the server's URL, app the harness's graph.
class AppFrameTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<test::Harness> harness;
    // Empty until a test creates it. shell() dereferences it, so neither shell() nor
    // signOutFromTheCard() may be called before that.
    std::unique_ptr<VeldraApp> app;
    QString role = QStringLiteral("staff");
    // Read by the handler at every request, so a test can turn the outage on and off while the app
    // runs. It outranks the path checks: while it is set, even a sign-in gets 503.
    bool serviceFailing = false;

    // Looked up anew at each call and null while the window holds no shell, which is why the waits
    // below test shell() before they ask for its labels.
    AppShell *shell() { return app->findChild<AppShell *>(); }
    // Answers the next discard question with the button of that name; its text lands in `asked`.
    void answerDiscard(const char *button, QString *asked)
    {
        // The question is modal, and the close() call in signOutAndQuitAskBeforeDiscarding()
        // returns with it already answered, so the answer has to come from a timer started
        // beforehand. Call this first, then the action that asks.
        auto *poll = new QTimer(this);
        poll->setInterval(20);
        // asked is captured as a pointer, so the string has to live until the question is
        // answered. A tick that finds no modal box, or one with another object name, does nothing
        // and the timer runs on.
        connect(poll, &QTimer::timeout, this, [poll, button, asked] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box || box->objectName() != QLatin1String("discardQuestion"))
                return;
            *asked = box->text();
            // The text was copied first, since the click may close the box. The timer goes through
            // deleteLater() because this code runs inside its own timeout signal.
            box->findChild<QPushButton *>(QLatin1String(button))->click();
            poll->deleteLater();
        });
        poll->start();
    }
    // Opens the user menu with a click and triggers its last entry, which signOutLandsOnLogin()
    // checks to be "Sign out". It does not wait for the session to end; callers wait for /login or
    // for the discard question.
    void signOutFromTheCard()
    {
        auto *card = shell()->findChild<QWidget *>("userCard");
        QTest::mouseClick(card, Qt::LeftButton);
        auto *menu = card->findChild<QMenu *>();
        QVERIFY(menu);
        menu->actions().last()->trigger();
    }
    routing::Router &router() { return *harness->graph->read(routerProvider); }

private slots:
    // An empty redirect means the guard lets the path stand. Kind and role travel as ints, which
    // fit a column without the enums being registered as meta types.
    void guard_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<int>("role");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("redirect");
        using K = AuthState::Kind;
        const int staff = int(UserRole::staff), manager = int(UserRole::manager), admin = int(UserRole::admin);
        // While the session is still being looked up the guard moves nobody, so the wanted path is
        // still there when the answer comes.
        QTest::newRow("unknown keeps /tasks") << int(K::unknown) << staff << "/tasks" << QString();
        QTest::newRow("loading keeps /login") << int(K::loading) << staff << "/login" << QString();
        QTest::newRow("signed out to /login") << int(K::unauthenticated) << staff << "/chats" << "/login";
        QTest::newRow("signed out stays on /login") << int(K::unauthenticated) << staff << "/login" << QString();
        QTest::newRow("signed in leaves /login") << int(K::authenticated) << staff << "/login" << "/tasks";
        // A signed-in user refused a page goes to /tasks, not to /login. The role counts in the
        // authenticated rows alone: guard() ignores it for the other kinds.
        QTest::newRow("staff no dashboard") << int(K::authenticated) << staff << "/dashboard" << "/tasks";
        QTest::newRow("staff no settings") << int(K::authenticated) << staff << "/settings" << "/tasks";
        QTest::newRow("staff opens a task") << int(K::authenticated) << staff << "/tasks/7" << QString();
        QTest::newRow("manager dashboard") << int(K::authenticated) << manager << "/dashboard" << QString();
        // The rule covers paths below /settings as well: /settings/users is refused to a manager
        // just as /settings is to staff.
        QTest::newRow("manager no settings") << int(K::authenticated) << manager << "/settings/users" << "/tasks";
        QTest::newRow("admin settings") << int(K::authenticated) << admin << "/settings" << QString();
        QTest::newRow("admin dashboard") << int(K::authenticated) << admin << "/dashboard" << QString();
        QTest::newRow("unreachable waits on its screen") << int(K::unreachable) << staff << "/tasks" << "/unreachable";
        QTest::newRow("unreachable stays") << int(K::unreachable) << staff << "/unreachable" << QString();
        QTest::newRow("signed in leaves unreachable") << int(K::authenticated) << staff << "/unreachable" << "/tasks";
        QTest::newRow("signed out leaves unreachable") << int(K::unauthenticated) << staff << "/unreachable" << "/login";
        // /login2 begins with the same letters as /login, yet a signed-in user is not sent away
        // from it, so a plain prefix comparison in the guard would fail here.
        QTest::newRow("login prefix is not login") << int(K::authenticated) << staff << "/login2" << QString();
    }
    void guard()
    {
        QFETCH(int, kind);
        QFETCH(int, role);
        QFETCH(QString, path);
        QFETCH(QString, redirect);
        AuthState state = AuthState::authUnknown();
        switch (AuthState::Kind(kind)) {
        case AuthState::Kind::unknown: break;
        case AuthState::Kind::loading: state = AuthState::authLoading(); break;
        case AuthState::Kind::unauthenticated: state = AuthState::unauthenticated(); break;
        case AuthState::Kind::authenticated: state = signedIn(UserRole(role)); break;
        case AuthState::Kind::unreachable: state = AuthState::serviceUnreachable(); break;
        }
        // routeGuard() gives an optional, and no redirect becomes an empty string to fit the
        // column. Staff at /dashboard yields "/tasks"; an admin there yields nothing, which
        // compares as "".
        QCOMPARE(routeGuard(state, path).value_or(QString()), redirect);
    }

    void init()
    {
        server = std::make_unique<ScriptedServer>();
        // The handler captures this and reads role and serviceFailing when a request arrives, not
        // now, so tests may set them after init().
        server->setHandler([this](const ScriptedServer::Request &r) {
            ScriptedServer::Response resp;
            if (serviceFailing) {
                resp.status = 503;
                resp.body = R"({"message":"Service Unavailable"})";
            } else if (r.path.endsWith("/auth/login"))
                resp.body = R"({"token":"t","user":)" + userJson(role) + "}";
            else if (r.path.endsWith("/me"))
                resp.body = R"({"data":)" + userJson(role) + "}";
            else if (r.path.endsWith("/tasks"))
                resp.body = R"({"data":[],"meta":{"current_page":1,"last_page":1,"total":0}})";
            else if (r.path.startsWith("/files/")) {
                // A picture that takes its time.
                resp.body = QByteArray(1024, 'x');
                resp.contentType = "image/png";
                resp.delayMs = 10000;
            } else
                resp.body = R"({"data":[]})";
            return resp;
        });
        harness = std::make_unique<test::Harness>(server->baseUrl());
        // Reading the router provider throws until a router is installed, as
        // routerComesFromItsInstallCall() shows, so this comes before a test creates the app or
        // calls router().
        installAppRouter(*harness->graph);
    }
    void cleanup()
    {
        // The window was built on the harness's graph and the harness on the server's address. In
        // another order the window would be left with a graph that is gone.
        app.reset();
        harness.reset();
        server.reset();
        serviceFailing = false;
    }

    void routerComesFromItsInstallCall()
    {
        // A container of its own, since the harness's graph already has a router installed and
        // could not show the failing read.
        graph::ProviderContainer graph;
        QVERIFY_THROWS_EXCEPTION(std::logic_error, graph.read(routerProvider));
        auto install = [&](const QString &start) {
            // The builder copies start: the reference points to a temporary of the caller that is
            // gone once install() returns, while the builder may run as late as the read.
            installRouter(graph, [start](graph::Ref &) {
                return std::make_shared<routing::Router>(routing::Router::Config{.initialLocation = start});
            });
        };
        install(QStringLiteral("/a"));
        const auto first = graph.read(routerProvider);
        // The test owns the view. Declared after the router's handle, it is destroyed before that
        // handle is released.
        std::unique_ptr<QWidget> firstView(first->view());
        QCOMPARE(first->location(), QStringLiteral("/a"));
        // Installed again (the app's table over a test's): a new router replaces the old.
        install(QStringLiteral("/b"));
        const auto second = graph.read(routerProvider);
        std::unique_ptr<QWidget> secondView(second->view());
        // first is still held here, so its address cannot have been reused, and two different
        // pointers do mean two routers.
        QVERIFY(second != first);
        QCOMPARE(second->location(), QStringLiteral("/b"));
    }

    void startsOnTasksWithOnlyAProgressIndicator()
    {
        app = std::make_unique<VeldraApp>(*harness->graph);
        app->resize(1280, 720);
        app->show();
        // No wait has come in between, so this is the opening location, before the token look-up
        // has led anywhere.
        QCOMPARE(router().location(), QStringLiteral("/tasks"));
        QVERIFY(shell());
        QVERIFY(shell()->navigationLabels().isEmpty());
        // No stored token: the bootstrap sends nothing and the sign-in screen follows.
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/login"); }));
        QVERIFY(server->requests().isEmpty());
        QCOMPARE(app->windowTitle(), QStringLiteral("Veldra"));
    }

    // The host draws one pixel off screen before it shows the window; the fonts and the board's
    // warm-up come only after a frame on screen, so that the window never waits for them.
    void whatTheFirstFrameLacksComesAfterItIsOnScreen()
    {
        // Holds the token look-up back for 400 ms, so that a change to the sign-in screen does not
        // alter the widget count while the first frame is examined.
        harness->store->delayMs = 400;
        app = std::make_unique<VeldraApp>(*harness->graph);
        app->resize(1280, 720);
        QImage pixel(1, 1, QImage::Format_ARGB32_Premultiplied);
        // One pixel drawn into an image, with the window still hidden, must not pass for the first
        // frame on screen.
        app->render(&pixel, QPoint(), QRegion(0, 0, 1, 1));
        QCoreApplication::processEvents();
        // processEvents() alone can leave objects queued by deleteLater() alive. They are flushed
        // here so that finding afterFirstFrame means it is still in place, and so that the count
        // below starts without leftovers.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QVERIFY(app->findChild<QObject *>(QStringLiteral("afterFirstFrame")));
        // allWidgets() includes hidden and parentless widgets, so a helper the warm-up left behind
        // would show as a higher number.
        const qsizetype widgets = QApplication::allWidgets().size();
        app->show();
        QVERIFY(test::waitFor([&] { return !app->findChild<QObject *>(QStringLiteral("afterFirstFrame")); }));
        // Nothing of it is left.
        QCOMPARE(QApplication::allWidgets().size(), widgets);
        // The store's answer, so that no look-up is left waiting when the test ends.
        QVERIFY(test::waitFor([&] { return harness->graph->read(authControllerProvider).kind != AuthState::Kind::unknown; }));
    }

    void sidebarItemsPerRole_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QStringList>("items");
        // The lists are compared in order. A manager gets Dashboard between Tasks and
        // Notifications, an admin also Settings at the end.
        QTest::newRow("staff") << "staff" << QStringList{"Chats", "Tasks", "Notifications"};
        QTest::newRow("manager") << "manager" << QStringList{"Chats", "Tasks", "Dashboard", "Notifications"};
        QTest::newRow("admin") << "admin" << QStringList{"Chats", "Tasks", "Dashboard", "Notifications", "Settings"};
    }
    void sidebarItemsPerRole()
    {
        QFETCH(QString, role);
        QFETCH(QStringList, items);
        // The fetched variable hides the member of the same name. The member has to be set before
        // the app starts, as the handler writes it into the /me answer.
        this->role = role;
        harness->store->entries.insert(TokenStore::key, "t");
        app = std::make_unique<VeldraApp>(*harness->graph);
        app->resize(1280, 720);
        app->show();
        QVERIFY(test::waitFor([&] { return shell() && !shell()->navigationLabels().isEmpty(); }));
        QCOMPARE(shell()->navigationLabels(), items);
        QCOMPARE(shell()->activeItem(), QStringLiteral("Tasks"));
        router().go("/chats?c=4");
        // The query plays no part in the match: /chats?c=4 still marks Chats.
        QCOMPARE(shell()->activeItem(), QStringLiteral("Chats"));
        router().go("/settings");
        // Read straight after go(), without a wait, so the guard's redirect has to take effect
        // within the call. Staff and managers end on /tasks, an admin stays.
        QCOMPARE(router().location(), role == "admin" ? QStringLiteral("/settings") : QStringLiteral("/tasks"));
        if (const QString dir = qEnvironmentVariable("VELDRA_SHOT_DIR"); !dir.isEmpty()) {
            router().go("/tasks");
            QTest::qWait(100);
            app->grab().save(QStringLiteral("%1/shell-%2.png").arg(dir, role));
        }
    }

    void signOutLandsOnLogin()
    {
        harness->store->entries.insert(TokenStore::key, "t");
        app = std::make_unique<VeldraApp>(*harness->graph);
        app->resize(1280, 720);
        app->show();
        QVERIFY(test::waitFor([&] { return shell() && !shell()->navigationLabels().isEmpty(); }));
        auto *card = shell()->findChild<QWidget *>("userCard");
        QTest::mouseClick(card, Qt::LeftButton);
        auto *menu = card->findChild<QMenu *>();
        QVERIFY(menu);
        const auto actions = menu->actions();
        QCOMPARE(actions.first()->text(), QStringLiteral("pat@orvanta.example"));
        QVERIFY(!actions.first()->isEnabled());
        QCOMPARE(actions.last()->text(), QStringLiteral("Sign out"));
        actions.last()->trigger();
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/login"); }));
        // Neither check waits: once /login is reached, the token must have left the store and the
        // user must be gone.
        QVERIFY(!harness->store->entries.contains(TokenStore::key));
        QVERIFY(!harness->graph->read(currentUserProvider));
    }

    // Signing out or quitting with a voice note or files waiting in a composer asks first;
    // "Cancel" keeps the session and everything in it, "Discard" throws away only the store's own
    // files, never one the user chose.
    void signOutAndQuitAskBeforeDiscarding()
    {
        harness->store->entries.insert(TokenStore::key, "t");
        app = std::make_unique<VeldraApp>(*harness->graph);
        app->resize(1280, 720);
        app->show();
        QVERIFY(test::waitFor([&] { return shell() && !shell()->navigationLabels().isEmpty(); }));
        QTemporaryDir dir;
        QFile chosen(dir.filePath("report.pdf"));
        QVERIFY(chosen.open(QIODevice::WriteOnly));
        chosen.write("pdf");
        chosen.close();
        auto store = harness->graph->read(chat::composerStoreProvider);
        // The optional from describeFile() is dereferenced at once, so the file has to exist by
        // now.
        store->hold(5, 4, {.files = {*chat::describeFile(chosen.fileName())}});

        QString asked;
        answerDiscard("keepButton", &asked);
        signOutFromTheCard();
        QVERIFY(test::waitFor([&] { return !asked.isEmpty(); }));
        QCOMPARE(asked, QStringLiteral("Discard the attached files?"));
        // asked is filled before the button is clicked, so the wait above can end early. These 100
        // ms give a sign-out that went ahead after all time to show.
        QTest::qWait(100);
        QVERIFY(harness->graph->read(currentUserProvider));
        QVERIFY(store->atStake().files);

        // newFolder() makes the note one of the store's own files, unlike report.pdf, which lies
        // in a folder of the test. The checks after "Discard" depend on that difference.
        chat::OutgoingFile note{store->newFolder() + "/Voice note.ogg", "Voice note.ogg", "audio/ogg", 3, 2};
        QFile noteFile(note.path);
        QVERIFY(noteFile.open(QIODevice::WriteOnly));
        noteFile.write("ogg");
        noteFile.close();
        // Held under 7 while the file stays under 4, so both are at stake together. The question
        // then names the voice note, not the files.
        store->hold(5, 7, {.files = {note}});
        asked.clear();
        answerDiscard("keepButton", &asked);
        // close() returns false when the window refuses to close. The question was answered inside
        // the call, so asked can be compared without waiting.
        QVERIFY(!app->close());
        QCOMPARE(asked, QStringLiteral("Discard the voice note?"));
        QVERIFY(app->isVisible());

        asked.clear();
        answerDiscard("discardButton", &asked);
        signOutFromTheCard();
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/login"); }));
        QCOMPARE(asked, QStringLiteral("Discard the voice note?"));
        QVERIFY(!store->atStake().files && !store->atStake().voiceNote);
        QVERIFY(!QFile::exists(note.path));
        QVERIFY(QFile::exists(chosen.fileName()));
        // Signed out, nothing is asked.
        QVERIFY(app->close());
    }

    // However the session ends, the picture viewer over the window closes with the sender and
    // name it showed, and the download started from it stops.
    void sessionEndClosesThePictureViewer_data()
    {
        QTest::addColumn<bool>("expired");
        QTest::newRow("signed out") << false;
        QTest::newRow("session expired") << true;
    }
    void sessionEndClosesThePictureViewer()
    {
        QFETCH(bool, expired);
        harness->store->entries.insert(TokenStore::key, "t");
        app = std::make_unique<VeldraApp>(*harness->graph);
        app->resize(1280, 720);
        app->show();
        QVERIFY(test::waitFor([&] { return shell() && !shell()->navigationLabels().isEmpty(); }));
        const QString url = server->baseUrl().toString() + "/files/holiday.png";
        auto downloads = harness->graph->read(downloadsProvider);
        // A closing viewer may be deleted. The QPointer then turns null, which the later wait can
        // test without touching a dead object.
        QPointer<media::PictureViewer> viewer = media::PictureViewer::open(
            shell(), {.file = {.url = url, .fileName = "holiday.png", .mimeType = "image/png"}, .sender = "Bo Brandt"}, nullptr, downloads);
        QVERIFY(viewer);
        QTest::mouseClick(viewer->findChild<QPushButton *>("viewerDownload"), Qt::LeftButton);
        QVERIFY(downloads->isActive(url));
        if (expired) {
            ScriptedServer::Response gone;
            gone.status = 401;
            gone.body = R"({"message":"Unauthenticated."})";
            // From here the server answers 401 whatever path is asked. One call through the client
            // is enough to end the session, and the caller gets the exception as well.
            server->setHandler([gone](const ScriptedServer::Request &) { return gone; });
            QVERIFY_THROWS_EXCEPTION(ApiException, test::await(harness->graph->read(apiClientProvider)->get("/tasks")));
        } else {
            signOutFromTheCard();
        }
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/login"); }));
        QVERIFY(test::waitFor([&] { return !viewer || !viewer->isVisible(); }));
        QVERIFY(!media::PictureViewer::current(app.get()));
        QVERIFY(!downloads->isActive(url));
    }

    // On by default; turned off, the signed-in user's copy and its key go at once.
    void theUserMenuKeepsACopyOrNot()
    {
        QTemporaryDir settings;
        // Points the user settings at a temporary folder. This has to precede the app, because
        // setPath() does not affect QSettings objects that exist already.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settings.path());
        harness->store->entries.insert(TokenStore::key, "t");
        app = std::make_unique<VeldraApp>(*harness->graph);
        app->show();
        const auto copy = harness->graph->read(localCopyProvider);
        QVERIFY(test::waitFor([&] { return copy->current() && QFile::exists(copy->current()->path()); }));
        // Kept as a string, because current() may be null once the copy is switched off.
        const QString path = copy->current()->path();
        auto *card = shell()->findChild<QWidget *>("userCard");
        QTest::mouseClick(card, Qt::LeftButton);
        auto *keep = card->findChild<QMenu *>()->findChild<QAction *>("keepLocalCopy");
        QVERIFY(keep);
        QCOMPARE(keep->text(), QStringLiteral("Keep a copy on this computer"));
        QVERIFY(keep->isChecked());
        QVERIFY(keep->isEnabled());
        keep->trigger();
        // Both halves have to go: the file on disk and the key kept in the token store under
        // keyItem().
        QVERIFY(test::waitFor([&] { return !QFile::exists(path) && !harness->store->entries.contains(copy->keyItem()); }));
        QVERIFY(!copy->keeps());
        QTest::mouseClick(card, Qt::LeftButton);
        // The second click can add a new menu while the old one is still a child of the card, so
        // the last one is taken, whose check mark is fresh.
        keep = card->findChildren<QMenu *>().last()->findChild<QAction *>("keepLocalCopy");
        QVERIFY(!keep->isChecked());
        keep->trigger();
        QVERIFY(test::waitFor([&] { return copy->current() && QFile::exists(copy->current()->path()); }));
    }

    void unauthorizedAnywhereLandsOnLogin()
    {
        harness->store->entries.insert(TokenStore::key, "t");
        app = std::make_unique<VeldraApp>(*harness->graph);
        app->show();
        QVERIFY(test::waitFor([&] { return shell() && !shell()->navigationLabels().isEmpty(); }));
        router().go("/chats?c=4");
        ScriptedServer::Response expired;
        expired.status = 401;
        expired.body = R"({"message":"Unauthenticated."})";
        server->setHandler([expired](const ScriptedServer::Request &) { return expired; });
        QVERIFY_THROWS_EXCEPTION(ApiException, test::await(harness->graph->read(apiClientProvider)->get("/tasks")));
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/login"); }));
    }

    // A stored session the service does not answer for: one calm screen in place of the sign-in
    // form, the token kept, and both ways out.
    void storedSessionWithTheServiceAwayWaitsOnItsScreen_data()
    {
        QTest::addColumn<bool>("otherAccount");
        QTest::newRow("try again once it is back") << false;
        QTest::newRow("sign in with another account") << true;
    }
    void storedSessionWithTheServiceAwayWaitsOnItsScreen()
    {
        QFETCH(bool, otherAccount);
        serviceFailing = true;
        harness->store->entries.insert(TokenStore::key, "t");
        app = std::make_unique<VeldraApp>(*harness->graph);
        // One hour in milliseconds, so no automatic retry falls into the test and the request
        // count below depends on start-up and clicks alone.
        harness->graph->controller(authControllerProvider).setRetryDelays({3600000});
        app->resize(1280, 720);
        app->show();
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/unreachable"); }));
        auto *screen = app->findChild<UnreachableScreen *>();
        QVERIFY(screen);
        QVERIFY(!app->findChild<LoginScreen *>());
        QCOMPARE(screen->message()->text(), QStringLiteral("Cannot reach the Veldra server. Check your connection."));
        QCOMPARE(screen->tryAgainButton()->text(), QStringLiteral("Try again"));
        QCOMPARE(screen->otherAccountButton()->text(), QStringLiteral("Sign in with another account"));
        // An outage says nothing about the token, so it stays; choosing another account removes
        // it, as the other row checks.
        QCOMPARE(harness->store->entries.value(TokenStore::key), QStringLiteral("t"));
        if (const QString dir = qEnvironmentVariable("VELDRA_SHOT_DIR"); !dir.isEmpty() && !otherAccount)
            app->grab().save(QStringLiteral("%1/unreachable.png").arg(dir));

        // Still away: the screen stays and can be asked again.
        QTest::mouseClick(screen->tryAgainButton(), Qt::LeftButton);
        // One request from start-up and one from the click make 2. The button being enabled again
        // tells that the second attempt is over.
        QVERIFY(test::waitFor([&] { return server->requests().size() == 2 && screen->tryAgainButton()->isEnabled(); }));
        QCOMPARE(router().location(), QStringLiteral("/unreachable"));

        if (otherAccount) {
            QTest::mouseClick(screen->otherAccountButton(), Qt::LeftButton);
            QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/login"); }));
            QVERIFY(!harness->store->entries.contains(TokenStore::key));
            // The sign-in screen must open without a message left over from the outage, since the
            // user chose to come here.
            QVERIFY(!harness->graph->read(authControllerProvider).message);
        } else {
            // The kept token is enough to go on: with the service back, one click leads to /tasks
            // without a new sign-in.
            serviceFailing = false;
            QTest::mouseClick(screen->tryAgainButton(), Qt::LeftButton);
            QVERIFY(test::waitFor([&] { return shell() && !shell()->navigationLabels().isEmpty(); }));
            QCOMPARE(router().location(), QStringLiteral("/tasks"));
            QCOMPARE(harness->store->entries.value(TokenStore::key), QStringLiteral("t"));
        }
    }
};

// The class with Q_OBJECT lives in a .cpp, so its moc output is included after it. QTEST_MAIN
// supplies main() with the QApplication the widgets need.
QTEST_MAIN(AppFrameTest)
#include "test_app_frame.moc"
