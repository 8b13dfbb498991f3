// HTTP-level tests of veldra-devserver against the real binary, on a small fixed data set.
//
// Fixture (ids): departments 1 Engineering, 2 Sales. Users 1 admin (no department),
// 2 mona (manager, 1), 3 max (manager, 2), 4 sam (staff, 1), 5 tia (staff, 1), 6 sid (staff, 2),
// 7 ina (staff, 1, inactive). Tasks: 1 "Write release notes" mona→sam assigned, overdue;
// 2 "Fix login bug" mona→sam in_progress, due in 3 days; 3 "Review budget" mona→tia completed,
// deadline passed; 4 "Update pricing page" max→sid approved; 5 "Prepare demo" max→sid revision,
// overdue; 6 "Plan offsite" admin→mona assigned, no deadline, department 1.
// Conversations: 1 channel general (admin, mona, sam), 2 direct mona↔sam.

#include "server_harness.h"

#include <QElapsedTimer>
#include <QHttpMultiPart>
#include <QTest>

#include <algorithm>

using namespace veldra::devserver::testing;

namespace {

// The fixture accounts share one mail domain, so tests name people by login alone.
QString email(const QString &login) { return login + QStringLiteral("@orvanta.example"); }

// A body with the fields a task form sends, under the key "assigned_to". The assignee is a user id
// from the table above, such as 4 for sam.
QJsonObject newTask(const QString &title, qint64 assignee)
{
    return {{QStringLiteral("title"), title}, {QStringLiteral("description"), QString()},
            {QStringLiteral("priority"), QStringLiteral("medium")}, {QStringLiteral("assigned_to"), assignee}};
}

} // namespace

// Each test, and each data row of a test, runs against a newly started service with the fixture
// data, because Qt Test calls init() and cleanup() around every one. Tests may therefore change
// data freely and count on the ids in the table above.
class DevServerTest : public QObject {
    Q_OBJECT

private:
    ServerProcess m_server;
    // Made again in init(), since the port and with it the base address differ from start to
    // start.
    std::unique_ptr<Client> m_client;
    // Tokens by login, valid only for the service now running.
    QHash<QString, QByteArray> m_tokens;

    Client &http() { return *m_client; }
    // Signs in on first use and keeps the token, so a test that mixes several people signs each in
    // once. Tests that need two separate sessions for one person call http().login directly.
    QByteArray token(const QString &login)
    {
        if (!m_tokens.contains(login))
            m_tokens.insert(login, http().login(email(login)));
        return m_tokens.value(login);
    }
    // Reads the status as admin, who sees every task, so it can be checked even after a step by
    // someone who may not see the task.
    QString taskStatus(qint64 id)
    {
        return http().get(QStringLiteral("/api/v1/tasks/%1").arg(id), token(QStringLiteral("admin"))).data().toObject().value(QStringLiteral("status")).toString();
    }

private slots:
    void init()
    {
        QString error;
        // Port 0 lets the system pick a free port, which start() reads back. --faults opens the
        // /__faults endpoint used further down, and the low iteration count keeps the many
        // sign-ins quick.
        QVERIFY2(m_server.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"), QStringLiteral("fixture"),
                                 QStringLiteral("--demo-password"), kPassword, QStringLiteral("--faults"),
                                 QStringLiteral("--pbkdf2-iterations"), QStringLiteral("1000")}, &error),
                 qPrintable(error));
        m_client = std::make_unique<Client>(m_server.base());
        // Tokens from the service of the test before mean nothing to this one.
        m_tokens.clear();
    }

    // Every test also checks that the service ends in good order: a crash during the test, a
    // non-zero exit code or a stop that needed kill() fails it here.
    void cleanup()
    {
        // Drops the client and its open connections before the service is asked to end.
        m_client.reset();
        m_server.stop();
        QCOMPARE(m_server.process().exitStatus(), QProcess::NormalExit);
        QCOMPARE(m_server.process().exitCode(), 0);
    }

    // An empty emailError together with 422 means the error is expected under "password" instead.
    void signIn_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("emailError");
        // The same words serve for a wrong password and an unknown address, so the answer does not
        // tell which of the two was the case.
        const QString bad = QStringLiteral("These credentials do not match our records.");
        QTest::newRow("valid") << QJsonObject{{"email", email("sam")}, {"password", kPassword}, {"device_name", "Veldra Desktop"}} << 200 << QString();
        // Differs from the stored address only in case and leaves out device_name; both must be
        // accepted.
        QTest::newRow("e-mail in capitals") << QJsonObject{{"email", "SAM@orvanta.example"}, {"password", kPassword}} << 200 << QString();
        QTest::newRow("wrong password") << QJsonObject{{"email", email("sam")}, {"password", "wrong-password"}} << 422 << bad;
        QTest::newRow("unknown e-mail") << QJsonObject{{"email", "nobody@orvanta.example"}, {"password", kPassword}} << 422 << bad;
        QTest::newRow("inactive account") << QJsonObject{{"email", email("ina")}, {"password", kPassword}} << 422 << QStringLiteral("This account has been deactivated.");
        QTest::newRow("empty e-mail") << QJsonObject{{"email", ""}, {"password", kPassword}} << 422 << QStringLiteral("The email field is required.");
        QTest::newRow("e-mail as number") << QJsonObject{{"email", 5}, {"password", kPassword}} << 422 << QStringLiteral("The email field must be a string.");
        // The only row whose error belongs to the password field.
        QTest::newRow("no password") << QJsonObject{{"email", email("sam")}} << 422 << QString();
    }

    void signIn()
    {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, emailError);
        const Reply r = http().post(QStringLiteral("/api/v1/auth/login"), body);
        QCOMPARE(r.status, status);
        if (status == 200) {
            const QString tok = r.json().value(QStringLiteral("token")).toString();
            // 32 bytes are 256 bits; at 6 bits a character, unpadded Base64 needs 43 characters.
            QVERIFY(tok.size() >= 43); // 32 random bytes
            QCOMPARE(r.json().value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toInt(), 4);
            // Uses the token for a second request, which shows that it opens a session and belongs
            // to sam in department 1.
            const Reply me = http().get(QStringLiteral("/api/v1/me"), tok.toUtf8());
            QCOMPARE(me.status, 200);
            const QJsonObject user = me.data().toObject();
            QCOMPARE(user.value(QStringLiteral("email")).toString(), email("sam"));
            QCOMPARE(user.value(QStringLiteral("department")).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Engineering"));
            // The stored hash must not slip into the user record.
            QVERIFY(!user.contains(QStringLiteral("password_hash")));
        } else {
            // Every refusal carries a readable message besides the errors per field.
            QVERIFY(r.json().value(QStringLiteral("message")).isString());
            if (!emailError.isEmpty())
                QCOMPARE(r.errorsFor(QStringLiteral("email")), QStringList{emailError});
            else
                QCOMPARE(r.errorsFor(QStringLiteral("password")).size(), 1);
        }
    }

    // Follows sessions through their life: missing and unknown tokens, two sessions side by side,
    // sign-out and the end of the account.
    void tokensAreCheckedAndRevoked()
    {
        // Both status and text have to match, so that a 401 with other content does not pass.
        const auto unauthenticated = [](const Reply &r) {
            return r.status == 401 && r.json().value(QStringLiteral("message")).toString() == QStringLiteral("Unauthenticated.");
        };
        QVERIFY(unauthenticated(http().get(QStringLiteral("/api/v1/me"))));
        QVERIFY(unauthenticated(http().get(QStringLiteral("/api/v1/tasks"), "not-a-token")));
        QVERIFY(unauthenticated(http().send("GET", QStringLiteral("/api/v1/me"), {}, {}, {})));

        // Two sign-ins by one person have to give two tokens; the sign-out below may end only the
        // one it is sent with.
        const QByteArray first = http().login(email("sam"));
        const QByteArray second = http().login(email("sam"));
        QVERIFY(!first.isEmpty() && first != second);
        QCOMPARE(http().send("POST", QStringLiteral("/api/v1/auth/logout"), {}, first).status, 200);
        QVERIFY(unauthenticated(http().get(QStringLiteral("/api/v1/me"), first)));
        // A token that was signed out cannot even sign out again.
        QVERIFY(unauthenticated(http().send("POST", QStringLiteral("/api/v1/auth/logout"), {}, first)));
        QCOMPARE(http().get(QStringLiteral("/api/v1/me"), second).status, 200);

        // Deactivating an account ends its sessions and its sign-in.
        QCOMPARE(http().patch(QStringLiteral("/api/v1/users/4"), {{"status", "inactive"}}, token("admin")).status, 200);
        // This token worked a moment ago. It has to stop with the change of status, not only at
        // the next sign-in.
        QVERIFY(unauthenticated(http().get(QStringLiteral("/api/v1/me"), second)));
        // The password is right, so the refusal comes from the status alone.
        QCOMPARE(http().post(QStringLiteral("/api/v1/auth/login"), {{"email", email("sam")}, {"password", kPassword}}).status, 422);
    }

    void forgotPassword_data()
    {
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::newRow("known") << QJsonObject{{"email", email("sam")}} << 200;
        // An unknown address gets the same status as a known one, so the form does not reveal who
        // has an account.
        QTest::newRow("unknown, same answer") << QJsonObject{{"email", "ghost@orvanta.example"}} << 200;
        QTest::newRow("empty") << QJsonObject{{"email", ""}} << 422;
        QTest::newRow("no at sign") << QJsonObject{{"email", "sam.orvanta.example"}} << 422;
        QTest::newRow("missing") << QJsonObject{} << 422;
    }

    // For 200 only the status is looked at; for 422 there must be exactly one error on the email
    // field.
    void forgotPassword()
    {
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        const Reply r = http().post(QStringLiteral("/api/v1/auth/password/forgot"), body);
        QCOMPARE(r.status, status);
        if (status == 422)
            QCOMPARE(r.errorsFor(QStringLiteral("email")).size(), 1);
    }

    // Who sees what: admin all tasks, managers those of their department, staff those assigned to
    // them. Mona's list includes task 6, which admin created in department 1, and leaves out 4 and
    // 5 of department 2.
    void visibility_data()
    {
        QTest::addColumn<QString>("login");
        // Must be written in ascending order, because idsOf sorts what it is compared with.
        QTest::addColumn<QList<qint64>>("visible");
        QTest::newRow("admin sees all") << "admin" << QList<qint64>{1, 2, 3, 4, 5, 6};
        QTest::newRow("manager sees own department") << "mona" << QList<qint64>{1, 2, 3, 6};
        QTest::newRow("other manager") << "max" << QList<qint64>{4, 5};
        QTest::newRow("staff sees assigned") << "sam" << QList<qint64>{1, 2};
        QTest::newRow("staff with one task") << "tia" << QList<qint64>{3};
    }

    void visibility()
    {
        QFETCH(QString, login);
        QFETCH(QList<qint64>, visible);
        // The large page size keeps paging from hiding a task that should be listed.
        const Reply list = http().get(QStringLiteral("/api/v1/tasks?per_page=100"), token(login));
        QCOMPARE(list.status, 200);
        QCOMPARE(idsOf(list.data().toArray()), visible);
        // Asks for each task on its own as well, so list and detail must follow the same rule. A
        // hidden task answers 404, as a missing one would.
        for (qint64 id = 1; id <= 6; ++id) {
            const Reply one = http().get(QStringLiteral("/api/v1/tasks/%1").arg(id), token(login));
            QCOMPARE(one.status, visible.contains(id) ? 200 : 404);
        }
    }

    void taskRecordShape()
    {
        // Task 5 has been returned once, so it has a full history, a revision note and an overdue
        // deadline to look at.
        const QJsonObject task = http().get(QStringLiteral("/api/v1/tasks/5"), token(QStringLiteral("admin"))).data().toObject();
        // Checks only that the keys are there; a value may be null, as approved_at is for a task
        // that was never approved.
        for (const char *key : {"id", "title", "description", "status", "priority", "is_overdue", "deadline", "department_id", "creator",
                                "assignee", "created_at", "started_at", "completed_at", "approved_at", "comments_count",
                                "attachments_count", "allowed_transitions", "attachments", "comments", "status_history"})
            QVERIFY2(task.contains(QLatin1String(key)), key);
        QCOMPARE(task.value(QStringLiteral("status")).toString(), QStringLiteral("revision"));
        QVERIFY(task.value(QStringLiteral("is_overdue")).toBool());
        // Times are sent in UTC, marked by the Z.
        QVERIFY(task.value(QStringLiteral("deadline")).toString().endsWith(QLatin1Char('Z')));
        QCOMPARE(task.value(QStringLiteral("assignee")).toObject().value(QStringLiteral("name")).toString(), QStringLiteral("Sid Seller"));
        const QJsonArray history = task.value(QStringLiteral("status_history")).toArray();
        // Four entries: assigned, in_progress, completed and revision. They come oldest first, so
        // the first has no old status and the last holds the reason for the return.
        QCOMPARE(history.size(), 4);
        QVERIFY(history.first().toObject().value(QStringLiteral("old_status")).isNull());
        QCOMPARE(history.last().toObject().value(QStringLiteral("note")).toString(), QStringLiteral("Add the third-quarter figures"));
        const QJsonArray comments = task.value(QStringLiteral("comments")).toArray();
        // The reason for a return is also kept as a comment, flagged as a revision note and
        // included in the count.
        QCOMPARE(comments.size(), 1);
        QVERIFY(comments.first().toObject().value(QStringLiteral("is_revision_note")).toBool());
        QCOMPARE(task.value(QStringLiteral("comments_count")).toInt(), 1);
        // Completed tasks whose deadline passed are not overdue.
        QVERIFY(!http().get(QStringLiteral("/api/v1/tasks/3"), token(QStringLiteral("admin"))).data().toObject().value(QStringLiteral("is_overdue")).toBool());
    }

    // A listing reads each person once; every place a person appears in one reply is the same,
    // and a change made between replies shows in the next.
    void listingsNamePeopleAsTheyAreNow()
    {
        const QByteArray admin = token(QStringLiteral("admin"));
        // Gathers every person object in one listing under the person's id, keeping all copies, so
        // that they can be compared with each other.
        const auto people = [&] {
            QMultiHash<qint64, QJsonObject> seen;
            // Skips null, for instance where a task has no such person.
            const auto note = [&](const QJsonValue &v) {
                if (v.isObject())
                    seen.insert(v.toObject().value(QStringLiteral("id")).toInteger(), v.toObject());
            };
            const Reply list = http().get(QStringLiteral("/api/v1/tasks?per_page=100"), admin);
            for (const QJsonValue &t : list.data().toArray()) {
                const QJsonObject task = t.toObject();
                note(task.value(QStringLiteral("creator")));
                note(task.value(QStringLiteral("assignee")));
                for (const QJsonValue &c : task.value(QStringLiteral("comments")).toArray())
                    note(c.toObject().value(QStringLiteral("user")));
                for (const QJsonValue &h : task.value(QStringLiteral("status_history")).toArray())
                    note(h.toObject().value(QStringLiteral("changed_by")));
                for (const QJsonValue &a : task.value(QStringLiteral("attachments")).toArray())
                    note(a.toObject().value(QStringLiteral("uploader")));
            }
            return seen;
        };
        const auto before = people();
        // With a single copy the comparison below would prove nothing.
        QVERIFY(before.count(6) > 1); // Sid, assignee and history
        // All copies of a person have to be equal in every field, wherever in the reply they
        // stand.
        for (const qint64 id : before.uniqueKeys()) {
            const QList<QJsonObject> all = before.values(id);
            QVERIFY2(std::all_of(all.cbegin(), all.cend(), [&](const QJsonObject &o) { return o == all.first(); }),
                     qPrintable(QString::number(id)));
        }
        // Changes a name between two listings. Data kept from the first reply would show up in the
        // second as the old name.
        QCOMPARE(http().patch(QStringLiteral("/api/v1/users/6"), {{"name", "Sid Renamed"}}, admin).status, 200);
        const auto after = people();
        // The same number of places must name him, so none was lost along with the old name.
        QCOMPARE(after.count(6), before.count(6));
        for (const QJsonObject &sid : after.values(6))
            QCOMPARE(sid.value(QStringLiteral("name")).toString(), QStringLiteral("Sid Renamed"));
    }

    // Each row gives a query, the ids in the order expected, and the totals that the paging data
    // must show.
    void listFilters_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QList<qint64>>("ids"); // in answer order
        QTest::addColumn<int>("total");
        QTest::addColumn<int>("lastPage");
        // Task 6 has no deadline and stands last here and in the next row too, although the other
        // five change places.
        QTest::newRow("deadline ascending, none last") << "admin" << "sort=deadline&direction=asc&per_page=100" << QList<qint64>{5, 4, 1, 3, 2, 6} << 6 << 1;
        QTest::newRow("deadline descending") << "admin" << "sort=deadline&direction=desc&per_page=100" << QList<qint64>{2, 3, 1, 4, 5, 6} << 6 << 1;
        // Two rows remain after skipping four: 6 tasks at 4 a page make 2 pages.
        QTest::newRow("second page") << "admin" << "sort=deadline&direction=asc&page=2&per_page=4" << QList<qint64>{2, 6} << 6 << 2;
        // A page number beyond the last gives an empty list, not an error, and still reports the
        // real totals.
        QTest::newRow("page past the end") << "admin" << "page=9&per_page=4" << QList<qint64>{} << 6 << 2;
        // Tasks 3 and 4 have passed deadlines as well, but completed and approved tasks do not
        // count as overdue.
        QTest::newRow("overdue") << "admin" << "overdue=1&sort=deadline&direction=asc" << QList<qint64>{5, 1} << 2 << 1;
        // Task 1 is overdue too, but it lies outside max's department.
        QTest::newRow("overdue within visibility") << "max" << "overdue=1" << QList<qint64>{5} << 1 << 1;
        QTest::newRow("search title, any case") << "admin" << "search=LOGIN" << QList<qint64>{2} << 1 << 1;
        QTest::newRow("search description") << "admin" << "search=upper-case" << QList<qint64>{2} << 1 << 1;
        // Task 1 would match, yet tia may not see it. With no hits there is still one page, not
        // zero.
        QTest::newRow("search respects visibility") << "tia" << "search=release" << QList<qint64>{} << 0 << 1;
        // "%25" is an encoded percent sign. Taken as a wildcard it would match all six tasks;
        // taken as text it matches none.
        QTest::newRow("wildcard is literal") << "admin" << "search=%25" << QList<qint64>{} << 0 << 1;
        // Filters add up: of the overdue tasks 5 and 1 only "Prepare demo" contains the word.
        QTest::newRow("overdue and search") << "admin" << "overdue=1&search=demo" << QList<qint64>{5} << 1 << 1;
    }

    void listFilters()
    {
        QFETCH(QString, login);
        QFETCH(QString, query);
        QFETCH(QList<qint64>, ids);
        QFETCH(int, total);
        QFETCH(int, lastPage);
        const Reply r = http().get(QStringLiteral("/api/v1/tasks?") + query, token(login));
        QCOMPARE(r.status, 200);
        // Collected in answer order on purpose; idsOf would sort them and hide a wrong order.
        QList<qint64> got;
        for (const QJsonValue &v : r.data().toArray())
            got << v.toObject().value(QStringLiteral("id")).toInteger();
        QCOMPARE(got, ids);
        const QJsonObject meta = r.json().value(QStringLiteral("meta")).toObject();
        QCOMPARE(meta.value(QStringLiteral("total")).toInt(), total);
        QCOMPARE(meta.value(QStringLiteral("last_page")).toInt(), lastPage);
        QVERIFY(meta.value(QStringLiteral("current_page")).toInt() >= 1);
    }

    // The list names the statuses a task can move to, not the actions, so "start" appears as
    // "in_progress". It depends on the person asking as well as on the task.
    void allowedTransitions_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<int>("task");
        QTest::addColumn<QStringList>("allowed");
        QTest::newRow("assignee, assigned") << "sam" << 1 << QStringList{"in_progress"};
        QTest::newRow("assignee, in progress") << "sam" << 2 << QStringList{"completed"};
        // Mona created the task but does not work on it, so she cannot start it.
        QTest::newRow("creator, assigned") << "mona" << 1 << QStringList{};
        QTest::newRow("creator, completed") << "mona" << 3 << QStringList{"approved", "revision"};
        QTest::newRow("admin, completed") << "admin" << 3 << QStringList{"approved", "revision"};
        // After completing it the assignee has to wait; the decision lies with a reviewer.
        QTest::newRow("assignee, completed") << "tia" << 3 << QStringList{};
        QTest::newRow("assignee, revision") << "sid" << 5 << QStringList{"in_progress"};
        // The other way round: a returned task waits for its assignee.
        QTest::newRow("reviewer, revision") << "max" << 5 << QStringList{};
        // Not even admin can move an approved task.
        QTest::newRow("approved is final") << "admin" << 4 << QStringList{};
    }

    void allowedTransitions()
    {
        QFETCH(QString, login);
        QFETCH(int, task);
        QFETCH(QStringList, allowed);
        const Reply r = http().get(QStringLiteral("/api/v1/tasks/%1").arg(task), token(login));
        QCOMPARE(r.status, 200);
        QStringList got;
        for (const QJsonValue &v : r.data().toObject().value(QStringLiteral("allowed_transitions")).toArray())
            got << v.toString();
        // The order counts too, so "approved" has to come before "revision".
        QCOMPARE(got, allowed);
    }

    void workflow_data()
    {
        // A task mona creates for sam, moved by `before` (login:action) and then by the step under test.
        QTest::addColumn<QStringList>("before");
        // The person and the action under test, followed by the body sent, the status code
        // expected and the status the task must have afterwards. After a refusal that is the
        // status from before.
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("action");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("after");
        QTest::newRow("assignee starts") << QStringList{} << "sam" << "start" << QJsonObject{} << 200 << "in_progress";
        // Mona sees the task, so she gets 403; tia in the next row does not see it and gets 404.
        QTest::newRow("creator cannot start") << QStringList{} << "mona" << "start" << QJsonObject{} << 403 << "assigned";
        QTest::newRow("other staff cannot see it") << QStringList{} << "tia" << "start" << QJsonObject{} << 404 << "assigned";
        // The right person at the wrong time: permission is given, so the answer is a 422 about
        // the status.
        QTest::newRow("complete before start") << QStringList{} << "sam" << "complete" << QJsonObject{} << 422 << "assigned";
        QTest::newRow("assignee completes") << QStringList{"sam:start"} << "sam" << "complete" << QJsonObject{} << 200 << "completed";
        QTest::newRow("approve while in progress") << QStringList{"sam:start"} << "mona" << "approve" << QJsonObject{} << 422 << "in_progress";
        // Sam may see the task and completed it himself, but he is not a reviewer of it.
        QTest::newRow("assignee cannot approve") << QStringList{"sam:start", "sam:complete"} << "sam" << "approve" << QJsonObject{} << 403 << "completed";
        QTest::newRow("creator approves") << QStringList{"sam:start", "sam:complete"} << "mona" << "approve" << QJsonObject{} << 200 << "approved";
        QTest::newRow("admin approves") << QStringList{"sam:start", "sam:complete"} << "admin" << "approve" << QJsonObject{} << 200 << "approved";
        QTest::newRow("manager elsewhere cannot see it") << QStringList{"sam:start", "sam:complete"} << "max" << "approve" << QJsonObject{} << 404 << "completed";
        QTest::newRow("return needs a note") << QStringList{"sam:start", "sam:complete"} << "mona" << "return" << QJsonObject{} << 422 << "completed";
        // A note of blanks counts as missing, since text is trimmed before it is checked.
        QTest::newRow("return with blank note") << QStringList{"sam:start", "sam:complete"} << "mona" << "return" << QJsonObject{{"note", "   "}} << 422 << "completed";
        QTest::newRow("return with note") << QStringList{"sam:start", "sam:complete"} << "mona" << "return" << QJsonObject{{"note", "Add tests"}} << 200 << "revision";
        // The only row that takes "start" from "revision" rather than from "assigned".
        QTest::newRow("restart after revision") << QStringList{"sam:start", "sam:complete", "mona:return"} << "sam" << "start" << QJsonObject{} << 200 << "in_progress";
        // Carries a note, so that the status is the only reason left for a refusal.
        QTest::newRow("approved cannot be returned") << QStringList{"sam:start", "sam:complete", "mona:approve"} << "mona" << "return" << QJsonObject{{"note", "x"}} << 422 << "approved";
        // Sam may start this task, so the 404 comes from the action name and not from his rights.
        QTest::newRow("unknown action") << QStringList{} << "sam" << "explode" << QJsonObject{} << 404 << "assigned";
    }

    void workflow()
    {
        QFETCH(QStringList, before);
        QFETCH(QString, login);
        QFETCH(QString, action);
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QString, after);
        // Works on a new task rather than on one from the fixture, so its history begins with
        // exactly one known entry.
        const Reply created = http().post(QStringLiteral("/api/v1/tasks"), newTask(QStringLiteral("Workflow task"), 4), token(QStringLiteral("mona")));
        QCOMPARE(created.status, 201);
        const qint64 id = created.data().toObject().value(QStringLiteral("id")).toInteger();
        // Splits "mona:return" into person and action. Only a return is given a note, because it
        // is refused without one. Each step must succeed, otherwise the step under test would
        // begin from the wrong status.
        for (const QString &step : before) {
            const QStringList parts = step.split(QLatin1Char(':'));
            const QJsonObject note = parts.at(1) == QLatin1String("return") ? QJsonObject{{"note", "Needs work"}} : QJsonObject{};
            QCOMPARE(http().post(QStringLiteral("/api/v1/tasks/%1/%2").arg(id).arg(parts.at(1)), note, token(parts.at(0))).status, 200);
        }
        const Reply r = http().post(QStringLiteral("/api/v1/tasks/%1/%2").arg(id).arg(action), body, token(login));
        QCOMPARE(r.status, status);
        QVERIFY(r.json().value(QStringLiteral("message")).isString() || status == 200);
        // Picks out the two rows where the note is at fault. The row about an approved task has
        // three steps before it and fails on the status instead.
        if (status == 422 && action == QLatin1String("return") && before.size() == 2)
            QCOMPARE(r.errorsFor(QStringLiteral("note")).size(), 1);
        QCOMPARE(taskStatus(id), after);
        if (status == 200) {
            const QJsonObject task = r.data().toObject();
            QCOMPARE(task.value(QStringLiteral("status")).toString(), after);
            const QJsonArray history = task.value(QStringLiteral("status_history")).toArray();
            // One entry for the creation, one for each step before and one for the step under
            // test. A restart after three steps makes five.
            QCOMPARE(history.size(), before.size() + 2);
            const QJsonObject last = history.last().toObject();
            QCOMPARE(last.value(QStringLiteral("new_status")).toString(), after);
            // The last entry has to name the person who took this step, not the creator or the one
            // before.
            QCOMPARE(last.value(QStringLiteral("changed_by")).toObject().value(QStringLiteral("email")).toString(), email(login));
        }
    }

    // Walks one task through assignment, start, completion, return and comment, and checks after
    // each step that the other side was told.
    void returnNoteAndNotifications()
    {
        const qint64 id = http().post(QStringLiteral("/api/v1/tasks"), newTask(QStringLiteral("Notify me"), 4), token(QStringLiteral("mona")))
                              .data().toObject().value(QStringLiteral("id")).toInteger();
        // Notifications come newest first, so the first one belongs to the step just taken.
        auto latest = [&](const QString &login) {
            return http().get(QStringLiteral("/api/v1/notifications?per_page=40"), token(login)).data().toArray().first().toObject();
        };
        // A failed check inside this lambda only leaves the lambda. The test is marked as failed
        // but carries on with the next step.
        auto check = [&](const QString &login, const QString &type) {
            const QJsonObject n = latest(login);
            QCOMPARE(n.value(QStringLiteral("type")).toString(), type);
            QCOMPARE(n.value(QStringLiteral("data")).toObject().value(QStringLiteral("task_id")).toInteger(), id);
            // It must arrive unread, which the read marks further down depend on.
            QVERIFY(!n.value(QStringLiteral("is_read")).toBool());
            QVERIFY(!n.value(QStringLiteral("title")).toString().isEmpty());
        };
        check(QStringLiteral("sam"), QStringLiteral("task_assigned"));
        http().post(QStringLiteral("/api/v1/tasks/%1/start").arg(id), {}, token(QStringLiteral("sam")));
        check(QStringLiteral("mona"), QStringLiteral("task_started"));
        http().post(QStringLiteral("/api/v1/tasks/%1/complete").arg(id), {}, token(QStringLiteral("sam")));
        check(QStringLiteral("mona"), QStringLiteral("task_completed"));
        // The note has blanks around it, which must be gone in the stored comment.
        const Reply returned = http().post(QStringLiteral("/api/v1/tasks/%1/return").arg(id), {{"note", "  Add the chart  "}}, token(QStringLiteral("mona")));
        QCOMPARE(returned.status, 200);
        check(QStringLiteral("sam"), QStringLiteral("task_revision"));
        const QJsonArray comments = returned.data().toObject().value(QStringLiteral("comments")).toArray();
        // The return alone has produced a comment; none was posted before.
        QCOMPARE(comments.size(), 1);
        QCOMPARE(comments.first().toObject().value(QStringLiteral("comment")).toString(), QStringLiteral("Add the chart"));
        QVERIFY(comments.first().toObject().value(QStringLiteral("is_revision_note")).toBool());

        const Reply comment = http().post(QStringLiteral("/api/v1/tasks/%1/comments").arg(id), {{"comment", "On it"}}, token(QStringLiteral("sam")));
        QCOMPARE(comment.status, 201);
        QCOMPARE(comment.data().toObject().value(QStringLiteral("comment")).toString(), QStringLiteral("On it"));
        // An ordinary comment must not look like the reason for a return.
        QVERIFY(!comment.data().toObject().value(QStringLiteral("is_revision_note")).toBool());
        QCOMPARE(comment.data().toObject().value(QStringLiteral("user")).toObject().value(QStringLiteral("id")).toInt(), 4);
        // Sam wrote the comment, so the creator is the one to be told.
        check(QStringLiteral("mona"), QStringLiteral("task_comment"));
        QCOMPARE(http().post(QStringLiteral("/api/v1/tasks/%1/comments").arg(id), {{"comment", ""}}, token(QStringLiteral("sam"))).errorsFor(QStringLiteral("comment")).size(), 1);

        // Read marks: one, then all; someone else's notification is not found.
        const qint64 nid = latest(QStringLiteral("mona")).value(QStringLiteral("id")).toInteger();
        QCOMPARE(http().send("POST", QStringLiteral("/api/v1/notifications/%1/read").arg(nid), {}, token(QStringLiteral("sam"))).status, 404);
        QCOMPARE(http().send("POST", QStringLiteral("/api/v1/notifications/%1/read").arg(nid), {}, token(QStringLiteral("mona"))).status, 200);
        // No newer notification has reached mona in between, so the latest one is still the one
        // just marked.
        QVERIFY(latest(QStringLiteral("mona")).value(QStringLiteral("is_read")).toBool());
        QCOMPARE(http().send("POST", QStringLiteral("/api/v1/notifications/read-all"), {}, token(QStringLiteral("sam"))).status, 200);
        for (const QJsonValue &n : http().get(QStringLiteral("/api/v1/notifications?per_page=40"), token(QStringLiteral("sam"))).data().toArray())
            QVERIFY(n.toObject().value(QStringLiteral("is_read")).toBool());
    }

    // Fields are listed alphabetically because the keys of a QJsonObject come back sorted. For 403
    // and 404 the list is empty, as those answers name no field.
    void taskValidation_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QJsonObject>("body");
        QTest::addColumn<int>("status");
        QTest::addColumn<QStringList>("fields");
        // Both faults have to be reported in one answer.
        QTest::newRow("no title, no assignee") << "mona" << QByteArray("POST") << "/api/v1/tasks" << QJsonObject{{"title", "  "}} << 422 << QStringList{"assigned_to", "title"};
        QTest::newRow("title of the wrong kind") << "mona" << QByteArray("POST") << "/api/v1/tasks" << QJsonObject{{"title", 12}, {"assigned_to", 4}} << 422 << QStringList{"title"};
        // A number sent as text is not converted, even if it looks right.
        QTest::newRow("assignee as text") << "mona" << QByteArray("POST") << "/api/v1/tasks" << QJsonObject{{"title", "x"}, {"assigned_to", "4"}} << 422 << QStringList{"assigned_to"};
        QTest::newRow("unknown assignee") << "mona" << QByteArray("POST") << "/api/v1/tasks" << QJsonObject{{"title", "x"}, {"assigned_to", 999}} << 422 << QStringList{"assigned_to"};
        // User 7 exists but is inactive, which must be told apart from the unknown user above only
        // by the message; the field is the same.
        QTest::newRow("inactive assignee") << "mona" << QByteArray("POST") << "/api/v1/tasks" << QJsonObject{{"title", "x"}, {"assigned_to", 7}} << 422 << QStringList{"assigned_to"};
        QTest::newRow("bad priority") << "mona" << QByteArray("POST") << "/api/v1/tasks" << QJsonObject{{"title", "x"}, {"assigned_to", 4}, {"priority", "extreme"}} << 422 << QStringList{"priority"};
        QTest::newRow("bad deadline") << "mona" << QByteArray("POST") << "/api/v1/tasks" << QJsonObject{{"title", "x"}, {"assigned_to", 4}, {"deadline", "tomorrow"}} << 422 << QStringList{"deadline"};
        // The body is valid, so the refusal can only come from the role.
        QTest::newRow("staff cannot create") << "sam" << QByteArray("POST") << "/api/v1/tasks" << QJsonObject{{"title", "x"}, {"assigned_to", 4}} << 403 << QStringList{};
        // Sam sees task 1 because it is his, so he is told 403 and not 404.
        QTest::newRow("assignee cannot edit") << "sam" << QByteArray("PATCH") << "/api/v1/tasks/1" << QJsonObject{{"title", "Mine now"}} << 403 << QStringList{};
        QTest::newRow("edit with empty title") << "mona" << QByteArray("PATCH") << "/api/v1/tasks/1" << QJsonObject{{"title", ""}} << 422 << QStringList{"title"};
        // Admin may edit any task that exists, which leaves the missing task as the reason.
        QTest::newRow("edit unknown task") << "admin" << QByteArray("PATCH") << "/api/v1/tasks/999" << QJsonObject{{"title", "x"}} << 404 << QStringList{};
    }

    void taskValidation()
    {
        QFETCH(QString, login);
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QJsonObject, body);
        QFETCH(int, status);
        QFETCH(QStringList, fields);
        const Reply r = http().send(verb, path, QJsonDocument(body).toJson(), token(login));
        QCOMPARE(r.status, status);
        QVERIFY(r.json().value(QStringLiteral("message")).isString());
        QStringList got = r.json().value(QStringLiteral("errors")).toObject().keys();
        // The exact list is compared, so an extra complaint about a good field fails the test as
        // well.
        QCOMPARE(got, fields);
        for (const QString &field : fields) {
            QVERIFY(!r.errorsFor(field).isEmpty());
            QVERIFY(!r.errorsFor(field).first().isEmpty());
        }
        // Whatever was refused must not have been stored: the fixture still counts six tasks.
        QCOMPARE(http().get(QStringLiteral("/api/v1/tasks?per_page=100"), token(QStringLiteral("admin"))).json()
                     .value(QStringLiteral("meta")).toObject().value(QStringLiteral("total")).toInt(), 6);
    }

    void createAndEditTask()
    {
        // Blanks around the title, an empty description and a deadline without a time zone, to see
        // how each is stored.
        const QJsonObject body{{"title", "  Ship it  "}, {"description", ""}, {"priority", "high"}, {"assigned_to", 5}, {"deadline", "2031-03-05T00:00:00.000"}};
        const Reply created = http().post(QStringLiteral("/api/v1/tasks"), body, token(QStringLiteral("mona")));
        QCOMPARE(created.status, 201);
        const QJsonObject task = created.data().toObject();
        QCOMPARE(task.value(QStringLiteral("title")).toString(), QStringLiteral("Ship it"));
        QCOMPARE(task.value(QStringLiteral("status")).toString(), QStringLiteral("assigned"));
        // No department was sent; the task gets that of mona, who created it.
        QCOMPARE(task.value(QStringLiteral("department_id")).toInt(), 1);
        // A deadline without a zone is local time.
        const QDateTime deadline = QDateTime::fromString(task.value(QStringLiteral("deadline")).toString(), Qt::ISODate).toLocalTime();
        // Converted back to local time before comparing, so the test holds in whatever zone it
        // runs.
        QCOMPARE(deadline, QDateTime(QDate(2031, 3, 5), QTime(0, 0)));
        const qint64 id = task.value(QStringLiteral("id")).toInteger();

        // Three fields change and the rest are left out of the body; the deadline compared below
        // shows that fields not sent are kept.
        const Reply edited = http().patch(QStringLiteral("/api/v1/tasks/%1").arg(id), {{"title", "Ship it now"}, {"priority", "urgent"}, {"assigned_to", 4}},
                                          token(QStringLiteral("mona")));
        QCOMPARE(edited.status, 200);
        QCOMPARE(edited.data().toObject().value(QStringLiteral("priority")).toString(), QStringLiteral("urgent"));
        QCOMPARE(edited.data().toObject().value(QStringLiteral("assignee")).toObject().value(QStringLiteral("id")).toInt(), 4);
        QCOMPARE(edited.data().toObject().value(QStringLiteral("deadline")), task.value(QStringLiteral("deadline")));
        // The new assignee sees it now, the old one no longer does.
        QCOMPARE(http().get(QStringLiteral("/api/v1/tasks/%1").arg(id), token(QStringLiteral("sam"))).status, 200);
        // Staff see only what is assigned to them, so handing the task on takes it out of tia's
        // sight.
        QCOMPARE(http().get(QStringLiteral("/api/v1/tasks/%1").arg(id), token(QStringLiteral("tia"))).status, 404);
    }

    void users()
    {
        const QByteArray admin = token(QStringLiteral("admin"));
        // Seven users at three a page make pages of 3, 3 and 1, so the middle page is full and the
        // last page is number 3.
        const Reply page = http().get(QStringLiteral("/api/v1/users?page=2&per_page=3"), admin);
        QCOMPARE(page.status, 200);
        QCOMPARE(page.data().toArray().size(), 3);
        QCOMPARE(page.json().value(QStringLiteral("meta")).toObject(),
                 (QJsonObject{{"current_page", 2}, {"last_page", 3}, {"per_page", 3}, {"total", 7}}));
        QCOMPARE(idsOf(http().get(QStringLiteral("/api/v1/users?department_id=2"), admin).data().toArray()), (QList<qint64>{3, 6}));
        QCOMPARE(idsOf(http().get(QStringLiteral("/api/v1/users?role=manager"), admin).data().toArray()), (QList<qint64>{2, 3}));
        // The search ignores case: "SELL" finds Sid Seller.
        QCOMPARE(idsOf(http().get(QStringLiteral("/api/v1/users?search=SELL"), admin).data().toArray()), (QList<qint64>{6}));

        // Staff may read the list of departments, although they cannot manage users.
        const Reply departments = http().get(QStringLiteral("/api/v1/departments"), token(QStringLiteral("sam")));
        QCOMPARE(departments.status, 200);
        const QJsonObject engineering = departments.data().toArray().first().toObject();
        QCOMPARE(engineering.value(QStringLiteral("name")).toString(), QStringLiteral("Engineering"));
        // Mona, sam, tia and ina: the inactive account is counted too.
        QCOMPARE(engineering.value(QStringLiteral("users_count")).toInt(), 4);

        QJsonObject invite{{"name", "New Person"}, {"email", "new@orvanta.example"}, {"phone", ""}, {"role", "staff"},
                           {"department_id", 2}, {"password", "long-enough"}, {"password_confirmation", "long-enough"}};
        // A manager cannot add users. The same body is accepted from admin in the next step, so
        // the role is what matters.
        QCOMPARE(http().post(QStringLiteral("/api/v1/users"), invite, token(QStringLiteral("mona"))).status, 403);
        const Reply created = http().post(QStringLiteral("/api/v1/users"), invite, admin);
        QCOMPARE(created.status, 201);
        const qint64 id = created.data().toObject().value(QStringLiteral("id")).toInteger();
        // The empty phone field is stored as null, not as empty text.
        QVERIFY(created.data().toObject().value(QStringLiteral("phone")).isNull());
        // The new account works at once with the password given.
        QVERIFY(!http().login(QStringLiteral("new@orvanta.example"), QStringLiteral("long-enough")).isEmpty());

        // Sends the accepted body a second time, so the address is the only thing wrong with it.
        const Reply duplicate = http().post(QStringLiteral("/api/v1/users"), invite, admin);
        QCOMPARE(duplicate.status, 422);
        QCOMPARE(duplicate.errorsFor(QStringLiteral("email")), QStringList{QStringLiteral("The email has already been taken.")});
        // A free address removes the first fault before the next one is put in, so that each
        // request tests one field.
        invite[QStringLiteral("email")] = QStringLiteral("other@orvanta.example");
        invite[QStringLiteral("password")] = QStringLiteral("short");
        QCOMPARE(http().post(QStringLiteral("/api/v1/users"), invite, admin).errorsFor(QStringLiteral("password")).size(), 1);
        // Restores the good password before the role is spoilt.
        invite[QStringLiteral("password")] = QStringLiteral("long-enough");
        invite[QStringLiteral("role")] = QStringLiteral("owner");
        QCOMPARE(http().post(QStringLiteral("/api/v1/users"), invite, admin).errorsFor(QStringLiteral("role")).size(), 1);

        // Edit as the form sends it: every field, null department, no password.
        const Reply edited = http().patch(QStringLiteral("/api/v1/users/%1").arg(id),
                                          {{"name", "Renamed Person"}, {"email", "new@orvanta.example"}, {"phone", "+1 555"}, {"role", "manager"}, {"department_id", QJsonValue::Null}},
                                          admin);
        QCOMPARE(edited.status, 200);
        QCOMPARE(edited.data().toObject().value(QStringLiteral("role")).toString(), QStringLiteral("manager"));
        // The null sent for the department removes it from the user.
        QVERIFY(edited.data().toObject().value(QStringLiteral("department")).isNull());
        // An address that belongs to someone else is refused on editing just as on creating.
        QCOMPARE(http().patch(QStringLiteral("/api/v1/users/%1").arg(id), {{"email", email("sam")}}, admin).status, 422);
        // User 1 is the admin making the call; that account cannot be made inactive this way.
        QCOMPARE(http().patch(QStringLiteral("/api/v1/users/1"), {{"status", "inactive"}}, admin).status, 422);
        QCOMPARE(http().patch(QStringLiteral("/api/v1/users/999"), {{"name", "x"}}, admin).status, 404);
    }

    // "open" is everything not yet approved, and "overdue" overlaps with the statuses instead of
    // adding to them. The rate is the approved share in percent: 1 of 6 for admin, 1 of 2 for
    // Sales, 0 of 4 for Engineering.
    void dashboard_data()
    {
        QTest::addColumn<QString>("login");
        QTest::addColumn<QString>("query");
        QTest::addColumn<int>("status");
        QTest::addColumn<QJsonObject>("counts");
        QTest::addColumn<double>("rate");
        QTest::newRow("admin, all") << "admin" << "" << 200
                                    << QJsonObject{{"assigned", 2}, {"in_progress", 1}, {"completed", 1}, {"approved", 1}, {"revision", 1}, {"open", 5}, {"overdue", 2}}
                                    << 100.0 / 6.0;
        QTest::newRow("admin, Sales") << "admin" << "?department_id=2" << 200
                                      << QJsonObject{{"assigned", 0}, {"in_progress", 0}, {"completed", 0}, {"approved", 1}, {"revision", 1}, {"open", 1}, {"overdue", 1}}
                                      << 50.0;
        QTest::newRow("manager, own department") << "mona" << "" << 200
                                                 << QJsonObject{{"assigned", 2}, {"in_progress", 1}, {"completed", 1}, {"approved", 0}, {"revision", 0}, {"open", 4}, {"overdue", 1}}
                                                 << 0.0;
        // A manager may not look at another department, staff have no dashboard at all, and a
        // department that does not exist gives admin a 404.
        QTest::newRow("manager, other department") << "mona" << "?department_id=2" << 403 << QJsonObject{} << 0.0;
        QTest::newRow("staff") << "sam" << "" << 403 << QJsonObject{} << 0.0;
        QTest::newRow("unknown department") << "admin" << "?department_id=99" << 404 << QJsonObject{} << 0.0;
    }

    void dashboard()
    {
        QFETCH(QString, login);
        QFETCH(QString, query);
        QFETCH(int, status);
        QFETCH(QJsonObject, counts);
        QFETCH(double, rate);
        const Reply r = http().get(QStringLiteral("/api/v1/dashboard/summary") + query, token(login));
        QCOMPARE(r.status, status);
        if (status != 200)
            return;
        const QJsonObject summary = r.json();
        const QJsonObject got = summary.value(QStringLiteral("counts")).toObject();
        // Compares only the counts listed in the row, so the reply may hold further ones.
        for (auto it = counts.begin(); it != counts.end(); ++it)
            QVERIFY2(got.value(it.key()) == it.value(), qPrintable(it.key()));
        // 100/6 has no exact binary form, so a tiny difference is allowed.
        QVERIFY(qAbs(summary.value(QStringLiteral("completion_rate")).toDouble() - rate) < 1e-9);
        // All fixture tasks were created, and the approved one approved, within the default
        // period. Open plus approved is therefore every task in view: 5 + 1 = 6 for admin.
        QCOMPARE(summary.value(QStringLiteral("created_in_period")).toInt(), counts.value(QStringLiteral("open")).toInt() + counts.value(QStringLiteral("approved")).toInt());
        QCOMPARE(summary.value(QStringLiteral("approved_in_period")).toInt(), counts.value(QStringLiteral("approved")).toInt());
        // The rows per person must add up to the same number, so that no task is dropped or
        // counted under two people.
        int total = 0;
        for (const QJsonValue &v : summary.value(QStringLiteral("per_assignee")).toArray())
            total += v.toObject().value(QStringLiteral("total")).toInt();
        QCOMPARE(total, counts.value(QStringLiteral("open")).toInt() + counts.value(QStringLiteral("approved")).toInt());
    }

    void dashboardPerAssigneeAndActivity()
    {
        const QJsonArray rows = http().get(QStringLiteral("/api/v1/dashboard/summary"), token(QStringLiteral("mona"))).json().value(QStringLiteral("per_assignee")).toArray();
        // Engineering's four tasks belong to three people: sam has two, mona and tia one each.
        // Sam's row is expected first.
        QCOMPARE(rows.size(), 3);
        const QJsonObject sam = rows.first().toObject();
        QCOMPARE(sam.value(QStringLiteral("assignee")).toString(), QStringLiteral("Sam Staff"));
        QCOMPARE(sam.value(QStringLiteral("assignee_id")).toInt(), 4);
        QCOMPARE(sam.value(QStringLiteral("total")).toInt(), 2);
        QCOMPARE(sam.value(QStringLiteral("overdue")).toInt(), 1);

        // Adds a fresh event, which has to appear at the top of the activity list.
        http().post(QStringLiteral("/api/v1/tasks/1/start"), {}, token(QStringLiteral("sam")));
        const Reply activity = http().get(QStringLiteral("/api/v1/dashboard/activity?limit=3"), token(QStringLiteral("mona")));
        QCOMPARE(activity.status, 200);
        const QJsonArray events = activity.data().toArray();
        // The limit must be kept although the department has more history than three entries.
        QCOMPARE(events.size(), 3);
        const QJsonObject newest = events.first().toObject();
        QCOMPARE(newest.value(QStringLiteral("task_id")).toInt(), 1);
        QCOMPARE(newest.value(QStringLiteral("task_title")).toString(), QStringLiteral("Write release notes"));
        QCOMPARE(newest.value(QStringLiteral("old_status")).toString(), QStringLiteral("assigned"));
        QCOMPARE(newest.value(QStringLiteral("new_status")).toString(), QStringLiteral("in_progress"));
        QCOMPARE(newest.value(QStringLiteral("actor")).toString(), QStringLiteral("Sam Staff"));
        for (const QJsonValue &e : events) // only Engineering tasks for mona
            QVERIFY(QList<int>({1, 2, 3, 6}).contains(e.toObject().value(QStringLiteral("task_id")).toInt()));
        // Staff are refused the activity list as they are the summary.
        QCOMPARE(http().get(QStringLiteral("/api/v1/dashboard/activity"), token(QStringLiteral("tia"))).status, 403);
    }

    void chat()
    {
        // Maps each conversation a person can see to the number of messages they have not read. A
        // conversation missing from the map is one they do not take part in.
        auto unread = [&](const QString &login) {
            QMap<int, int> out;
            const Reply r = http().get(QStringLiteral("/api/v1/conversations?per_page=50"), token(login));
            for (const QJsonValue &c : r.data().toArray())
                out.insert(c.toObject().value(QStringLiteral("id")).toInt(), c.toObject().value(QStringLiteral("unread_count")).toInt());
            return out;
        };
        // Sam has one message waiting in the direct conversation and none in the channel; admin is
        // only in the channel, and tia is in neither.
        QCOMPARE(unread(QStringLiteral("sam")), (QMap<int, int>{{1, 0}, {2, 1}}));
        QCOMPARE(unread(QStringLiteral("admin")), (QMap<int, int>{{1, 1}}));
        QCOMPARE(unread(QStringLiteral("tia")), (QMap<int, int>{}));
        const QJsonObject general = http().get(QStringLiteral("/api/v1/conversations"), token(QStringLiteral("admin"))).data().toArray().first().toObject();
        QCOMPARE(general.value(QStringLiteral("type")).toString(), QStringLiteral("channel"));
        QCOMPARE(general.value(QStringLiteral("name")).toString(), QStringLiteral("general"));
        QCOMPARE(general.value(QStringLiteral("participants")).toArray().size(), 3);
        QCOMPARE(general.value(QStringLiteral("latest_message")).toObject().value(QStringLiteral("body")).toString(), QStringLiteral("Thanks!"));

        // Sent the way the app sends it: a multipart form with a quoted boundary.
        auto *form = new QHttpMultiPart(QHttpMultiPart::FormDataType);
        // Client::send takes only plain bytes, so the form is posted through the network manager,
        // with the token header added by hand.
        QHttpPart part;
        part.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"body\""));
        part.setBody("  Hello from the test  ");
        form->append(part);
        QNetworkRequest request(QUrl(http().url(QStringLiteral("/api/v1/conversations/2/messages"))));
        request.setRawHeader("Authorization", "Bearer " + token(QStringLiteral("sam")));
        QNetworkReply *reply = http().manager().post(request, form);
        // post() does not take over the form, which has to stay alive during the upload. As a
        // child of the reply it is deleted together with it.
        form->setParent(reply);
        const Reply sent = awaitReply(reply);
        QCOMPARE(sent.status, 201);
        const QJsonObject message = sent.data().toObject();
        // The blanks around the text are trimmed before it is stored.
        QCOMPARE(message.value(QStringLiteral("body")).toString(), QStringLiteral("Hello from the test"));
        QCOMPARE(message.value(QStringLiteral("conversation_id")).toInt(), 2);
        QCOMPARE(message.value(QStringLiteral("sender_id")).toInt(), 4);

        // The new message counts as unread for mona, while her own earlier one does not.
        QCOMPARE(unread(QStringLiteral("mona")).value(2), 1);
        const QJsonObject notice = http().get(QStringLiteral("/api/v1/notifications"), token(QStringLiteral("mona"))).data().toArray().first().toObject();
        QCOMPARE(notice.value(QStringLiteral("type")).toString(), QStringLiteral("new_message"));
        QCOMPARE(notice.value(QStringLiteral("data")).toObject().value(QStringLiteral("conversation_id")).toInt(), 2);

        // The newest N, oldest first.
        const QJsonArray two = http().get(QStringLiteral("/api/v1/conversations/2/messages?limit=1"), token(QStringLiteral("mona"))).data().toArray();
        QCOMPARE(two.size(), 1);
        QCOMPARE(two.first().toObject().value(QStringLiteral("body")).toString(), QStringLiteral("Hello from the test"));
        const QJsonArray all = http().get(QStringLiteral("/api/v1/conversations/2/messages?limit=30"), token(QStringLiteral("mona"))).data().toArray();
        // The fixture message and the one just sent. The longer list starts with the older, while
        // a limit of 1 above returned only the newer.
        QCOMPARE(all.size(), 2);
        QCOMPARE(all.first().toObject().value(QStringLiteral("body")).toString(), QStringLiteral("Can you look at the login bug?"));

        // Marks the conversation as read for mona alone; sam's own count must stay as it was.
        QCOMPARE(http().send("POST", QStringLiteral("/api/v1/conversations/2/read"), {}, token(QStringLiteral("mona"))).status, 200);
        QCOMPARE(unread(QStringLiteral("mona")).value(2), 0);
        QCOMPARE(unread(QStringLiteral("sam")).value(2), 1); // sam has not read mona's message
        const QJsonArray after = http().get(QStringLiteral("/api/v1/conversations/2/messages"), token(QStringLiteral("sam"))).data().toArray();
        // Only mona is listed as a reader of the last message; sam, who sent it, is not.
        QCOMPARE(after.last().toObject().value(QStringLiteral("read_by")).toArray(), QJsonArray{2});

        // Outsiders see no such conversation; an empty message is refused.
        QCOMPARE(http().get(QStringLiteral("/api/v1/conversations/2/messages"), token(QStringLiteral("tia"))).status, 404);
        // Marking as read is closed to outsiders in the same way as reading.
        QCOMPARE(http().send("POST", QStringLiteral("/api/v1/conversations/2/read"), {}, token(QStringLiteral("tia"))).status, 404);
        QCOMPARE(http().post(QStringLiteral("/api/v1/conversations/2/messages"), {{"body", " "}}, token(QStringLiteral("sam"))).errorsFor(QStringLiteral("body")).size(), 1);
    }

    // Input that no proper client sends. A body that cannot be read gives 400, one that is too
    // large 413, one that can be read but holds bad values 422, and an address that leads nowhere
    // 404.
    void hostileInput_data()
    {
        QTest::addColumn<QByteArray>("verb");
        QTest::addColumn<QString>("path");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QByteArray>("contentType");
        QTest::addColumn<int>("status");
        const QByteArray json = "application/json";
        QTest::newRow("malformed JSON") << QByteArray("POST") << "/api/v1/tasks" << QByteArray("{\"title\": ") << json << 400;
        QTest::newRow("JSON array") << QByteArray("POST") << "/api/v1/tasks" << QByteArray("[1,2]") << json << 400;
        // The length is given because the data begins with a zero byte, which would otherwise end
        // the string at once.
        QTest::newRow("binary garbage") << QByteArray("POST") << "/api/v1/tasks" << QByteArray("\x00\xff\xfe{", 4) << json << 400;
        QTest::newRow("nested object as title") << QByteArray("POST") << "/api/v1/tasks" << QByteArray(R"({"title":{"a":[1]},"assigned_to":4})") << json << 422;
        // Valid as a JSON number but far beyond a 64-bit integer.
        QTest::newRow("huge number as assignee") << QByteArray("POST") << "/api/v1/tasks" << QByteArray(R"({"title":"x","assigned_to":1e308})") << json << 422;
        // Must be refused, not rounded to user 4, who exists.
        QTest::newRow("fractional assignee") << QByteArray("POST") << "/api/v1/tasks" << QByteArray(R"({"title":"x","assigned_to":4.5})") << json << 422;
        // 1536 KiB are one and a half times the allowed 1 MiB.
        QTest::newRow("body over 1 MiB") << QByteArray("POST") << "/api/v1/tasks" << QByteArray(1536 * 1024, 'a') << json << 413;
        // 900 KiB stay below the limit for a body, so the request is read and then refused by the
        // length limit of the comment field.
        QTest::newRow("huge comment") << QByteArray("POST") << "/api/v1/tasks/1/comments" << (QByteArray("{\"comment\":\"") + QByteArray(900 * 1024, 'x') + "\"}") << json << 422;
        QTest::newRow("unknown task") << QByteArray("GET") << "/api/v1/tasks/424242" << QByteArray() << json << 404;
        QTest::newRow("id not a number") << QByteArray("GET") << "/api/v1/tasks/abc" << QByteArray() << json << 404;
        // Larger than a 64-bit id can be, so no such task can exist.
        QTest::newRow("id overflows") << QByteArray("GET") << "/api/v1/tasks/99999999999999999999999" << QByteArray() << json << 404;
        QTest::newRow("negative id") << QByteArray("POST") << "/api/v1/tasks/-1/start" << QByteArray() << json << 404;
        QTest::newRow("page not a number") << QByteArray("GET") << "/api/v1/tasks?page=abc" << QByteArray() << json << 422;
        QTest::newRow("per_page too large") << QByteArray("GET") << "/api/v1/users?per_page=100000" << QByteArray() << json << 422;
        // Only the listed sort words are accepted; anything else is refused before a query is
        // built.
        QTest::newRow("bad sort") << QByteArray("GET") << "/api/v1/tasks?sort=id;DROP TABLE tasks" << QByteArray() << json << 422;
        // Decodes to a quote followed by "OR 1=1--". The search text is passed as a bound value,
        // so it is an ordinary search and succeeds.
        QTest::newRow("quote in search") << QByteArray("GET") << "/api/v1/tasks?search=%27%20OR%201%3D1--" << QByteArray() << json << 200;
        QTest::newRow("unknown route") << QByteArray("GET") << "/api/v1/nothing" << QByteArray() << json << 404;
        // The path is known but offers no DELETE, which is a 405 and not a 404.
        QTest::newRow("wrong method") << QByteArray("DELETE") << "/api/v1/tasks/1" << QByteArray() << json << 405;
        // Without a boundary in the header the form cannot be split into parts.
        QTest::newRow("multipart without boundary") << QByteArray("POST") << "/api/v1/conversations/1/messages" << QByteArray("--x\r\n") << QByteArray("multipart/form-data") << 400;
        // The closing "--b--" never comes, so the form is incomplete even though its text could be
        // read.
        QTest::newRow("multipart cut short") << QByteArray("POST") << "/api/v1/conversations/1/messages"
                                             << QByteArray("--b\r\nContent-Disposition: form-data; name=\"body\"\r\n\r\nhi") << QByteArray("multipart/form-data; boundary=\"b\"") << 400;
        QTest::newRow("unknown notification") << QByteArray("POST") << "/api/v1/notifications/999/read" << QByteArray() << json << 404;
        // The encoded slashes and dots spell a path that climbs out of a folder; it has to be
        // answered like any unknown file name.
        QTest::newRow("unknown file") << QByteArray("GET") << "/api/v1/files/..%2F..%2Fetc%2Fpasswd" << QByteArray() << json << 404;
    }

    void hostileInput()
    {
        QFETCH(QByteArray, verb);
        QFETCH(QString, path);
        QFETCH(QByteArray, body);
        QFETCH(QByteArray, contentType);
        QFETCH(int, status);
        // Sent as admin, so that missing rights cannot be the reason for a refusal.
        const Reply r = http().send(verb, path, body, token(QStringLiteral("admin")), contentType);
        QCOMPARE(r.status, status);
        if (status >= 400 && !path.startsWith(QLatin1String("/files")))
            QVERIFY(!r.json().value(QStringLiteral("message")).toString().isEmpty());
        // Still up, and nothing was stored.
        const Reply tasks = http().get(QStringLiteral("/api/v1/tasks"), token(QStringLiteral("admin")));
        // A second request to the same process shows that it still works after the odd input.
        QCOMPARE(tasks.status, 200);
        QCOMPARE(tasks.json().value(QStringLiteral("meta")).toObject().value(QStringLiteral("total")).toInt(), 6);
    }

    // Puts the service into failure modes on demand, so that clients can be tried against broken,
    // missing and late answers. Each new setting for a path takes the place of the one before it.
    void faults()
    {
        const QByteArray admin = token(QStringLiteral("admin"));
        QCOMPARE(http().post(QStringLiteral("/__faults"), {{"path_prefix", "/api/v1/me"}, {"mode", "html500"}}).status, 200);
        const Reply broken = http().get(QStringLiteral("/api/v1/me"), admin);
        QCOMPARE(broken.status, 500);
        // The answer is a web page instead of the JSON a client expects.
        QVERIFY(broken.contentType.startsWith("text/html"));
        QVERIFY(broken.body.contains("<html"));
        QCOMPARE(http().get(QStringLiteral("/api/v1/tasks"), admin).status, 200); // other paths unaffected

        QCOMPARE(http().post(QStringLiteral("/__faults"), {{"path_prefix", "/api/v1/me"}, {"mode", "drop"}}).status, 200);
        const Reply dropped = http().get(QStringLiteral("/api/v1/me"), admin);
        // The connection was closed without an HTTP answer, which shows as status 0 together with
        // a network error.
        QCOMPARE(dropped.status, 0);
        QVERIFY(dropped.error != QNetworkReply::NoError);

        QCOMPARE(http().post(QStringLiteral("/__faults"), {{"path_prefix", "/api/v1/me"}, {"mode", "slow"}, {"delay_ms", 400}}).status, 200);
        QElapsedTimer timer;
        timer.start();
        const Reply slow = http().get(QStringLiteral("/api/v1/me"), admin);
        QCOMPARE(slow.status, 200);
        // The answer itself is normal and only comes late.
        QVERIFY(timer.elapsed() >= 400);
        // A client that gives up before the slow answer leaves the service working.
        QCOMPARE(http().send("GET", QStringLiteral("/api/v1/me"), {}, admin, "application/json", 100).error, QNetworkReply::TimeoutError);

        // An unknown mode is refused.
        QCOMPARE(http().post(QStringLiteral("/__faults"), {{"mode", "boom"}}).status, 422);
        QCOMPARE(http().post(QStringLiteral("/__faults"), {{"clear", true}}).status, 200);
        // Succeeds only if the clearing took effect and the service survived the client that hung
        // up on it.
        QCOMPARE(http().get(QStringLiteral("/api/v1/me"), admin).status, 200);

        // A second service beside the main one, started without --faults. There the endpoint must
        // not exist at all.
        ServerProcess plain;
        QString error;
        QVERIFY2(plain.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--seed"), QStringLiteral("empty")}, &error), qPrintable(error));
        Client other(plain.base());
        QCOMPARE(other.post(QStringLiteral("/__faults"), {{"path_prefix", "/api"}, {"mode", "drop"}}).status, 404);
    }

    void portTakenExitsWithTwo()
    {
        QProcess second;
        // Asks for the port the main service is already listening on.
        second.start(serverBinary(), {QStringLiteral("--port"), QString::number(m_server.port()), QStringLiteral("--seed"), QStringLiteral("empty")});
        QVERIFY(second.waitForFinished(20000));
        QCOMPARE(second.exitCode(), 2);
        // The message has to name the port, so that the user knows what to change. Nothing may go
        // to standard output, where the start-up line is expected on success.
        QVERIFY(second.readAllStandardError().contains(QByteArray::number(m_server.port())));
        QVERIFY(second.readAllStandardOutput().isEmpty());
    }

    // Checks the larger data set that is loaded when no --seed is given: it should show every
    // status, priority and kind of file, so that each part of an app has something to display.
    void demoData()
    {
        ServerProcess demo;
        QString error;
        QVERIFY2(demo.start({QStringLiteral("--port"), QStringLiteral("0"), QStringLiteral("--demo-password"), QStringLiteral("another-pass")}, &error), qPrintable(error));
        Client client(demo.base());
        // The password passed on the command line must replace the built-in one, not work beside
        // it.
        QVERIFY(client.login(QStringLiteral("admin@orvanta.example"), QStringLiteral("veldra-demo")).isEmpty());
        const QByteArray admin = client.login(QStringLiteral("admin@orvanta.example"), QStringLiteral("another-pass"));
        QVERIFY(!admin.isEmpty());
        QCOMPARE(client.get(QStringLiteral("/api/v1/departments"), admin).data().toArray().size(), 4);
        QCOMPARE(client.get(QStringLiteral("/api/v1/users?role=manager"), admin).json().value(QStringLiteral("meta")).toObject().value(QStringLiteral("total")).toInt(), 3);
        // A lower bound, here and for the tasks, so that the demo data can grow without breaking
        // the test.
        QVERIFY(client.get(QStringLiteral("/api/v1/users?role=staff"), admin).json().value(QStringLiteral("meta")).toObject().value(QStringLiteral("total")).toInt() >= 18);
        const Reply tasks = client.get(QStringLiteral("/api/v1/tasks?per_page=100"), admin);
        QVERIFY(tasks.json().value(QStringLiteral("meta")).toObject().value(QStringLiteral("total")).toInt() >= 55);
        // Sets drop repeats, so their sizes tell how many different values occur among the tasks
        // on this page.
        QSet<QString> statuses, priorities, fileKinds;
        bool overdue = false, upcoming = false;
        QString imageUrl, audioUrl;
        for (const QJsonValue &v : tasks.data().toArray()) {
            const QJsonObject t = v.toObject();
            statuses.insert(t.value(QStringLiteral("status")).toString());
            priorities.insert(t.value(QStringLiteral("priority")).toString());
            overdue |= t.value(QStringLiteral("is_overdue")).toBool();
            upcoming |= QDateTime::fromString(t.value(QStringLiteral("deadline")).toString(), Qt::ISODate) > QDateTime::currentDateTimeUtc();
            for (const QJsonValue &a : t.value(QStringLiteral("attachments")).toArray()) {
                const QString type = a.toObject().value(QStringLiteral("file_type")).toString();
                // Takes the part before the slash: "image/png" counts as "image".
                fileKinds.insert(type.section(QLatin1Char('/'), 0, 0));
                if (type.startsWith(QLatin1String("image/")))
                    imageUrl = a.toObject().value(QStringLiteral("url")).toString();
                if (type.startsWith(QLatin1String("audio/"))) {
                    audioUrl = a.toObject().value(QStringLiteral("url")).toString();
                    // A recording without a length could not be shown properly in a player.
                    QVERIFY(a.toObject().value(QStringLiteral("duration_seconds")).toInt() > 0);
                }
            }
        }
        // All five statuses of the workflow and, below, all four priorities occur.
        QCOMPARE(statuses.size(), 5);
        QCOMPARE(priorities.size(), 4);
        // There has to be a task past its deadline and one whose deadline is still to come.
        QVERIFY(overdue && upcoming);
        QCOMPARE(fileKinds, (QSet<QString>{"image", "audio", "text"}));
        // Only the path of the link is used, because the client puts its own base address in
        // front.
        const Reply image = client.send("GET", QUrl(imageUrl).path(), {}, admin);
        QCOMPARE(image.status, 200);
        QCOMPARE(image.contentType, QByteArray("image/png"));
        // Looks at the content itself: a PNG starts with this signature, and a WAV file has "RIFF"
        // at the start and "WAVE" at byte 8, after a four-byte length.
        QVERIFY(image.body.startsWith("\x89PNG"));
        const Reply audio = client.send("GET", QUrl(audioUrl).path(), {}, admin);
        QVERIFY(audio.body.startsWith("RIFF") && audio.body.mid(8, 4) == "WAVE");
        // A task's files are for those who see the task: a staff member sees only their own.
        const QByteArray sam = client.login(QStringLiteral("sam@orvanta.example"), QStringLiteral("another-pass"));
        // The tasks sam can see, used to find a file that belongs to none of them.
        QSet<qint64> samsTasks;
        for (const QJsonValue &v : client.get(QStringLiteral("/api/v1/tasks?per_page=100"), sam).data().toArray())
            samsTasks.insert(v.toObject().value(QStringLiteral("id")).toInteger());
        QString hidden;
        for (const QJsonValue &v : tasks.data().toArray()) {
            const QJsonArray files = v.toObject().value(QStringLiteral("attachments")).toArray();
            if (!samsTasks.contains(v.toObject().value(QStringLiteral("id")).toInteger()) && !files.isEmpty())
                hidden = files.first().toObject().value(QStringLiteral("url")).toString();
        }
        // Without such a file the next check would prove nothing.
        QVERIFY(!hidden.isEmpty());
        QCOMPARE(client.send("GET", QUrl(hidden).path(), {}, sam).status, 404);
        // Admin gets the same file, so sam's 404 comes from his rights and not from a missing
        // file.
        QCOMPARE(client.send("GET", QUrl(hidden).path(), {}, admin).status, 200);

        const QJsonArray conversations = client.get(QStringLiteral("/api/v1/conversations?per_page=50"), admin).data().toArray();
        QSet<QString> types;
        for (const QJsonValue &c : conversations)
            types.insert(c.toObject().value(QStringLiteral("type")).toString());
        QCOMPARE(types, (QSet<QString>{"channel", "direct"}));
        const QJsonArray notifications = client.get(QStringLiteral("/api/v1/notifications?per_page=100"), client.login(QStringLiteral("priya@orvanta.example"), QStringLiteral("another-pass"))).data().toArray();
        QSet<bool> read;
        for (const QJsonValue &n : notifications)
            read.insert(n.toObject().value(QStringLiteral("is_read")).toBool());
        // Both values occur, so this account has read as well as unread notifications.
        QCOMPARE(read.size(), 2);
    }
};

int main(int argc, char *argv[])
{
    // Has to exist before the tests run, since processes, timers and network replies depend on the
    // application object.
    QCoreApplication app(argc, argv);
    DevServerTest tests;
    return runTests(&tests, argc, argv);
}

#include "test_devserver.moc"
