/*
 * Checks the dashboard by working out its figures a second way. allTasks fetches the raw tasks
 * through the app's API client, expectedFrom tallies them, and compare holds the tally against
 * both the summary provider and the text on the cards. The test does this for all departments,
 * repeats it with the manager's own department chosen in the filter, then follows an activity row
 * to its task and back. shownSummary dereferences the provider's value, so a wait on summaryLoaded
 * has to come before compare.
 */
#include "app/app.h"
#include "app/app_router.h"
#include "features/auth/login_screen.h"
#include "features/dashboard/dashboard_repository.h"
#include "features/dashboard/dashboard_screen.h"
#include "features/tasks/task_detail_screen.h"
#include "features/tasks/task_repository.h"
#include "models/paginated.h"
#include "widgets/stat_card.h"

#include "support/app_fixture.h"
#include "support/await.h"
#include "support/dev_server.h"
#include "support/harness.h"
#include "support/sign_in.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include <map>

using namespace veldra;

namespace {

// What the dashboard should say about a set of tasks.
struct Expected {
    std::map<TaskStatus, qint64> byStatus;
    qint64 open = 0;
    qint64 overdue = 0;
    // Per assignee name ("Unassigned" for none): total, approved, overdue.
    std::map<QString, std::array<qint64, 3>> people;
};

// Map entries start at zero when first touched, so one pass is enough. Open means anything not
// approved: one completed, one approved and one overdue assigned task give open 2 and overdue 1.
Expected expectedFrom(const QList<Task> &tasks)
{
    Expected e;
    for (const Task &t : tasks) {
        ++e.byStatus[t.status];
        if (t.status != TaskStatus::approved)
            ++e.open;
        // Keyed by name, not by id, so two people with the same name share one entry.
        auto &person = e.people[t.assignee ? t.assignee->name : QStringLiteral("Unassigned")];
        ++person[0];
        if (t.status == TaskStatus::approved)
            ++person[1];
        if (t.isOverdue) {
            ++e.overdue;
            ++person[2];
        }
    }
    return e;
}

} // namespace

// The manager dashboard against the reference service: its figures are the tasks the service holds.
class DashboardEndToEndTest : public test::AppFixture {
    Q_OBJECT


    // Every task the signed-in user may see, through the app's own client, page by page.
    QList<Task> allTasks(std::optional<qint64> department = std::nullopt)
    {
        auto api = harness->graph->read(apiClientProvider);
        QList<Task> out;
        // The reply decides when to stop: if 250 tasks come 100 to a page, lastPage is 3 and the
        // third request is the last. An empty list still takes one request.
        for (qint64 page = 1;; ++page) {
            const Query q{{"page", QString::number(page)}, {"per_page", "100"}};
            const auto reply = test::await(api->get(QStringLiteral("/tasks"), q));
            const auto p = Paginated<Task>::fromJson(reply, &Task::fromJson);
            // The department is filtered here and not in the query, which keeps the expected
            // figures independent of any filtering by the service.
            for (const Task &t : p.data)
                if (!department || t.departmentId == department)
                    out << t;
            if (p.currentPage >= p.lastPage)
                break;
        }
        return out;
    }

    DashboardSummary shownSummary()
    {
        const auto v = harness->graph->read(dashboardSummaryProvider);
        return *v.value();
    }
    // A value held while a load is still running does not count as loaded.
    bool summaryLoaded()
    {
        const auto v = harness->graph->read(dashboardSummaryProvider);
        return v.hasValue() && !v.isLoading();
    }

    // A failed check returns from this helper only; the calling test carries on with its next
    // line.
    void compare(DashboardScreen *screen, const QList<Task> &tasks)
    {
        // An empty list would match trivially and make the rate below divide by zero.
        QVERIFY(!tasks.isEmpty());
        const Expected e = expectedFrom(tasks);
        const DashboardSummary s = shownSummary();
        // at() throws for a status no task has, so count() comes first and a missing status is
        // expected as 0.
        QCOMPARE(s.counts.assigned, e.byStatus.count(TaskStatus::assigned) ? e.byStatus.at(TaskStatus::assigned) : 0);
        QCOMPARE(s.counts.inProgress, e.byStatus.count(TaskStatus::inProgress) ? e.byStatus.at(TaskStatus::inProgress) : 0);
        QCOMPARE(s.counts.completed, e.byStatus.count(TaskStatus::completed) ? e.byStatus.at(TaskStatus::completed) : 0);
        QCOMPARE(s.counts.approved, e.byStatus.count(TaskStatus::approved) ? e.byStatus.at(TaskStatus::approved) : 0);
        QCOMPARE(s.counts.revision, e.byStatus.count(TaskStatus::revision) ? e.byStatus.at(TaskStatus::revision) : 0);
        QCOMPARE(s.counts.open, e.open);
        QCOMPARE(s.counts.overdue, e.overdue);
        QVERIFY(s.completionRate);
        // The rate is a percentage of all tasks, 3 approved of 8 being 37.5, compared with a
        // tolerance because it is floating point.
        QVERIFY(qAbs(*s.completionRate - 100.0 * s.counts.approved / tasks.size()) < 1e-9);

        std::map<QString, std::array<qint64, 3>> people;
        for (const AssigneeStat &a : s.perAssignee)
            people[a.assignee.value_or(QStringLiteral("Unassigned"))] = {a.total, a.approved, a.overdue};
        // Equal sizes, together with each expected name being found below, rule out extra people
        // in the summary.
        QCOMPARE(people.size(), e.people.size());
        for (const auto &[name, figures] : e.people) {
            QVERIFY2(people.count(name), qPrintable(name));
            QVERIFY2(people.at(name) == figures, qPrintable(name));
        }

        // And the cards say so.
        auto value = [&](const char *card) { return screen->findChild<StatCard *>(QLatin1String(card))->value(); };
        QCOMPARE(value("openTasksCard"), QString::number(e.open));
        QCOMPARE(value("inProgressCard"), QString::number(s.counts.inProgress));
        // This card adds approved tasks to completed ones: 4 completed and 3 approved show as "7".
        QCOMPARE(value("completedCard"), QString::number(s.counts.completed + s.counts.approved));
        QCOMPARE(value("overdueCard"), QString::number(e.overdue));
    }

private slots:
    void init() { startApp({1280, 800}); }
    void cleanup() { stopApp(); }

    void managerFiguresMatchTheTasks()
    {
        signIn(QStringLiteral("priya@orvanta.example"));
        const qint64 department = *harness->graph->read(currentUserProvider)->departmentId;
        router().go(QStringLiteral("/dashboard"));
        DashboardScreen *screen = nullptr;
        QVERIFY(test::waitFor([&] { return (screen = app->findChild<DashboardScreen *>()) != nullptr && summaryLoaded(); }));
        // Loaded data is not yet a shown body; the cards are read only once the screen has
        // switched to it.
        QVERIFY(test::waitFor([&] { return screen->currentSummaryView() == screen->body(); }));

        // All departments: every task the manager can see.
        compare(screen, allTasks());

        // Their own department only.
        QComboBox *filter = screen->departmentFilter();
        QVERIFY(test::waitFor([&] { return filter->isVisible(); }));
        const int index = filter->findData(QVariant(department));
        // findData gives -1 for no match, and index 0 is refused too, so the choice really moves
        // off the first entry.
        QVERIFY(index > 0);
        filter->setCurrentIndex(index);
        // Qt emits activated only for a choice made by the user, so setting the index in code
        // needs the signal sent by hand.
        emit filter->activated(index);
        QVERIFY(test::waitFor([&] { return summaryLoaded() && screen->currentSummaryView() == screen->body(); }));
        compare(screen, allTasks(department));

        // The newest status change opens its task above the dashboard.
        QVERIFY(test::waitFor([&] {
            const auto a = harness->graph->read(dashboardActivityProvider);
            return a.hasValue() && !a.value()->isEmpty();
        }));
        const ActivityEvent newest = harness->graph->read(dashboardActivityProvider).value()->first();
        QVERIFY(newest.taskId);
        QWidget *row = screen->findChild<QWidget *>(QStringLiteral("activityRow"));
        QTest::mouseClick(row, Qt::LeftButton);
        // Several rows may share the object name; this shows that the clicked one belongs to the
        // newest event.
        QCOMPARE(router().location(), QStringLiteral("/tasks/%1").arg(*newest.taskId));
        QVERIFY(test::waitFor([&] {
            const auto t = harness->graph->read(taskDetailProvider(*newest.taskId));
            return t.hasValue() && t.value()->title == newest.taskTitle.value_or(QString());
        }));
        router().pop();
        QCOMPARE(router().location(), QStringLiteral("/dashboard"));
    }
};

QTEST_MAIN(DashboardEndToEndTest)
#include "test_dashboard.moc"
