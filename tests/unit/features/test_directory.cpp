/*
 * Unit tests for the directory feature: the JSON built from a user draft, its validation messages,
 * the status toggle body, the text shown after a failed save, and the loading of users over HTTP.
 * The plain functions are driven by data tables. The other tests go through a fresh provider graph
 * whose requests reach a scripted server, and they check both the resulting state and the requests
 * the server recorded. Tests steer the server through two members that its handler reads when a
 * request arrives.
 */
#include "features/directory/directory_controller.h"
#include "features/directory/directory_repository.h"
#include "features/directory/user_draft.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace veldra;
using test::ScriptedServer;

namespace {

QByteArray bodyOf(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

QJsonObject user(int id, const QString &status = QStringLiteral("active"))
{
    return {{"id", id}, {"name", QStringLiteral("User %1").arg(id)}, {"status", status}};
}

const QString kName = QStringLiteral("Enter a name");
const QString kEmail = QStringLiteral("Enter a valid email address");
const QString kPassword = QStringLiteral("At least 8 characters");

} // namespace

class DirectoryTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<test::Harness> h;
    // Answers GET requests for the user list. A test assigns its own lambda after init() when the
    // reply has to depend on the page asked for.
    ScriptedServer::Handler users;
    ScriptedServer::Response patchReply;

    // The path is given without the /api/v1 prefix and compared whole, so "/users" does not pick
    // up the PATCH to /users/4. The query is held apart from the path and plays no part in the
    // match.
    QList<ScriptedServer::Request> requests(const QByteArray &method, const QString &path) const
    {
        QList<ScriptedServer::Request> out;
        for (const auto &r : server->requests())
            if (r.method == method && r.path == "/api/v1" + path)
                out << r;
        return out;
    }

private slots:
    // Qt Test runs this before each test function and again for each data row, so an answer
    // swapped by one row cannot leak into the next.
    void init()
    {
        server = std::make_unique<ScriptedServer>();
        users = [](const ScriptedServer::Request &) {
            return ScriptedServer::reply(200, R"({"data":[],"meta":{"total":0}})");
        };
        patchReply = ScriptedServer::reply(200, bodyOf({{"data", user(4)}}));
        // Capturing this rather than copies is what lets a test replace users or patchReply after
        // init() has run. Other methods and paths get a 404, so a wrong URL surfaces as an error
        // instead of an empty list.
        server->setHandler([this](const ScriptedServer::Request &r) {
            if (r.method == "GET" && r.path == "/api/v1/users")
                return users(r);
            if (r.method == "PATCH" && r.path == "/api/v1/users/4")
                return patchReply;
            return ScriptedServer::reply(404, R"({"message":"Not found."})");
        });
        h = std::make_unique<test::Harness>(server->baseUrl());
    }
    void cleanup()
    {
        // The harness was built on the server's base URL, so it goes first, while the server still
        // exists.
        h.reset();
        server.reset();
    }

    void draftBody_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("tail");
        const int invite = int(UserFormMode::invite);
        const int edit = int(UserFormMode::edit);
        // The outer spaces of a password are significant and must survive, unlike those of the
        // name and email. Each tail continues the prefix shared by the rows, hence the leading
        // comma here and the bare closing brace in the next row.
        QTest::newRow("invite") << invite << " pass word " << QByteArray(R"(,"password":" pass word ","password_confirmation":" pass word "})");
        // An empty password on edit leaves both password keys out of the body, rather than sending
        // them as empty strings.
        QTest::newRow("edit, no password") << edit << "" << QByteArray("}");
        QTest::newRow("edit, short password") << edit << "abc" << QByteArray(R"(,"password":"abc","password_confirmation":"abc"})");
    }
    void draftBody()
    {
        QFETCH(int, mode);
        QFETCH(QString, password);
        QFETCH(QByteArray, tail);
        const UserDraft d{"  Lee Park ", " lee@x.example ", "   ", UserRole::manager, std::nullopt, password};
        // The comparison is on bytes, so it fixes the key order too. A phone of three spaces
        // becomes an empty string, while an absent department is written as null.
        QCOMPARE(d.toBody(UserFormMode(mode)).toJson(),
                 QByteArray(R"({"name":"Lee Park","email":"lee@x.example","phone":"","role":"manager","department_id":null)") + tail);
        UserDraft withDepartment = d;
        withDepartment.departmentId = 3;
        QVERIFY(withDepartment.toBody(UserFormMode(mode)).toJson().contains(R"("department_id":3)"));
    }

    void validation_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QStringList>("messages"); // name, email, password; "" for none
        const int invite = int(UserFormMode::invite);
        const int edit = int(UserFormMode::edit);
        QTest::newRow("valid invite") << invite << "Lee" << "a@b" << "12345678" << QStringList{"", "", ""};
        // Seven characters fall just short of the minimum; the row above passes with exactly
        // eight.
        QTest::newRow("7 characters") << invite << "Lee" << "a@b" << "1234567" << QStringList{"", "", kPassword};
        QTest::newRow("blank name") << invite << "   " << "a@b" << "12345678" << QStringList{kName, "", ""};
        QTest::newRow("no @") << invite << "Lee" << "lee.example" << "12345678" << QStringList{"", kEmail, ""};
        // A lone @ passes: the check wants the character to be there, not text around it.
        QTest::newRow("@ anywhere") << invite << "Lee" << "@" << "12345678" << QStringList{"", "", ""};
        QTest::newRow("everything wrong") << invite << "" << "" << "" << QStringList{kName, kEmail, kPassword};
        // Length is not checked on edit, so three characters pass here. draftBody shows that such
        // a password is also sent.
        QTest::newRow("edit, short password") << edit << "Lee" << "a@b" << "abc" << QStringList{"", "", ""};
    }
    void validation()
    {
        QFETCH(int, mode);
        QFETCH(QString, name);
        QFETCH(QString, email);
        QFETCH(QString, password);
        QFETCH(QStringList, messages);
        const UserDraftErrors e = validateUserDraft(UserDraft{name, email, {}, UserRole::staff, std::nullopt, password}, UserFormMode(mode));
        // An absent message becomes "" so that it can be compared with the table. The outer
        // parentheses keep the macro from splitting its arguments at the commas inside the braces.
        QCOMPARE((QStringList{e.name.value_or(""), e.email.value_or(""), e.password.value_or("")}), messages);
        QCOMPARE(e.any(), messages != QStringList({"", "", ""}));
    }

    void toggleBody_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::newRow("active") << "active" << QByteArray(R"({"status":"inactive"})");
        QTest::newRow("inactive") << "inactive" << QByteArray(R"({"status":"active"})");
        // Suspended and empty are handled like inactive: the toggle leads to active. Of the four
        // rows, only "active" leads to inactive.
        QTest::newRow("suspended") << "suspended" << QByteArray(R"({"status":"active"})");
        QTest::newRow("empty") << "" << QByteArray(R"({"status":"active"})");
    }
    void toggleBody()
    {
        QFETCH(QString, status);
        QFETCH(QByteArray, body);
        User u;
        u.status = status;
        QCOMPARE(statusToggleBody(u).toJson(), body);
    }

    void saveFailureText_data()
    {
        QTest::addColumn<QVariant>("errors"); // ApiException::FieldErrors, or none
        QTest::addColumn<QString>("shown");
        using Errors = ApiException::FieldErrors;
        QTest::newRow("email before name") << QVariant::fromValue(Errors{{"email", {"Taken.", "Other."}}, {"name", {"Bad."}}}) << "Taken.";
        // The fallback is the exception's own message. An empty list on the first field does not
        // make the search move on to "Bad." under name.
        QTest::newRow("first field empty") << QVariant::fromValue(Errors{{"email", {}}, {"name", {"Bad."}}}) << "Invalid.";
        QTest::newRow("no field errors") << QVariant() << "Invalid.";
    }
    void saveFailureText()
    {
        QFETCH(QVariant, errors);
        QFETCH(QString, shown);
        // An invalid QVariant stands for an exception without field errors, which is a different
        // case from a field whose message list is empty.
        const auto fieldErrors = errors.isValid() ? std::optional(errors.value<ApiException::FieldErrors>()) : std::nullopt;
        QCOMPARE(userSaveFailureText(ApiException("Invalid.", 422, fieldErrors)), shown);
    }

    void assigneesArePagedThroughAndActiveOnly()
    {
        users = [](const ScriptedServer::Request &r) {
            int page = 1;
            for (const auto &[k, v] : r.query)
                if (k == "page")
                    page = v.toInt();
            // A service that ignores the status filter still yields active accounts only.
            const QJsonArray data{user(page * 10), user(page * 10 + 1, page == 2 ? "inactive" : "active")};
            // last_page is 3 in each reply, so the repository has to ask three times to collect
            // them all.
            return ScriptedServer::reply(200, bodyOf({{"data", data},
                                                      {"meta", QJsonObject{{"current_page", page}, {"last_page", 3}, {"total", 6}}}}));
        };
        // The admin list's filters play no part.
        h->graph->set(userQueryProvider, UserQuery{"x", 2, QStringLiteral("staff"), 4});
        h->graph->listen(assignableUsersProvider, [](const auto &) {});
        QVERIFY(test::waitFor([&] { return h->graph->read(assignableUsersProvider).kind() != graph::AsyncValue<QList<User>>::Kind::loading; }));
        const auto value = h->graph->read(assignableUsersProvider);
        QVERIFY2(value.hasValue(), qPrintable(value.errorText()));
        QList<qint64> ids;
        for (const User &u : *value.value())
            ids << u.id;
        // Page 1 gives 10 and 11, page 2 gives 20 and an inactive 21 that is dropped, page 3 gives
        // 30 and 31. The order of the pages is kept.
        QCOMPARE(ids, (QList<qint64>{10, 11, 20, 30, 31}));
        const auto sent = requests("GET", "/users");
        QCOMPARE(sent.size(), 3);
        using Pairs = QList<std::pair<QString, QString>>;
        // The query is a list of pairs, so parameter order counts as well. The role, search text
        // and page set in userQueryProvider must not show up here.
        QCOMPARE(sent[2].query, (Pairs{{"status", "active"}, {"page", "3"}, {"per_page", "100"}}));
    }

    void aRunawayLastPageStopsAtAnEmptyPage()
    {
        users = [](const ScriptedServer::Request &r) {
            // Page 1 holds one user and later pages are empty, while last_page claims a million.
            // Paging has to end on the empty second page, which makes two requests.
            const bool first = r.query.contains({"page", "1"});
            return ScriptedServer::reply(200, bodyOf({{"data", first ? QJsonArray{user(1)} : QJsonArray{}},
                                                      {"meta", QJsonObject{{"last_page", 1000000}}}}));
        };
        const QList<User> all = test::await(h->graph->read(directoryRepositoryProvider)->assignableUsers());
        QCOMPARE(all.size(), 1);
        QCOMPARE(requests("GET", "/users").size(), 2);
    }

    void aToggleReloadsTheListsAfterSuccessAndFailure_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("success") << 200;
        QTest::newRow("failure") << 422;
    }
    void aToggleReloadsTheListsAfterSuccessAndFailure()
    {
        QFETCH(int, status);
        if (status != 200)
            patchReply = ScriptedServer::reply(status, R"({"message":"No."})");
        h->graph->listen(usersProvider, [](const auto &) {});
        h->graph->listen(assignableUsersProvider, [](const auto &) {});
        // One request per list is the baseline. Without waiting for both, a late first load could
        // be mistaken for a reload in the final count.
        QVERIFY(test::waitFor([&] { return requests("GET", "/users").size() == 2; }));
        auto &controller = h->graph->controller(directoryControllerProvider);
        User u;
        u.id = 4;
        bool failed = false;
        bool sawBusy = false;
        // The busy mark is gone again once the toggle ends, so a listener has to catch it on the
        // way. It must be registered before toggleActive() starts.
        h->graph->listen(directoryControllerProvider, [&](const DirectoryAdminState &s) { sawBusy |= s.toggling.contains(4); });
        try {
            test::await(controller.toggleActive(u));
        } catch (const ApiException &e) {
            failed = true;
            QCOMPARE(e.message(), QStringLiteral("No."));
        }
        QCOMPARE(failed, status != 200);
        QVERIFY(sawBusy);
        QVERIFY(!controller.isToggling(4));
        // Two more requests, one per list, take the count from 2 to 4. A refused toggle must
        // reload as well.
        QVERIFY(test::waitFor([&] { return requests("GET", "/users").size() == 4; }));
    }
};

// No GUI is needed, so this runs on a QCoreApplication. The .moc include below is required because
// the Q_OBJECT class is declared in a .cpp file.
QTEST_GUILESS_MAIN(DirectoryTest)
#include "test_directory.moc"
