#include "app/app.h"
#include "app/app_router.h"
#include "core/realtime.h"
#include "core/realtime_connection.h"
#include "features/auth/auth_controller.h"
#include "features/auth/login_screen.h"
#include "features/chat/chat_repository.h"
#include "features/auth/unreachable_screen.h"
#include "features/chat/chat_screen.h"
#include "features/chat/message_thread_controller.h"
#include "features/chat/thread_pane.h"
#include "features/tasks/comment_outbox.h"
#include "features/tasks/task_comments.h"
#include "features/tasks/task_repository.h"
#include "platform/system_events.h"
#include "widgets/pills.h"
#include "widgets/primitives.h"

#include "support/await.h"
#include "support/dev_server.h"
#include "support/harness.h"
#include "support/live_service.h"
#include "support/scripted_server.h"
#include "support/sign_in.h"
#include "support/silent_relay.h"
#include "support/stall_probe.h"

#include <QComboBox>
#include <QDialog>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QQueue>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <QTimer>

using namespace veldra;

namespace {

const QString cannotReach = QStringLiteral("Cannot reach the Veldra server. Check your connection.");

// A loop that stops answering for this long is waiting synchronously, not merely slow.
constexpr int kBlockedMs = 1000;

// A loopback forwarder in front of the reference service that, for answers to paths under a
// prefix, sends only the first half of the JSON body (with a Content-Length that matches the
// cut), as a broken intermediary would. Everything else passes through unchanged.
class TruncatingProxy : public QObject {
public:
    TruncatingProxy(quint16 upstreamPort, QString prefix) : m_upstreamPort(upstreamPort), m_prefix(std::move(prefix))
    {
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket *client = m_server.nextPendingConnection())
                pair(client);
        });
        if (!m_server.listen(QHostAddress::LocalHost))
            throw std::runtime_error("the proxy cannot listen");
    }
    QUrl baseUrl() const { return QUrl(QStringLiteral("http://127.0.0.1:%1/api/v1").arg(m_server.serverPort())); }
    int truncated() const { return m_truncated; }

private:
    struct Link {
        QPointer<QTcpSocket> client;
        QPointer<QTcpSocket> upstream;
        QByteArray requests;  // client bytes not yet framed into requests
        QByteArray responses; // upstream bytes not yet framed into answers
        QQueue<QString> paths; // the request paths whose answers are still due, in order
    };

    // Splits one HTTP message (head and Content-Length body) off the front of buf.
    static std::optional<std::pair<QByteArray, QByteArray>> takeMessage(QByteArray &buf)
    {
        const qsizetype end = buf.indexOf("\r\n\r\n");
        if (end < 0)
            return std::nullopt;
        const QByteArray head = buf.left(end + 4);
        qsizetype length = 0;
        for (const QByteArray &line : head.split('\n')) {
            const QByteArray l = line.trimmed();
            if (l.toLower().startsWith("content-length:"))
                length = l.mid(15).trimmed().toLongLong();
        }
        if (buf.size() < end + 4 + length)
            return std::nullopt;
        QByteArray body = buf.mid(end + 4, length);
        buf.remove(0, end + 4 + length);
        return std::pair{head, body};
    }

    void pair(QTcpSocket *client)
    {
        auto link = std::make_shared<Link>();
        link->client = client;
        link->upstream = new QTcpSocket(client);
        connect(client, &QTcpSocket::readyRead, this, [this, link] { fromClient(*link); });
        connect(link->upstream, &QTcpSocket::readyRead, this, [this, link] { fromUpstream(*link); });
        connect(link->upstream, &QTcpSocket::connected, this, [this, link] { fromClient(*link); });
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        connect(link->upstream, &QTcpSocket::disconnected, client, [link] {
            if (link->client)
                link->client->disconnectFromHost();
        });
        link->upstream->connectToHost(QHostAddress::LocalHost, m_upstreamPort);
    }

    void fromClient(Link &link)
    {
        if (!link.client || !link.upstream || link.upstream->state() != QAbstractSocket::ConnectedState)
            return;
        link.requests += link.client->readAll();
        while (auto message = takeMessage(link.requests)) {
            const QList<QByteArray> requestLine = message->first.left(message->first.indexOf("\r\n")).split(' ');
            const QString target = requestLine.size() > 1 ? QString::fromUtf8(requestLine[1]) : QString();
            link.paths.enqueue(target.section(QLatin1Char('?'), 0, 0));
            link.upstream->write(message->first + message->second);
        }
    }

    void fromUpstream(Link &link)
    {
        if (!link.client || !link.upstream)
            return;
        link.responses += link.upstream->readAll();
        while (auto message = takeMessage(link.responses)) {
            auto [head, body] = *message;
            const QString path = link.paths.isEmpty() ? QString() : link.paths.dequeue();
            if (path.startsWith(m_prefix) && head.startsWith("HTTP/1.1 200") && body.size() > 1) {
                const QByteArray oldLength = "Content-Length: " + QByteArray::number(body.size());
                body.truncate(body.size() / 2);
                head.replace(oldLength, "Content-Length: " + QByteArray::number(body.size()));
                ++m_truncated;
            }
            link.client->write(head + body);
        }
    }

    QTcpServer m_server;
    quint16 m_upstreamPort;
    QString m_prefix;
    int m_truncated = 0;
};

} // namespace

// Faults of the service and the network, met by the app's real screens against the reference
// service: the texts the user sees, a loop that is never blocked, and what was typed kept in place.
class FaultsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::DevServer> server;
    std::unique_ptr<TruncatingProxy> proxy;
    std::unique_ptr<test::Harness> harness;
    std::unique_ptr<VeldraApp> app;
    test::StallProbe probe;
    QNetworkAccessManager control;

    routing::Router &router() { return harness->router(); }

    // Cheap password hashes keep sign-in well inside the lowered receive limit, sanitizers or not.
    void startServer()
    {
        server = std::make_unique<test::DevServer>(
            QStringList{QStringLiteral("--faults"), QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")});
    }

    void startApp(const QUrl &base, ApiLimits limits = {})
    {
        harness = std::make_unique<test::Harness>(base, limits);
        installAppRouter(*harness->graph);
        app = std::make_unique<VeldraApp>(*harness->graph);
        app->resize(1280, 800);
        app->show();
    }

    // Posts to the service directly (the fault switch, a revoked token), outside the app.
    QJsonObject post(const QUrl &url, const QJsonObject &body, const QString &token = {})
    {
        QNetworkRequest request(url);
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
        request.setRawHeader("Accept", "application/json");
        if (!token.isEmpty())
            request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        QNetworkReply *reply = control.post(request, QJsonDocument(body).toJson());
        const bool done = test::waitFor([&] { return reply->isFinished(); });
        const QByteArray answer = reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        reply->deleteLater();
        if (!done || status >= 300)
            throw std::runtime_error("control request failed: " + url.toString().toStdString() + " " + answer.toStdString());
        return QJsonDocument::fromJson(answer).object();
    }
    void fault(const QString &prefix, const QString &mode, int delayMs = 0)
    {
        QUrl url = server->baseUrl();
        url.setPath(QStringLiteral("/__faults"));
        QJsonObject rule{{"path_prefix", prefix}, {"mode", mode}};
        if (delayMs > 0)
            rule.insert(QStringLiteral("delay_ms"), delayMs);
        post(url, rule);
    }
    void clearFaults()
    {
        QUrl url = server->baseUrl();
        url.setPath(QStringLiteral("/__faults"));
        post(url, {{"clear", true}});
    }

    void signIn(const QString &email) { QVERIFY(test::signInThroughScreen(app.get(), router(), email)); }

    // The app against a service with its live link, through the given realtime endpoint.
    void startLiveApp(const test::LiveService &live, const RealtimeEndpoint &endpoint, RealtimeTimings timings)
    {
        harness = std::make_unique<test::Harness>(live.apiBase());
        graph::overrideProvider<std::optional<RealtimeEndpoint>>(*harness->graph, realtimeEndpointProvider,
                                                                  [endpoint](graph::Ref &) { return std::optional(endpoint); });
        graph::overrideProvider<RealtimeTimings>(*harness->graph, realtimeTimingsProvider, [timings](graph::Ref &) { return timings; });
        installAppRouter(*harness->graph);
        app = std::make_unique<VeldraApp>(*harness->graph);
        app->resize(1280, 800);
        app->show();
    }
    int countInThread(qint64 conversation, const QString &body)
    {
        const auto messages = harness->graph->read(messageThreadProvider(conversation)).messages;
        return int(std::count_if(messages.begin(), messages.end(), [&](const Message &m) { return m.body == body; }));
    }

    template <class W = QWidget>
    W *visible(const QString &name = {})
    {
        for (auto *w : app->findChildren<W *>(name)) {
            if (w->isVisible())
                return w;
        }
        return nullptr;
    }
    QPushButton *button(const QString &text, QWidget *root)
    {
        for (auto *b : root->findChildren<QPushButton *>()) {
            if (b->isVisible() && b->text().trimmed() == text)
                return b;
        }
        return nullptr;
    }

    // Opens the new-task form and fills every field the user types in.
    QDialog *fillNewTask(const QString &title, const QString &description)
    {
        QPushButton *newTask = nullptr;
        if (!test::waitFor([&] { return (newTask = visible<QPushButton>(QStringLiteral("newTaskButton"))) != nullptr; }))
            return nullptr;
        newTask->click();
        QDialog *form = nullptr;
        if (!test::waitFor([&] { return (form = visible<QDialog>(QStringLiteral("taskFormDialog"))) != nullptr; }))
            return nullptr;
        QTest::keyClicks(form->findChild<QLineEdit *>(QStringLiteral("taskTitle")), title);
        auto *descriptionField = form->findChild<QPlainTextEdit *>(QStringLiteral("taskDescription"));
        const QStringList lines = description.split(QLatin1Char('\n'));
        for (qsizetype i = 0; i < lines.size(); ++i) {
            if (i > 0)
                QTest::keyClick(descriptionField, Qt::Key_Return);
            QTest::keyClicks(descriptionField, lines[i]);
        }
        auto *assignee = form->findChild<QComboBox *>(QStringLiteral("taskAssignee"));
        if (!test::waitFor([&] { return assignee->count() > 1; }))
            return nullptr;
        assignee->setCurrentIndex(assignee->findText(QStringLiteral("Sam Carter · Staff")));
        return form;
    }
    static QString formTitle(QDialog *form) { return form->findChild<QLineEdit *>(QStringLiteral("taskTitle"))->text(); }
    static QString formDescription(QDialog *form)
    {
        return form->findChild<QPlainTextEdit *>(QStringLiteral("taskDescription"))->toPlainText();
    }
    static QLabel *formError(QDialog *form) { return form->findChild<QLabel *>(QStringLiteral("taskFormError")); }

    // Opens a task of the signed-in user's board on its detail screen.
    TaskComments *openFirstTask()
    {
        std::optional<qint64> id;
        test::waitFor([&] {
            const auto board = harness->graph->read(taskBoardProvider);
            if (board.hasValue() && !board.isLoading() && !board.value()->isEmpty())
                id = board.value()->first().id;
            return id.has_value();
        });
        if (!id)
            return nullptr;
        router().push(QStringLiteral("/tasks/%1").arg(*id));
        TaskComments *comments = nullptr;
        test::waitFor([&] { return (comments = visible<TaskComments>()) != nullptr; });
        return comments;
    }

    ThreadPane *openConversation()
    {
        router().go(QStringLiteral("/chats"));
        QWidget *row = nullptr;
        if (!test::waitFor([&] { return (row = visible(QStringLiteral("conversationRow"))) != nullptr; }))
            return nullptr;
        QTest::mouseClick(row, Qt::LeftButton);
        const qint64 id = row->property("conversationId").toLongLong();
        ChatScreen *chat = nullptr;
        test::waitFor([&] {
            chat = visible<ChatScreen>();
            return chat && chat->threadPane() && chat->threadPane()->conversationId() == id
                && !harness->graph->read(messageThreadProvider(id)).loading;
        });
        return chat ? chat->threadPane() : nullptr;
    }

    // Only a loop held by a synchronous wait fails here; how short the stalls are is a figure for
    // the benchmark report, since a sanitizer build or a busy machine stretches every one of them.
    void expectResponsive(double stallMs)
    {
        qInfo("longest event-loop stall: %.1f ms", stallMs);
        QVERIFY2(stallMs < kBlockedMs,
                 qPrintable(QStringLiteral("the event loop was blocked for %1 ms").arg(stallMs, 0, 'f', 1)));
    }

private slots:
    // The instrument first: a handler that holds the loop is seen, an idle loop is not.
    void stallProbe_seesABlockedLoop()
    {
        probe.start();
        QTest::qWait(100);
        const double idle = probe.stop();
        QVERIFY2(idle < kBlockedMs, qPrintable(QString::number(idle)));
        probe.start();
        QTimer::singleShot(10, [] { QThread::msleep(kBlockedMs + 200); });
        QTest::qWait(kBlockedMs + 300);
        const double blocked = probe.stop();
        QVERIFY2(blocked >= kBlockedMs, qPrintable(QString::number(blocked)));
    }

    void cleanup()
    {
        app.reset();
        harness.reset();
        proxy.reset();
        server.reset();
    }

    // A stored token with the service down: the start waits on its own screen with the token
    // kept; choosing another account leads to the sign-in form, where an attempt says why it
    // failed and keeps what was typed.
    void downAtStart_withStoredToken_keepsTheTokenThenSignInKeepsTheForm()
    {
        const QUrl unreachable = test::ScriptedServer::unreachableUrl();
        harness = std::make_unique<test::Harness>(unreachable);
        harness->store->entries.insert(QString::fromLatin1(TokenStore::key), QStringLiteral("stored-token"));
        installAppRouter(*harness->graph);
        app = std::make_unique<VeldraApp>(*harness->graph);
        app->resize(1280, 800);
        app->show();
        probe.start(); // the bootstrap runs from the event loop, after the first build
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/unreachable"); }));
        expectResponsive(probe.stop());
        QCOMPARE(harness->store->entries.value(QString::fromLatin1(TokenStore::key)), QStringLiteral("stored-token"));
        QCOMPARE(int(harness->graph->read(authControllerProvider).kind), int(AuthState::Kind::unreachable));
        auto *waiting = app->findChild<UnreachableScreen *>();
        QVERIFY(waiting);
        QTest::mouseClick(waiting->otherAccountButton(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/login"); }));
        QVERIFY(test::waitFor([&] { return harness->store->entries.isEmpty(); }));
        const AuthState state = harness->graph->read(authControllerProvider);
        QCOMPARE(int(state.kind), int(AuthState::Kind::unauthenticated));
        QCOMPARE(state.message, std::nullopt);

        auto *screen = app->findChild<LoginScreen *>();
        QVERIFY(screen);
        QTest::keyClicks(screen->emailField(), QStringLiteral("sam@orvanta.example"));
        QTest::keyClicks(screen->passwordField(), QStringLiteral("typed secret"));
        probe.start();
        QTest::keyClick(screen->passwordField(), Qt::Key_Return);
        QVERIFY(test::waitFor([&] { return screen->error().has_value(); }));
        expectResponsive(probe.stop());
        QCOMPARE(screen->errorLabel()->text(), cannotReach);
        QVERIFY(screen->errorBanner()->isVisible());
        QCOMPARE(screen->emailField()->text(), QStringLiteral("sam@orvanta.example"));
        QCOMPARE(screen->passwordField()->text(), QStringLiteral("typed secret"));
        QVERIFY(screen->submitButton()->isEnabled());
    }

    // Each fault on the board's first load: its error text and "Try again", which recovers once
    // the fault is gone.
    void boardLoadFault_showsTheErrorAndRecovers_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("expected");
        // The client's receive limit is lowered to 4 s below.
        QTest::newRow("slow beyond the receive limit") << "slow" << 10000 << "Something went wrong (network).";
        QTest::newRow("500 with an HTML page") << "html500" << 0 << "Something went wrong (500).";
        QTest::newRow("dropped connection") << "drop" << 0 << "Something went wrong (network).";
        QTest::newRow("truncated JSON") << "truncate" << 0 << "";
    }
    void boardLoadFault_showsTheErrorAndRecovers()
    {
        QFETCH(QString, mode);
        QFETCH(int, delayMs);
        QFETCH(QString, expected);
        startServer();
        QUrl base = server->baseUrl();
        if (mode == QLatin1String("truncate")) {
            proxy = std::make_unique<TruncatingProxy>(quint16(base.port()), QStringLiteral("/api/v1/tasks"));
            base = proxy->baseUrl();
        } else {
            fault(QStringLiteral("/api/v1/tasks"), mode, delayMs);
        }
        startApp(base, ApiLimits{.receiveMs = 4000});
        signIn(QStringLiteral("sam@orvanta.example"));

        probe.start();
        ErrorBlock *error = nullptr;
        QVERIFY(test::waitFor([&] { return (error = visible<ErrorBlock>()) != nullptr; }, 20000));
        expectResponsive(probe.stop());
        if (expected.isEmpty()) {
            // A body cut short is not a record: the reader's own text, never a crash or a blank.
            QVERIFY(proxy->truncated() > 0);
            QVERIFY2(error->message().startsWith(QStringLiteral("Unexpected reply from the service: ")),
                     qPrintable(error->message()));
        } else {
            QCOMPARE(error->message(), expected);
        }
        QVERIFY(error->retryButton());
        QCOMPARE(error->retryButton()->text(), QStringLiteral("Try again"));

        // The shell around the board still answers: the sidebar navigates while the board is down.
        router().go(QStringLiteral("/chats"));
        QVERIFY(test::waitFor([&] { return visible<ChatScreen>() != nullptr; }));
        router().go(QStringLiteral("/tasks"));
        QVERIFY(test::waitFor([&] { return (error = visible<ErrorBlock>()) != nullptr; }));

        if (proxy) {
            // Behind the proxy the fault cannot be switched off; the retry must fail the same way.
            QTest::mouseClick(error->retryButton(), Qt::LeftButton);
            QVERIFY(test::waitFor([&] { return proxy->truncated() > 1 && visible<ErrorBlock>() != nullptr; }));
            return;
        }
        clearFaults();
        QTest::mouseClick(error->retryButton(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return visible(QStringLiteral("taskCard")) != nullptr; }));
        QVERIFY(!visible<ErrorBlock>());
    }

    // A save refused with an HTML 500 or a cut-off connection: the form shows the text, keeps
    // every field, and saves when sent again.
    void taskFormSaveFault_keepsTheTyping_data()
    {
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("expected");
        QTest::newRow("500 with an HTML page") << "html500" << "Something went wrong (500).";
        QTest::newRow("dropped connection") << "drop" << "Something went wrong (network).";
    }
    void taskFormSaveFault_keepsTheTyping()
    {
        QFETCH(QString, mode);
        QFETCH(QString, expected);
        startServer();
        startApp(server->baseUrl());
        signIn(QStringLiteral("priya@orvanta.example"));
        const QString title = QStringLiteral("Fault drill %1").arg(mode);
        const QString description = QStringLiteral("Two lines\nof description");
        QDialog *form = fillNewTask(title, description);
        QVERIFY(form);
        // Only the create call fails; the board's reloads still work.
        fault(QStringLiteral("/api/v1/tasks"), mode);

        probe.start();
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("taskFormSubmit")), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return formError(form)->isVisible(); }));
        expectResponsive(probe.stop());
        QCOMPARE(formError(form)->text(), expected);
        QCOMPARE(formTitle(form), title);
        QCOMPARE(formDescription(form), description);
        QVERIFY(form->findChild<QPushButton *>(QStringLiteral("taskFormSubmit"))->isEnabled());

        clearFaults();
        QPointer<QDialog> guard(form);
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("taskFormSubmit")), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return !guard || !guard->isVisible(); }));
        const auto created = test::await(harness->graph->read(taskRepositoryProvider)->list(false, title)).data;
        QCOMPARE(created.size(), 1);
        QCOMPARE(created.first().description, description);
    }

    // A comment whose post is cut off keeps its text; then the service goes away mid-session: a
    // chat message waits for the connection in its thread, and a screen not yet loaded says the
    // service cannot be reached, with "Try again".
    void downMidSession_keepsTheTypingAndSaysWhy()
    {
        startServer();
        startApp(server->baseUrl());
        signIn(QStringLiteral("sam@orvanta.example"));

        TaskComments *comments = openFirstTask();
        QVERIFY(comments);
        const QString comment = QStringLiteral("Blocked on the vendor's answer.");
        QTest::keyClicks(comments->field(), comment);
        fault(QStringLiteral("/api/v1/tasks"), QStringLiteral("drop"));
        probe.start();
        QTest::mouseClick(comments->sendButton(), Qt::LeftButton);
        QVERIFY(comments->isSending());
        QVERIFY(test::waitFor([&] { return !comments->isSending() && comments->sendButton()->isEnabled(); }));
        expectResponsive(probe.stop());
        QCOMPARE(comments->field()->toPlainText(), comment);
        clearFaults();

        ThreadPane *pane = openConversation();
        QVERIFY(pane);
        const QString message = QStringLiteral("Are we still on for Friday?");
        QTest::keyClicks(pane->field(), message);

        server.reset(); // the service is gone; its port refuses connections

        probe.start();
        QTest::keyClick(pane->field(), Qt::Key_Return);
        // The message waits in its thread for the service rather than failing.
        QPushButton *cancel = nullptr;
        QVERIFY(test::waitFor([&] { return (cancel = pane->findChild<QPushButton *>(QStringLiteral("cancelWaitingMessage"))) != nullptr; }));
        expectResponsive(probe.stop());
        QCOMPARE(cancel->parentWidget()->findChild<QLabel *>(QStringLiteral("messageTime"))->text(), QStringLiteral("Waiting for connection"));
        QCOMPARE(harness->graph->read(outboxProvider)->items().size(), 1);
        QCOMPARE(harness->graph->read(outboxProvider)->items().first().text, message);

        probe.start();
        router().go(QStringLiteral("/tasks/999999"));
        ErrorBlock *error = nullptr;
        QVERIFY(test::waitFor([&] { return (error = visible<ErrorBlock>()) != nullptr; }));
        expectResponsive(probe.stop());
        QCOMPARE(error->message(), cannotReach);
        QVERIFY(error->retryButton());
    }

    // The service goes away and comes back while nothing the user does asks it: the pill says
    // "Operational" again by itself, and the screen whose load failed meanwhile loads without
    // "Try again".
    void serviceBack_statusAndFailedLoadRecoverByThemselves()
    {
        QTemporaryDir data;
        const QStringList args{QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000"), QStringLiteral("--db"),
                               data.filePath(QStringLiteral("service.sqlite"))};
        server = std::make_unique<test::DevServer>(args);
        const int port = server->baseUrl().port();
        startApp(server->baseUrl());
        signIn(QStringLiteral("sam@orvanta.example"));
        auto *pill = app->findChild<StatusPill *>(QStringLiteral("serviceStatus"));
        QVERIFY(pill);
        QCOMPARE(pill->label(), QStringLiteral("Operational"));
        std::optional<qint64> taskId;
        QVERIFY(test::waitFor([&] {
            const auto board = harness->graph->read(taskBoardProvider);
            if (board.hasValue() && !board.isLoading() && !board.value()->isEmpty())
                taskId = board.value()->first().id;
            return taskId.has_value();
        }));

        server.reset();
        router().push(QStringLiteral("/tasks/%1").arg(*taskId));
        ErrorBlock *error = nullptr;
        QVERIFY(test::waitFor([&] { return (error = visible<ErrorBlock>()) != nullptr; }));
        QCOMPARE(error->message(), cannotReach);
        QVERIFY(test::waitFor([&] { return pill->label() == QStringLiteral("Offline"); }));

        server = std::make_unique<test::DevServer>(args + QStringList{QStringLiteral("--port"), QString::number(port)});
        QCOMPARE(server->baseUrl().port(), port);
        QVERIFY(test::waitFor([&] { return pill->label() == QStringLiteral("Operational"); }, 30000));
        QVERIFY(test::waitFor([&] { return visible<TaskComments>() != nullptr; }));
        QVERIFY(!visible<ErrorBlock>());
    }

    // The live link's traffic passes a relay that goes silent with no close and no reset. A
    // message written meanwhile reaches the open thread once the client finds the link dead:
    // by its own ping after the silence (times shortened here), or at once after the system
    // reports a resume or a network change (times longer than the wait here).
    void silentLink_messageWrittenMeanwhileArrives_data()
    {
        QTest::addColumn<QString>("event");
        QTest::newRow("no event: own ping") << QString();
        QTest::newRow("resume from sleep") << QStringLiteral("resume");
        QTest::newRow("network change") << QStringLiteral("network");
    }
    void silentLink_messageWrittenMeanwhileArrives()
    {
        QFETCH(QString, event);
        constexpr qint64 kGeneral = 1;
        test::LiveService live;
        test::SilentRelay relay(live.endpoint().url.port());
        RealtimeEndpoint endpoint = live.endpoint();
        endpoint.url.setPort(relay.port());
        RealtimeTimings timings;
        timings.backoffBaseMs = 200;
        timings.backoffMaxMs = 1000;
        if (event.isEmpty()) {
            timings.activityTimeoutMs = 600;
            timings.pongTimeoutMs = 400;
        } else {
            timings.activityTimeoutMs = 120000;
            timings.pongTimeoutMs = 120000;
        }
        startLiveApp(live, endpoint, timings);
        QVERIFY(test::signInThroughScreen(app.get(), router(), QStringLiteral("sam@orvanta.example"), test::LiveService::password));
        router().go(QStringLiteral("/chats?c=%1").arg(kGeneral));
        auto *layer = qobject_cast<RealtimeConnection *>(harness->graph->read(realtimeClientProvider)->connectionLayer());
        QVERIFY(layer);
        QVERIFY(test::waitFor([&] {
            return !harness->graph->read(messageThreadProvider(kGeneral)).loading && layer->isSubscribed(QStringLiteral("private-conversation.1"));
        }, 15000));
        QCOMPARE(relay.connections(), 1);

        relay.silence();
        test::Harness writer(live.apiBase());
        test::await(writer.graph->controller(authControllerProvider).login(QStringLiteral("mona@orvanta.example"), test::LiveService::password));
        const QString text = QStringLiteral("Written while the link was silent %1").arg(QDateTime::currentMSecsSinceEpoch());
        test::await(writer.graph->read(chatRepositoryProvider)->send(kGeneral, text));
        QTest::qWait(200);
        QCOMPARE(countInThread(kGeneral, text), 0);

        if (event == QStringLiteral("resume"))
            platform::SystemEvents::instance()->reportResume();
        else if (event == QStringLiteral("network"))
            platform::SystemEvents::instance()->reportNetworkChange(true);
        QVERIFY(test::waitFor([&] { return countInThread(kGeneral, text) == 1; }, 60000));
        QCOMPARE(relay.connections(), 2);
    }

    // The token is revoked while a form is open: saving ends the session ("Your session has
    // expired."), the token goes, the guard shows the sign-in form, and the window stays live.
    // What was typed is not lost: signed back in, the same user finds it in the form.
    void unauthorizedMidForm_endsTheSessionAndKeepsTheTyping()
    {
        startServer();
        startApp(server->baseUrl());
        signIn(QStringLiteral("priya@orvanta.example"));
        const QString title = QStringLiteral("Written before the token expired");
        const QString description = QStringLiteral("Typed before the save.\nSecond line.");
        QDialog *form = fillNewTask(title, description);
        QVERIFY(form);
        const QString token = harness->store->entries.value(QString::fromLatin1(TokenStore::key));
        QVERIFY(!token.isEmpty());
        QUrl logout = server->baseUrl();
        logout.setPath(logout.path() + QStringLiteral("/auth/logout"));
        post(logout, {}, token); // the same token, revoked from elsewhere

        QPointer<QDialog> guard(form);
        probe.start();
        QTest::mouseClick(form->findChild<QPushButton *>(QStringLiteral("taskFormSubmit")), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/login"); }));
        expectResponsive(probe.stop());
        const AuthState state = harness->graph->read(authControllerProvider);
        QCOMPARE(int(state.kind), int(AuthState::Kind::unauthenticated));
        QCOMPARE(state.message, std::optional<QString>(QStringLiteral("Your session has expired.")));
        QVERIFY(test::waitFor([&] { return harness->store->entries.isEmpty(); }));
        QVERIFY(visible<LoginScreen>());
        // Nothing of the ended session stays over the sign-in screen: the form goes with the shell.
        QVERIFY(test::waitFor([&] { return guard.isNull(); }));

        signIn(QStringLiteral("priya@orvanta.example"));
        QPushButton *newTask = nullptr;
        QVERIFY(test::waitFor([&] { return (newTask = visible<QPushButton>(QStringLiteral("newTaskButton"))) != nullptr; }));
        newTask->click();
        QVERIFY(test::waitFor([&] { return (form = visible<QDialog>(QStringLiteral("taskFormDialog"))) != nullptr; }));
        QCOMPARE(formTitle(form), title);
        QCOMPARE(formDescription(form), description);
        auto *assignee = form->findChild<QComboBox *>(QStringLiteral("taskAssignee"));
        QVERIFY(test::waitFor([&] { return assignee->currentText() == QStringLiteral("Sam Carter · Staff"); }));
        // Handed over once: cancelled, the next form starts empty.
        form->reject();
        newTask->click();
        QVERIFY(test::waitFor([&] { return (form = visible<QDialog>(QStringLiteral("taskFormDialog"))) != nullptr; }));
        QCOMPARE(formTitle(form), QString());
        form->reject();
    }

    // The session expires while a message and a comment are half written: both come back when
    // the same user signs in again and opens the same conversation and task.
    void unauthorizedMidTyping_keepsTheCommentAndTheMessage()
    {
        startServer();
        startApp(server->baseUrl());
        signIn(QStringLiteral("sam@orvanta.example"));
        std::optional<qint64> taskId;
        QVERIFY(test::waitFor([&] {
            const auto board = harness->graph->read(taskBoardProvider);
            if (board.hasValue() && !board.isLoading() && !board.value()->isEmpty())
                taskId = board.value()->first().id;
            return taskId.has_value();
        }));
        const QString taskPath = QStringLiteral("/tasks/%1").arg(*taskId);

        ThreadPane *pane = openConversation();
        QVERIFY(pane);
        const QString message = QStringLiteral("Half a message,\nstill being written");
        QTest::keyClicks(pane->field(), QStringLiteral("Half a message,"));
        QTest::keyClick(pane->field(), Qt::Key_Return, Qt::ShiftModifier);
        QTest::keyClicks(pane->field(), QStringLiteral("still being written"));
        QCOMPARE(pane->field()->toPlainText(), message);
        router().push(taskPath);
        TaskComments *comments = nullptr;
        QVERIFY(test::waitFor([&] { return (comments = visible<TaskComments>()) != nullptr; }));
        const QString comment = QStringLiteral("A comment the expired token refuses.");
        QTest::keyClicks(comments->field(), comment);

        const QString token = harness->store->entries.value(QString::fromLatin1(TokenStore::key));
        QUrl logout = server->baseUrl();
        logout.setPath(logout.path() + QStringLiteral("/auth/logout"));
        post(logout, {}, token);
        QTest::mouseClick(comments->sendButton(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/login"); }));

        signIn(QStringLiteral("sam@orvanta.example"));
        pane = openConversation();
        QVERIFY(pane);
        QCOMPARE(pane->field()->toPlainText(), message);
        router().push(taskPath);
        QVERIFY(test::waitFor([&] { return (comments = visible<TaskComments>()) != nullptr; }));
        QCOMPARE(comments->field()->toPlainText(), comment);
    }
};

QTEST_MAIN(FaultsTest)
#include "test_faults.moc"
