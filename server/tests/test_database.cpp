// The store keeps its statements prepared between calls; these check that a kept statement
// answers for the values it is given each time, after a failure and inside transactions.

#include "database.h"
#include "server_harness.h"

#include <QTest>

#include <stdexcept>

using namespace veldra::devserver;
using namespace veldra::devserver::testing;

namespace {

const QString kInsert = QStringLiteral("INSERT INTO departments(name, description) VALUES (?, ?)");
const QString kCount = QStringLiteral("SELECT COUNT(*) FROM departments");

} // namespace

// Every test opens its own in-memory database, so ids start at 1 and no rows carry over.
class DatabaseTest : public QObject {
    Q_OBJECT

private slots:
    void keptStatementsTakeEachCallsValues()
    {
        Database db(QStringLiteral(":memory:"));
        QCOMPARE(db.insert(kInsert, {QStringLiteral("Sales"), QVariant()}), 1);
        QCOMPARE(db.insert(kInsert, {QStringLiteral("Support"), QStringLiteral("Help desk")}), 2);
        const QString byId = QStringLiteral("SELECT name, description FROM departments WHERE id = ?");
        // The same text runs for ids 2, 1 and 3 in turn. A value or row left over from the call
        // before would show as a wrong name, as a description where NULL is stored, or as a row
        // for the missing id 3.
        QCOMPARE(db.row(byId, {2})->value(QStringLiteral("name")).toString(), QStringLiteral("Support"));
        const auto first = db.row(byId, {1});
        QCOMPARE(first->value(QStringLiteral("name")).toString(), QStringLiteral("Sales"));
        QVERIFY(first->value(QStringLiteral("description")).isNull());
        QVERIFY(!db.row(byId, {3}));
        QCOMPARE(db.rows(QStringLiteral("SELECT id FROM departments ORDER BY id")).size(), 2);
        // exec returns the number of rows changed: "id > 0" meets both rows, "id > 1" only the
        // second.
        QCOMPARE(db.exec(QStringLiteral("UPDATE departments SET description = ? WHERE id > ?"), {QStringLiteral("x"), 0}), 2);
        QCOMPARE(db.exec(QStringLiteral("UPDATE departments SET description = ? WHERE id > ?"), {QStringLiteral("y"), 1}), 1);
    }

    void aFailedStatementRunsAgain()
    {
        Database db(QStringLiteral(":memory:"));
        db.insert(kInsert, {QStringLiteral("Sales"), QVariant()});
        // Department names are unique, so the second "Sales" throws. The next insert uses the same
        // statement text and must work as if nothing had happened, taking id 2.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, db.insert(kInsert, {QStringLiteral("Sales"), QVariant()}));
        QCOMPARE(db.insert(kInsert, {QStringLiteral("Support"), QVariant()}), 2);
        QCOMPARE(db.scalar(kCount).toInt(), 2);
    }

    void transactionsCommitAndRollBack()
    {
        Database db(QStringLiteral(":memory:"));
        db.insert(kInsert, {QStringLiteral("Sales"), QVariant()});
        {
            // Left without commit(), so the end of the block rolls it back. Inside the block the
            // new row is already counted, hence 2 here and 1 after it.
            Database::Transaction dropped(db);
            db.insert(kInsert, {QStringLiteral("Support"), QVariant()});
            QCOMPARE(db.scalar(kCount).toInt(), 2);
        }
        QCOMPARE(db.scalar(kCount).toInt(), 1);
        {
            Database::Transaction kept(db);
            // The same name can be inserted again only because the rollback removed it.
            db.insert(kInsert, {QStringLiteral("Support"), QVariant()});
            kept.commit();
        }
        QCOMPARE(db.scalar(kCount).toInt(), 2);
    }

    // More statements than are kept: each still answers its own.
    void manyStatements()
    {
        Database db(QStringLiteral(":memory:"));
        // The second round comes back to texts that hundreds of others have followed since. With
        // round 1, "SELECT ? + 599" must give 600.
        for (int round = 0; round < 2; ++round) {
            for (int i = 0; i < 600; ++i)
                QCOMPARE(db.scalar(QStringLiteral("SELECT ? + %1").arg(i), {round}).toInt(), i + round);
        }
    }
};

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    DatabaseTest tests;
    return runTests(&tests, argc, argv);
}

#include "test_database.moc"
