/*
 * Runs the whole application window through its main flows by sending keys to the widget that has
 * the focus, then checks the outcome in the router, the provider graph or the widgets shown. The
 * flows share one running app and build on each other in the order they are declared: sign-in
 * comes first, the approved task is remembered so that the return picks another, and the comment
 * is written on the task just returned. Small helpers find the focus, press keys and tab to a
 * wanted widget. Since loading is asynchronous, nearly every step waits for its result before the
 * next key is sent.
 */
#include "core/graph/async.h"
#include "core/permissions.h"
#include "features/auth/auth_controller.h"
#include "features/auth/login_screen.h"
#include "features/media/picture_viewer.h"
#include "features/notifications/notifications_controller.h"
#include "features/notifications/notifications_panel.h"
#include "features/tasks/task_repository.h"
#include "theme/app_theme.h"

#include "support/app_fixture.h"
#include "support/await.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QTest>

#include <functional>

using namespace veldra;

// The main flows done with the keyboard alone: every key goes to the focused widget, nothing is
// clicked and no screen method is called to press anything.
class KeyboardFlowsTest : public test::AppFixture {
    Q_OBJECT

    // The offscreen platform has no window manager: when a dialog comes or goes, nothing may
    // activate the window on top, as a desktop would. Done here, and only when no window is active.
    QWidget *focused()
    {
        // A modal dialog is preferred over the main window, since keys sent to a window it blocks
        // would not reach the dialog. The check on app covers calls made while no window exists.
        if (!QApplication::activeWindow() && app && app->isVisible())
            QApplication::setActiveWindow(QApplication::activeModalWidget() ? QApplication::activeModalWidget() : app.get());
        return QApplication::focusWidget();
    }

    // One key to whatever has the focus.
    bool key(Qt::Key k, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
    {
        // Gives false when nothing has the focus. Many flows ignore that result, because the wait
        // or comparison that follows fails if the key went nowhere.
        QWidget *f = focused();
        if (!f)
            return false;
        QTest::keyClick(f, k, modifiers);
        return true;
    }
    bool type(const QString &text)
    {
        QWidget *f = focused();
        if (!f)
            return false;
        QTest::keyClicks(f, text);
        return true;
    }
    // Presses Tab until the focused widget is the one looked for, letting the screen load between.
    bool tabTo(const std::function<bool(QWidget *)> &wanted, int limit = 600)
    {
        // The focus is tested before each press, so a stop that is already reached is not tabbed
        // past. The limit ends the search when Tab keeps circling without a match, and the check
        // after the loop covers the last press.
        for (int i = 0; i < limit; ++i) {
            if (focused() && wanted(focused()))
                return true;
            if (!key(Qt::Key_Tab))
                return false;
            // What the screen is still loading may bring the stop looked for.
            QTest::qWait(2);
        }
        return focused() && wanted(focused());
    }
    static std::function<bool(QWidget *)> named(const char *objectName)
    {
        // The lambda keeps the pointer and not a copy of the text, so the name must outlive it;
        // the callers pass string literals.
        return [objectName](QWidget *w) { return w->objectName() == QLatin1String(objectName); };
    }
    static std::function<bool(QWidget *)> buttonReading(const QString &text)
    {
        // Compares the whole text apart from surrounding spaces. "Return" therefore does not match
        // "Return for Revision", which the return flow depends on.
        return [text](QWidget *w) {
            auto *b = qobject_cast<QAbstractButton *>(w);
            return b && b->text().trimmed() == text;
        };
    }

    // Used through the pointer without a check in boardTask(), so sign-in must be complete before
    // that is called.
    std::shared_ptr<const User> me() { return harness->graph->read(currentUserProvider); }

    QList<Task> board()
    {
        // Empty while the board is loading as well as when it has no tasks, which is why
        // boardTask() waits for it to be non-empty.
        const auto v = harness->graph->read(taskBoardProvider);
        return v.hasValue() ? *v.value() : QList<Task>{};
    }

    static QString columnOf(QWidget *w)
    {
        // Climbs from the card to the first ancestor whose name starts with "column-" and returns
        // what follows those seven characters. Outside a column, or for null, the result is empty
        // and equals no status.
        for (; w; w = w->parentWidget())
            if (w->objectName().startsWith(QLatin1String("column-")))
                return w->objectName().mid(7);
        return {};
    }

    // From anywhere on the board, arrows to the task's card: across to its column, then down.
    bool arrowToCard(const Task &task)
    {
        if (!tabTo(named("taskCard")))
            return false;
        // Columns are named after the wire form of the status, so the task's own status tells
        // which column holds its card.
        const QString column = taskStatusWire(task.status);
        // Both walks are bounded: a card that is not found ends in a false result and not in an
        // endless loop.
        for (int i = 0; i < 10 && columnOf(focused()) != column; ++i)
            key(Qt::Key_Right);
        for (int i = 0; i < 60 && focused()->property("taskId").toLongLong() != task.id; ++i)
            key(Qt::Key_Down);
        return focused()->property("taskId").toLongLong() == task.id;
    }

    // The board through Ctrl+2, then the first task the signed-in user may act on in this way.
    std::optional<Task> boardTask(TaskAction action, qint64 other = 0)
    {
        // The location changes before the tasks need to have arrived, so both are awaited before
        // the board is searched.
        key(Qt::Key_2, Qt::ControlModifier);
        if (!test::waitFor([&] { return router().location() == QLatin1String("/tasks") && !board().isEmpty(); }))
            return std::nullopt;
        // Which task is picked depends on the data and on the user's permissions, not on a fixed
        // id. The default of 0 for the excluded id excludes nothing as long as task ids are not 0.
        for (const Task &t : board())
            if (t.id != other && permissions::mayAct(*me(), t, action))
                return t;
        return std::nullopt;
    }

    // Falls back to assigned until the detail has a value. The flows wait for approved or
    // revision, so the fallback cannot be mistaken for the result they look for.
    TaskStatus statusOf(qint64 id)
    {
        const auto v = harness->graph->read(taskDetailProvider(id));
        return v.hasValue() ? v.value()->status : TaskStatus::assigned;
    }

    // Opens the task from its card with Enter and waits for the detail to take the focus.
    bool openFromBoard(const Task &task)
    {
        if (!arrowToCard(task))
            return false;
        key(Qt::Key_Return);
        // The address alone is not enough: tabbing on before the back button has the focus could
        // start from a widget of the board that is being left.
        return test::waitFor([&] {
            return router().location() == QStringLiteral("/tasks/%1").arg(task.id) && focused()
                   && focused()->objectName() == QLatin1String("backButton");
        });
    }

    // Carried from one flow to a later one. They stay 0 if the flow that sets them did not get
    // that far.
    qint64 returnedId = 0;
    qint64 approvedId = 0;

    // A panel can be among the children while hidden, so visibility is checked and not just
    // presence.
    static bool shownPanel(QWidget *root)
    {
        for (auto *p : root->findChildren<NotificationsPanel *>())
            if (p->isVisible())
                return true;
        return false;
    }
    // Gives null when no dialog of that name is visible, which lets the same call serve to await
    // both opening and closing.
    static QDialog *shownDialog(QWidget *root, const char *name)
    {
        for (auto *d : root->findChildren<QDialog *>(QLatin1String(name)))
            if (d->isVisible())
                return d;
        return nullptr;
    }

private slots:
    void initTestCase()
    {
        // The theme is applied before the window is built. The window is then made active, since
        // Qt reports a focus widget only in an active window.
        AppTheme::apply(*qApp);
        startApp(QSize(1440, 900));
        QApplication::setActiveWindow(app.get());
    }
    void cleanupTestCase() { stopApp(); }
    // A flow that failed half-way leaves no dialog open for the next: Escape closes it.
    void init()
    {
        // Runs before each flow. Up to three nested dialogs are closed, and it stops as soon as
        // the focus is back in the main window or nowhere; the short wait lets each one finish
        // closing.
        for (int i = 0; i < 3 && focused() && focused()->window() != app.get(); ++i) {
            key(Qt::Key_Escape);
            QTest::qWait(20);
        }
    }

    void signIn_startsInEmailField_andNeedsOnlyKeys()
    {
        QVERIFY(test::waitFor([&] { return router().location() == QLatin1String("/login"); }));
        auto *screen = app->findChild<LoginScreen *>();
        // No key has been pressed yet, so the screen itself must have put the focus in the email
        // field.
        QVERIFY(test::waitFor([&] { return focused() == screen->emailField(); }));
        QVERIFY(type(QStringLiteral("admin@orvanta.example")));
        key(Qt::Key_Tab);
        QCOMPARE(focused(), screen->passwordField());
        type(QStringLiteral("veldra-demo"));
        key(Qt::Key_Return);
        // Reaching the task list shows that Return in the password field submitted the form and
        // that the sign-in was accepted.
        QVERIFY(test::waitFor([&] { return router().location() == QLatin1String("/tasks"); }));
    }

    void approve_fromBoardCard()
    {
        const auto task = boardTask(TaskAction::approve);
        QVERIFY2(task, "no task to approve on the board");
        // Noted before the task is acted on, so the return flow leaves it alone even if the
        // approval below fails.
        approvedId = task->id;
        QVERIFY(openFromBoard(*task));
        QVERIFY(tabTo(buttonReading(QStringLiteral("Approve"))));
        key(Qt::Key_Space);
        // Reads the status from the task's detail and not from the label of a button, so it is the
        // change of the task that is awaited.
        QVERIFY(test::waitFor([&] { return statusOf(task->id) == TaskStatus::approved; }));
        // Alt+Left goes back to the board.
        key(Qt::Key_Left, Qt::AltModifier);
        QVERIFY(test::waitFor([&] { return router().location() == QLatin1String("/tasks"); }));
    }

    void return_withReasonTyped()
    {
        // The task from the approval flow is passed over, so the two flows never act on the same
        // one.
        const auto task = boardTask(TaskAction::returnForRevision, approvedId);
        QVERIFY2(task, "no task to return on the board");
        returnedId = task->id;
        QVERIFY(openFromBoard(*task));
        QVERIFY(tabTo(buttonReading(QStringLiteral("Return for Revision"))));
        key(Qt::Key_Space);
        // The dialog takes the focus into its field.
        QVERIFY(test::waitFor([&] { return focused() && focused()->objectName() == QLatin1String("reasonField"); }));
        type(QStringLiteral("The totals do not match the invoices."));
        // The dialog's own button; the exact match keeps the search from stopping at the button
        // that opened it.
        QVERIFY(tabTo(buttonReading(QStringLiteral("Return"))));
        key(Qt::Key_Space);
        QVERIFY(test::waitFor([&] { return statusOf(task->id) == TaskStatus::revision; }));
    }

    void comment_postedFromDetail()
    {
        // Continues on the detail page that the return flow left open, so it fails here when run
        // by itself.
        QVERIFY(returnedId);
        QVERIFY2(focused(), "nothing has the focus after the return");
        QVERIFY(tabTo(named("commentField")));
        const QString text = QStringLiteral("Checked the figures again with the keyboard.");
        type(text);
        QVERIFY(tabTo(named("sendComment")));
        key(Qt::Key_Space);
        // Looks for the text among the comments of the task's detail, since finding it in the
        // field would only show that it was typed.
        QVERIFY(test::waitFor([&] {
            const auto v = harness->graph->read(taskDetailProvider(returnedId));
            if (!v.hasValue())
                return false;
            for (const TaskComment &c : v.value()->comments)
                if (c.comment == text)
                    return true;
            return false;
        }));
        key(Qt::Key_Left, Qt::AltModifier);
        QVERIFY(test::waitFor([&] { return router().location() == QLatin1String("/tasks"); }));
    }

    void message_sentInOpenedConversation()
    {
        key(Qt::Key_1, Qt::ControlModifier);
        QVERIFY(test::waitFor([&] { return router().location().startsWith(QLatin1String("/chats")); }));
        QVERIFY(test::waitFor([&] { return app->findChild<QWidget *>(QStringLiteral("conversationRow")) != nullptr; }));
        QVERIFY(tabTo(named("conversationRow")));
        // Moves on from the row Tab landed on. The id is then read from whichever row has the
        // focus, so the flow does not depend on the order of the conversations.
        key(Qt::Key_Down);
        const qint64 id = focused()->property("conversationId").toLongLong();
        key(Qt::Key_Return);
        // Opening a conversation puts its id in the address: id 12 gives "/chats?c=12".
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/chats?c=%1").arg(id); }));
        QVERIFY(tabTo(named("composerField")));
        const QString text = QStringLiteral("Sent without touching the mouse");
        type(text);
        key(Qt::Key_Return);
        QVERIFY(test::waitFor([&] {
            // The comparison is case-sensitive, so the capital in the message's own "Sent" does
            // not satisfy the search for "sent". That word has to come from the state in the
            // item's name.
            for (QWidget *item : app->findChildren<QWidget *>(QStringLiteral("messageItem")))
                if (item->isVisible() && item->accessibleName().contains(text) && item->accessibleName().contains(QLatin1String("sent")))
                    return true;
            return false;
        }));
    }

    void notification_openedFromBell()
    {
        key(Qt::Key_2, Qt::ControlModifier);
        QVERIFY(test::waitFor([&] { return router().location() == QLatin1String("/tasks"); }));
        // One that leads somewhere.
        const auto items = harness->graph->read(notificationsControllerProvider).items;
        qint64 target = 0;
        NotificationTarget where;
        for (const AppNotification &n : items) {
            where = notificationTarget(n);
            // Some notifications lead nowhere. The loop stops at the first that does, which leaves
            // its destination in where for the check at the end.
            if (where.kind != NotificationTarget::Kind::none) {
                target = n.id;
                break;
            }
        }
        QVERIFY2(target, "no notification that leads anywhere");
        QVERIFY(tabTo(named("bellButton")));
        key(Qt::Key_Space);
        // The panel takes the focus onto its first notification.
        QVERIFY(test::waitFor([&] { return focused() && focused()->objectName() == QLatin1String("notificationRow"); }));
        // Walks down at most 50 rows; the comparison after it reports a target that was not
        // reached.
        for (int i = 0; i < 50 && focused()->property("notificationId").toLongLong() != target; ++i)
            key(Qt::Key_Down);
        QCOMPARE(focused()->property("notificationId").toLongLong(), target);
        key(Qt::Key_Return);
        // Both must hold: the app has gone to the notification's place, and the panel no longer
        // covers it.
        QVERIFY(test::waitFor([&] { return router().location() == where.location && !shownPanel(app.get()); }));
    }

    void notificationsPanel_escapeGivesFocusBack()
    {
        key(Qt::Key_2, Qt::ControlModifier);
        QVERIFY(test::waitFor([&] { return router().location() == QLatin1String("/tasks"); }));
        QVERIFY(tabTo(named("bellButton")));
        // Kept so that the end of the flow can tell whether the focus returned to this very button
        // and not just to the page.
        QWidget *bell = focused();
        key(Qt::Key_Space);
        // Waits for the focus to leave the bell too; otherwise the first Tab below could be sent
        // from behind the panel.
        QVERIFY(test::waitFor([&] { return shownPanel(app.get()) && focused() != bell; }));
        auto *panel = app->findChild<NotificationsPanel *>();
        // Tab keeps coming round inside the panel.
        for (int i = 0; i < 40; ++i) {
            // Checked after each of the 40 presses, so a single step outside the panel fails even
            // if the next would come back in.
            key(Qt::Key_Tab);
            QVERIFY2(panel->isAncestorOf(focused()), qPrintable(focused()->objectName()));
        }
        key(Qt::Key_Escape);
        QVERIFY(test::waitFor([&] { return !shownPanel(app.get()); }));
        QCOMPARE(focused(), bell);
    }

    // A window shortcut pressed over the notifications panel or the picture viewer closes it
    // first: the focus never lands behind it, and no section changes under it.
    void windowShortcuts_closeTheOverlayFirst()
    {
        key(Qt::Key_2, Qt::ControlModifier);
        QVERIFY(test::waitFor([&] { return router().location() == QLatin1String("/tasks"); }));
        QVERIFY(tabTo(named("bellButton")));
        key(Qt::Key_Space);
        QVERIFY(test::waitFor([&] { return shownPanel(app.get()) && app->findChild<NotificationsPanel *>()->isAncestorOf(focused()); }));
        key(Qt::Key_K, Qt::ControlModifier);
        QVERIFY(test::waitFor([&] { return !shownPanel(app.get()); }));
        QCOMPARE(focused()->objectName(), QStringLiteral("workspaceSearch"));

        // The viewer, as a message's picture opens it.
        const auto openViewer = [&] {
            // Opened by a direct call, with a made-up file, because the flow concerns the keys
            // pressed over the viewer and not the way to it. It returns once the viewer itself has
            // the focus.
            media::PictureViewer::open(focused(), {.file = {.url = QStringLiteral("/files/none.png"), .fileName = QStringLiteral("none.png")}},
                                       nullptr, nullptr);
            return test::waitFor([&] { return media::PictureViewer::current(app.get()) && focused() == media::PictureViewer::current(app.get()); });
        };
        // The current viewer may exist without being visible, so both are asked.
        const auto viewerShown = [&] { return media::PictureViewer::current(app.get()) && media::PictureViewer::current(app.get())->isVisible(); };
        QVERIFY(openViewer());
        // A section shortcut still does its own work here: the app moves to the chats and the
        // viewer is gone.
        key(Qt::Key_1, Qt::ControlModifier);
        QVERIFY(test::waitFor([&] { return router().location().startsWith(QLatin1String("/chats")); }));
        QVERIFY(!viewerShown());
        // Opened afresh, now over the chats, since the shortcut before it closed the first one.
        QVERIFY(openViewer());
        key(Qt::Key_K, Qt::ControlModifier);
        QVERIFY(test::waitFor([&] { return !viewerShown(); }));
        QCOMPARE(focused()->objectName(), QStringLiteral("workspaceSearch"));
        // Keys that are no shortcut of the window leave it open.
        QVERIFY(openViewer());
        key(Qt::Key_J, Qt::ControlModifier);
        QVERIFY(viewerShown());
        key(Qt::Key_Escape);
        QVERIFY(test::waitFor([&] { return !viewerShown(); }));
    }

    void invite_userWithForm()
    {
        key(Qt::Key_4, Qt::ControlModifier);
        QVERIFY(test::waitFor([&] { return router().location() == QLatin1String("/settings"); }));
        QVERIFY(test::waitFor([&] { return app->findChild<QWidget *>(QStringLiteral("inviteUser")) != nullptr; }));
        QVERIFY(tabTo(named("inviteUser")));
        key(Qt::Key_Space);
        // The form is recognised by the focus being in a window other than the main one; tabbing
        // for its fields before that would search the settings page.
        QVERIFY(test::waitFor([&] { return focused() && focused()->window() != app.get(); }));
        const QString email = QStringLiteral("kim.keys@orvanta.example");
        QVERIFY(tabTo(named("userName")));
        type(QStringLiteral("Kim Keys"));
        QVERIFY(tabTo(named("userEmail")));
        type(email);
        QVERIFY(tabTo(named("userPassword")));
        type(QStringLiteral("a-long-password-1"));
        QVERIFY(tabTo(named("userFormSubmit")));
        key(Qt::Key_Space);
        // The form closing is the sign that it was accepted. The focus must also be back in the
        // main window before the search for the users' field begins. If the form is still open,
        // its error text becomes the failure message.
        QVERIFY2(test::waitFor([&] { return !shownDialog(app.get(), "userFormDialog") && focused() && focused()->window() == app.get(); }),
                 qPrintable(shownDialog(app.get(), "userFormDialog") ? shownDialog(app.get(), "userFormDialog")->findChild<QWidget *>(QStringLiteral("userFormError"))->property("text").toString() : QString()));
        // Found through the users' search, typed there.
        QVERIFY(tabTo(named("userSearch")));
        type(email);
        // The row is identified by the email in its accessible name, and hidden rows are passed
        // over, so it must really be on show after the search.
        QVERIFY(test::waitFor([&] {
            for (QWidget *row : app->findChildren<QWidget *>(QStringLiteral("userRow")))
                if (row->isVisible() && row->accessibleName().contains(email))
                    return true;
            return false;
        }));
    }

    void shortcuts_listedInDialog()
    {
        key(Qt::Key_Slash, Qt::ControlModifier);
        QDialog *dialog = nullptr;
        // The condition also stores the dialog, so the pointer is set for the checks that follow
        // once the wait succeeds.
        QVERIFY(test::waitFor([&] { return (dialog = shownDialog(app.get(), "shortcutsDialog")) != nullptr; }));
        QStringList listed;
        for (QWidget *w : dialog->findChildren<QWidget *>(QStringLiteral("shortcutAction")))
            listed << w->accessibleName();
        // Each entry names the action and its keys in one accessible name. Whole entries are
        // compared, in no set order, and further shortcuts in the dialog do no harm.
        for (const char *expected : {"Go to Chats, Ctrl+1", "Go to Tasks, Ctrl+2", "Go to Dashboard, Ctrl+3", "Go to Settings, Ctrl+4",
                                     "New task, Ctrl+N", "Search workspace, Ctrl+K", "Mark all notifications as read, Ctrl+Shift+A"})
            QVERIFY2(listed.contains(QLatin1String(expected)), qPrintable(listed.join(QStringLiteral(" | "))));
        // Listing the actions does not need the focus, but the Escape below does: it closes the
        // dialog only if the key goes there. The message says where the focus was instead.
        QVERIFY2(test::waitFor([&] { return focused() && focused()->window() == dialog; }),
                 qPrintable(QStringLiteral("the dialog does not have the focus: %1 %2 %3")
                                .arg(QString::fromLatin1(focused() ? focused()->metaObject()->className() : "none"),
                                     QApplication::activeWindow() ? QApplication::activeWindow()->objectName() : QStringLiteral("no window"),
                                     dialog->focusWidget() ? dialog->focusWidget()->objectName() : QStringLiteral("no focus widget"))));
        key(Qt::Key_Escape);
        QVERIFY(test::waitFor([&] { return !shownDialog(app.get(), "shortcutsDialog"); }));
    }

    void markAll_byShortcut()
    {
        key(Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        // Asks the notifications' controller for the number of unread ones, so the shortcut is
        // tested without opening the panel.
        QVERIFY(test::waitFor([&] { return harness->graph->read(notificationsControllerProvider).unread() == 0; }));
    }
};

QTEST_MAIN(KeyboardFlowsTest)
#include "test_keyboard_flows.moc"
