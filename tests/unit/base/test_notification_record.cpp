/*
 * Checks how AppNotification::fromJson turns JSON text into a notification and how its id getters
 * read the nested data object. Fixtures go through obj(), so the parser and the record are
 * exercised together. The table-driven slots take their rows from the _data slot of the same name.
 * Wrongly typed fields are expected to raise JsonTypeError, while missing or null optional ones
 * take defaults. One test fixes the process-wide Clock, which cleanup() puts back.
 */
#include "core/clock.h"
#include "models/app_notification.h"
#include "models/json_read.h"

#include <QJsonDocument>
#include <QtTest>

using namespace veldra;

namespace {
// Read as a reply's body is read.
json::Value obj(const QByteArray &text)
{
    const json::Value body = json::Value::parse(text);
    // qFatal ends the whole run, so a typo in a fixture can't pass for the JsonTypeError a failure
    // test waits for.
    if (!body.isObject())
        qFatal("bad fixture JSON: %s", text.constData());
    return body;
}
using Id = std::optional<qint64>;
} // namespace

// Lets the optional id be a QTest column type; the macro has to stand at global scope, outside the
// unnamed namespace.
Q_DECLARE_METATYPE(Id)

class TestNotificationRecord : public QObject {
    Q_OBJECT
private slots:
    // QTest calls this after each test function and each data row, failed ones too, so a fixed
    // clock can't leak into the next.
    void cleanup() { Clock::reset(); }

    void reads_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("type");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("isRead");
        QTest::addColumn<Id>("taskId");
        QTest::addColumn<Id>("conversationId");
        QTest::newRow("full") << QByteArray(R"({"id":4,"type":"task_assigned","title":"New task","body":"Fix it",
            "reference_type":"task","reference_id":12,"data":{"task_id":12.0,"conversation_id":null},
            "is_read":true,"created_at":"2024-03-05T10:00:00Z"})")
                              << "task_assigned" << "New task" << true << Id(12) << Id();
        QTest::newRow("minimal") << QByteArray(R"({"id":1})") << "" << "" << false << Id() << Id();
        QTest::newRow("nulls") << QByteArray(R"({"id":1,"type":null,"title":null,"data":null,"is_read":null})")
                               << "" << "" << false << Id() << Id();
        // Real ids are cut, not rounded: 7.6 gives 7.
        QTest::newRow("conversation, truncated") << QByteArray(R"({"id":2.9,"data":{"conversation_id":7.6}})")
                                                 << "" << "" << false << Id() << Id(7);
        QTest::newRow("both ids") << QByteArray(R"({"id":3,"data":{"task_id":5,"conversation_id":6}})")
                                  << "" << "" << false << Id(5) << Id(6);
    }
    void reads()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, type);
        QFETCH(QString, title);
        QFETCH(bool, isRead);
        QFETCH(Id, taskId);
        QFETCH(Id, conversationId);
        const AppNotification n = AppNotification::fromJson(obj(json));
        QCOMPARE(n.type, type);
        QCOMPARE(n.title, title);
        QCOMPARE(n.isRead, isRead);
        QCOMPARE(n.taskId(), taskId);
        QCOMPARE(n.conversationId(), conversationId);
        // Holds for the rows without created_at too, because parse time fills the gap.
        QVERIFY(n.createdAt.isValid());
    }

    void fullRecordKeepsEverything()
    {
        const AppNotification n = AppNotification::fromJson(obj(R"({"id":4,"body":"Fix it",
            "reference_type":"task","reference_id":12,"data":{"task_id":12,"extra":"x"},
            "created_at":"2024-03-05T10:00:00Z"})"));
        QCOMPARE(n.id, 4);
        QCOMPARE(n.body, QString("Fix it"));
        QCOMPARE(n.referenceType, QString("task"));
        QCOMPARE(n.referenceId, 12);
        QCOMPARE(n.data.value("extra").toString(), QString("x"));
        QCOMPARE(n.createdAt, QDateTime(QDate(2024, 3, 5), QTime(10, 0), Qt::UTC).toLocalTime());
        // QDateTime equality compares instants, so the line above would also pass for a UTC value;
        // local time needs its own check.
        QCOMPARE(n.createdAt.timeSpec(), Qt::LocalTime);
        // The fixture has no is_read, so the flag really changes here, while reference_id and data
        // must carry over.
        const AppNotification read = n.markedRead();
        QVERIFY(read.isRead);
        QCOMPARE(read.referenceId, 12);
        QCOMPARE(read.taskId(), 12);
    }

    void missingDateIsParseTime()
    {
        const QDateTime now(QDate(2024, 3, 5), QTime(9, 30));
        // With the clock fixed, the fallback date can be compared exactly.
        Clock::setFixed(now);
        QCOMPARE(AppNotification::fromJson(obj(R"({"id":1})")).createdAt, now);
        QCOMPARE(AppNotification::fromJson(obj(R"({"id":1,"created_at":"not a date"})")).createdAt, now);
    }

    void failures_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("field");
        QTest::newRow("id missing") << QByteArray(R"({"title":"x"})") << "notification.id";
        QTest::newRow("id text") << QByteArray(R"({"id":"4"})") << "notification.id";
        QTest::newRow("is_read number") << QByteArray(R"({"id":1,"is_read":1})") << "notification.is_read";
        QTest::newRow("title number") << QByteArray(R"({"id":1,"title":5})") << "notification.title";
        QTest::newRow("body bool") << QByteArray(R"({"id":1,"body":false})") << "notification.body";
        QTest::newRow("reference_id text") << QByteArray(R"({"id":1,"reference_id":"9"})") << "notification.reference_id";
        // An empty list is refused, not taken for an empty object.
        QTest::newRow("data list") << QByteArray(R"({"id":1,"data":[]})") << "notification.data";
        QTest::newRow("data text") << QByteArray(R"({"id":1,"data":"{}"})") << "notification.data";
    }
    void failures()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, field);
        try {
            AppNotification::fromJson(obj(json));
            // Reached only when fromJson raised nothing.
            QFAIL("the record was read");
        } catch (const JsonTypeError &e) {
            QVERIFY2(e.message().contains(field), qPrintable(e.message()));
        }
    }

    // The getters fail only when asked, so one odd entry never hides the whole list.
    void idGettersFailOnText()
    {
        // Reading the record must succeed even though both ids have the wrong type; only the
        // getters below may throw.
        const AppNotification n = AppNotification::fromJson(obj(R"({"id":1,"data":{"task_id":"12","conversation_id":true}})"));
        // Each lambda drops the returned id, since only the exception counts.
        for (const auto &[read, field] : {std::pair<std::function<void()>, QString>{[&] { n.taskId(); }, "notification.data.task_id"},
                                          {[&] { n.conversationId(); }, "notification.data.conversation_id"}}) {
            try {
                read();
                QFAIL("the id was read");
            } catch (const JsonTypeError &e) {
                QVERIFY2(e.message().contains(field), qPrintable(e.message()));
            }
        }
    }
};

QTEST_GUILESS_MAIN(TestNotificationRecord)
#include "test_notification_record.moc"
