// Walks the app against the reference service and writes one PNG per screen.
#include "app/app.h"
#include "app/app_router.h"
#include "app/app_shell.h"
#include "core/application.h"
#include "core/navigation.h"
#include "core/graph/async.h"
#include "core/providers.h"
#include "core/realtime.h"
#include "core/realtime_connection.h"
#include "features/auth/login_screen.h"
#include "features/auth/auth_controller.h"
#include "features/auth/local_copy_session.h"
#include "features/chat/chat_repository.h"
#include "features/chat/composer.h"
#include "features/chat/message_thread_controller.h"
#include "features/chat/thread_pane.h"
#include "features/chat/voice_player.h"
#include "features/chat/voice_recorder.h"
#include "features/media/attachment_download.h"
#include "features/dashboard/dashboard_repository.h"
#include "features/dashboard/dashboard_screen.h"
#include "features/directory/directory_repository.h"
#include "features/notifications/notifications_controller.h"
#include "features/notifications/notifications_panel.h"
#include "features/search/search_field.h"
#include "features/search/search_popup.h"
#include "features/search/workspace_search.h"
#include "features/settings/settings_screen.h"
#include "features/tasks/task_repository.h"
#include "features/tasks/tasks_screen.h"
#include "theme/app_theme.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCommandLineParser>
#include <QDeadlineTimer>
#include <QDialog>
#include <QDir>
#include <QTemporaryDir>
#include <QFile>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QToolButton>
#include <QProcess>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTimer>

#include <cstdio>
#include <iostream>
#include <map>
#include <optional>

using namespace veldra;

namespace {

// A secure store that keeps the tour's token (and the local copy's key) in memory only, for as
// long as the tour runs: a second start of the app finds them.
class MemoryStore : public SecureStore {
public:
    // Finishes without suspending, since the hash is at hand; it is a coroutine because the
    // SecureStore interface asks for one.
    QCoro::Task<std::optional<QString>> read(QString key) override
    {
        // The contains check tells a key that was never written from one stored with an empty
        // text. QHash::value alone would give an empty string for both, and the caller could not
        // see the difference.
        if (!m_items.contains(key))
            co_return std::nullopt;
        co_return m_items.value(key);
    }
    QCoro::Task<> write(QString key, QString value) override
    {
        // Insert replaces an earlier value under the same key, so a new sign-in overwrites the
        // last token instead of adding to it.
        m_items.insert(key, value);
        co_return;
    }
    QCoro::Task<> remove(QString key) override
    {
        m_items.remove(key);
        co_return;
    }

private:
    QHash<QString, QString> m_items;
};

// Signs in as another member through a client of its own and writes one message.
QCoro::Task<> writeAs(QUrl base, QString email, QString password, qint64 conversationId, QString text,
                      std::shared_ptr<bool> done)
{
    // A store of its own keeps this member's token out of the tour's m_secrets; sharing that one
    // would swap the signed-in account under the running app. The parameters come by value because
    // the coroutine outlives the call that spawned it, and references to temporaries would dangle
    // at the first suspension.
    auto tokens = std::make_shared<TokenStore>(std::make_shared<MemoryStore>());
    auto api = std::make_shared<ApiClient>(tokens, base);
    QJsonObject credentials;
    credentials.insert(QStringLiteral("email"), email);
    credentials.insert(QStringLiteral("password"), password);
    const json::Value reply = co_await api->post(QStringLiteral("/auth/login"), credentials);
    // The token goes into the store that the client was given before the message is sent, so the
    // send below runs as the member who just signed in.
    co_await tokens->save(reply.value("token").toString());
    // The temporary repository lives until the whole co_await expression ends, so it is still
    // there while the send is suspended. The flag below is set after that, so a true value means
    // the service has answered.
    co_await ChatRepository(api).send(conversationId, text);
    *done = true;
}

// Runs the event loop until the predicate holds or the time is up, and says which it was. The
// predicate is called many times, so it must bear repetition; some callers use that on purpose and
// scroll or look up a widget in it.
template <class P>
bool waitUntil(P pred, int ms = 15000)
{
    QDeadlineTimer deadline(ms);
    while (!pred() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents, 20);
    // Asked once more after the loop: a predicate that turned true with the last batch of events,
    // just as the deadline passed, still counts as success.
    return pred();
}

// Waits a fixed time with the event loop running, so timers, animations and repaints go on. It
// checks nothing; where a state can be tested, waitUntil comes first and this gives the picture
// time to calm down.
void settle(int ms = 250) { QTest::qWait(ms); }

// Compares the whole trimmed text, case included, and gives the first match in child order or
// null. Callers use the null to skip a step that the current account or status does not offer.
QAbstractButton *buttonWithText(QWidget *root, const QString &text)
{
    for (auto *b : root->findChildren<QAbstractButton *>()) {
        // A hidden button with the same text is passed over, since a click on it would not be what
        // a user can do.
        if (b->isVisible() && b->text().trimmed() == text)
            return b;
    }
    return nullptr;
}

// Waits for the flush and then raises the flag, so a caller that polls the flag knows the writes
// are done. The store is held by value and stays alive until the coroutine ends, even if the app
// lets go of it.
QCoro::Task<> flushed(std::shared_ptr<store::LocalStore> kept, std::shared_ptr<bool> done)
{
    co_await kept->flush();
    *done = true;
}

// Drives one running app through its widgets and router and photographs it. The app and its
// provider container are replaced on each start(), while the secure store and the folder of local
// copies belong to the tour and carry over. One of run() or runLarge() is called once after
// construction; the password and stopService are set between the two.
class Tour {
public:
    // The app is up when the constructor returns. The password may still be set afterwards, as it
    // is first read when an account signs in.
    Tour(QString out, QUrl base, RealtimeEndpoint realtime)
        : m_out(std::move(out)), m_base(base), m_realtime(std::move(realtime))
    {
        start();
    }

    // A run of the app; a second one finds what the first kept: its session and its local copy.
    void start()
    {
        // The old app goes before its container: it was built on a reference to *m_graph, and the
        // next line destroys that container.
        m_app.reset();
        m_graph = std::make_unique<graph::ProviderContainer>();
        // The overrides capture copies of these values instead of the tour itself, so the
        // providers depend on no member that changes later.
        const RealtimeEndpoint realtime = m_realtime;
        const QUrl base = m_base;
        auto secrets = m_secrets;
        const QString copies = m_copies.path();
        // The overrides are in place before the router and the app are set up on the container, so
        // neither gets to see the default endpoint, token store, client or local copy.
        graph::overrideProvider<std::optional<RealtimeEndpoint>>(*m_graph, realtimeEndpointProvider,
                                                                  [realtime](graph::Ref &) { return std::optional(realtime); });
        // Each run gets a new TokenStore over the same MemoryStore. That shared store is how a
        // second run finds the first one's session.
        graph::overrideProvider<std::shared_ptr<TokenStore>>(*m_graph, tokenStoreProvider, [secrets](graph::Ref &) {
            return std::make_shared<TokenStore>(secrets);
        });
        graph::overrideProvider<std::shared_ptr<ApiClient>>(*m_graph, apiClientProvider, [base](graph::Ref &ref) {
            return std::make_shared<ApiClient>(ref.watch(tokenStoreProvider), base);
        });
        graph::overrideProvider<std::shared_ptr<store::LocalCopy>>(*m_graph, localCopyProvider, [copies, base](graph::Ref &ref) {
            return std::make_shared<store::LocalCopy>(ref.watch(tokenStoreProvider)->secureStore(),
                                                      base.toString(QUrl::RemovePath), copies, store::CopyPolicy{});
        });
        installAppRouter(*m_graph);
        m_app = std::make_unique<VeldraApp>(*m_graph);
        m_app->resize(1280, 720);
        m_app->show();
    }

    // The staff member's next start with the service stopped: the board from the local copy.
    void visitOffline(const std::function<void()> &stopService)
    {
        // Signing in with the service still up fills the local copy; without this first run there
        // would be nothing to show offline. A failure here ends the visit quietly and leaves the
        // tour's result as it is.
        if (!signIn(QStringLiteral("sam@orvanta.example"), m_password))
            return;
        settle(500); // the copy keeps what was answered
        qint64 conversationId = 0;
        m_graph->read(conversationsProvider);
        // The conversations are loaded while the service still answers, as their first id is
        // needed after it has stopped. If none arrive the id stays 0, and the visit ends after the
        // picture of the board.
        if (waitUntil([&] {
                const auto v = m_graph->read(conversationsProvider);
                return v.hasValue() && !v.isLoading() && !v.value()->isEmpty();
            }))
            conversationId = m_graph->read(conversationsProvider).value()->first().id;
        // Pending writes must reach the copy before start() tears this app down, or the next run
        // could find an incomplete board. With no copy open there is nothing to flush.
        if (auto kept = m_graph->read(localCopyProvider)->current()) {
            auto done = std::make_shared<bool>(false);
            spawn(flushed(kept, done));
            waitUntil([&] { return *done; });
        }
        // The service stops before the new app starts, so the second run has no chance to load
        // from it. Anything taken from the old container or the old widgets is invalid after
        // start().
        stopService();
        start();
        // No form is filled in this time: reaching the board shows that the kept session and the
        // local copy were enough.
        if (waitUntil([&] { return router().location() == QStringLiteral("/tasks") && boardLoaded(); }))
            shot(QStringLiteral("staff-offline-board"));
        if (conversationId == 0)
            return;
        // A message written meanwhile waits in its thread for the service.
        router().go(QStringLiteral("/chats?c=%1").arg(conversationId));
        // Set inside the predicate below, and good for use once that wait has succeeded.
        ThreadPane *pane = nullptr;
        if (!waitUntil([&] { return (pane = m_app->findChild<ThreadPane *>()) != nullptr && pane->isVisible(); }))
            return;
        QTest::keyClicks(pane->field(), QStringLiteral("Running late, the train has no signal."));
        QTest::keyClick(pane->field(), Qt::Key_Return);
        // The button for cancelling a waiting message is the sign that the text was queued, so the
        // picture is not taken before it exists.
        if (waitUntil([&] { return pane->findChild<QPushButton *>(QStringLiteral("cancelWaitingMessage")) != nullptr; }))
            shot(QStringLiteral("staff-offline-waiting-message"));
    }

    // Looked up on each call, because start() replaces the container. A reference kept from before
    // a restart would dangle.
    routing::Router &router() { return *m_graph->read(routerProvider); }

    // Settles, then photographs the given widget, or the main window when w is null. A grab
    // renders a widget with its children, so a dialog in a window of its own has to be passed in.
    void shot(const QString &name, QWidget *w = nullptr)
    {
        settle();
        shotNow(name, w);
    }

    // Without settling first, for a moment that will not wait.
    void shotNow(const QString &name, QWidget *w = nullptr)
    {
        // The name alone decides the file: a name used twice replaces the earlier picture, and
        // both count towards the total printed at the end.
        const QString file = QDir(m_out).filePath(name + QStringLiteral(".png"));
        (w ? w : m_app.get())->grab().save(file);
        std::cout << "wrote " << file.toStdString() << std::endl;
        ++m_count;
    }

    // Opens a dialog by clicking, photographs it and closes it, whether it runs modally or not.
    void shotDialog(const QString &name, QAbstractButton *opener)
    {
        if (!opener) {
            std::cerr << "no button for " << name.toStdString() << std::endl;
            return;
        }
        // The timer is set before the click because a dialog that runs modally keeps click() from
        // returning until it closes. Its nested event loop still fires the timer, which takes the
        // picture and rejects the dialog, and that lets click() come back.
        QTimer::singleShot(600, [this, name] {
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                shotWindow(name, d);
                d->reject();
            }
        });
        opener->click();
        // A dialog that does not block lets click() return at once. The 900 ms here then outlast
        // the 600 ms timer, so the picture is taken and the dialog closed before the caller goes
        // on.
        settle(900);
    }

    // Takes the picture as things stand, without settling, and has no fallback to the main window:
    // w must not be null.
    void shotWindow(const QString &name, QWidget *w)
    {
        const QString file = QDir(m_out).filePath(name + QStringLiteral(".png"));
        w->grab().save(file);
        std::cout << "wrote " << file.toStdString() << std::endl;
        ++m_count;
    }

    // Expects to be on, or on the way to, the sign-in screen, and succeeds when the board has
    // loaded rather than when the route changes. Callers may therefore read the board's value
    // straight away.
    bool signIn(const QString &email, const QString &password)
    {
        if (!waitUntil([&] { return router().location() == QStringLiteral("/login"); }))
            return false;
        settle();
        auto *emailField = m_app->findChild<QLineEdit *>(QStringLiteral("emailField"));
        auto *passwordField = m_app->findChild<QLineEdit *>(QStringLiteral("passwordField"));
        auto *submit = m_app->findChild<QAbstractButton *>(QStringLiteral("submitButton"));
        if (!emailField || !passwordField || !submit)
            return false;
        // The fields may still hold an earlier attempt: after the refused sign-in in run() the
        // address is kept, and typing without clearing would write it twice.
        emailField->clear();
        QTest::keyClicks(emailField, email);
        passwordField->clear();
        QTest::keyClicks(passwordField, password);
        submit->click();
        return waitUntil([&] { return router().location() == QStringLiteral("/tasks") && boardLoaded(); });
    }

    // Asks for a value and for no load under way, so a board that is being fetched again does not
    // count as ready. A failed load without a value does not count either.
    bool boardLoaded()
    {
        const auto board = m_graph->read(taskBoardProvider);
        return board.hasValue() && !board.isLoading();
    }

    void signOut()
    {
        // The logout is spawned and not awaited, so the wait for the login route is what marks its
        // end. signIn() for the next account starts from that route.
        spawn(m_graph->controller(authControllerProvider).logout());
        waitUntil([&] { return router().location() == QStringLiteral("/login"); });
    }

    void visitTasks(const QString &who)
    {
        shot(who + QStringLiteral("-tasks"));
        if (auto *newTask = buttonWithText(m_app.get(), QStringLiteral("New Task")))
            shotDialog(who + QStringLiteral("-task-form"), newTask);
        // One task in each status, as this user sees it.
        const auto board = m_graph->read(taskBoardProvider);
        // emplace keeps the first task met for each status and ignores later ones, and the map
        // orders them by status number. Tasks 7, 3 and 9 with statuses 1, 0 and 1 give 0 to 3 and
        // 1 to 7, so two detail pages are visited. The board must have loaded, which signIn() has
        // made sure of.
        std::map<int, qint64> byStatus;
        for (const Task &t : *board.value())
            byStatus.emplace(int(t.status), t.id);
        for (const auto &[status, id] : byStatus) {
            // Each push is matched by the pop at the end of the loop, so the next task opens from
            // the board again and the pages do not stack up.
            router().push(QStringLiteral("/tasks/%1").arg(id));
            waitUntil([&] {
                const auto v = m_graph->read(taskDetailProvider(id));
                return v.hasValue() && !v.isLoading();
            });
            shot(QStringLiteral("%1-task-%2").arg(who, taskStatusWire(TaskStatus(status))));
            if (auto *ret = buttonWithText(m_app.get(), QStringLiteral("Return for Revision")))
                shotDialog(QStringLiteral("%1-reason-dialog").arg(who), ret);
            router().pop();
        }
    }

    // The dashboard for all departments, for one, narrower, and failing (a department the service does not know).
    void visitDashboard(const QString &who)
    {
        // Tests that loading is over and does not ask for a value, so the same check also ends on
        // a failed load. The error picture below depends on that.
        auto loaded = [&] {
            const auto v = m_graph->read(dashboardSummaryProvider);
            const auto a = m_graph->read(dashboardActivityProvider);
            return !v.isLoading() && !a.isLoading();
        };
        router().go(QStringLiteral("/dashboard"));
        waitUntil([&] { return m_app->findChild<DashboardScreen *>() && loaded(); });
        auto *screen = m_app->findChild<DashboardScreen *>();
        if (!screen)
            return;
        waitUntil([&] { return screen->departmentFilter()->isVisible(); });
        shot(who + QStringLiteral("-dashboard-all"));
        // A filter with a single entry has no department to choose, so the second picture is left
        // out.
        if (screen->departmentFilter()->count() > 1) {
            screen->departmentFilter()->setCurrentIndex(1);
            // setCurrentIndex from code does not emit activated, which Qt keeps for a choice made
            // by the user. It is emitted by hand so that a handler listening to it runs.
            emit screen->departmentFilter()->activated(1);
            waitUntil(loaded);
            shot(who + QStringLiteral("-dashboard-one-department"));
        }
        m_app->resize(1024, 900);
        shot(who + QStringLiteral("-dashboard-narrow"));
        // Back to the size set in start(), so the pictures after this one match those before.
        m_app->resize(1280, 720);
        // Set in the container, past the filter widget, since the widget has no entry for such a
        // department.
        m_graph->set(dashboardDepartmentProvider, std::optional<qint64>(987654));
        waitUntil(loaded);
        shot(who + QStringLiteral("-dashboard-error"));
        // The empty value means no single department. Without this reset the failing choice would
        // stay in the container for later reads of the dashboard.
        m_graph->set(dashboardDepartmentProvider, std::optional<qint64>());
        waitUntil(loaded);
        router().go(QStringLiteral("/tasks"));
    }

    // Each settings tab, the user form in both modes with a validation message.
    void visitSettings(const QString &who)
    {
        router().go(QStringLiteral("/settings"));
        // Filled by the predicate. If the users do not load in time but the screen is there, the
        // visit goes on and photographs what it shows.
        SettingsScreen *screen = nullptr;
        waitUntil([&] {
            screen = m_app->findChild<SettingsScreen *>();
            const auto users = m_graph->read(usersProvider);
            return screen && users.hasValue() && !users.isLoading();
        });
        if (!screen)
            return;
        shot(who + QStringLiteral("-settings-users"));
        // Set before the click for the same reason as in shotDialog(), which cannot be used here
        // because the form has to be submitted first. The timer and the inner settling take 600 +
        // 100 ms, which fits in the 900 ms waited after the click.
        QTimer::singleShot(600, [this, who] {
            if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                if (auto *submit = d->findChild<QAbstractButton *>(QStringLiteral("userFormSubmit")))
                    submit->click();
                settle(100);
                shotWindow(who + QStringLiteral("-user-form-invite"), d);
                d->reject();
            }
        });
        screen->inviteButton()->click();
        settle(900);
        if (auto *row = screen->findChild<QWidget *>(QStringLiteral("userRow"))) {
            if (auto *menu = row->findChild<QToolButton *>(QStringLiteral("userMenu"))) {
                QTimer::singleShot(600, [this, who] {
                    if (auto *d = qobject_cast<QDialog *>(QApplication::activeModalWidget())) {
                        // The edit form belongs to an existing member, so the address is emptied
                        // first: submitting then brings up the validation message instead of
                        // saving.
                        if (auto *email = d->findChild<QLineEdit *>(QStringLiteral("userEmail")))
                            email->clear();
                        if (auto *submit = d->findChild<QAbstractButton *>(QStringLiteral("userFormSubmit")))
                            submit->click();
                        settle(100);
                        shotWindow(who + QStringLiteral("-user-form-edit"), d);
                        d->reject();
                    }
                });
                // Triggers the menu's first entry directly, without opening the menu, so there is
                // no popup to steer or close. The button must have at least one action.
                menu->actions().first()->trigger();
                settle(900);
            }
        }
        screen->setTab(SettingsScreen::departmentsTab);
        waitUntil([&] { return !m_graph->read(departmentsProvider).isLoading(); });
        shot(who + QStringLiteral("-settings-departments"));
        screen->setTab(SettingsScreen::rolesTab);
        shot(who + QStringLiteral("-settings-roles"));
        router().go(QStringLiteral("/tasks"));
    }

    // The bell's panel, open over the board, with its "Today" and "Earlier" groups.
    void visitNotifications(const QString &who)
    {
        auto *shell = m_app->findChild<AppShell *>();
        // The panel is opened after loading has ended, so its picture shows the groups and not a
        // loading state.
        if (!shell || !waitUntil([&] { return !m_graph->read(notificationsControllerProvider).loading; }))
            return;
        NotificationsPanel *panel = shell->openNotifications();
        if (!panel)
            return;
        shot(who + QStringLiteral("-notifications"));
        if (who == QLatin1String("staff")) {
            // The last account's turn: marking all read changes nothing the other shots show.
            if (auto *markAll = buttonWithText(panel, QStringLiteral("Mark all as read"))) {
                markAll->click();
                // The picture waits for the unread count to reach 0, since the click alone does
                // not show that the change has gone through.
                if (waitUntil([&] { return m_graph->read(notificationsControllerProvider).unread() == 0; }))
                    shot(who + QStringLiteral("-notifications-all-read"));
            }
        }
        panel->dismiss();
        settle();
    }

    // The route guard keeps others out of settings; the screen itself still says "Admin Only".
    void visitSettingsWithoutRights(const QString &who)
    {
        // Built on the stack over the same container, outside the app's router, so the route guard
        // has no say in it. It is a window of its own, hence shotWindow(), and it is gone before
        // signOut() changes the account.
        SettingsScreen screen(*m_graph);
        screen.resize(1280, 720);
        screen.show();
        settle();
        shotWindow(who + QStringLiteral("-settings-admin-only"), &screen);
    }

    // The sections are routes with a leading slash, which mid(1) drops for the file name: "/chats"
    // for "admin" gives admin-chats.png. The return to the board at the end is the starting point
    // the next visits expect.
    void visit(const QString &who, const QStringList &sections)
    {
        visitTasks(who);
        for (const QString &s : sections) {
            router().go(s);
            shot(who + QLatin1Char('-') + s.mid(1));
        }
        router().go(QStringLiteral("/tasks"));
    }

    // The board as a keyboard user sees it: a card reached with Tab wears the focus ring.
    void visitFocus(const QString &who)
    {
        router().go(QStringLiteral("/tasks"));
        if (!waitUntil([&] { return m_app->findChild<QWidget *>(QStringLiteral("taskCard")) != nullptr; }))
            return;
        settle();
        // No window manager here: the window is made the active one by hand, as a click would.
        m_app->window()->activateWindow();
        QApplication::setActiveWindow(m_app->window());
        QWidget *card = m_app->findChild<QWidget *>(QStringLiteral("taskCard"));
        // The reason tells the card that focus came from the keyboard; a plain setFocus() would
        // pass OtherFocusReason.
        card->setFocus(Qt::TabFocusReason);
        QTest::keyClick(card, Qt::Key_Down);
        settle();
        // If nothing has focus after the key press there is no ring to show, and the picture is
        // skipped.
        if (QApplication::focusWidget())
            shot(who + QStringLiteral("-tasks-keyboard-focus"));
    }

    // The workspace search's popup with tasks and people found, the second row selected.
    void visitSearch(const QString &who)
    {
        auto *field = m_app->findChild<WorkspaceSearchField *>(QStringLiteral("workspaceSearch"));
        if (!field)
            return;
        field->setFocus();
        QTest::keyClicks(field, QStringLiteral("on"));
        // All three conditions matter: the popup may not exist yet, may exist hidden, or may be
        // open while the search still runs.
        if (!waitUntil([&] { return field->popup() && field->popup()->isVisible() && !m_graph->read(workspaceSearchProvider).searching(); }))
            return;
        QTest::keyClick(field, Qt::Key_Down);
        QTest::keyClick(field, Qt::Key_Down);
        settle();
        shot(who + QStringLiteral("-search-popup"));
        QTest::keyClick(field, Qt::Key_Escape);
        settle();
    }

    // The chat list with nothing selected, a channel, the direct thread with pictures, a voice
    // note and a file, and a thread whose load failed (an address for no such conversation).
    // A large file sent, then saved: its card's ring shows the download under way.
    void visitDownload(const QString &who, chat::Composer *composer)
    {
        QTemporaryDir big;
        // The file sits in a temporary folder that is deleted when this method returns, so the
        // wait for the upload below has to finish inside it.
        QFile archive(big.filePath(QStringLiteral("Trade fair photos.zip")));
        if (archive.open(QIODevice::WriteOnly)) {
            // Sixteen blocks of 1,048,576 bytes make 16,777,216 bytes, enough for the download to
            // report its progress in several steps.
            const QByteArray block(1 << 20, 'p');
            for (int i = 0; i < 16; ++i)
                archive.write(block);
            archive.close();
        }
        composer->addFiles({archive.fileName()});
        if (auto *send = composer->findChild<QAbstractButton *>(QStringLiteral("sendButton")))
            send->click();
        // Looks the card up anew on each call and returns null until it is there. The accessible
        // name must start with "Download" and the file's name, which picks this file among other
        // cards in the thread.
        auto savedCard = [&]() -> QWidget * {
            for (auto *card : m_app->findChildren<QWidget *>(QStringLiteral("fileCard")))
                if (card->isVisible() && card->accessibleName().startsWith(QStringLiteral("Download Trade fair photos.zip")))
                    return card;
            return nullptr;
        };
        // Sent means that no upload is visible and the downloadable card is. A timeout after 30
        // seconds ends the visit without a picture.
        const bool sent = waitUntil([&] {
            for (auto *upload : m_app->findChildren<QWidget *>(QStringLiteral("messageUpload")))
                if (upload->isVisible())
                    return false;
            return savedCard() != nullptr;
        }, 30000);
        settle(600);
        QWidget *card = sent ? savedCard() : nullptr;
        if (!card)
            return;
        const auto downloads = m_graph->read(downloadsProvider);
        bool shotTaken = false;
        // The connection lives as long as this object. The handler captures locals by reference,
        // and because guard is declared after them it is destroyed first, which disconnects the
        // handler before they go.
        QObject guard;
        // Photographed from inside the progress report: loopback is too fast to wait for.
        QObject::connect(downloads.get(), &Downloads::changed, &guard, [&](const QString &url) {
            const auto [received, total] = downloads->progress(url);
            // Lets one report through, between two fifths and the end: for 16,777,216 bytes that
            // is from 6,710,886 up to, but not including, the total. A total of 0 also returns
            // here, as received is then not below it.
            if (shotTaken || !downloads->isActive(url) || received < total * 2 / 5 || received >= total)
                return;
            // Raised before the picture is taken, so a further report cannot take a second one.
            shotTaken = true;
            // shot() would settle first, and the running event loop would carry the download past
            // this moment.
            shotNow(who + QStringLiteral("-chat-download-progress"));
        });
        card->setFocus();
        QTest::keyClick(card, Qt::Key_Return);
        waitUntil([&] { return shotTaken; }, 30000);
        settle(1500); // lets it finish; the snack bar says where it went
    }

    void visitChats(const QString &who)
    {
        router().go(QStringLiteral("/chats"));
        if (!waitUntil([&] {
                const auto v = m_graph->read(conversationsProvider);
                return v.hasValue() && !v.isLoading();
            }))
            return;
        // The list and threads as they look with the live link up.
        waitUntil([&] { return m_graph->read(realtimeClientProvider)->connected().value(); });
        shot(who + QStringLiteral("-chats-none-selected"));
        const auto me = m_graph->read(currentUserProvider);
        // A copy of the list, so opening threads and sending messages below cannot change it while
        // the loops walk through it.
        const QList<Conversation> all = *m_graph->read(conversationsProvider).value();
        // Opens a thread by its address and waits in stages: the messages, then the pictures, then
        // a short pause. The loading flag alone is tested, so a thread that fails to load gets its
        // picture too, as the last call in this method needs.
        auto openThread = [&](qint64 id, const QString &name, bool toEnd) {
            router().go(QStringLiteral("/chats?c=%1").arg(id));
            waitUntil([&] { return !m_graph->read(messageThreadProvider(id)).loading; });
            // Pictures arrive after the thread.
            waitUntil([&] {
                // A picture counts as ready once its state is no longer "loading", whatever it is
                // instead. A thread without pictures passes at once.
                for (auto *image : m_app->findChildren<QWidget *>(QStringLiteral("messageImage")))
                    if (image->property("state") == QStringLiteral("loading"))
                        return false;
                return true;
            });
            settle(400);
            if (toEnd) {
                if (auto *list = m_app->findChild<QScrollArea *>(QStringLiteral("messageList")))
                    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
            }
            shot(who + QStringLiteral("-chat-") + name);
        };
        for (const Conversation &c : all) {
            if (!c.isDirect()) {
                openThread(c.id, QStringLiteral("channel"), false);
                break;
            }
        }
        for (const Conversation &c : all) {
            // Without a signed-in user there is no telling who the other participant is, so the
            // thread is skipped.
            const auto other = me ? c.otherParticipant(me->id) : std::nullopt;
            if (c.isDirect() && other && other->name == QStringLiteral("Priya Shah")) {
                openThread(c.id, QStringLiteral("direct-media"), true);
                // A colleague writes while the reader is scrolled up: the pill says so.
                auto *list = m_app->findChild<QScrollArea *>(QStringLiteral("messageList"));
                // A maximum of 0 means the whole thread fits on the screen. The reader cannot be
                // scrolled away from the end then, so the pill is not tried for.
                if (list && list->verticalScrollBar()->maximum() > 0) {
                    list->verticalScrollBar()->setValue(0);
                    settle();
                    auto done = std::make_shared<bool>(false);
                    spawn(writeAs(m_base, QStringLiteral("priya@orvanta.example"), m_password, c.id,
                                  QStringLiteral("The slides are in the shared folder."), done));
                    // Waits for both the colleague's send to finish and the pill to show, because
                    // the message reaches this app over a separate path.
                    if (waitUntil([&] {
                            auto *pill = m_app->findChild<QWidget *>(QStringLiteral("newMessagesPill"));
                            return *done && pill && pill->isVisible();
                        }))
                        shot(who + QStringLiteral("-chat-new-message-pill"));
                }
                // A picture in the viewer, a voice note playing, files waiting in the composer and a
                // recording under way.
                if (auto *list = m_app->findChild<QScrollArea *>(QStringLiteral("messageList")))
                    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
                settle();
                if (auto *image = m_app->findChild<QWidget *>(QStringLiteral("messageImage"))) {
                    QTest::mouseClick(image, Qt::LeftButton);
                    if (waitUntil([&] {
                            auto *viewer = m_app->findChild<QWidget *>(QStringLiteral("pictureViewer"));
                            return viewer && viewer->isVisible();
                        })) {
                        settle(600);
                        shot(who + QStringLiteral("-chat-picture-viewer"));
                        QTest::keyClick(m_app->findChild<QWidget *>(QStringLiteral("pictureViewer")), Qt::Key_Escape);
                        settle();
                    }
                }
                QAbstractButton *play = nullptr;
                // isVisible() stays true for a button scrolled out of the list's view, whereas its
                // visible region is empty. With no break in the loop, the last button in view is
                // taken.
                for (auto *b : m_app->findChildren<QAbstractButton *>(QStringLiteral("voicePlay")))
                    if (!b->visibleRegion().isEmpty())
                        play = b;
                if (play) {
                    play->click();
                    const auto player = m_graph->read(voicePlayerProvider);
                    // Playing for more than 400 ms moves the position off its start, so the
                    // picture shows progress.
                    if (waitUntil([&] { return player->state() == VoicePlayer::State::playing && player->position() > 400; }))
                        shot(who + QStringLiteral("-chat-voice-playing"));
                    player->stop();
                }
                if (auto *composer = m_app->findChild<chat::Composer *>(QStringLiteral("composer"))) {
                    // The folder stays until the end of this block, so the files exist for as long
                    // as the composer lists them.
                    QTemporaryDir files;
                    QStringList paths;
                    for (const auto &[name, size] : {std::pair{QStringLiteral("Booth layout.pdf"), 182000}, {QStringLiteral("budget-2027.xlsx"), 46000}}) {
                        QFile f(files.filePath(name));
                        if (f.open(QIODevice::WriteOnly))
                            f.write(QByteArray(size, 'x'));
                        paths << f.fileName();
                    }
                    composer->addFiles(paths);
                    settle();
                    shot(who + QStringLiteral("-chat-composer-files"));
                    // Removing the first entry moves the others up, so index 0 is right until the
                    // list is empty. The files must be gone before the recording starts, or they
                    // would show in its picture and go out with the next send.
                    while (!composer->files().isEmpty())
                        composer->removeFile(0);
                    composer->startRecording();
                    // The bar appears when recording has started; where it does not, this part is
                    // skipped. The 1,200 ms give the timer something to show.
                    if (composer->recordingBar()->isVisible() && waitUntil([&] { return composer->recorder()->elapsedMs() >= 1200; })) {
                        shot(who + QStringLiteral("-chat-recording"));
                        // Cancelled and not finished, so no voice note is left in the composer or
                        // the thread.
                        if (auto *cancel = composer->recordingBar()->findChild<QPushButton *>(QStringLiteral("recordCancel")))
                            cancel->click();
                    }
                    settle();
                    visitDownload(who, composer);
                }
                // The header's media and search.
                if (auto *media = m_app->findChild<QAbstractButton *>(QStringLiteral("threadMedia"))) {
                    media->click();
                    settle(400);
                    shot(who + QStringLiteral("-chat-media-panel"));
                    // The same button closes the panel again, which clears the view for the search
                    // bar.
                    media->click();
                }
                if (auto *search = m_app->findChild<QAbstractButton *>(QStringLiteral("threadSearch"))) {
                    search->click();
                    if (auto *field = m_app->findChild<QLineEdit *>(QStringLiteral("threadFindField"))) {
                        field->setText(QStringLiteral("the"));
                        settle();
                        shot(who + QStringLiteral("-chat-find-bar"));
                        QTest::keyClick(field, Qt::Key_Escape);
                    }
                }
                break;
            }
        }
        openThread(987654, QStringLiteral("error-strip"), false);
        router().go(QStringLiteral("/tasks"));
    }

    // The company-sized workspace: a long column loading its next page, and the same column
    // far down.
    int runLarge()
    {
        if (!signIn(QStringLiteral("admin@orvanta.example"), m_password))
            return fail("could not sign in to the large workspace");
        auto *board = m_app->findChild<TasksScreen *>();
        QWidget *column = board ? board->column(0) : nullptr;
        auto *area = column ? column->findChild<QScrollArea *>() : nullptr;
        if (!area)
            return fail("no board column in the large workspace");
        // A count ending in "+" is not final yet, so the picture waits until the sign is gone.
        // After a timeout it is taken all the same.
        waitUntil([&] { return !column->findChild<QLabel *>(QStringLiteral("columnCount"))->text().endsWith(QLatin1Char('+')); });
        shot(QStringLiteral("large-board"));
        QWidget *spinner = column->findChild<QWidget *>(QStringLiteral("columnSpinner"));
        // Each try scrolls to the present end, which moves down whenever a page arrives, and
        // watches 300 ms for the spinner. Forty tries make about 12 seconds at most; without a
        // spinner the loop is skipped. The picture is taken at once, as the spinner may be gone
        // after settling.
        for (int i = 0; i < 40 && spinner; ++i) {
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            if (waitUntil([&] { return spinner->isVisible(); }, 300)) {
                shotNow(QStringLiteral("large-column-loading"));
                break;
            }
        }
        // Six pages down.
        waitUntil([&] {
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum());
            return area->widget()->height() > 600 * 100;
        });
        // Half a viewport above the end: with a maximum of 60,000 and a viewport 600 high, the bar
        // goes to 59,700.
        area->verticalScrollBar()->setValue(area->verticalScrollBar()->maximum() - area->viewport()->height() / 2);
        shot(QStringLiteral("large-column-far-down"));

        // The 5,000-message thread with Sam, scrolled back to its first message.
        router().go(QStringLiteral("/chats"));
        if (!waitUntil([&] {
                const auto v = m_graph->read(conversationsProvider);
                return v.hasValue() && !v.isLoading();
            }))
            return fail("no conversations in the large workspace");
        const qint64 viewer = m_graph->read(currentUserProvider)->id;
        std::optional<qint64> thread;
        for (const Conversation &c : *m_graph->read(conversationsProvider).value())
            if (c.isDirect() && c.titleFor(viewer) == QStringLiteral("Sam Carter"))
                thread = c.id;
        if (!thread)
            return fail("no thread with Sam Carter in the large workspace");
        router().go(QStringLiteral("/chats?c=%1").arg(*thread));
        waitUntil([&] { return !m_graph->read(messageThreadProvider(*thread)).loading; });
        auto *messages = m_app->findChild<QScrollArea *>(QStringLiteral("messageList"));
        if (!messages)
            return fail("the long thread did not open");
        // Going to the top brings in older messages, and each page that arrives pushes the view
        // down again, so the predicate scrolls on every pass. The limit is three minutes instead
        // of the usual 15 seconds because the whole thread has to load page by page.
        if (!waitUntil([&] {
                messages->verticalScrollBar()->setValue(0);
                return m_graph->read(messageThreadProvider(*thread)).history == ThreadHistory::beginning;
            }, 180000))
            return fail("the long thread did not reach its beginning");
        settle(400);
        // The last page may have moved the view, so it goes back to the top once more before the
        // picture.
        messages->verticalScrollBar()->setValue(0);
        shot(QStringLiteral("large-thread-beginning"));
        signOut();
        return 0;
    }

    // The accounts come one after another, each signed out before the next, because signIn() waits
    // for the login route. The staff account is last, as its notifications get marked read, and
    // the offline visit follows because it stops the service for good. Returns 0, or 1 from
    // fail().
    int run()
    {
        if (!waitUntil([&] { return router().location() == QStringLiteral("/login"); }))
            return fail("the sign-in screen did not appear");
        shot(QStringLiteral("login"));
        // A missing button is handled in shotDialog(), which reports it and lets the tour go on.
        shotDialog(QStringLiteral("reset-dialog"),
                   m_app->findChild<QAbstractButton *>(QStringLiteral("forgotButton")));
        if (auto *login = m_app->findChild<LoginScreen *>()) {
            // A refused sign-in: the banner with the service's reason, what was typed kept.
            QTest::keyClicks(login->emailField(), QStringLiteral("admin@orvanta.example"));
            QTest::keyClicks(login->passwordField(), QStringLiteral("not-the-password"));
            login->submitButton()->click();
            if (waitUntil([&] { return login->errorBanner()->isVisible(); }))
                shot(QStringLiteral("login-error"));
        }

        struct Account {
            QString who, email;
            QStringList sections;
        };
        const QList<Account> accounts{
            {"admin", "admin@orvanta.example", {"/chats", "/dashboard", "/settings"}},
            {"manager", "priya@orvanta.example", {"/chats", "/dashboard"}},
            {"staff", "sam@orvanta.example", {"/chats"}},
        };
        for (const Account &a : accounts) {
            if (!signIn(a.email, m_password))
                return fail("could not sign in as " + a.email);
            visit(a.who, a.sections);
            visitNotifications(a.who);
            if (a.who == QLatin1String("admin"))
                visitDashboard(a.who);
            if (a.who == QLatin1String("admin"))
                visitChats(a.who);
            if (a.who == QLatin1String("admin"))
                visitSettings(a.who);
            else if (a.who == QLatin1String("manager"))
                visitSettingsWithoutRights(a.who);
            if (a.who == QLatin1String("manager"))
                visitSearch(a.who);
            if (a.who == QLatin1String("staff"))
                visitFocus(a.who);
            signOut();
        }
        // An empty stopService means the tour may not stop the service, and the offline visit is
        // left out.
        if (stopService)
            visitOffline(stopService);
        std::cout << m_count << " screens written to " << m_out.toStdString() << std::endl;
        return 0;
    }

    QString m_password = QStringLiteral("veldra-demo");
    std::function<void()> stopService;

private:
    // Photographs the app in the state it got stuck in, which is often the quickest way to see
    // why, and hands back the exit code for the caller to return.
    int fail(const QString &why)
    {
        shot(QStringLiteral("failure"));
        std::cerr << "tour failed: " << why.toStdString() << std::endl;
        return 1;
    }

    QString m_out;
    QUrl m_base;
    RealtimeEndpoint m_realtime;
    // Lives with the tour and not with the container, so the token is still there when start()
    // builds a new one.
    std::shared_ptr<MemoryStore> m_secrets = std::make_shared<MemoryStore>();
    // The folder and the copies in it are deleted when the tour is destroyed, so one tour does not
    // see another's data.
    QTemporaryDir m_copies;
    // Declared before m_app and therefore destroyed after it, the same order that start() keeps by
    // hand: the app refers to the container.
    std::unique_ptr<graph::ProviderContainer> m_graph;
    std::unique_ptr<VeldraApp> m_app;
    int m_count = 0;
};

} // namespace

// Two tours run one after the other, each against a service process seeded for it. The exit code
// is 2 for missing arguments, 1 for a service that did not come up or a failed tour, and 0
// otherwise; a failed first tour keeps the second from starting.
int main(int argc, char **argv)
{
    Application app(argc, argv);
    QCommandLineParser parser;
    parser.addOption({"server", "The veldra-devserver program.", "path"});
    parser.addOption({"out", "Where the PNGs go.", "dir"});
    parser.addOption({"password", "The demo accounts' password.", "text", "veldra-demo"});
    parser.process(app);
    const QString out = parser.value("out");
    if (out.isEmpty() || parser.value("server").isEmpty()) {
        std::cerr << "usage: veldra-tour --server PATH --out DIR" << std::endl;
        return 2;
    }
    QDir().mkpath(out);
    AppTheme::apply(app);

    QProcess server;
    // The service's error output goes straight to the tour's own, while its standard output stays
    // readable here, because the addresses come from it.
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Port 0 leaves the choice of a free port to the system, so the addresses are not known
    // beforehand and have to be read from the service's output.
    server.start(parser.value("server"), {"--port", "0", "--realtime-port", "0", "--seed", "demo", "--demo-password",
                                          parser.value("password")});
    if (!server.waitForStarted()) {
        std::cerr << "the reference service did not start" << std::endl;
        return 1;
    }
    // It names its HTTP address, then its realtime address.
    auto line = [&server](const QString &prefix) -> std::optional<QString> {
        // Data may arrive in the middle of a line, so it keeps waiting until a line end is there.
        while (!server.canReadLine())
            if (!server.waitForReadyRead(30000))
                return std::nullopt;
        const QString text = QString::fromUtf8(server.readLine()).trimmed();
        if (!text.startsWith(prefix)) {
            std::cerr << "unexpected line from the service: " << text.toStdString() << std::endl;
            return std::nullopt;
        }
        return text.mid(prefix.size());
    };
    const auto http = line(QStringLiteral("listening on "));
    // Asked for only if the first address came. One test of ws then covers both, and *http below
    // is known to hold a value.
    const auto ws = http ? line(QStringLiteral("realtime on ")) : std::nullopt;
    if (!ws) {
        std::cerr << "the reference service did not start" << std::endl;
        return 1;
    }
    const QUrl base(*http + QStringLiteral("/api/v1"));
    // ws://host:port/app/<key>
    QUrl realtime(*ws);
    // The last part of the path is the key: "/app/abc" gives "abc". It is taken before the path is
    // cleared on the next line, which leaves scheme, host and port for the endpoint.
    const QString key = realtime.path().section(QLatin1Char('/'), -1);
    realtime.setPath({});

    int rc = 0;
    {
        // The inner block destroys the tour, and with it the app and its connections, before the
        // service is told to stop. The callback set below refers to server, which outlives the
        // tour.
        Tour tour(out, base, RealtimeEndpoint{realtime, key});
        tour.m_password = parser.value("password");
        tour.stopService = [&server] {
            server.terminate();
            server.waitForFinished(5000);
        };
        rc = tour.run();
    }
    // After a full run the offline visit has already stopped the service, and both calls then do
    // nothing. They matter when the tour failed earlier and the service still runs.
    server.terminate();
    server.waitForFinished(5000);
    if (rc != 0)
        return rc;

    // The company-sized workspace, on a service of its own.
    server.start(parser.value("server"), {"--port", "0", "--realtime-port", "0", "--seed", "large", "--demo-password",
                                          parser.value("password")});
    // The same QProcess is used again, which works because the first service has ended. Each step
    // is tried only if the one before succeeded, so the check of largeWs covers the start and both
    // addresses.
    const auto largeHttp = server.waitForStarted() ? line(QStringLiteral("listening on ")) : std::nullopt;
    const auto largeWs = largeHttp ? line(QStringLiteral("realtime on ")) : std::nullopt;
    if (!largeWs) {
        std::cerr << "the reference service did not start with the large workspace" << std::endl;
        return 1;
    }
    QUrl largeRealtime(*largeWs);
    const QString largeKey = largeRealtime.path().section(QLatin1Char('/'), -1);
    largeRealtime.setPath({});
    {
        // No stopService is set here: runLarge() has no offline part and the service is stopped
        // below.
        Tour tour(out, QUrl(*largeHttp + QStringLiteral("/api/v1")), RealtimeEndpoint{largeRealtime, largeKey});
        tour.m_password = parser.value("password");
        rc = tour.runLarge();
    }
    server.terminate();
    server.waitForFinished(5000);
    return rc;
}
