/*
 * Runs the task and directory repositories, and the providers built on them, against a scripted
 * HTTP server and checks the exact requests that arrive. Before each test init() starts a server,
 * then a provider container whose API client is overridden to use that server's address. A test
 * reads a repository or a provider from the container, waits for the answer, and then inspects the
 * server's recorded requests. Checks on the last request hold only once the call before them has
 * finished, so the waiting is part of each test.
 */
#include "features/directory/directory_repository.h"
#include "features/tasks/task_repository.h"

#include "support/await.h"
#include "support/memory_store.h"
#include "support/scripted_server.h"

#include <QJsonDocument>
#include <QTest>

using namespace veldra;
using test::ScriptedServer;
using Pairs = QList<std::pair<QString, QString>>;

// Lets the data tables carry a whole query list as one column; the macro has to stand at global
// scope.
Q_DECLARE_METATYPE(Pairs)

namespace {
// The title goes into the JSON unescaped, so it must hold no quote or backslash. It is filled in
// last, so a "%1" inside a title would stay as it is.
QByteArray taskJson(int id, const char *title)
{
    return QStringLiteral(R"({"id":%1,"title":"%2","status":"assigned"})").arg(id).arg(QLatin1String(title)).toUtf8();
}
} // namespace

class RepositoriesTest : public QObject {
    Q_OBJECT
    std::unique_ptr<ScriptedServer> server;
    // Declared after the server so that it is also destroyed first if cleanup() did not run.
    std::unique_ptr<graph::ProviderContainer> graph;
    // Counts GETs of single tasks only; a list request does not raise it.
    int showCalls = 0;

private slots:
    void init()
    {
        server = std::make_unique<ScriptedServer>();
        showCalls = 0;
        // The order of the branches matters. The exact list path comes before the prefix test, and
        // "/comments" comes before the general task branch, which would otherwise answer a comment
        // with a task.
        server->setHandler([this](const ScriptedServer::Request &r) {
            ScriptedServer::Response resp;
            if (r.method == "GET" && r.path == "/api/v1/tasks") {
                resp.body = "{\"data\":[" + taskJson(1, "one") + "," + taskJson(7, "seven") + "],\"meta\":{\"total\":2}}";
            } else if (r.method == "GET" && r.path.startsWith("/api/v1/tasks/")) {
                ++showCalls;
                // Echoes the id from the path: "/api/v1/tasks/8" gives task 8.
                resp.body = "{\"data\":" + taskJson(r.path.section('/', -1).toInt(), "shown") + "}";
            } else if (r.path.endsWith("/comments")) {
                resp.body = R"({"data":{"id":3,"comment":"hi","user":null}})";
            } else if (r.path.startsWith("/api/v1/tasks")) {
                resp.body = "{\"data\":" + taskJson(7, "moved") + "}";
            } else if (r.path == "/api/v1/departments") {
                resp.body = R"({"data":[{"id":1,"name":"Ops","users_count":4}]})";
            } else {
                // Everything else gets this reply, including the PATCH of user 12 in
                // directoryCalls().
                resp.body = R"({"data":{"id":12,"name":"Zed"},"meta":{}})";
            }
            return resp;
        });
        graph = std::make_unique<graph::ProviderContainer>();
        const QUrl base = server->baseUrl();
        // The address is captured by value because the factory may run after init() has returned
        // and its local is gone.
        graph::overrideProvider<std::shared_ptr<ApiClient>>(*graph, apiClientProvider, [base](graph::Ref &) {
            return std::make_shared<ApiClient>(std::make_shared<TokenStore>(std::make_shared<test::MemoryStore>()), base);
        });
    }
    void cleanup()
    {
        // The container goes first, so that nothing in it outlives the server it talks to.
        graph.reset();
        server.reset();
    }

    void taskListQuery_data()
    {
        QTest::addColumn<bool>("overdue");
        QTest::addColumn<QString>("search");
        QTest::addColumn<Pairs>("sent");
        // Lists compare in order, so the filters must come before these four parameters and the
        // four must keep this sequence.
        const Pairs tail{{"sort", "deadline"}, {"direction", "asc"}, {"page", "1"}, {"per_page", "100"}};
        QTest::newRow("default filter") << false << QString() << tail;
        QTest::newRow("overdue and search") << true << "abc" << (Pairs{{"overdue", "1"}, {"search", "abc"}} + tail);
        // A search text counts as given as soon as it is not empty; a lone space is sent
        // untrimmed.
        QTest::newRow("single space") << false << " " << (Pairs{{"search", " "}} + tail);
    }
    void taskListQuery()
    {
        QFETCH(bool, overdue);
        QFETCH(QString, search);
        QFETCH(Pairs, sent);
        // The filter is set before this test first reads the board, so the request under test
        // already carries it. The polling read below is also what starts the load.
        graph->set(taskFilterProvider, graph->read(taskFilterProvider).copyWith(overdue, search));
        QVERIFY(test::waitFor([&] { return graph->read(taskBoardProvider).hasValue(); }));
        QCOMPARE(server->requests().last().query, sent);
        QCOMPARE(graph->read(taskBoardProvider).value()->size(), 2);
    }

    void filterCopyKeepsWhatIsLeftOut()
    {
        // Only the overdue flag is passed; the search text left out must stay "abc".
        const TaskFilter f = TaskFilter{"abc", false}.copyWith(true);
        QCOMPARE(f.search, QStringLiteral("abc"));
        QVERIFY(f.overdue);
    }

    void mutationsSendTheirBodies()
    {
        auto repo = graph->read(taskRepositoryProvider);
        test::await(repo->transition(7, "start"));
        QCOMPARE(server->requests().last().path, QStringLiteral("/api/v1/tasks/7/start"));
        // Without a note the body is empty, not an empty JSON object.
        QVERIFY(server->requests().last().body.isEmpty());
        test::await(repo->transition(7, "return", QStringLiteral("Fix the totals")));
        QCOMPARE(server->requests().last().body, QByteArray(R"({"note":"Fix the totals"})"));
        const TaskComment c = test::await(repo->comment(7, "hi"));
        QCOMPARE(c.comment, QStringLiteral("hi"));
        QCOMPARE(server->requests().last().body, QByteArray(R"({"comment":"hi"})"));
    }

    void anActionReloadsItsTaskAndTheBoardOnly()
    {
        // Two listened details cost two GETs, and invalidating task 7 makes a third. Task 8 must
        // not load again. Nobody listens to the board, so invalidating it sends nothing and task 7
        // stays the last request.
        graph->listen(taskDetailProvider(7), [](const auto &) {});
        graph->listen(taskDetailProvider(8), [](const auto &) {});
        QVERIFY(test::waitFor([&] { return showCalls == 2; }));
        graph->invalidate(taskDetailProvider(7));
        graph->invalidate(taskBoardProvider);
        QVERIFY(test::waitFor([&] { return showCalls == 3; }));
        // Gives an unwanted fourth request time to arrive; without the pause the count could be
        // compared too early.
        QTest::qWait(50);
        QCOMPARE(showCalls, 3);
        QCOMPARE(server->requests().last().path, QStringLiteral("/api/v1/tasks/7"));
    }

    void directoryQuery_data()
    {
        QTest::addColumn<QString>("search");
        QTest::addColumn<qint64>("department");
        QTest::addColumn<QString>("role");
        QTest::addColumn<Pairs>("sent");
        // In this table 0 and an empty string mean "no filter"; directoryQuery() turns them into
        // empty optionals.
        QTest::newRow("default") << QString() << qint64(0) << QString() << Pairs{{"page", "1"}, {"per_page", "25"}};
        QTest::newRow("all filters") << " " << qint64(3) << "manager"
                                     << Pairs{{"search", " "}, {"department_id", "3"}, {"role", "manager"},
                                              {"page", "1"}, {"per_page", "25"}};
    }
    void directoryQuery()
    {
        QFETCH(QString, search);
        QFETCH(qint64, department);
        QFETCH(QString, role);
        QFETCH(Pairs, sent);
        QCOMPARE(DirectoryRepository::usersQuery(search, department ? std::optional<qint64>(department) : std::nullopt,
                                                 role.isEmpty() ? std::nullopt : std::optional<QString>(role), 1),
                 sent);
    }

    void userQueryCopyWith()
    {
        const UserQuery q{"ann", 3, QStringLiteral("staff"), 2};
        // The page is the first argument, and the other fields carry over when left out.
        const UserQuery paged = q.copyWith(4);
        QCOMPARE(paged.search, QStringLiteral("ann"));
        QCOMPARE(paged.departmentId, std::optional<qint64>(3));
        QCOMPARE(paged.role, std::optional<QString>("staff"));
        QCOMPARE(paged.page, qint64(4));
        // The role argument is an optional within an optional. An empty outer one keeps the role,
        // while a filled outer one around an empty inner one clears it. The department gets a
        // plain nullopt here and so stays 3.
        const UserQuery cleared = q.copyWith(1, std::nullopt, std::nullopt, std::make_optional(std::optional<QString>()));
        QVERIFY(!cleared.role);
        QCOMPARE(cleared.departmentId, std::optional<qint64>(3));
    }

    void directoryCalls()
    {
        auto repo = graph->read(directoryRepositoryProvider);
        const auto departments = test::await(repo->departments());
        QCOMPARE(departments.size(), 1);
        QCOMPARE(departments[0].usersCount, std::optional<qint64>(4));
        JsonFields body;
        body.fields = {{"name", "Zed"}};
        // Awaiting the update first makes the PATCH the last recorded request for the checks
        // below.
        const User u = test::await(repo->updateUser(12, body));
        QCOMPARE(server->requests().last().method, QByteArray("PATCH"));
        QCOMPARE(server->requests().last().path, QStringLiteral("/api/v1/users/12"));
        QCOMPARE(u.name, QStringLiteral("Zed"));
    }
};

QTEST_GUILESS_MAIN(RepositoriesTest)
#include "test_repositories.moc"
