#include "models/dashboard.h"
#include "models/enums.h"
#include "models/json_read.h"

#include <QJsonDocument>
#include <QtTest>

using namespace veldra;

namespace {

// Read as a reply's body is read.
json::Value obj(const QByteArray &text)
{
    // A fixture that is not a JSON object stops the run here, so that a mistake in a row is not
    // taken for a fault in the record's reader.
    const json::Value body = json::Value::parse(text);
    if (!body.isObject())
        qFatal("bad fixture JSON: %s", text.constData());
    return body;
}

using Counts = QList<qint64>; // assigned, in progress, completed, approved, revision, open, overdue

// Puts the seven counts in one list so that a row can state them together and a single QCOMPARE
// covers them. The order must stay that of the Counts alias, because the rows in summary_data are
// written by position.
Counts countsOf(const DashboardCounts &c)
{
    return {c.assigned, c.inProgress, c.completed, c.approved, c.revision, c.open, c.overdue};
}

} // namespace

class TestDashboardRecords : public QObject {
    Q_OBJECT

private slots:
    void summary_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<Counts>("counts");
        // No row may use a negative rate of its own, since summary() takes anything below 0 to
        // mean that no rate was read. A rate of 0 would still count as present.
        QTest::addColumn<double>("rate"); // -1: none
        QTest::addColumn<qint64>("approvedInPeriod");
        QTest::addColumn<int>("assignees");

        const Counts zero{0, 0, 0, 0, 0, 0, 0};
        QTest::newRow("empty body: all defaults") << QByteArray("{}") << zero << -1.0 << qint64(0) << 0;
        // An explicit null reads just like a missing key, for the counts object, the list and the
        // rate alike.
        QTest::newRow("null counts and list") << QByteArray(R"({"counts":null,"per_assignee":null,"completion_rate":null})")
                                              << zero << -1.0 << qint64(0) << 0;
        QTest::newRow("counts missing keys are 0")
            << QByteArray(R"({"counts":{"in_progress":4,"overdue":null}})") << Counts{0, 4, 0, 0, 0, 0, 0} << -1.0
            << qint64(0) << 0;
        // -0.5 becomes 0, where rounding down would give -1; 7.9 becomes 7 and 2.99 becomes 2.
        QTest::newRow("reals truncate toward zero")
            << QByteArray(R"({"counts":{"assigned":7.9,"revision":-0.5},"approved_in_period":2.99})")
            << Counts{7, 0, 0, 0, 0, 0, 0} << -1.0 << qint64(2) << 0;
        QTest::newRow("integer rate is a real") << QByteArray(R"({"completion_rate":85})") << zero << 85.0 << qint64(0) << 0;
        // The numbers agree with each other: open 11 is 1 + 2 + 3 + 5, and 4 approved of 15 is
        // 26.67 percent. The rate is still read as sent. The second assignee has only nulls and is
        // kept, so the list's size is 2.
        QTest::newRow("full")
            << QByteArray(R"({"counts":{"assigned":1,"in_progress":2,"completed":3,"approved":4,"revision":5,"open":11,
                             "overdue":6,"total":15},"completion_rate":26.67,"created_in_period":9,"approved_in_period":3,
                             "period_days":30,"per_assignee":[{"assignee_id":3,"assignee":"Sam","total":4,"approved":3,
                             "overdue":1},{"assignee_id":null,"assignee":null}]})")
            << Counts{1, 2, 3, 4, 5, 11, 6} << 26.67 << qint64(3) << 2;
    }
    void summary()
    {
        QFETCH(QByteArray, json);
        QFETCH(Counts, counts);
        QFETCH(double, rate);
        QFETCH(qint64, approvedInPeriod);
        QFETCH(int, assignees);
        const DashboardSummary s = DashboardSummary::fromJson(obj(json));
        QCOMPARE(countsOf(s.counts), counts);
        // Presence is compared first. If it differs, QCOMPARE returns, so the dereference below
        // happens only when there is a rate.
        QCOMPARE(s.completionRate.has_value(), rate >= 0);
        if (rate >= 0)
            QCOMPARE(*s.completionRate, rate);
        QCOMPARE(s.approvedInPeriod, approvedInPeriod);
        QCOMPARE(s.perAssignee.size(), assignees);
    }

    // Looks inside the list's entries, where summary() checks only how many there are. Entries
    // keep the order they were sent in, and an empty object stays as an entry with no name and
    // zero totals.
    void assigneeStat()
    {
        const DashboardSummary s = DashboardSummary::fromJson(
            obj(R"({"per_assignee":[{"assignee_id":3,"assignee":"Sam Carter","total":4,"approved":3,"overdue":1},{}]})"));
        const AssigneeStat &sam = s.perAssignee[0];
        QCOMPARE(sam.assignee, std::optional<QString>(QStringLiteral("Sam Carter")));
        QCOMPARE(QList<qint64>({sam.total, sam.approved, sam.overdue}), QList<qint64>({4, 3, 1}));
        const AssigneeStat &blank = s.perAssignee[1];
        QVERIFY(!blank.assignee);
        QCOMPARE(QList<qint64>({blank.total, blank.approved, blank.overdue}), QList<qint64>({0, 0, 0}));
    }

    // A present value of the wrong kind fails the whole summary.
    void summaryFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        // summaryFailures looks for this name followed by a space, so it must be the complete path
        // as the message gives it.
        QTest::addColumn<QString>("names"); // the record and key the message names
        // Null counts are accepted in summary_data, but text or a list in their place is an error.
        QTest::newRow("counts is text") << QByteArray(R"({"counts":"many"})") << QString("summary.counts");
        QTest::newRow("counts is a list") << QByteArray(R"({"counts":[1,2]})") << QString("summary.counts");
        QTest::newRow("a count is text") << QByteArray(R"({"counts":{"open":"3"}})") << QString("summary.counts.open");
        QTest::newRow("a count is a bool") << QByteArray(R"({"counts":{"overdue":true}})") << QString("summary.counts.overdue");
        QTest::newRow("rate is text") << QByteArray(R"({"completion_rate":"85%"})") << QString("summary.completion_rate");
        // No row of summary_data compares created_in_period, so this row is what shows that the
        // key is read and its kind checked.
        QTest::newRow("created in period is text") << QByteArray(R"({"created_in_period":"4"})") << QString("summary.created_in_period");
        QTest::newRow("approved in period is an object") << QByteArray(R"({"approved_in_period":{}})") << QString("summary.approved_in_period");
        QTest::newRow("per_assignee is an object") << QByteArray(R"({"per_assignee":{"assignee":"Sam"}})") << QString("summary.per_assignee");
        // An entry that is not an object is named by its index from 0: the first entry here is
        // fine and the second, the number 3, gives [1].
        QTest::newRow("a non-object in per_assignee") << QByteArray(R"({"per_assignee":[{"assignee":"Sam"},3]})") << QString("summary.per_assignee[1]");
        // A bad field inside an entry is reported by its key alone, without the entry's index,
        // unlike the row above.
        QTest::newRow("assignee name is a number") << QByteArray(R"({"per_assignee":[{"assignee":42}]})") << QString("summary.per_assignee.assignee");
        QTest::newRow("assignee id is text") << QByteArray(R"({"per_assignee":[{"assignee_id":"3"}]})") << QString("summary.per_assignee.assignee_id");
        QTest::newRow("assignee total is text") << QByteArray(R"({"per_assignee":[{"total":"4"}]})") << QString("summary.per_assignee.total");
    }
    void summaryFailures()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, names);
        try {
            DashboardSummary::fromJson(obj(json));
            // Reached only if nothing was thrown. QFAIL returns from the slot without throwing, so
            // the handler below is not entered.
            QFAIL("read without an error");
        } catch (const JsonTypeError &e) {
            // The added space marks the end of the path. Without it "summary.counts" would also be
            // found in a message about "summary.counts.open", and an error blamed on the wrong key
            // would pass.
            QVERIFY2(e.message().contains(names + QLatin1Char(' ')), qPrintable(e.message()));
        }
    }

    // Each row uses id 9, or 9.7 to show the cut to a whole number, because activity() compares
    // the id with a fixed 9.
    void activity_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<qint64>("taskId"); // -1: none
        QTest::addColumn<QString>("newStatus");
        QTest::addColumn<bool>("hasTime");
        QTest::addColumn<QString>("actor"); // "<none>" for none

        QTest::newRow("full") << QByteArray(R"({"id":9,"task_id":12,"task_title":"Audit","old_status":"completed",
                                              "new_status":"approved","note":"Fine","actor":"Priya","at":"2026-12-15T09:30:00Z"})")
                              << qint64(12) << "approved" << true << "Priya";
        QTest::newRow("only an id") << QByteArray(R"({"id":9})") << qint64(-1) << "" << false << "<none>";
        QTest::newRow("nulls") << QByteArray(R"({"id":9.7,"task_id":null,"new_status":null,"actor":null,"at":null})")
                               << qint64(-1) << "" << false << "<none>";
        // Text that is no date leaves the time empty. It neither throws nor falls back to the
        // current time.
        QTest::newRow("time that is no date") << QByteArray(R"({"id":9,"at":"yesterday-ish"})") << qint64(-1) << ""
                                              << false << "<none>";
    }
    void activity()
    {
        QFETCH(QByteArray, json);
        QFETCH(qint64, taskId);
        QFETCH(QString, newStatus);
        QFETCH(bool, hasTime);
        QFETCH(QString, actor);
        const ActivityEvent e = ActivityEvent::fromJson(obj(json));
        QCOMPARE(e.id, qint64(9));
        QCOMPARE(e.taskId.value_or(-1), taskId);
        QCOMPARE(e.newStatus, newStatus);
        QCOMPARE(e.at.has_value(), hasTime);
        QCOMPARE(e.actor.value_or(QStringLiteral("<none>")), actor);
        // A missing status is read as an empty string, not as an empty optional, and the lookup
        // must turn that string into a status the screen can show.
        if (newStatus.isEmpty()) // shown with the Assigned look
            QCOMPARE(taskStatusFromWire(e.newStatus), TaskStatus::assigned);
        // Every row with a time uses this same instant, so a new row with another time needs its
        // own column. Converting to UTC keeps the check independent of the machine's zone.
        if (hasTime)
            QCOMPARE(e.at->toUTC(), QDateTime(QDate(2026, 12, 15), QTime(9, 30), Qt::UTC));
    }

    // The id is the one required key: missing, null and text all fail. The other keys may be
    // missing, so their rows carry a valid id and fail only through a value of the wrong kind.
    void activityFailures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("names");
        QTest::newRow("no id") << QByteArray(R"({"task_id":3})") << QString("activity.id");
        QTest::newRow("null id") << QByteArray(R"({"id":null})") << QString("activity.id");
        QTest::newRow("id as text") << QByteArray(R"({"id":"9"})") << QString("activity.id");
        QTest::newRow("task id as text") << QByteArray(R"({"id":9,"task_id":"12"})") << QString("activity.task_id");
        QTest::newRow("title as a number") << QByteArray(R"({"id":9,"task_title":12})") << QString("activity.task_title");
        QTest::newRow("old status as a number") << QByteArray(R"({"id":9,"old_status":1})") << QString("activity.old_status");
        QTest::newRow("new status as a list") << QByteArray(R"({"id":9,"new_status":["approved"]})") << QString("activity.new_status");
        QTest::newRow("note as an object") << QByteArray(R"({"id":9,"note":{}})") << QString("activity.note");
        QTest::newRow("actor as a bool") << QByteArray(R"({"id":9,"actor":false})") << QString("activity.actor");
    }
    void activityFailures()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, names);
        try {
            ActivityEvent::fromJson(obj(json));
            QFAIL("read without an error");
        } catch (const JsonTypeError &e) {
            QVERIFY2(e.message().contains(names + QLatin1Char(' ')), qPrintable(e.message()));
        }
    }
};

// No window is made, so a QCoreApplication is enough. The moc include below is needed because the
// Q_OBJECT class is defined in this .cpp file.
QTEST_GUILESS_MAIN(TestDashboardRecords)
#include "test_dashboard_records.moc"
