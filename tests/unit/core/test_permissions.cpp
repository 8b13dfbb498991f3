/*
 * Checks the rules for what a user may see and do, as plain function calls on values built in
 * memory. One table goes through the roles and the sections and general rights they open. The
 * other keeps a task mostly fixed and varies the person, to separate what comes from being
 * assignee, creator, manager of the department or admin. A task action needs two things at once:
 * the user's relation to the task must permit it, and the task's own list of allowed transitions
 * must contain it.
 */
#include "core/permissions.h"

#include <QTest>

using namespace veldra;
using namespace veldra::permissions;

namespace {

User person(qint64 id, UserRole role, std::optional<qint64> department)
{
    // The name is derived from the id, so 5 gives "Person 5", and a failing row can be told apart
    // by it.
    User u;
    u.id = id;
    u.name = QStringLiteral("Person %1").arg(id);
    u.role = role;
    u.departmentId = department;
    return u;
}

// Created by 2 (a manager of department 3), assigned to 5, in department 3.
Task task(QStringList allowed, std::optional<qint64> department = 3)
{
    // The defaults for creator, assignee and department are what the rows below measure a person
    // against: 2 is the creator, 5 the assignee, and other ids have no personal tie to the task.
    Task t;
    t.id = 7;
    t.creator = person(2, UserRole::manager, 3);
    t.assignee = person(5, UserRole::staff, 3);
    t.departmentId = department;
    t.allowedTransitions = std::move(allowed);
    return t;
}

} // namespace

// Test data columns are stored by meta-type, so both structs are declared to Qt. The macro has to
// stand in the global namespace, hence the full names.
Q_DECLARE_METATYPE(veldra::User)
Q_DECLARE_METATYPE(veldra::Task)

class PermissionsTest : public QObject {
    Q_OBJECT

private slots:
    void sections_data()
    {
        QTest::addColumn<UserRole>("role");
        QTest::addColumn<bool>("dashboard");
        QTest::addColumn<bool>("settings");
        QTest::addColumn<bool>("createTask");
        QTest::addColumn<bool>("administer");
        QTest::newRow("admin") << UserRole::admin << true << true << true << true;
        QTest::newRow("manager") << UserRole::manager << true << false << true << false;
        QTest::newRow("staff") << UserRole::staff << false << false << false << false;
    }
    void sections()
    {
        QFETCH(UserRole, role);
        QFETCH(bool, dashboard);
        QFETCH(bool, settings);
        QFETCH(bool, createTask);
        QFETCH(bool, administer);
        const User u = person(1, role, 1);
        QCOMPARE(maySee(u, Section::dashboard), dashboard);
        QCOMPARE(maySee(u, Section::settings), settings);
        // Tasks and chats are open to all three roles, so they are checked here directly and have
        // no column.
        QVERIFY(maySee(u, Section::tasks));
        QVERIFY(maySee(u, Section::chats));
        QCOMPARE(mayCreateTask(u), createTask);
        QCOMPARE(mayAdministerUsers(u), administer);
    }

    // Who may edit and which moves each relation gets, on one task.
    void taskRights_data()
    {
        QTest::addColumn<User>("user");
        QTest::addColumn<Task>("task");
        QTest::addColumn<bool>("edit");
        QTest::addColumn<QList<TaskAction>>("actions");
        // The four moves as the task names them. In the rows below they correspond to start,
        // complete, approve and returnForRevision.
        const QStringList all{"in_progress", "completed", "approved", "revision"};
        using A = TaskAction;
        // The task would allow all four moves, but an assignee who is plain staff gets only the
        // two that belong to doing the work.
        QTest::newRow("assignee: own moves only") << person(5, UserRole::staff, 3) << task(all) << false
                                                  << QList<A>{A::start, A::complete};
        QTest::newRow("assignee, only start allowed") << person(5, UserRole::staff, 3) << task({"in_progress"})
                                                      << false << QList<A>{A::start};
        QTest::newRow("creator reviews and edits") << person(2, UserRole::manager, 3) << task(all) << true
                                                   << QList<A>{A::approve, A::returnForRevision};
        // Reviewing and editing are separate rights: a manager of the task's department who did
        // not create it may approve but not edit.
        QTest::newRow("manager of the department") << person(8, UserRole::manager, 3) << task({"approved"}) << false
                                                   << QList<A>{A::approve};
        QTest::newRow("manager of another department") << person(8, UserRole::manager, 4) << task(all) << false
                                                       << QList<A>{};
        // A missing department on both sides counts as a match. The next row shows that a manager
        // without one does not match a task that has one.
        QTest::newRow("manager and task without department") << person(8, UserRole::manager, std::nullopt)
                                                             << task({"revision"}, std::nullopt) << false
                                                             << QList<A>{A::returnForRevision};
        QTest::newRow("loose manager, task with department") << person(8, UserRole::manager, std::nullopt)
                                                             << task(all) << false << QList<A>{};
        QTest::newRow("staff of the department is no reviewer") << person(11, UserRole::staff, 3) << task(all)
                                                               << false << QList<A>{};
        QTest::newRow("admin anywhere") << person(1, UserRole::admin, 9) << task(all) << true
                                        << QList<A>{A::approve, A::returnForRevision};
        // The right to edit does not depend on the allowed transitions: with an empty list the
        // admin still edits but has no action.
        QTest::newRow("nothing allowed") << person(1, UserRole::admin, 9) << task({}) << true << QList<A>{};
        // Assignee and creator are the same person here, so the rights of both relations add up to
        // all four actions.
        Task own = task(all);
        own.assignee = person(2, UserRole::manager, 3);
        QTest::newRow("manager assigned to own task") << person(2, UserRole::manager, 3) << own << true
                                                      << QList<A>{A::start, A::complete, A::approve,
                                                                  A::returnForRevision};
        // With both people removed, user 5 loses the tie that gave actions in the first row, and
        // being staff of the department gives none.
        Task unassigned = task(all);
        unassigned.assignee.reset();
        unassigned.creator.reset();
        QTest::newRow("no creator, no assignee") << person(5, UserRole::staff, 3) << unassigned << false
                                                 << QList<A>{};
    }
    void taskRights()
    {
        QFETCH(User, user);
        QFETCH(Task, task);
        QFETCH(bool, edit);
        QFETCH(QList<TaskAction>, actions);
        QCOMPARE(mayEditTask(user, task), edit);
        // Compares lists, so the order of the actions counts as well as their presence.
        QCOMPARE(actionsFor(user, task), actions);
        // mayAct() has to agree with actionsFor() on every action, both those offered and those
        // withheld.
        for (TaskAction a : kTaskActions)
            QCOMPARE(mayAct(user, task, a), actions.contains(a));
    }
};

QTEST_GUILESS_MAIN(PermissionsTest)
#include "test_permissions.moc"
