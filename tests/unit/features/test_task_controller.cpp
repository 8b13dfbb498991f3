/*
 * Drives the controller of task 7 against a scripted server and counts the requests that reach it.
 * Reads succeed throughout, while moveStatus decides how a move is answered. Since act() hands
 * back something to await, a test can start a move, look at or change things while it runs, and
 * only then wait for its end. Listening to the controller's provider keeps its state alive between
 * calls.
 */
#include "core/api_exception.h"
#include "features/tasks/task_controller.h"

#include "support/await.h"
#include "support/memory_store.h"
#include "support/scripted_server.h"

#include <QTest>

using namespace veldra;
using test::ScriptedServer;

// The task controller without screens: one move at a time, each refusal a new notice, and the
// reloads after a success whether or not anyone watches the controller.
class TaskControllerTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<graph::ProviderContainer> graph;
    // The handler reads this when a request comes in, so a test can change it after init() has
    // installed the handler.
    int moveStatus = 200;

    // Matches the whole path, so a count for "/tasks" leaves out "/tasks/7". The API prefix is
    // added here.
    int count(const QByteArray &method, const QString &path) const
    {
        int n = 0;
        for (const auto &r : server->requests())
            n += r.method == method && r.path == "/api/v1" + path;
        return n;
    }
    // Looked up anew on each call, as the controller can go away once its last listener leaves;
    // don't hold on to the reference.
    TaskController &controller() { return graph->controller(taskControllerProvider(7)); }

private slots:
    void init()
    {
        server = std::make_unique<ScriptedServer>();
        moveStatus = 200;
        server->setHandler([this](const ScriptedServer::Request &r) {
            // The list must be matched before the general GET below, which answers with a single
            // task.
            if (r.method == "GET" && r.path == "/api/v1/tasks")
                return ScriptedServer::reply(200, R"({"data":[{"id":7}],"meta":{}})");
            if (r.method == "GET")
                return ScriptedServer::reply(200, R"({"data":{"id":7}})");
            if (moveStatus != 200)
                return ScriptedServer::reply(moveStatus, R"({"message":"Not now."})", 200);
            return ScriptedServer::reply(200, R"({"data":{"id":7}})", 200);
        });
        graph = std::make_unique<graph::ProviderContainer>();
        const QUrl base = server->baseUrl();
        graph::overrideProvider<std::shared_ptr<ApiClient>>(*graph, apiClientProvider, [base](graph::Ref &) {
            return std::make_shared<ApiClient>(std::make_shared<TokenStore>(std::make_shared<test::MemoryStore>()), base);
        });
    }
    void cleanup()
    {
        graph.reset();
        server.reset();
    }

    void oneMoveAtATimeAndEachRefusalIsNew()
    {
        moveStatus = 422;
        QList<TaskWorkState> seen;
        // This listener also keeps one controller alive through the test, which lets the refusal
        // serial run on from 1 to 2.
        graph->listen(taskControllerProvider(7), [&](const TaskWorkState &s) { seen << s; });
        auto first = controller().act(TaskAction::complete);
        // The busy state must be set before act() returns, with no turn of the event loop in
        // between.
        QVERIFY(controller().state().busy());
        test::await(controller().act(TaskAction::start)); // ignored while the first runs
        test::await(std::move(first));
        QCOMPARE(count("POST", "/tasks/7/complete"), 1);
        QCOMPARE(count("POST", "/tasks/7/start"), 0);
        QVERIFY(!controller().state().busy());
        QCOMPARE(controller().state().refusal->text, QString("Not now."));
        QCOMPARE(controller().state().refusal->serial, quint64(1));
        test::await(controller().act(TaskAction::complete));
        // Both refusals carry the same text, so only the serial tells the second from the first.
        QCOMPARE(controller().state().refusal->serial, quint64(2));
        QCOMPARE(count("GET", "/tasks/7"), 0); // a refusal reloads nothing
        QVERIFY(!seen.isEmpty());
    }

    void returnNeedsAReason_data()
    {
        QTest::addColumn<QString>("note");
        QTest::addColumn<int>("sent");
        // The note is trimmed before the check: blanks alone send no request, and "  Fix it " goes
        // out as "Fix it".
        QTest::newRow("blank") << "  \n " << 0;
        QTest::newRow("reason") << "  Fix it " << 1;
    }
    void returnNeedsAReason()
    {
        QFETCH(QString, note);
        QFETCH(int, sent);
        graph->listen(taskControllerProvider(7), [](const TaskWorkState &) {});
        test::await(controller().act(TaskAction::returnForRevision, note));
        QCOMPARE(count("POST", "/tasks/7/return"), sent);
        if (sent)
            QCOMPARE(server->requests().last().body, QByteArray(R"({"note":"Fix it"})"));
    }

    // Nobody watches the controller any more: the write still reloads what shows the task.
    void successReloadsWithoutWatchers()
    {
        // The board and the detail stay listened to, so that invalidating them leads to a new
        // request.
        graph->listen(taskBoardProvider, [](const auto &) {});
        graph->listen(taskDetailProvider(7), [](const auto &) {});
        // Both first loads must be in before the move starts; only then does a count of 2 prove a
        // reload.
        QTRY_COMPARE(count("GET", "/tasks"), 1);
        QTRY_COMPARE(count("GET", "/tasks/7"), 1);
        const quint64 id = graph->listen(taskControllerProvider(7), [](const TaskWorkState &) {});
        auto move = controller().act(TaskAction::approve);
        // Dropped after the move has started but before it is awaited, so the answer finds no
        // controller state.
        graph->unlisten(taskControllerProvider(7).key(), id);
        QTest::qWait(50); // the controller's cell goes meanwhile
        // Confirms the state is really gone; otherwise the test would not cover the case it is
        // for.
        QVERIFY(!graph->exists(taskControllerProvider(7)));
        test::await(std::move(move));
        QTRY_COMPARE(count("GET", "/tasks/7"), 2);
        QTRY_COMPARE(count("GET", "/tasks"), 2);
    }
};

QTEST_GUILESS_MAIN(TaskControllerTest)
#include "test_task_controller.moc"
