/*
 * Checks the rules that turn a service reply's JSON into users, departments, tasks and pages,
 * together with the enum words, the date rule and json::Value itself. Fixtures pass through obj()
 * where a record needs an object and through value() where other JSON kinds must be possible, so
 * the parser and the records are tested as one chain. Table-driven slots take their rows from the
 * _data slot of the same name. Wrong types are expected as JsonTypeError, and the task tests also
 * compare the exact message. Tests that depend on the time fix the process-wide Clock first, and
 * cleanup() puts it back.
 */
#include "core/clock.h"
#include "models/enums.h"
#include "models/json_read.h"
#include "models/paginated.h"
#include "models/task.h"
#include "models/user.h"

#include <QJsonDocument>
#include <QTimeZone>
#include <QtTest>

using namespace veldra;

namespace {

// Read as a reply's body is read.
json::Value obj(const QByteArray &text)
{
    const json::Value body = json::Value::parse(text);
    // A fixture that is no object ends the run at once; otherwise a typo could look like the
    // JsonTypeError that a failure test expects.
    if (!body.isObject())
        qFatal("bad fixture JSON: %s", text.constData());
    return body;
}

// Any JSON value, read as a reply's body is read.
json::Value value(const QByteArray &text)
{
    // The brackets are needed because parse() alone turns a bare scalar into text, as valueKinds()
    // shows for null. Wrapped, null becomes [null] and its first element is a real null. Broken
    // text parses to something without elements, so value(0) then gives a default, undefined
    // Value.
    return json::Value::parse("[" + text + "]").elements().value(0);
}

// Left-out time parts mean midnight, so utc(2024, 1, 4) is 00:00 UTC on 4 January.
QDateTime utc(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int ms = 0)
{
    return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
}

} // namespace

class TestRecords : public QObject {
    Q_OBJECT

private slots:
    // QTest runs this after each test function and each data row, also after a failure, so no
    // later test sees a fixed clock.
    void cleanup() { Clock::reset(); }

    void enums();

    void user_data();
    void user();
    void userFailures_data();
    void userFailures();
    void department();
    void repeatedPeopleReadAlike();

    void initials_data();
    void initials();
    void isOnline();

    void dateRule_data();
    void dateRule();

    void task_data();
    void task();
    void taskFailures_data();
    void taskFailures();
    void replyShapeErrorsNameTheKey();
    void taskNested();
    void commentWithoutDateGetsParseTime();

    void paginated_data();
    void paginated();
    void paginatedFailures_data();
    void paginatedFailures();

    void bodyReadsAsQtReadsIt_data();
    void bodyReadsAsQtReadsIt();
    void valueKinds();
};

void TestRecords::enums()
{
    QCOMPARE(roleFromWire(QJsonValue(QStringLiteral("admin"))), UserRole::admin);
    QCOMPARE(roleFromWire(QJsonValue(QStringLiteral("manager"))), UserRole::manager);
    // Wire words match by exact case. Other words, numbers and null fall back to staff, the role
    // with the fewest assumptions in these tests, instead of raising an error.
    QCOMPARE(roleFromWire(QJsonValue(QStringLiteral("Admin"))), UserRole::staff);
    QCOMPARE(roleFromWire(QJsonValue(1)), UserRole::staff);
    QCOMPARE(roleFromWire(QJsonValue()), UserRole::staff);
    const QStringList roleWords{"admin", "manager", "staff"};
    const QStringList roleLabels{"Admin", "Manager", "Staff"};
    // The enum value is the index into both lists, so the enumerators must keep this order: admin
    // 0, manager 1, staff 2. A role added to kUserRoles needs a word and a label here, or at()
    // runs past the end.
    for (UserRole r : kUserRoles) {
        QCOMPARE(roleWire(r), roleWords.at(int(r)));
        QCOMPARE(roleLabel(r), roleLabels.at(int(r)));
    }

    const QStringList statusWords{"assigned", "in_progress", "completed", "approved", "revision"};
    const QStringList statusLabels{"Assigned", "In Progress", "Completed", "Approved", "Needs Revision"};
    const QList<Argb> statusColors{0xFF64748B, 0xFF1E40AF, 0xFFF59E0B, 0xFF10B981, 0xFFEF4444};
    // Statuses are checked in both directions, word to enum and back, again with the enum value as
    // index. Reordering the enumerators without these lists breaks the comparison.
    for (TaskStatus s : kTaskStatuses) {
        const int i = int(s);
        QCOMPARE(taskStatusFromWire(statusWords.at(i)), s);
        QCOMPARE(taskStatusWire(s), statusWords.at(i));
        QCOMPARE(taskStatusLabel(s), statusLabels.at(i));
        QCOMPARE(taskStatusColor(s), statusColors.at(i));
    }
    // The status reader takes an optional text, and no text means the first state, assigned.
    QCOMPARE(taskStatusFromWire(std::nullopt), TaskStatus::assigned);

    const QStringList priorityWords{"low", "medium", "high", "urgent"};
    const QStringList priorityLabels{"Low", "Medium", "High", "Urgent"};
    const QList<Argb> priorityColors{0xFF64748B, 0xFF1E40AF, 0xFFF59E0B, 0xFFEA580C};
    for (TaskPriority p : kTaskPriorities) {
        const int i = int(p);
        QCOMPARE(taskPriorityFromWire(priorityWords.at(i)), p);
        QCOMPARE(taskPriorityWire(p), priorityWords.at(i));
        QCOMPARE(taskPriorityLabel(p), priorityLabels.at(i));
        QCOMPARE(taskPriorityColor(p), priorityColors.at(i));
    }
    // The fallback for a priority is medium, not the first enumerator low. The line below shows
    // that a word differing only in case counts as unknown too.
    QCOMPARE(taskPriorityFromWire(std::nullopt), TaskPriority::medium);
    QCOMPARE(taskPriorityFromWire(QStringLiteral("LOW")), TaskPriority::medium);
}

// JSON text → the fields that matter for the case; "-" marks an absent optional.
void TestRecords::user_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("email");
    QTest::addColumn<QString>("phone");
    QTest::addColumn<UserRole>("role");
    QTest::addColumn<QString>("status");
    QTest::addColumn<bool>("active");
    // Carried as text so that a row can say "-" for no department id, which a plain integer column
    // could not express.
    QTest::addColumn<QString>("departmentId");
    QTest::addColumn<QString>("departmentName");

    QTest::newRow("only id and name")
        << QByteArray(R"({"id":7,"name":"Ann"})") << qint64(7) << "" << "-" << UserRole::staff
        << "active" << true << "-" << "-";
    // department_id and the nested department are read separately, so both columns are filled
    // here. The status "inactive" is kept as sent and makes isActive() false.
    QTest::newRow("all fields")
        << QByteArray(R"({"id":3,"name":"Bo","email":"bo@x.io","phone":"+1 5","role":"manager",
                         "status":"inactive","department_id":4,"department":{"id":4,"name":"Ops"}})")
        << qint64(3) << "bo@x.io" << "+1 5" << UserRole::manager << "inactive" << false << "4" << "Ops";
    // An explicit null has the same effect as a left-out key: the email becomes empty, the status
    // "active", and the phone stays unset.
    QTest::newRow("nulls take defaults")
        << QByteArray(R"({"id":1,"name":"N","email":null,"phone":null,"role":null,"status":null,
                         "department_id":null,"department":null,"last_seen_at":null})")
        << qint64(1) << "" << "-" << UserRole::staff << "active" << true << "-" << "-";
    // Fractions are cut, not rounded: 7.9 gives 7 and 2.7 gives 2.
    QTest::newRow("real id truncated") << QByteArray(R"({"id":7.9,"name":"A","department_id":2.7})")
                                       << qint64(7) << "" << "-" << UserRole::staff << "active" << true
                                       << "2" << "-";
    QTest::newRow("role Admin is staff") << QByteArray(R"({"id":1,"name":"A","role":"Admin"})") << qint64(1)
                                         << "" << "-" << UserRole::staff << "active" << true << "-" << "-";
    QTest::newRow("role admin") << QByteArray(R"({"id":1,"name":"A","role":"admin"})") << qint64(1) << ""
                                << "-" << UserRole::admin << "active" << true << "-" << "-";
    // A role of the wrong type is tolerated, unlike a numeric email or name, which
    // userFailures_data() expects to fail.
    QTest::newRow("numeric role is staff") << QByteArray(R"({"id":1,"name":"A","role":5})") << qint64(1)
                                           << "" << "-" << UserRole::staff << "active" << true << "-" << "-";
    // The status text is stored unchanged, and isActive() wants the exact word "active", so a
    // capital letter makes the user inactive.
    QTest::newRow("status Active is not active")
        << QByteArray(R"({"id":1,"name":"A","status":"Active"})") << qint64(1) << "" << "-"
        << UserRole::staff << "Active" << false << "-" << "-";
    // Only an object is read as a department. Text in its place leaves the optional empty, while
    // department_id 9 is still taken.
    QTest::newRow("department as text is ignored")
        << QByteArray(R"({"id":1,"name":"A","department_id":9,"department":"Ops"})") << qint64(1) << ""
        << "-" << UserRole::staff << "active" << true << "9" << "-";
}

void TestRecords::user()
{
    QFETCH(QByteArray, json);
    const User u = User::fromJson(obj(json));
    // QTEST compares with the column of the given name in the current row, so only the JSON has to
    // be fetched by hand.
    QTEST(u.id, "id");
    QTEST(u.email, "email");
    // An unset phone turns into the "-" used in the rows; the two optional department columns
    // below work the same way.
    QTEST(u.phone.value_or("-"), "phone");
    QTEST(u.role, "role");
    QTEST(u.status, "status");
    QTEST(u.isActive(), "active");
    QTEST(u.departmentId ? QString::number(*u.departmentId) : QStringLiteral("-"), "departmentId");
    QTEST(u.department ? u.department->name : QStringLiteral("-"), "departmentName");
    // No row gives a usable last_seen_at, so the user must count as offline whatever the clock
    // says. That is why this test needs no fixed time.
    QVERIFY(!u.lastSeenAt);
    QVERIFY(!u.isOnline());
}

void TestRecords::userFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    // id and name are the required fields: a user without either one fails, and so does a null id.
    QTest::newRow("no id") << QByteArray(R"({"name":"A"})");
    QTest::newRow("null id") << QByteArray(R"({"id":null,"name":"A"})");
    QTest::newRow("text id") << QByteArray(R"({"id":"7","name":"A"})");
    QTest::newRow("no name") << QByteArray(R"({"id":7})");
    QTest::newRow("numeric name") << QByteArray(R"({"id":7,"name":5})");
    QTest::newRow("numeric email") << QByteArray(R"({"id":7,"name":"A","email":5})");
    QTest::newRow("boolean phone") << QByteArray(R"({"id":7,"name":"A","phone":true})");
    QTest::newRow("list status") << QByteArray(R"({"id":7,"name":"A","status":[]})");
    QTest::newRow("text department_id") << QByteArray(R"({"id":7,"name":"A","department_id":"4"})");
    // Once the department is an object it is read in full, so its missing name fails the whole
    // user. Text in the same place would only be ignored.
    QTest::newRow("department without name") << QByteArray(R"({"id":7,"name":"A","department":{"id":4}})");
}

void TestRecords::userFailures()
{
    QFETCH(QByteArray, json);
    // Only the exception type is checked here; taskFailures() compares the wording.
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, User::fromJson(obj(json)));
}

// A page names the same people many times over; every repeat reads as its own text says, even
// where only a detail differs from an earlier one, and a broken one fails wherever it repeats.
void TestRecords::repeatedPeopleReadAlike()
{
    const QByteArray ada = R"({"id":7,"name":"Ada","role":"admin","department":{"id":2,"name":"Ops"},"last_seen_at":"2026-12-15T09:30:00Z"})";
    const QByteArray renamed = R"({"id":7,"name":"Ada Lovelace","role":"admin","department":{"id":2,"name":"Ops"},"last_seen_at":"2026-12-15T09:30:00Z"})";
    // Of the same shape and length as Ada, with only a letter or a number changed.
    QByteArray sameLength = ada;
    // Both names have three letters, so a reader that told repeats apart by length or shape alone
    // would return Ada here.
    sameLength.replace("Ada", "Ida");
    QByteArray moved = ada;
    // Matches only the department's id, since the user's own id is 7.
    moved.replace(R"("id":2)", R"("id":3)");
    QByteArray later = ada;
    later.replace("09:30", "09:31");
    QByteArray asText = ada;
    // Puts quotes around the department's id, which makes it text. This record must fail although
    // everything else equals Ada's.
    asText.replace(R"("id":2,)", R"("id":"2",)");
    // All variants sit in one body, because repeats within the same reply are what is tested. "a"
    // and "b" are identical, "d" holds a third copy one level deeper, and "bad1" and "bad2" are
    // the same broken record twice.
    const json::Value body = json::Value::parse(R"({"a":)" + ada + R"(,"b":)" + ada + R"(,"c":)" + renamed
                                                + R"(,"d":{"x":)" + ada + R"(},"bad1":{"id":"7","name":"Ada"},"bad2":{"id":"7","name":"Ada"})"
                                                + R"(,"same":)" + sameLength + R"(,"moved":)" + moved + R"(,"later":)" + later + R"(,"text":)"
                                                + asText + "}");
    // Read first, so that each later read in this test comes after a good record for the same id.
    const User a = User::fromJson(body.value("a"));
    for (const char *key : {"b", "c"}) {
        const User u = User::fromJson(body.value(key));
        QCOMPARE(u.id, 7);
        // The string_view makes this a comparison of characters; two const char pointers would be
        // compared by address.
        QCOMPARE(u.name, key == std::string_view("b") ? QStringLiteral("Ada") : QStringLiteral("Ada Lovelace"));
        QCOMPARE(u.role, UserRole::admin);
        QCOMPARE(u.department->name, QStringLiteral("Ops"));
        // Compared with the first read only; the absolute time is pinned down after the loop.
        QCOMPARE(u.lastSeenAt, a.lastSeenAt);
    }
    QCOMPARE(a.lastSeenAt, utc(2026, 12, 15, 9, 30));
    QCOMPARE(User::fromJson(body.value("d").value("x")).name, QStringLiteral("Ada"));
    // "bad2" repeats "bad1" letter for letter, so having failed once must not let the second copy
    // through.
    for (const char *key : {"bad1", "bad2", "text"})
        QVERIFY_THROWS_EXCEPTION(JsonTypeError, User::fromJson(body.value(key)));
    QCOMPARE(User::fromJson(body.value("same")).name, QStringLiteral("Ida"));
    QCOMPARE(User::fromJson(body.value("moved")).department->id, 3);
    QCOMPARE(User::fromJson(body.value("later")).lastSeenAt, utc(2026, 12, 15, 9, 31));
    // Reads "b" once more after "moved": the department id 3 found there must not show up in the
    // unchanged copy.
    QCOMPARE(User::fromJson(body.value("b")).department->id, 2);
    // Many alike in all but a letter of the name, each twice: every one reads as its own.
    QByteArray many = "[";
    // Two rounds of 20 letters give 40 records. The comma goes before each record but the very
    // first, where round is 0 and c is 'a'.
    for (int round = 0; round < 2; ++round)
        for (char c = 'a'; c < 'a' + 20; ++c)
            many += QByteArray(round || c > 'a' ? "," : "") + R"({"id":7,"name":"Ad)" + c + R"("})";
    const QList<json::Value> alike = json::Value::parse(many + "]").elements();
    QCOMPARE(alike.size(), 40);
    // The letters start again after 20 records, so element 23 belongs to the second round and
    // expects 23 % 20 = 3, the letter d, hence the name "Add".
    for (int i = 0; i < alike.size(); ++i)
        QCOMPARE(User::fromJson(alike[i]).name, QStringLiteral("Ad") + QChar(u'a' + i % 20));
    // The same text in another reply is read there.
    QCOMPARE(User::fromJson(obj(ada)).name, QStringLiteral("Ada"));
}

void TestRecords::department()
{
    // Both numbers have a fraction that must be dropped: 4.2 gives id 4 and 12.9 gives 12 users.
    const Department d = Department::fromJson(
        obj(R"({"id":4.2,"name":"Ops","description":"Floor","users_count":12.9})"));
    QCOMPARE(d.id, 4);
    QCOMPARE(d.name, "Ops");
    QCOMPARE(d.description, "Floor");
    QCOMPARE(d.usersCount, 12);

    const Department bare = Department::fromJson(obj(R"({"id":1,"name":"X","description":null})"));
    // A null description and a left-out users_count both end as an unset optional, not as empty
    // text or zero.
    QVERIFY(!bare.description);
    QVERIFY(!bare.usersCount);

    // Optional does not mean loosely typed: a count sent as text and a description sent as a
    // number both fail.
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, Department::fromJson(obj(R"({"id":1,"name":"X","users_count":"3"})")));
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, Department::fromJson(obj(R"({"id":1,"name":"X","description":2})")));
}

void TestRecords::initials_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("initials");
    // Initials are the first letters of the first and last word in upper case; tabs and repeated
    // blanks count as one gap, and blanks at the ends are dropped.
    QTest::newRow("padded two words") << "  red \t  blue  " << "RB";
    // A single word gives its first two letters, or just one if it has no more, as in the next
    // row.
    QTest::newRow("one long word") << "ada" << "AD";
    QTest::newRow("one letter") << "q" << "Q";
    // Words in the middle are skipped, so this gives AC and not AB.
    QTest::newRow("three words") << "ann bo cy" << "AC";
    // A name without a visible letter still yields a mark, so the result is not empty.
    QTest::newRow("empty") << "" << "?";
    QTest::newRow("blank") << "   \n " << "?";
    // The gap is U+00A0, which must separate words like a plain blank. The row also covers
    // upper-casing beyond ASCII, from é to É.
    QTest::newRow("no-break space separates") << QString::fromUtf8("éva\u00A0lind") << QString::fromUtf8("ÉL");
    // This character takes two UTF-16 units in a QString. Taking just one unit as the initial
    // would leave half a pair.
    QTest::newRow("surrogate pair kept whole")
        << QString::fromUtf8("\U0001F600 zed") << QString::fromUtf8("\U0001F600Z");
}

void TestRecords::initials()
{
    QFETCH(QString, name);
    User u;
    u.name = name;
    QTEST(u.initials(), "initials");
}

void TestRecords::isOnline()
{
    const QDateTime now = utc(2024, 5, 1, 12, 0, 0);
    Clock::setFixed(now);
    User u;
    // Stores the moment in local time, the form fromJson() produces too, and asks at once. Each
    // call overwrites the value left by the previous one.
    const auto onlineAt = [&](const QDateTime &seen) {
        u.lastSeenAt = seen.toLocalTime();
        return u.isOnline();
    };
    QVERIFY(onlineAt(now.addSecs(-60)));
    QVERIFY(onlineAt(now.addSecs(-179)));
    // The limit is three minutes and does not include its end: 179.999 seconds ago is online,
    // exactly 180 seconds ago is not.
    QVERIFY(onlineAt(now.addMSecs(-179999)));
    QVERIFY(!onlineAt(now.addSecs(-180)));
    QVERIFY(!onlineAt(now.addDays(-1)));
    // A last-seen time one hour ahead of the clock counts as online; there is only a bound towards
    // the past.
    QVERIFY(onlineAt(now.addSecs(3600)));
    u.lastSeenAt.reset();
    QVERIFY(!u.isOnline());

    // Through the record, not only the field.
    const User seen = User::fromJson(obj(R"({"id":1,"name":"A","last_seen_at":"2024-05-01T11:59:00Z"})"));
    // 11:59 UTC is 60 seconds before the fixed noon, well inside the limit.
    QVERIFY(seen.isOnline());
}

void TestRecords::dateRule_data()
{
    QTest::addColumn<QByteArray>("raw");
    QTest::addColumn<QDateTime>("expected"); // invalid: none

    // A default QDateTime is invalid, which dateRule() takes to mean that no date may be read.
    const QDateTime none;
    QTest::newRow("Z") << QByteArray(R"("2024-03-05T10:20:30Z")") << utc(2024, 3, 5, 10, 20, 30);
    // The offset is taken off to reach UTC: 10:20:30 at +02:00 is 08:20:30.
    QTest::newRow("offset") << QByteArray(R"("2024-03-05T10:20:30+02:00")") << utc(2024, 3, 5, 8, 20, 30);
    // A negative offset is added, and it may lack the colon: 10:20:30 plus 1:30 is 11:50:30.
    QTest::newRow("negative compact offset")
        << QByteArray(R"("2024-03-05T10:20:30-0130")") << utc(2024, 3, 5, 11, 50, 30);
    // Without a zone the text means local time, so the expected instant depends on the machine's
    // time zone.
    QTest::newRow("no zone is local")
        << QByteArray(R"("2024-03-05T10:20:30")")
        << QDateTime(QDate(2024, 3, 5), QTime(10, 20, 30), Qt::LocalTime);
    QTest::newRow("space separator") << QByteArray(R"("2024-03-05 10:20:30Z")") << utc(2024, 3, 5, 10, 20, 30);
    // QDateTime holds milliseconds, so of .123456 only 123 remains.
    QTest::newRow("fraction") << QByteArray(R"("2024-03-05T10:20:30.123456Z")")
                              << utc(2024, 3, 5, 10, 20, 30, 123);
    QTest::newRow("date only is local midnight")
        << QByteArray(R"("2024-03-05")") << QDateTime(QDate(2024, 3, 5), QTime(0, 0), Qt::LocalTime);
    // In this raw string \t and \n are JSON escapes. The parser turns them into a tab and a line
    // feed, which the date rule then has to trim.
    QTest::newRow("blanks around") << QByteArray(R"(" \t2024-03-05T10:20:30Z\n")") << utc(2024, 3, 5, 10, 20, 30);
    // Trimming covers Unicode blanks as well, here U+00A0 in front and U+2003 behind.
    QTest::newRow("no-break space around")
        << QByteArray(R"("\u00a02024-03-05T10:20:30Z\u2003")") << utc(2024, 3, 5, 10, 20, 30);
    // Hour 24 is accepted and moves the date on, from 5 March to 00:00 on 6 March.
    QTest::newRow("24:00 is the next midnight") << QByteArray(R"("2024-03-05T24:00:00Z")") << utc(2024, 3, 6, 0, 0);
    QTest::newRow("garbage") << QByteArray(R"("yesterday")") << none;
    QTest::newRow("non-ASCII digit") << QByteArray(R"("2024-03-0\u0665T10:20:30Z")") << none;
    // 30 February gives no date; it does not roll over into March.
    QTest::newRow("impossible day") << QByteArray(R"("2024-02-30T00:00:00Z")") << none;
    QTest::newRow("empty text") << QByteArray(R"("")") << none;
    // A number gives no date and raises nothing, so a mistyped date is treated more mildly than a
    // mistyped email or id.
    QTest::newRow("number") << QByteArray("1714564800") << none;
    QTest::newRow("null") << QByteArray("null") << none;
}

void TestRecords::dateRule()
{
    QFETCH(QByteArray, raw);
    QFETCH(QDateTime, expected);
    // raw is pasted in as a complete JSON value, which is why the text rows bring their own quotes
    // while the number and null rows have none.
    const User u = User::fromJson(obj(R"({"id":1,"name":"A","last_seen_at":)" + raw + "}"));
    if (!expected.isValid()) {
        QVERIFY(!u.lastSeenAt);
        // Leaves early because the checks below look inside the optional, which is empty for these
        // rows.
        return;
    }
    QVERIFY(u.lastSeenAt);
    // The time spec and the instant are checked separately. Comparing milliseconds since the epoch
    // lets the UTC expectations match a value held in local time.
    QCOMPARE(u.lastSeenAt->timeSpec(), Qt::LocalTime);
    QCOMPARE(u.lastSeenAt->toMSecsSinceEpoch(), expected.toMSecsSinceEpoch());
}

void TestRecords::task_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("title");
    QTest::addColumn<TaskStatus>("status");
    QTest::addColumn<TaskPriority>("priority");
    QTest::addColumn<bool>("overdue");
    QTest::addColumn<bool>("hasDeadline");
    QTest::addColumn<bool>("hasCreator");
    QTest::addColumn<QStringList>("transitions");

    // Only the id is required. 12.0 reads as 12, and the remaining fields show their defaults,
    // with assigned and medium for the two enums.
    QTest::newRow("minimal") << QByteArray(R"({"id":12.0})") << qint64(12) << "" << TaskStatus::assigned
                             << TaskPriority::medium << false << false << false << QStringList();
    QTest::newRow("full")
        << QByteArray(R"({"id":5,"title":"Fix","status":"in_progress","priority":"urgent","is_overdue":true,
                         "deadline":"2024-06-01T17:00:00Z","creator":{"id":2,"name":"Cy"},
                         "allowed_transitions":["completed"]})")
        << qint64(5) << "Fix" << TaskStatus::inProgress << TaskPriority::urgent << true << true << true
        << QStringList{"completed"};
    QTest::newRow("nulls")
        << QByteArray(R"({"id":1,"title":null,"status":null,"priority":null,"is_overdue":null,"deadline":null,
                         "creator":null,"allowed_transitions":null,"comments":null})")
        << qint64(1) << "" << TaskStatus::assigned << TaskPriority::medium << false << false << false
        << QStringList();
    // A word that differs in case is unknown and falls back to assigned. A status that is not text
    // at all fails instead, as taskFailures_data() shows.
    QTest::newRow("status case differs") << QByteArray(R"({"id":1,"status":"In_Progress"})") << qint64(1) << ""
                                         << TaskStatus::assigned << TaskPriority::medium << false << false
                                         << false << QStringList();
    QTest::newRow("unknown and empty words")
        << QByteArray(R"({"id":1,"status":"","priority":"LOW"})") << qint64(1) << ""
        << TaskStatus::assigned << TaskPriority::medium << false << false << false << QStringList();
    QTest::newRow("revision, high") << QByteArray(R"({"id":1,"status":"revision","priority":"high"})")
                                    << qint64(1) << "" << TaskStatus::revision << TaskPriority::high << false
                                    << false << false << QStringList();
    // An unreadable deadline counts as no deadline, so the rest of the task can still be read.
    QTest::newRow("deadline not a date") << QByteArray(R"({"id":1,"deadline":"soon"})") << qint64(1) << ""
                                         << TaskStatus::assigned << TaskPriority::medium << false << false
                                         << false << QStringList();
    // A creator that is no object is ignored, in the same way as a user's department sent as text.
    QTest::newRow("creator as number") << QByteArray(R"({"id":1,"creator":4})") << qint64(1) << ""
                                       << TaskStatus::assigned << TaskPriority::medium << false << false
                                       << false << QStringList();
    // Elements of any scalar kind are turned into text, so 2.5 becomes "2.5" and true becomes
    // "true". Only a value that is no list fails.
    QTest::newRow("transitions by text form")
        << QByteArray(R"({"id":1,"allowed_transitions":[1,"completed",2.5,true]})") << qint64(1) << ""
        << TaskStatus::assigned << TaskPriority::medium << false << false << false
        << QStringList{"1", "completed", "2.5", "true"};
}

void TestRecords::task()
{
    QFETCH(QByteArray, json);
    const Task t = Task::fromJson(obj(json));
    QTEST(t.id, "id");
    QTEST(t.title, "title");
    QTEST(t.status, "status");
    QTEST(t.priority, "priority");
    QTEST(t.isOverdue, "overdue");
    QTEST(t.deadline.has_value(), "hasDeadline");
    QTEST(t.creator.has_value(), "hasCreator");
    QTEST(t.allowedTransitions, "transitions");
    // No row fills these three lists, so they must come out empty, also when comments is null.
    QVERIFY(t.attachments.isEmpty());
    QVERIFY(t.comments.isEmpty());
    QVERIFY(t.statusHistory.isEmpty());
}

void TestRecords::taskFailures_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("field"); // what the error names after "Unexpected reply from the service: "
    QTest::newRow("no id") << QByteArray(R"({"title":"T"})") << "task.id is missing";
    QTest::newRow("text id") << QByteArray(R"({"id":"12"})") << "task.id is not a number";
    QTest::newRow("numeric title") << QByteArray(R"({"id":1,"title":3})") << "task.title is not a text";
    QTest::newRow("numeric status") << QByteArray(R"({"id":1,"status":2})") << "task.status is not a text";
    QTest::newRow("text is_overdue") << QByteArray(R"({"id":1,"is_overdue":"yes"})")
                                     << "task.is_overdue is not true or false";
    QTest::newRow("text comments_count") << QByteArray(R"({"id":1,"comments_count":"3"})")
                                         << "task.comments_count is not a number";
    // The list itself is checked strictly, although its elements are not.
    QTest::newRow("transitions not a list") << QByteArray(R"({"id":1,"allowed_transitions":"completed"})")
                                            << "task.allowed_transitions is not a list";
    QTest::newRow("comment element not object") << QByteArray(R"({"id":1,"comments":[1]})")
                                                << "task.comments[0] is not an object";
    // The first attachment is good, so the [1] proves that the message gives the failing element's
    // position, counted from 0.
    QTest::newRow("attachment element null") << QByteArray(R"({"id":1,"attachments":[{"id":1},null]})")
                                             << "task.attachments[1] is not an object";
    QTest::newRow("history element text") << QByteArray(R"({"id":1,"status_history":["x"]})")
                                          << "task.status_history[0] is not an object";
    // Inside a list element the error names the nested record, "comment.id", not the path that
    // leads to it from the task.
    QTest::newRow("comment without id") << QByteArray(R"({"id":1,"comments":[{"comment":"hi"}]})")
                                        << "comment.id is missing";
    QTest::newRow("attachment url number") << QByteArray(R"({"id":1,"attachments":[{"id":1,"url":5}]})")
                                           << "attachment.url is not a text";
    QTest::newRow("attachment size text") << QByteArray(R"({"id":1,"attachments":[{"id":1,"file_size":"9"}]})")
                                          << "attachment.file_size is not a number";
    QTest::newRow("revision note text") << QByteArray(R"({"id":1,"comments":[{"id":1,"is_revision_note":"y"}]})")
                                        << "comment.is_revision_note is not true or false";
    QTest::newRow("history new_status number")
        << QByteArray(R"({"id":1,"status_history":[{"id":1,"new_status":3}]})") << "history.new_status is not a text";
    // An assignee is read as a user, so the message says "user" and not "assignee".
    QTest::newRow("assignee without name") << QByteArray(R"({"id":1,"assignee":{"id":2}})") << "user.name is missing";
    // Three records deep: task, creator, department. The innermost record gives its name to the
    // error.
    QTest::newRow("department of the creator")
        << QByteArray(R"({"id":1,"creator":{"id":2,"name":"A","department":{"id":"3","name":"Ops"}}})")
        << "department.id is not a number";
    // After a nested record, the task's own fields are named as the task's again.
    QTest::newRow("after a nested user") << QByteArray(R"({"id":1,"creator":{"id":2,"name":"A"},"comments_count":"x"})")
                                         << "task.comments_count is not a number";
}

void TestRecords::taskFailures()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, field);
    try {
        Task::fromJson(obj(json));
        // Reached only when fromJson raised nothing; the field column plays no part then.
        QFAIL("the task was read");
    } catch (const JsonTypeError &e) {
        // The whole sentence is compared, so a change to the prefix or the closing full stop fails
        // each row.
        QCOMPARE(e.message(), "Unexpected reply from the service: " + field + ".");
        // what() must hold the same text as message(), encoded as UTF-8.
        QCOMPARE(QString::fromUtf8(e.what()), e.message());
    }
}

// Outside any record the key stands alone.
void TestRecords::replyShapeErrorsNameTheKey()
{
    try {
        // The object under data would not make a valid user either, having no name, but the list
        // check comes first and its message is the one expected.
        Paginated<User>::fromJson(value(R"({"data":{"id":1}})"), &User::fromJson);
        QFAIL("the page was read");
    } catch (const JsonTypeError &e) {
        QCOMPARE(e.message(), QString("Unexpected reply from the service: data is not a list."));
    }
}

void TestRecords::taskNested()
{
    const Task t = Task::fromJson(obj(R"({
        "id": 9, "description": "d", "department_id": 3.9, "comments_count": 2, "attachments_count": 1,
        "assignee": {"id": 4, "name": "Dee", "role": "staff"},
        "created_at": "2024-01-02T03:04:05Z", "started_at": "2024-01-03T00:00:00Z",
        "attachments": [{"id": 1, "url": "https://x/f", "file_name": "a.png", "file_type": "image/png",
                         "file_size": 2048.0, "duration_seconds": null, "uploader": {"id": 4, "name": "Dee"}},
                        {"id": 2, "url": null, "uploader": "Dee"}],
        "comments": [{"id": 1, "comment": "please redo", "is_revision_note": true,
                      "created_at": "2024-01-04T00:00:00Z", "user": {"id": 2, "name": "Cy"}},
                     {"id": 2, "comment": null, "user": 7}],
        "status_history": [{"id": 1, "new_status": "assigned", "changed_at": "2024-01-02T03:04:05Z"},
                           {"id": 2, "old_status": "assigned", "new_status": "in_progress", "note": "go",
                            "changed_by": {"id": 4, "name": "Dee"}}]
    })"));
    QCOMPARE(t.description, "d");
    // 3.9 is cut to 3.
    QCOMPARE(t.departmentId, 3);
    QCOMPARE(t.commentsCount, 2);
    QCOMPARE(t.attachmentsCount, 1);
    QVERIFY(t.assignee);
    QCOMPARE(t.assignee->name, "Dee");
    // Dates read from JSON are held in local time, so instants are compared here, not the printed
    // forms.
    QCOMPARE(t.createdAt->toMSecsSinceEpoch(), utc(2024, 1, 2, 3, 4, 5).toMSecsSinceEpoch());
    QVERIFY(t.startedAt);
    QVERIFY(!t.completedAt);

    QCOMPARE(t.attachments.size(), 2);
    const TaskAttachment &a = t.attachments.at(0);
    QCOMPARE(a.fileName, "a.png");
    QCOMPARE(a.fileType, "image/png");
    QCOMPARE(a.fileSize, 2048);
    // A null duration stays unset and does not turn into 0 seconds.
    QVERIFY(!a.durationSeconds);
    QCOMPARE(a.uploader->id, 4);
    QVERIFY(!t.attachments.at(1).fileName);
    // The second uploader is the bare text "Dee", which is ignored and does not fail the task.
    QVERIFY(!t.attachments.at(1).uploader);

    QCOMPARE(t.comments.size(), 2);
    QCOMPARE(t.comments.at(0).comment, "please redo");
    QVERIFY(t.comments.at(0).isRevisionNote);
    QCOMPARE(t.comments.at(0).createdAt.toMSecsSinceEpoch(), utc(2024, 1, 4).toMSecsSinceEpoch());
    QCOMPARE(t.comments.at(0).user->name, "Cy");
    // A null comment becomes empty text, while the note of a status event stays unset when it is
    // missing.
    QCOMPARE(t.comments.at(1).comment, "");
    QVERIFY(!t.comments.at(1).isRevisionNote);
    // The user was sent as the number 7 and is dropped; the comment itself is kept.
    QVERIFY(!t.comments.at(1).user);

    QCOMPARE(t.statusHistory.size(), 2);
    const TaskStatusEvent &created = t.statusHistory.at(0);
    // The first event has no old_status, so the optional stays empty; this marks an event without
    // a previous state.
    QVERIFY(!created.oldStatus);
    QCOMPARE(created.newStatus, "assigned");
    QVERIFY(!created.changedBy);
    QVERIFY(created.changedAt);
    const TaskStatusEvent &started = t.statusHistory.at(1);
    // Events keep the statuses as the wire words themselves, so they are compared with text and
    // not with TaskStatus values.
    QCOMPARE(started.oldStatus, "assigned");
    QCOMPARE(started.newStatus, "in_progress");
    QCOMPARE(started.note, "go");
    QCOMPARE(started.changedBy->id, 4);
    QVERIFY(!started.changedAt);

    // An event needs only its id. The missing new_status gives empty text, the missing note an
    // unset optional.
    const TaskStatusEvent bare = TaskStatusEvent::fromJson(obj(R"({"id":3})"));
    QCOMPARE(bare.newStatus, "");
    QVERIFY(!bare.note);
}

void TestRecords::commentWithoutDateGetsParseTime()
{
    const QDateTime now = utc(2024, 5, 1, 9, 30);
    Clock::setFixed(now);
    // A left-out date and an unreadable one take the same fallback.
    for (const QByteArray &json : {QByteArray(R"({"id":1})"), QByteArray(R"({"id":1,"created_at":"never"})")}) {
        const TaskComment c = TaskComment::fromJson(obj(json));
        // now is in UTC and the comment's date in local time, so the instants are compared first
        // and the time spec after them.
        QCOMPARE(c.createdAt.toMSecsSinceEpoch(), now.toMSecsSinceEpoch());
        QCOMPARE(c.createdAt.timeSpec(), Qt::LocalTime);
    }
}

void TestRecords::paginated_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QList<qint64>>("ids");
    QTest::addColumn<qint64>("currentPage");
    QTest::addColumn<qint64>("lastPage");
    QTest::addColumn<qint64>("total");

    // Without meta the page counts as page 1 of 1, and the total is the number of records
    // received, here 2.
    QTest::newRow("no meta") << QByteArray(R"({"data":[{"id":1,"name":"A"},{"id":2,"name":"B"}]})")
                             << QList<qint64>{1, 2} << qint64(1) << qint64(1) << qint64(2);
    QTest::newRow("empty object") << QByteArray("{}") << QList<qint64>{} << qint64(1) << qint64(1) << qint64(0);
    QTest::newRow("null data and meta") << QByteArray(R"({"data":null,"meta":null})") << QList<qint64>{}
                                        << qint64(1) << qint64(1) << qint64(0);
    // The figures from meta win over the list size: the total is 61 with one record on the page,
    // and the last page 4.7 is cut to 4.
    QTest::newRow("real figures truncated")
        << QByteArray(R"({"data":[{"id":5,"name":"E"}],"meta":{"current_page":2.0,"last_page":4.7,"total":61}})")
        << QList<qint64>{5} << qint64(2) << qint64(4) << qint64(61);
    // A null total falls back to the list size, 1, and the left-out last_page to 1.
    QTest::newRow("null figures take defaults")
        << QByteArray(R"({"data":[{"id":5,"name":"E"}],"meta":{"current_page":null,"total":null}})")
        << QList<qint64>{5} << qint64(1) << qint64(1) << qint64(1);
}

void TestRecords::paginated()
{
    QFETCH(QByteArray, body);
    QFETCH(QList<qint64>, ids);
    const json::Value json = json::Value::parse(body);
    // The page leaves reading its elements to the function passed in, so errors and defaults of
    // User apply inside data as well.
    const auto page = Paginated<User>::fromJson(json, &User::fromJson);
    QList<qint64> got;
    for (const User &u : page.data)
        got.append(u.id);
    QCOMPARE(got, ids);
    QTEST(page.currentPage, "currentPage");
    QTEST(page.lastPage, "lastPage");
    QTEST(page.total, "total");

    // listOf() reads the same data but returns only the records, so it must find as many as the
    // page did.
    const QList<User> list = Paginated<User>::listOf(json, &User::fromJson);
    QCOMPARE(list.size(), ids.size());
}

void TestRecords::paginatedFailures_data()
{
    QTest::addColumn<QByteArray>("body"); // a JSON value, not necessarily an object
    QTest::newRow("body is a list") << QByteArray(R"([{"id":1,"name":"A"}])");
    QTest::newRow("body is text") << QByteArray(R"("<html>")");
    QTest::newRow("data is an object") << QByteArray(R"({"data":{"id":1,"name":"A"}})");
    // One bad element fails the whole page; it is not skipped, although the first user is fine.
    QTest::newRow("element not object") << QByteArray(R"({"data":[{"id":1,"name":"A"},3]})");
    QTest::newRow("element fails its record") << QByteArray(R"({"data":[{"id":"1","name":"A"}]})");
}

void TestRecords::paginatedFailures()
{
    QFETCH(QByteArray, body);
    // Goes through value() because obj() would end the run on the rows whose body is a list or a
    // text.
    const json::Value json = value(body);
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, Paginated<User>::fromJson(json, &User::fromJson));
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, Paginated<User>::listOf(json, &User::fromJson));

    // Meta is only read by fromJson.
    const json::Value badMeta = value(R"({"data":[],"meta":{"total":"3"}})");
    QVERIFY_THROWS_EXCEPTION(JsonTypeError, Paginated<User>::fromJson(badMeta, &User::fromJson));
    QVERIFY(Paginated<User>::listOf(badMeta, &User::fromJson).isEmpty());
}

// The body a reply's bytes give, compared with what QJsonDocument makes of the same bytes: the
// reading rules must not depend on which parser read them.
void TestRecords::bodyReadsAsQtReadsIt_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("object") << QByteArray(R"({"a":1,"b":[true,null,"x",-2.5e3],"c":{"d":{}}})");
    QTest::newRow("array") << QByteArray(R"([1,"two",{"three":3}])");
    QTest::newRow("repeated key, the last wins") << QByteArray(R"({"id":1,"name":"A","id":2})");
    // This is 2 to the power of 53 plus 1, which a double can't hold: it would become
    // 9007199254740992.
    QTest::newRow("integer beyond 53 bits stays exact") << QByteArray(R"({"id":9007199254740993})");
    QTest::newRow("integer beyond 64 bits") << QByteArray(R"({"id":100000000000000000000})");
    // Not a raw string, so \t puts a real tab byte into the JSON text. Strict JSON wants it
    // escaped; what counts here is doing the same as Qt.
    QTest::newRow("unescaped tab in a text") << QByteArray("{\"a\":\"x\ty\"}");
    QTest::newRow("byte order mark") << QByteArray("\xEF\xBB\xBF{\"a\":1}");
    QTest::newRow("escapes and a surrogate pair") << QByteArray(R"({"a":"\u00e9\ud83d\ude00\n\"\\"})");
    // The one input whose expected value is set by hand, as null.
    QTest::newRow("empty body") << QByteArray();
    QTest::newRow("html") << QByteArray("<html>Bad gateway</html>");
    QTest::newRow("a lone text") << QByteArray(R"("just text")");
    // A lone scalar is not read as a number: the expected body is the text "42".
    QTest::newRow("a lone number") << QByteArray("42");
    // Nothing is saved from a broken body; the whole input is expected back as text.
    QTest::newRow("cut short") << QByteArray(R"({"data":[{"id":1},)");
    QTest::newRow("not UTF-8") << QByteArray("{\"a\":\"\xff\xfe\"}");
}

void TestRecords::bodyReadsAsQtReadsIt()
{
    QFETCH(QByteArray, bytes);
    QJsonValue expected = QJsonValue::Null;
    if (!bytes.isEmpty()) {
        QJsonParseError err{};
        const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
        // The choice goes by error, then object, then list. Broken JSON and a lone scalar both end
        // as the raw bytes read as UTF-8, so a lone "just text" keeps its quotes.
        expected = err.error != QJsonParseError::NoError ? QJsonValue(QString::fromUtf8(bytes))
            : doc.isObject()                             ? QJsonValue(doc.object())
            : doc.isArray()                              ? QJsonValue(doc.array())
                                                         : QJsonValue(QString::fromUtf8(bytes));
    }
    const json::Value body = json::Value::parse(bytes);
    QCOMPARE(body.toQt(), expected);
    QCOMPARE(body.isObject(), expected.isObject());
    QCOMPARE(body.isString(), expected.isString());
    // Qt JSON converted the other way reads the same.
    QCOMPARE(json::Value(expected).toQt(), expected);
}

void TestRecords::valueKinds()
{
    const json::Value absent;
    // isAbsent() covers both a missing value and a null one, while isUndefined() and isNull() tell
    // the two apart.
    QVERIFY(absent.isUndefined() && absent.isAbsent() && !absent.isNull());
    QVERIFY(json::Value::parse("").isNull());
    QVERIFY(json::Value::parse("null").isString()); // a body that is not an object or list is text

    const json::Value o = json::Value::parse(R"({"n":null,"list":[1,2],"o":{"k":"v"}})");
    QVERIFY(o.value("n").isNull() && o.value("n").isAbsent());
    QVERIFY(o.value("missing").isUndefined());
    QVERIFY(o.value("list").value("k").isUndefined()); // not an object: no members
    QVERIFY(o.elements().isEmpty()); // not a list: no elements
    QCOMPARE(o.value("list").elements().size(), 2);
    QCOMPARE(o.value("o").value("k").toString(), QStringLiteral("v"));
    // For a repeated key the lookup must return the last value, 2.
    QCOMPARE(json::Value::parse(R"({"id":1,"id":2})").value("id").toDouble(), 2.0);

    // A value outlives the value it came from.
    json::Value inner;
    {
        const json::Value outer = json::Value::parse(R"({"o":{"k":"kept"}})");
        // outer is gone after the closing brace, so inner has to keep alive whatever storage it
        // reads from.
        inner = outer.value("o");
    }
    QCOMPARE(inner.value("k").toString(), QStringLiteral("kept"));

    // Every value's text form is the one Qt JSON's value gives.
    const QList<QJsonValue> values{QJsonValue(1),          QJsonValue(-1.5),        QJsonValue(1e300),
                                   QJsonValue(qint64(1) << 60), QJsonValue(true),   QJsonValue(QJsonValue::Null),
                                   QJsonValue("text"),      QJsonArray{1, "a"},      QJsonObject{{"b", 2}}};
    // Each value is checked twice, first converted straight from Qt's value and then written out
    // and parsed again, so both ways of getting a json::Value give the same text.
    for (const QJsonValue &v : values) {
        QCOMPARE(json::textOf(json::Value(v)), json::textOf(v));
        // QJsonDocument holds only objects and lists, so v is wrapped in a list and the brackets
        // are cut off again: 1 is written as [1], and mid(1) with chopped(1) leaves 1. value()
        // then adds its own brackets to parse it.
        QCOMPARE(json::textOf(value(QJsonDocument(QJsonArray{v}).toJson(QJsonDocument::Compact).mid(1).chopped(1))), json::textOf(v));
    }
}

// Runs the tests with a QCoreApplication, so no display is needed. The .moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(TestRecords)
#include "test_records.moc"
