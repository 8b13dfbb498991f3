/*
 * Takes the whole app through losing its service and being restarted, and checks what it shows
 * from its local copy and what it delivers once the service is back. A case signs in through the
 * screen, resets `service` to take the service away, ends the run with quitApp and starts the next
 * with startApp, passing the old harness on to the new one. The helpers read providers for data
 * and look up widgets for what is in view, while timesStored asks the service itself. The cases
 * share one port and one database file, so what one case stores is still there for the next.
 */
#include "app/app.h"
#include "app/app_router.h"
#include "app/app_shell.h"
#include "features/auth/auth_controller.h"
#include "features/auth/local_copy_session.h"
#include "features/chat/chat_repository.h"
#include "features/chat/chat_screen.h"
#include "features/chat/composer_store.h"
#include "features/chat/message_bubble.h"
#include "features/chat/message_outbox.h"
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
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace veldra;

// The reference service's data in a file and on a fixed port, so that it can stop and start
// again as the same service.
class OfflineStartTest : public QObject {
    Q_OBJECT

    QTemporaryDir data;
    // Filled once in initTestCase and used for each start, so every DevServer gets the same port
    // and database.
    QStringList serviceArgs;
    QUrl base;
    // Members are destroyed in reverse order: the app first, then the harness whose graph it was
    // built on, then the service. cleanup() keeps the same order.
    std::unique_ptr<test::DevServer> service;
    std::unique_ptr<test::Harness> harness;
    std::unique_ptr<VeldraApp> app;

    // The caller chooses between a fresh harness and one made from the previous run. In the second
    // case the new harness is complete before the assignment below destroys the old one. The app
    // of the previous run must be gone by then, as it was built on the old harness's graph, so
    // quitApp comes first.
    void startApp(std::unique_ptr<test::Harness> h)
    {
        harness = std::move(h);
        installAppRouter(*harness->graph);
        app = std::make_unique<VeldraApp>(*harness->graph);
        // A single short delay, so that several tries to confirm the session fit into the time the
        // cases wait for it.
        harness->graph->controller(authControllerProvider).setRetryDelays({200});
        app->resize(1280, 800);
        app->show();
    }
    // Ends the run but keeps the harness, because the next startApp may be built from it. The app
    // goes before the flush, so whatever its widgets hand to the copy while they are destroyed is
    // flushed too. Without a current copy there is nothing to flush.
    void quitApp()
    {
        app.reset();
        // What a run leaves on disk is written before it ends.
        if (auto kept = harness->graph->read(localCopyProvider)->current())
            test::await(kept->flush());
    }
    // An empty list can mean no value yet, a value being asked again or a board without tasks.
    // Cases therefore wait for titles, or for loading to end, before they compare.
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
            // The id keeps conversations apart when names are equal or absent: "general" with id 1
            // gives "general#1", one without a name and with id 7 gives "#7".
            for (const Conversation &c : *v.value())
                names << c.name.value_or(QString()) + QLatin1Char('#') + QString::number(c.id);
        }
        return names;
    }
    // The bodies the open thread pane shows, once loaded.
    QStringList threadBodies(qint64 id) const
    {
        auto *chat = app->findChild<ChatScreen *>();
        // The bodies are read from the provider, not from the widgets, so these checks tie them to
        // the pane in view. Without them a thread that is loaded but not on screen would count as
        // shown.
        if (!chat || !chat->threadPane() || chat->threadPane()->conversationId() != id || !chat->threadPane()->isVisible())
            return {};
        const MessageThreadState state = harness->graph->read(messageThreadProvider(id));
        QStringList bodies;
        // A thread still loading gives the same empty list as a pane that is not there, so waiting
        // for a list with entries covers both.
        if (!state.loading) {
            for (const Message &m : state.messages)
                bodies << m.body.value_or(QString());
        }
        return bodies;
    }
    // Opens the user's first conversation and gives back its pane once the thread has loaded.
    ThreadPane *openFirstConversation(qint64 &id)
    {
        // Asks through the repository, so the service must be up and the user must have at least
        // one conversation: first() may not be called on an empty list.
        id = test::await(harness->graph->read(chatRepositoryProvider)->conversations()).first().id;
        harness->router().push(QStringLiteral("/chats?c=%1").arg(id));
        ChatScreen *chat = nullptr;
        const bool open = test::waitFor([&] {
            // Looked up again at each poll, since the screen may appear only some time after the
            // push. The last pointer found is the one used below.
            chat = app->findChild<ChatScreen *>();
            return chat && chat->threadPane() && chat->threadPane()->conversationId() == id
                   && !harness->graph->read(messageThreadProvider(id)).loading;
        });
        // Null when the thread did not load in time; callers check the pane before they use it.
        return open ? chat->threadPane() : nullptr;
    }
    // How many times the service holds a message with this body, and where the first one is.
    std::pair<int, qsizetype> timesStored(qint64 conversationId, const QString &body)
    {
        // The repository is asked, not the thread's provider, so a message that is merely waiting
        // in the app is not what gets counted.
        const QList<Message> latest = test::await(harness->graph->read(chatRepositoryProvider)->messages(conversationId));
        int times = 0;
        qsizetype first = -1;
        for (qsizetype i = 0; i < latest.size(); ++i) {
            if (latest.at(i).body == body) {
                times += 1;
                if (first < 0)
                    first = i;
            }
        }
        // The count comes first, then the index, which is -1 when nothing matches. Bodies a, b, a
        // give {2, 0} for a, {1, 1} for b and {0, -1} for c.
        return {times, first};
    }
    // A row counts as waiting when it holds a cancel button. The rows come in the order
    // findChildren meets them, and the cases take the first as the oldest and the last as the
    // newest.
    QList<chat::MessageItem *> waitingRows(ThreadPane *pane) const
    {
        QList<chat::MessageItem *> rows;
        for (auto *item : pane->findChildren<chat::MessageItem *>(QStringLiteral("messageItem"))) {
            if (item->findChild<QPushButton *>(QStringLiteral("cancelWaitingMessage")))
                rows << item;
        }
        return rows;
    }
    // Sets a fault on the running service for paths under `prefix`, or clears the faults when
    // `mode` is empty; prefix and delay are then left out of the request.
    void fault(const QString &prefix, const QString &mode, int delayMs = 0)
    {
        QUrl url = base;
        // Replaces the whole path, so /api/v1 of the base is dropped and only its host and port
        // are kept.
        url.setPath(QStringLiteral("/__faults"));
        QNetworkAccessManager control;
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        const QJsonObject body = mode.isEmpty() ? QJsonObject{{"clear", true}} : QJsonObject{{"path_prefix", prefix}, {"mode", mode}, {"delay_ms", delayMs}};
        QNetworkReply *reply = control.post(request, QJsonDocument(body).toJson());
        // The wait lets events run, without which the reply would never finish. The status is
        // checked next, so a case does not go on as if a rejected fault were in force.
        QVERIFY(test::waitFor([&] { return reply->isFinished(); }));
        QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
        reply->deleteLater();
    }

    // Null until the widget exists, so the first wait after a start tests the pointer before the
    // label.
    StatusPill *pill() const { return app->findChild<StatusPill *>(QStringLiteral("serviceStatus")); }
    bool boardShown() const
    {
        // Each visit makes a page of its own: the one in view counts.
        const auto screens = app->findChildren<TasksScreen *>();
        // Pages of earlier visits may still exist as children of the app. isVisible() is false for
        // a widget with a hidden parent, so a board on a page behind does not count.
        return std::any_of(screens.begin(), screens.end(), [](TasksScreen *screen) {
            return screen->currentBody() == screen->board() && screen->board()->isVisible();
        });
    }

private slots:
    void initTestCase()
    {
        // Chosen once, before any service runs, and put into both the arguments and the base
        // address. A harness made while the service is down thus already points to where it will
        // come back.
        const quint16 port = quint16(test::ScriptedServer::unreachableUrl().port());
        serviceArgs = {"--port", QString::number(port), "--db", data.filePath("service.sqlite"), "--faults"};
        base = QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1").arg(port));
    }
    // A failed case leaves its app and service behind; the next one needs the port.
    void cleanup()
    {
        // Resetting an empty pointer does nothing, so this also suits a case that ran to its end
        // and released everything itself.
        app.reset();
        harness.reset();
        service.reset();
    }

    // Notes the board, the conversation list and one thread while the service is up, and expects
    // the same from the next start without it. Then it brings the service back and expects the app
    // to recover without any action by the user.
    void aRestartWithTheServiceDownOpensOnTheCopy()
    {
        service = std::make_unique<test::DevServer>(serviceArgs);
        // Each harness uses the address worked out in initTestCase, so the service must really
        // have taken the port it was given.
        QCOMPARE(service->baseUrl(), base);
        startApp(std::make_unique<test::Harness>(base));
        QVERIFY(test::signInThroughScreen(app.get(), harness->router(), QStringLiteral("sam@orvanta.example")));
        // Both are needed: the titles show that the data has arrived, boardShown() that the page
        // displays it.
        QVERIFY(test::waitFor([&] { return !boardTitles().isEmpty() && boardShown(); }));
        const QStringList seen = boardTitles();
        harness->router().go(QStringLiteral("/chats"));
        QVERIFY(test::waitFor([&] { return !conversationNames().isEmpty(); }));
        const QStringList conversations = conversationNames();
        const qint64 threadId = harness->graph->read(conversationsProvider).value()->first().id;
        // The thread has to be opened in this run, since the start without the service is expected
        // to show it again.
        harness->router().go(QStringLiteral("/chats?c=%1").arg(threadId));
        QVERIFY(test::waitFor([&] { return !threadBodies(threadId).isEmpty(); }));
        const QStringList said = threadBodies(threadId);
        harness->router().go(QStringLiteral("/tasks"));
        QVERIFY(test::waitFor([&] { return boardShown(); }));
        quitApp();
        // The service goes only after the app has quit, so the first run never sees it missing and
        // the second never sees it present until it is started again below.
        service.reset();

        // The next start, the service down: the saved user, the kept board, and "Offline".
        startApp(std::make_unique<test::Harness>(base, *harness));
        QVERIFY(test::waitFor([&] { return boardShown(); }));
        QCOMPARE(boardTitles(), seen);
        QCOMPARE(harness->graph->read(currentUserProvider)->email, QStringLiteral("sam@orvanta.example"));
        QVERIFY(test::waitFor([&] { return pill() && pill()->label() == QStringLiteral("Offline"); }));
        QCOMPARE(harness->router().location(), QStringLiteral("/tasks"));
        // No pointer hovers over the pill in a test run, so the tooltip event is made by hand.
        // sendEvent delivers it before it returns, so the text can be read at once.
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
        // The saved user counts as signed in while the service is down, so the state alone would
        // not show the recovery; unconfirmed() turning false does. The longer limit leaves room
        // for the service to start and for a retry to reach it.
        QVERIFY(test::waitFor([&] { return !harness->graph->controller(authControllerProvider).unconfirmed(); }, 20000));
        QVERIFY(test::waitFor([&] { return pill()->label() == QStringLiteral("Operational"); }));
        // boardTitles() is empty while the board is being asked again, so comparing before loading
        // ends would fail for no good reason.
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
        // Dereferencing the value is allowed here because the wait above saw at least one title.
        const qint64 taskId = harness->graph->read(taskBoardProvider).value()->first().id;
        harness->router().push(QStringLiteral("/tasks/%1").arg(taskId));
        TaskComments *comments = nullptr;
        QVERIFY(test::waitFor([&] { return (comments = app->findChild<TaskComments *>()) != nullptr && comments->isVisible(); }));

        // Stopped before anything is typed, so the comment has no chance to be sent in this run.
        service.reset();
        const QString text = QStringLiteral("Written on the train, sent from the office.");
        QTest::keyClicks(comments->field(), text);
        QTest::mouseClick(comments->sendButton(), Qt::LeftButton);
        // Quitting waits for this row, which shows that the comment was taken in as waiting.
        QVERIFY(test::waitFor([&] { return comments->findChild<QWidget *>(QStringLiteral("waitingComment")) != nullptr; }));
        quitApp();

        service = std::make_unique<test::DevServer>(serviceArgs);
        startApp(std::make_unique<test::Harness>(base, *harness));
        QVERIFY(test::waitFor([&] {
            const auto &auth = harness->graph->controller(authControllerProvider);
            // Both conditions are needed: a start from a saved session can be authenticated while
            // the service has not yet confirmed it.
            return auth.state().kind == AuthState::Kind::authenticated && !auth.unconfirmed();
        }));
        auto repo = harness->graph->read(taskRepositoryProvider);
        auto timesThere = [&] {
            // Each call asks the service anew, so the count is of stored comments, not of what the
            // app displays.
            const Task task = test::await(repo->show(taskId));
            return std::count_if(task.comments.begin(), task.comments.end(), [&](const TaskComment &c) { return c.comment == text; });
        };
        // Waits for any delivery, not for exactly one. After the pause below the count must still
        // be one: a second delivery arriving late would make it 2.
        QVERIFY(test::waitFor([&] { return timesThere() > 0; }, 20000));
        QTest::qWait(500);
        QCOMPARE(timesThere(), 1);
        // An item left here could still be sent later, so a count of one is final only with an
        // empty outbox.
        QVERIFY(harness->graph->read(outboxProvider)->items().isEmpty());
        quitApp();
        harness.reset();
        service.reset();
    }

    // Messages written with the service down wait in their thread through quitting, in order; the
    // next start with the service back delivers each once. A cancelled one never goes, a read
    // mark made meanwhile goes too, and what was typed and not sent is there again.
    void waitingMessagesAreDeliveredOnceInOrderAfterARestart()
    {
        service = std::make_unique<test::DevServer>(serviceArgs);
        startApp(std::make_unique<test::Harness>(base));
        QVERIFY(test::signInThroughScreen(app.get(), harness->router(), QStringLiteral("sam@orvanta.example")));
        qint64 id = 0;
        ThreadPane *pane = openFirstConversation(id);
        QVERIFY(pane);

        service.reset();
        // The database outlives a case, so the stamp keeps these texts from matching messages
        // stored earlier.
        const QString stamp = QString::number(QDateTime::currentMSecsSinceEpoch());
        const QStringList texts{QStringLiteral("First from the train %1").arg(stamp), QStringLiteral("Second from the train %1").arg(stamp),
                                QStringLiteral("Thought better of it %1").arg(stamp)};
        for (const QString &text : texts) {
            // Each text must show as a waiting row before the next is typed, which fixes their
            // order: the count goes from 0 to 1, 2 and 3. The field must also be empty again, or
            // the next text would be appended to this one.
            const qsizetype before = waitingRows(pane).size();
            QTest::keyClicks(pane->field(), text);
            QTest::keyClick(pane->field(), Qt::Key_Return);
            QVERIFY(test::waitFor([&] { return waitingRows(pane).size() == before + 1; }));
            QVERIFY(pane->field()->toPlainText().isEmpty());
        }
        const auto rows = waitingRows(pane);
        QCOMPARE(rows.first()->findChild<QLabel *>(QStringLiteral("messageTime"))->text(), QStringLiteral("Waiting for connection"));
        if (const QString dir = qEnvironmentVariable("VELDRA_SHOT_DIR"); !dir.isEmpty())
            pane->grab().save(dir + QStringLiteral("/waiting-message.png"));
        // The last row is the third text, the one expected never to reach the service.
        QTest::mouseClick(rows.last()->findChild<QPushButton *>(QStringLiteral("cancelWaitingMessage")), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return waitingRows(pane).size() == 2; }));
        auto &thread = harness->graph->controller(messageThreadProvider(id));
        // Marked twice on purpose: the wait below expects a single waiting read mark for the
        // conversation, not two.
        thread.markAllRead();
        thread.markAllRead();
        const auto outbox = harness->graph->read(outboxProvider);
        QVERIFY(test::waitFor([&] { return outbox->waitingFor(kChatReadItem, id).size() == 1; }));
        QCOMPARE(outbox->waitingFor(kChatMessageItem, id).size(), 2);
        const QString draft = QStringLiteral("Half a thought, kept for later");
        // Typed without Return, so it stays in the field and is no waiting message when the app
        // quits.
        QTest::keyClicks(pane->field(), draft);
        quitApp();

        service = std::make_unique<test::DevServer>(serviceArgs);
        startApp(std::make_unique<test::Harness>(base, *harness));
        QVERIFY(test::waitFor([&] {
            const auto &auth = harness->graph->controller(authControllerProvider);
            return auth.state().kind == AuthState::Kind::authenticated && !auth.unconfirmed();
        }));
        // The second text is the last that should go, so once it is stored the first should be
        // there as well. The pause after it gives a repeated delivery time to show.
        QVERIFY(test::waitFor([&] { return timesStored(id, texts.at(1)).first > 0; }, 20000));
        QTest::qWait(500);
        const auto first = timesStored(id, texts.at(0));
        const auto second = timesStored(id, texts.at(1));
        QCOMPARE(first.first, 1);
        QCOMPARE(second.first, 1);
        QVERIFY(first.second < second.second); // oldest first
        // Checked after the other two have arrived, when the cancelled text would have had its
        // turn too.
        QCOMPARE(timesStored(id, texts.at(2)).first, 0);
        // A read mark cannot be counted as a message can, so the empty outbox is what shows that
        // it has gone.
        QVERIFY(test::waitFor([&] { return harness->graph->read(outboxProvider)->items().isEmpty(); }));

        qint64 again = 0;
        pane = openFirstConversation(again);
        QVERIFY(pane);
        QCOMPARE(again, id);
        // The draft may be put back a little after the pane opens, hence the wait.
        QVERIFY(test::waitFor([&] { return pane->field()->toPlainText() == draft; }));
        QVERIFY(waitingRows(pane).isEmpty());
        pane->field()->clear();
        quitApp();
        harness.reset();
        service.reset();
    }

    // The service stores the message and the connection drops before its answer: the next try
    // finds it there and does not send it again.
    void aSendWhoseAnswerWasLostIsNotSentAgain()
    {
        service = std::make_unique<test::DevServer>(serviceArgs);
        // Answers later than the client waits: the service has stored the message when the
        // client gives up on its answer.
        startApp(std::make_unique<test::Harness>(base, ApiLimits{.receiveMs = 4000}));
        QVERIFY(test::signInThroughScreen(app.get(), harness->router(), QStringLiteral("sam@orvanta.example")));
        qint64 id = 0;
        ThreadPane *pane = openFirstConversation(id);
        QVERIFY(pane);

        // Set only once the thread is open, so that opening it is not slowed down. The 8000 ms
        // delay is twice the 4000 ms the client waits for an answer.
        fault(QStringLiteral("/api/v1/conversations/%1/messages").arg(id), QStringLiteral("slow"), 8000);
        const QString text = QStringLiteral("Sent as the tunnel began %1").arg(QDateTime::currentMSecsSinceEpoch());
        QTest::keyClicks(pane->field(), text);
        QTest::keyClick(pane->field(), Qt::Key_Return);
        QVERIFY(test::waitFor([&] { return waitingRows(pane).size() == 1; }));
        // Clears the fault, so that the next try is no longer held back.
        fault(QString(), QString());

        const auto outbox = harness->graph->read(outboxProvider);
        // An empty outbox means the app regards the message as delivered. The service must then
        // hold it once; a blind second send would have made it 2.
        QVERIFY(test::waitFor([&] { return outbox->items().isEmpty(); }, 20000));
        QCOMPARE(timesStored(id, text).first, 1);
        QVERIFY(test::waitFor([&] { return waitingRows(pane).isEmpty(); }));
        quitApp();
        harness.reset();
        service.reset();
    }

    // A waiting message that cannot go as it is, once the service answers, leaves the outbox and
    // comes back to its conversation's composer: the service refuses it, or a file of it is gone.
    void whatCannotGoComesBackToItsComposer_data()
    {
        // `toNowhere` picks an id in place of the opened conversation, `file` is a path to attach,
        // and `error` is the exact reason expected. A row without an error text only requires that
        // some reason is given.
        QTest::addColumn<bool>("toNowhere");
        QTest::addColumn<QString>("file");
        QTest::addColumn<QString>("error");
        QTest::newRow("refused") << true << QString() << QString();
        QTest::newRow("file gone") << false << QStringLiteral("/nonexistent/q3-report.pdf")
                                   << QStringLiteral("q3-report.pdf is no longer there");
    }
    void whatCannotGoComesBackToItsComposer()
    {
        QFETCH(bool, toNowhere);
        QFETCH(QString, file);
        QFETCH(QString, error);
        service = std::make_unique<test::DevServer>(serviceArgs);
        startApp(std::make_unique<test::Harness>(base));
        QVERIFY(test::signInThroughScreen(app.get(), harness->router(), QStringLiteral("sam@orvanta.example")));
        qint64 id = 0;
        // Opened just to learn a real conversation id. The tasks page then comes into view, so the
        // returned text is looked for in the composer store and not in an open field.
        QVERIFY(openFirstConversation(id));
        harness->router().push(QStringLiteral("/tasks"));
        const qint64 target = toNowhere ? 987654 : id;

        const auto outbox = harness->graph->read(outboxProvider);
        // The spy is set up before the message is added, so a refusal cannot come before anyone
        // listens.
        QSignalSpy refused(outbox.get(), &store::Outbox::refused);
        const QString text = QStringLiteral("Cannot go as it is");
        // Goes straight into the outbox, past the composer, so the message can name a conversation
        // or a file that the screen would not offer.
        outbox->add(kChatMessageItem, target, text, false, file.isEmpty() ? QStringList() : QStringList{file});
        QVERIFY(test::waitFor([&] { return refused.size() == 1; }, 20000));
        // Being refused has to take the message out of the outbox as well, or it would be tried
        // again.
        QVERIFY(outbox->items().isEmpty());
        if (!error.isEmpty())
            QCOMPARE(refused.first().at(1).toString(), error);
        else
            QVERIFY(!refused.first().at(1).toString().isEmpty());
        const auto me = harness->graph->read(currentUserProvider);
        // What is held belongs to one user and one conversation, so both ids are needed to get it
        // back.
        const auto held = harness->graph->read(chat::composerStoreProvider)->take(me->id, target);
        QVERIFY(held);
        QCOMPARE(held->text, text);
        QVERIFY(held->unsent);
        // Asked only for the real conversation; with `toNowhere` set there is no thread to look
        // into.
        if (!toNowhere)
            QCOMPARE(timesStored(id, text).first, 0);
        quitApp();
        harness.reset();
        service.reset();
    }
};

// The test needs an application object with widget support, which this macro creates. The class is
// defined in a source file, so its moc output is included below it.
QTEST_MAIN(OfflineStartTest)
#include "test_offline_start.moc"
