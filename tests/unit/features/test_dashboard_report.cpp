/*
 * Checks the texts a dashboard shows for an activity event and for a chosen department. Both
 * functions get plain values and give their result at once, so no server, graph or event loop is
 * involved.
 */
#include "features/dashboard/dashboard_report.h"

#include <QtTest>

using namespace veldra;

class TestDashboardReport : public QObject {
    Q_OBJECT

private slots:
    void activityLine_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<qint64>("taskId"); // 0: none
        QTest::addColumn<QString>("title"); // "": none
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("link");

        QTest::newRow("task and title") << "approved" << qint64(51) << "Book the booth" << "Approved #TASK-51 — Book the booth"
                                        << "#TASK-51 — Book the booth";
        QTest::newRow("task only") << "revision" << qint64(7) << "" << "Needs Revision #TASK-7" << "#TASK-7";
        QTest::newRow("title only") << "assigned" << qint64(0) << "Audit" << "Assigned — Audit" << "— Audit";
        QTest::newRow("neither") << "in_progress" << qint64(0) << "" << "In Progress " << "";
    }
    void activityLine()
    {
        QFETCH(QString, status);
        QFETCH(qint64, taskId);
        QFETCH(QString, title);
        QFETCH(QString, text);
        QFETCH(QString, link);
        // The two optional fields are set only when the row gives a value, because an unset field
        // and a zero or empty one are different inputs.
        ActivityEvent e;
        e.newStatus = status;
        if (taskId)
            e.taskId = taskId;
        if (!title.isEmpty())
            e.taskTitle = title;
        const dashboard::ActivityLine line = dashboard::activityLine(e);
        QCOMPARE(line.text, text);
        // The link is a slice of the text: in "Approved #TASK-51 — Book the booth" it starts at 9,
        // after the status and a space, and runs to the end. With neither task nor title the slice
        // is empty.
        QCOMPARE(line.text.mid(line.linkStart, line.linkLength), link);
        QCOMPARE(line.linkStart + line.linkLength, line.text.size());
    }

    void departmentLabel()
    {
        const QList<Department> list{{3, "Design"}, {5, "Engineering"}};
        // No choice means all departments. A number missing from the list, or an empty list, still
        // gives a label made from the number.
        QCOMPARE(dashboard::departmentLabel(std::nullopt, list), QStringLiteral("All Departments"));
        QCOMPARE(dashboard::departmentLabel(5, list), QStringLiteral("Engineering"));
        QCOMPARE(dashboard::departmentLabel(9, list), QStringLiteral("Department 9"));
        QCOMPARE(dashboard::departmentLabel(5, {}), QStringLiteral("Department 5"));
    }
};

QTEST_APPLESS_MAIN(TestDashboardReport)
#include "test_dashboard_report.moc"
