/*
 * Drives the real window with mouse clicks and checks that three views of the notifications agree:
 * the badges and rows on screen, the controller's state in the provider graph, and what the
 * service returns to a separate request. The helpers each reach one of these views, and the tests
 * compare them after every kind of change. Sign-in comes first in each test, since the shell, the
 * panel and the requests all depend on it. Effects on screen are mostly checked straight after a
 * click, while effects on the service are polled for.
 */
#include "app/app.h"
#include "app/app_router.h"
#include "app/app_shell.h"
#include "core/graph/async.h"
#include "features/auth/login_screen.h"
#include "features/chat/chat_repository.h"
#include "features/notifications/notifications_controller.h"
#include "features/notifications/notifications_panel.h"
#include "features/tasks/task_detail_screen.h"
#include "features/tasks/task_repository.h"
#include "models/app_notification.h"
#include "models/json_read.h"
#include "widgets/pills.h"

#include "support/app_fixture.h"
#include "support/await.h"
#include "support/dev_server.h"
#include "support/harness.h"
#include "support/sign_in.h"

#include <QJsonArray>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QToolButton>

using namespace veldra;

// Notifications end to end: the app's shell and panel against the reference service.
class NotificationsEndToEndTest : public test::AppFixture {
    Q_OBJECT


    AppShell *shell() { return app->findChild<AppShell *>(); }
    NotificationsState state() { return harness->graph->read(notificationsControllerProvider); }
    CountBadge *badge(const char *name) { return shell()->findChild<CountBadge *>(name); }

    // Returns after both the notifications and the conversations have loaded, because the tests
    // read their counts straight away without waiting.
    void signIn(const QString &email)
    {
        QVERIFY(test::signInThroughScreen(app.get(), router(), email));
        QVERIFY(test::waitFor([&] { return !state().loading && !harness->graph->read(conversationsProvider).isLoading(); }));
    }

    // The service's own view of the signed-in user's notifications.
    QList<AppNotification> stored()
    {
        // Goes through the API client and not the controller, so a mark that was made only locally
        // does not show up here. One page of at most 40 entries is requested.
        const json::Value body = test::await(harness->graph->read(apiClientProvider)->get("/notifications", {{"per_page", "40"}}));
        QList<AppNotification> out;
        for (const json::Value &v : body.value("data").elements())
            out << AppNotification::fromJson(v);
        return out;
    }
    // Makes a new request on every call, which is what lets the waits below poll it. An id outside
    // the fetched page gives an empty result.
    std::optional<AppNotification> storedById(qint64 id)
    {
        for (const AppNotification &n : stored())
            if (n.id == id)
                return n;
        return std::nullopt;
    }

    // The click is delivered before mouseClick returns, so the panel can be asked for on the next
    // line.
    NotificationsPanel *openFromBell()
    {
        QTest::mouseClick(shell()->findChild<QToolButton *>("bellButton"), Qt::LeftButton);
        return shell()->openNotifications(); // the one the bell opened
    }
    // Finds the row by the id stored in its dynamic property. Rows hidden within the panel are
    // skipped, and null means that no visible row matches.
    QWidget *row(NotificationsPanel *panel, const AppNotification &n)
    {
        for (QWidget *w : panel->findChildren<QWidget *>("notificationRow"))
            if (w->isVisibleTo(panel) && w->property("notificationId").toLongLong() == n.id)
                return w;
        return nullptr;
    }
    // Takes the first match in the order of the controller's list, and returns a copy that stays
    // usable after the state changes.
    std::optional<AppNotification> firstUnread(const char *type)
    {
        for (const AppNotification &n : state().items)
            if (!n.isRead && n.type == QLatin1String(type))
                return n;
        return std::nullopt;
    }

private slots:
    // Runs before each test function, so every test starts with a newly started app.
    void init() { startApp({1280, 760}); }
    void cleanup() { stopApp(); }

    void openTaskAndConversation_thenMarkAll_badgesFollow()
    {
        signIn("admin@orvanta.example");
        // The baseline for the later count. At least two are needed because the test opens one
        // task notification and one message notification.
        const int unread = state().unread();
        QVERIFY2(unread >= 2, "the demo data gives the admin fresh notifications");
        QCOMPARE(badge("bellBadge")->count(), unread);
        QVERIFY(shell()->findChild<QWidget *>("notificationDot")->isVisible());
        // The chats badge has to show the sum over all conversations, so unread counts of 2, 0 and
        // 3 would give 5.
        qint64 chats = 0;
        const auto conversations = harness->graph->read(conversationsProvider).value();
        for (const Conversation &c : *conversations)
            chats += c.unreadCount;
        QCOMPARE(badge("chatsBadge")->count(), int(chats));

        // A task notification: marked read on the service, the task pushed over the shell.
        const auto taskNote = firstUnread("task_comment");
        QVERIFY(taskNote && taskNote->taskId());
        NotificationsPanel *panel = openFromBell();
        QVERIFY(panel);
        QWidget *taskRow = row(panel, *taskNote);
        QVERIFY(taskRow);
        QTest::mouseClick(taskRow, Qt::LeftButton);
        const QString taskLocation = QStringLiteral("/tasks/%1").arg(*taskNote->taskId());
        // Compared without waiting: the navigation has to happen within the click itself.
        QCOMPARE(router().location(), taskLocation);
        QVERIFY(router().canPop());
        // The screen can be visible before its task has arrived, so both are awaited.
        QVERIFY(test::waitFor([&] {
            auto *screen = app->findChild<TaskDetailScreen *>();
            const auto task = harness->graph->read(taskDetailProvider(*taskNote->taskId()));
            return screen && screen->isVisible() && task.hasValue() && !task.isLoading();
        }));
        // One notification was opened, so a baseline of 5 would now show 4. The next line then
        // waits for the service to have recorded it.
        QCOMPARE(badge("bellBadge")->count(), unread - 1);
        QVERIFY(test::waitFor([&] { return storedById(taskNote->id)->isRead; }));
        router().pop();
        QCOMPARE(router().location(), QStringLiteral("/tasks"));

        // A message notification: the chat section with the conversation selected.
        const auto chatNote = firstUnread("new_message");
        QVERIFY(chatNote && chatNote->conversationId());
        panel = openFromBell();
        QTest::mouseClick(row(panel, *chatNote), Qt::LeftButton);
        QCOMPARE(router().location(), QStringLiteral("/chats?c=%1").arg(*chatNote->conversationId()));
        QCOMPARE(shell()->activeItem(), QStringLiteral("Chats"));
        QVERIFY(test::waitFor([&] { return storedById(chatNote->id)->isRead; }));

        // Mark all: the panel stays open, the marks go, the service agrees.
        panel = openFromBell();
        // Stays null if no button carries this text, and the check after the loop then fails.
        QPushButton *markAll = nullptr;
        for (auto *b : panel->findChildren<QPushButton *>())
            if (b->text() == "Mark all as read")
                markAll = b;
        QVERIFY(markAll && markAll->isEnabled());
        QTest::mouseClick(markAll, Qt::LeftButton);
        QVERIFY(panel->isVisible());
        QVERIFY(!badge("bellBadge")->isVisible());
        QVERIFY(!shell()->findChild<QWidget *>("notificationDot")->isVisible());
        QVERIFY(test::waitFor([&] {
            // Kept in a local so that begin() and end() belong to the same fetched list.
            const auto all = stored();
            return std::none_of(all.begin(), all.end(), [](const AppNotification &n) { return !n.isRead; });
        }));
    }

    void nextUserSeesTheirOwn()
    {
        signIn("admin@orvanta.example");
        // A copy taken before the logout, for comparison with the next user's list at the end.
        const auto adminIds = state().items;
        spawn(harness->graph->controller(authControllerProvider).logout());
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/login"); }));
        signIn("sam@orvanta.example");
        const auto mine = stored();
        // Equal sizes are established first, so the loop can index both lists; the order has to
        // match as well.
        QCOMPARE(state().items.size(), mine.size());
        for (int i = 0; i < mine.size(); ++i)
            QCOMPARE(state().items[i].id, mine[i].id);
        QVERIFY(adminIds.first().id != mine.first().id);
    }
};

QTEST_MAIN(NotificationsEndToEndTest)
#include "test_notifications_e2e.moc"
