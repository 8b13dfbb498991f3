#include "app/app.h"
#include "app/app_router.h"
#include "app/app_shell.h"
#include "features/auth/auth_controller.h"
#include "features/auth/local_copy_session.h"
#include "features/chat/chat_repository.h"
#include "features/chat/chat_screen.h"
#include "features/chat/message_thread_controller.h"
#include "features/chat/thread_pane.h"
#include "features/tasks/comment_outbox.h"
#include "features/tasks/task_comments.h"
#include "features/tasks/task_repository.h"
#include "features/tasks/tasks_screen.h"
#include "widgets/pills.h"

#include "support/await.h"
#include "support/dev_server.h"
#include "support/harness.h"
#include "support/scripted_server.h"
#include "support/sign_in.h"

#include <QDir>
#include <QHelpEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>

using namespace veldra;

// The reference service's data in a file and on a fixed port, so that it can stop and start
// again as the same service.
class OfflineStartTest : public QObject {
    Q_OBJECT

    QTemporaryDir data;
    QStringList serviceArgs;
    QUrl base;
    std::unique_ptr<test::DevServer> service;
    std::unique_ptr<test::Harness> harness;
    std::unique_ptr<VeldraApp> app;

    void startApp(std::unique_ptr<test::Harness> h)
    {
        harness = std::move(h);
        installAppRouter(*harness->graph);
        app = std::make_unique<VeldraApp>(*harness->graph);
        harness->graph->controller(authControllerProvider).setRetryDelays({200});
        app->resize(1280, 800);
        app->show();
    }
    void quitApp()
    {
        app.reset();
        // What a run leaves on disk is written before it ends.
        if (auto kept = harness->graph->read(localCopyProvider)->current())
            test::await(kept->flush());
    }
    QStringList boardTitles() const
    {
        QStringList titles;
        const auto v = harness->graph->read(taskBoardProvider);
        if (v.hasValue() && !v.isLoading()) {
            for (const Task &t : *v.value())
                titles << t.title;
        }
        return titles;
    }
    QStringList conversationNames() const
    {
        QStringList names;
        const auto v = harness->graph->read(conversationsProvider);
        if (v.hasValue() && !v.isLoading()) {
            for (const Conversation &c : *v.value())
                names << c.name.value_or(QString()) + QLatin1Char('#') + QString::number(c.id);
        }
        return names;
    }
    // The bodies the open thread pane shows, once loaded.
    QStringList threadBodies(qint64 id) const
    {
        auto *chat = app->findChild<ChatScreen *>();
        if (!chat || !chat->threadPane() || chat->threadPane()->conversationId() != id || !chat->threadPane()->isVisible())
            return {};
        const MessageThreadState state = harness->graph->read(messageThreadProvider(id));
        QStringList bodies;
        if (!state.loading) {
            for (const Message &m : state.messages)
                bodies << m.body.value_or(QString());
        }
        return bodies;
    }
    StatusPill *pill() const { return app->findChild<StatusPill *>(QStringLiteral("serviceStatus")); }
    bool boardShown() const
    {
        // Each visit makes a page of its own: the one in view counts.
        const auto screens = app->findChildren<TasksScreen *>();
        return std::any_of(screens.begin(), screens.end(), [](TasksScreen *screen) {
            return screen->currentBody() == screen->board() && screen->board()->isVisible();
        });
    }

private slots:
    void initTestCase()
    {
        const quint16 port = quint16(test::ScriptedServer::unreachableUrl().port());
        serviceArgs = {"--port", QString::number(port), "--db", data.filePath("service.sqlite")};
        base = QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1").arg(port));
    }

    void aRestartWithTheServiceDownOpensOnTheCopy()
    {
        service = std::make_unique<test::DevServer>(serviceArgs);
        QCOMPARE(service->baseUrl(), base);
        startApp(std::make_unique<test::Harness>(base));
        QVERIFY(test::signInThroughScreen(app.get(), harness->router(), QStringLiteral("sam@orvanta.example")));
        QVERIFY(test::waitFor([&] { return !boardTitles().isEmpty() && boardShown(); }));
        const QStringList seen = boardTitles();
        harness->router().go(QStringLiteral("/chats"));
        QVERIFY(test::waitFor([&] { return !conversationNames().isEmpty(); }));
        const QStringList conversations = conversationNames();
        const qint64 threadId = harness->graph->read(conversationsProvider).value()->first().id;
        harness->router().go(QStringLiteral("/chats?c=%1").arg(threadId));
        QVERIFY(test::waitFor([&] { return !threadBodies(threadId).isEmpty(); }));
        const QStringList said = threadBodies(threadId);
        harness->router().go(QStringLiteral("/tasks"));
        QVERIFY(test::waitFor([&] { return boardShown(); }));
        quitApp();
        service.reset();

        // The next start, the service down: the saved user, the kept board, and "Offline".
        startApp(std::make_unique<test::Harness>(base, *harness));
        QVERIFY(test::waitFor([&] { return boardShown(); }));
        QCOMPARE(boardTitles(), seen);
        QCOMPARE(harness->graph->read(currentUserProvider)->email, QStringLiteral("sam@orvanta.example"));
        QVERIFY(test::waitFor([&] { return pill() && pill()->label() == QStringLiteral("Offline"); }));
        QCOMPARE(harness->router().location(), QStringLiteral("/tasks"));
        QHelpEvent hover(QEvent::ToolTip, QPoint(2, 2), pill()->mapToGlobal(QPoint(2, 2)));
        QCoreApplication::sendEvent(pill(), &hover);
        QCOMPARE(pill()->toolTip(), QStringLiteral("Updated just now"));
        if (const QString dir = qEnvironmentVariable("VELDRA_SHOT_DIR"); !dir.isEmpty())
            app->grab().save(dir + QStringLiteral("/offline-board.png"));

        // The conversation list and the thread opened last time, from the copy too.
        harness->router().go(QStringLiteral("/chats?c=%1").arg(threadId));
        QVERIFY(test::waitFor([&] { return !threadBodies(threadId).isEmpty(); }));
        QCOMPARE(conversationNames(), conversations);
        QCOMPARE(threadBodies(threadId), said);
        QCOMPARE(pill()->label(), QStringLiteral("Offline"));
        if (const QString dir = qEnvironmentVariable("VELDRA_SHOT_DIR"); !dir.isEmpty())
            app->grab().save(dir + QStringLiteral("/offline-thread.png"));
        harness->router().go(QStringLiteral("/tasks"));

        // The service starts again: the session is confirmed and the board asked again, by itself.
        service = std::make_unique<test::DevServer>(serviceArgs);
        QVERIFY(test::waitFor([&] { return !harness->graph->controller(authControllerProvider).unconfirmed(); }, 20000));
        QVERIFY(test::waitFor([&] { return pill()->label() == QStringLiteral("Operational"); }));
        QVERIFY(test::waitFor([&] { return boardShown() && !harness->graph->read(taskBoardProvider).isLoading(); }));
        QCOMPARE(boardTitles(), seen);
        QCOMPARE(pill()->toolTip(), QString());
        quitApp();
        harness.reset();
        service.reset();
    }

    // A comment written after the service went away waits through quitting, and the next start
    // delivers it once.
    void aWaitingCommentIsDeliveredOnceAfterARestart()
    {
        service = std::make_unique<test::DevServer>(serviceArgs);
        startApp(std::make_unique<test::Harness>(base));
        QVERIFY(test::signInThroughScreen(app.get(), harness->router(), QStringLiteral("sam@orvanta.example")));
        QVERIFY(test::waitFor([&] { return !boardTitles().isEmpty(); }));
        const qint64 taskId = harness->graph->read(taskBoardProvider).value()->first().id;
        harness->router().push(QStringLiteral("/tasks/%1").arg(taskId));
        TaskComments *comments = nullptr;
        QVERIFY(test::waitFor([&] { return (comments = app->findChild<TaskComments *>()) != nullptr && comments->isVisible(); }));

        service.reset();
        const QString text = QStringLiteral("Written on the train, sent from the office.");
        QTest::keyClicks(comments->field(), text);
        QTest::mouseClick(comments->sendButton(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return comments->findChild<QWidget *>(QStringLiteral("waitingComment")) != nullptr; }));
        quitApp();

        service = std::make_unique<test::DevServer>(serviceArgs);
        startApp(std::make_unique<test::Harness>(base, *harness));
        QVERIFY(test::waitFor([&] {
            const auto &auth = harness->graph->controller(authControllerProvider);
            return auth.state().kind == AuthState::Kind::authenticated && !auth.unconfirmed();
        }));
        auto repo = harness->graph->read(taskRepositoryProvider);
        auto timesThere = [&] {
            const Task task = test::await(repo->show(taskId));
            return std::count_if(task.comments.begin(), task.comments.end(), [&](const TaskComment &c) { return c.comment == text; });
        };
        QVERIFY(test::waitFor([&] { return timesThere() > 0; }, 20000));
        QTest::qWait(500);
        QCOMPARE(timesThere(), 1);
        QVERIFY(harness->graph->read(outboxProvider)->items().isEmpty());
        quitApp();
        harness.reset();
        service.reset();
    }
};

QTEST_MAIN(OfflineStartTest)
#include "test_offline_start.moc"
