/*
 * Drives one task from creation to approval through the real screens, signing in alternately as
 * the manager and the staff member. Each hand-over is a sign-out followed by a sign-in on the same
 * running app, and the task's id, kept in a member, ties the roles' steps together. Widgets are
 * used for input, while results are read from the board and detail providers. Since the service
 * answers asynchronously, steps poll for a condition before going on. The steps depend on their
 * order, because each status offers the button that the next one needs.
 */
#include "app/app.h"
#include "app/app_router.h"
#include "core/graph/async.h"
#include "features/auth/login_screen.h"
#include "features/tasks/task_repository.h"

#include "support/app_fixture.h"
#include "support/await.h"
#include "support/dev_server.h"
#include "support/harness.h"
#include "support/sign_in.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>
#include <QTextEdit>

using namespace veldra;

// The task workflow end to end: the app's own screens against the reference service.
class TaskWorkflowTest : public test::AppFixture {
    Q_OBJECT

    qint64 taskId = 0;
    // Until the id is known this title is what identifies the task on the board, so it must differ
    // from the titles the service already holds.
    const QString title = QStringLiteral("Prepare the quarterly audit pack");

    // Finds the first button whose trimmed text matches exactly, or null. Hidden and disabled
    // buttons count as absent, so waiting for a non-null result also waits until the button can be
    // clicked.
    QPushButton *button(const QString &text, QWidget *root = nullptr)
    {
        for (auto *b : (root ? root : app.get())->findChildren<QPushButton *>()) {
            if (b->isVisible() && b->isEnabled() && b->text().trimmed() == text)
                return b;
        }
        return nullptr;
    }

    // The logout is started without being awaited; arrival at /login is what marks it as done.
    void signOut()
    {
        spawn(harness->graph->controller(authControllerProvider).logout());
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/login"); }));
    }

    // Gives nothing while the board is loading, even if an older value is still held, so callers
    // that poll it see settled data. It matches by id once `taskId` is set and by title while that
    // is still 0.
    std::optional<Task> boardTask()
    {
        const auto board = harness->graph->read(taskBoardProvider);
        if (!board.hasValue() || board.isLoading())
            return std::nullopt;
        for (const Task &t : *board.value()) {
            if (t.id == taskId || (taskId == 0 && t.title == title))
                return t;
        }
        return std::nullopt;
    }

    // Falls back to `assigned` when the detail has no value yet. Waiting for `assigned` through
    // this method would therefore succeed at once; the calls to `act` wait for other statuses.
    TaskStatus detailStatus()
    {
        const auto v = harness->graph->read(taskDetailProvider(taskId));
        return v.hasValue() ? v.value()->status : TaskStatus::assigned;
    }

    // Opens the task from the board and presses a workflow button, then waits for the new status.
    void act(const QString &buttonText, TaskStatus expected, const QString &reason = {})
    {
        router().push(QStringLiteral("/tasks/%1").arg(taskId));
        // The page may still be loading after the push, so the button is looked up again on each
        // poll and once more for the click.
        QVERIFY(test::waitFor([&] { return button(buttonText) != nullptr; }));
        button(buttonText)->click();
        if (!reason.isEmpty()) {
            QDialog *dialog = nullptr;
            // The condition assigns `dialog` as it polls, so the pointer is set once the wait
            // succeeds.
            QVERIFY(test::waitFor([&] { return (dialog = app->findChild<QDialog *>("reasonDialog")) != nullptr; }));
            auto *field = dialog->findChild<QWidget *>("reasonField");
            // keyClicks needs a widget that takes typed text, and the reason field may be any of
            // three editor classes.
            if (auto *edit = qobject_cast<QPlainTextEdit *>(field))
                QTest::keyClicks(edit, reason);
            else if (auto *line = qobject_cast<QLineEdit *>(field))
                QTest::keyClicks(line, reason);
            else if (auto *text = qobject_cast<QTextEdit *>(field))
                QTest::keyClicks(text, reason);
            // The search is confined to the dialog. The match is on the whole text, so "Return"
            // does not pick up the page's "Return for Revision".
            button(QStringLiteral("Return"), dialog)->click();
        }
        QVERIFY(test::waitFor([&] { return detailStatus() == expected; }));
        // Undoes the push above, so each call leaves the navigation stack as it found it.
        router().pop();
        // The board heard of the change too.
        QVERIFY(test::waitFor([&] {
            const auto t = boardTask();
            return t && t->status == expected;
        }));
    }

private slots:
    // Qt Test calls init and cleanup around each test function, so each one would get a freshly
    // started app.
    void init() { startApp({1280, 720}); }
    void cleanup() { stopApp(); }

    // Follows the task through two rounds: the manager assigns, the staff member completes, the
    // manager returns it, the staff member completes again and the manager approves.
    void assignmentToApproval()
    {
        // A manager creates a task for a staff member of the department.
        signIn(QStringLiteral("priya@orvanta.example"));
        QVERIFY(test::waitFor([&] { return button(QStringLiteral("New Task")) != nullptr; }));
        button(QStringLiteral("New Task"))->click();
        QDialog *form = nullptr;
        QVERIFY(test::waitFor([&] { return (form = app->findChild<QDialog *>("taskFormDialog")) != nullptr; }));
        QTest::keyClicks(form->findChild<QLineEdit *>("taskTitle"), title);
        auto *assignee = form->findChild<QComboBox *>("taskAssignee");
        // The assignee list may be filled after the dialog opens, so the lookup by text waits for
        // entries.
        QVERIFY(test::waitFor([&] { return assignee->count() > 0; }));
        const int sam = assignee->findText(QStringLiteral("Sam Carter · Staff"));
        QVERIFY2(sam >= 0, "the staff member is offered as assignee");
        assignee->setCurrentIndex(sam);
        form->findChild<QPushButton *>("taskFormSubmit")->click();
        // `taskId` is still 0, so this finds the new task by its title; from the next line on it
        // is found by id.
        QVERIFY(test::waitFor([&] { return boardTask().has_value(); }));
        taskId = boardTask()->id;
        QCOMPARE(boardTask()->status, TaskStatus::assigned);
        QCOMPARE(boardTask()->assignee->name, QStringLiteral("Sam Carter"));
        signOut();

        // The staff member starts and completes it.
        signIn(QStringLiteral("sam@orvanta.example"));
        QVERIFY(test::waitFor([&] { return boardTask().has_value(); }));
        act(QStringLiteral("Start Task"), TaskStatus::inProgress);
        act(QStringLiteral("Mark Completed"), TaskStatus::completed);
        signOut();

        // The manager returns it with a reason.
        signIn(QStringLiteral("priya@orvanta.example"));
        QVERIFY(test::waitFor([&] { return boardTask().has_value(); }));
        // The reason is typed with spaces at both ends, and the checks below expect it without
        // them, which covers the trimming on the way to the service and back.
        act(QStringLiteral("Return for Revision"), TaskStatus::revision, QStringLiteral("  Add the vendor invoices.  "));
        signOut();

        // The staff member sees the revision note, then starts and completes again.
        signIn(QStringLiteral("sam@orvanta.example"));
        QVERIFY(test::waitFor([&] { return boardTask().has_value(); }));
        router().push(QStringLiteral("/tasks/%1").arg(taskId));
        QVERIFY(test::waitFor([&] {
            // The note must be visible on screen as a label's whole text; the provider's data is
            // checked separately afterwards.
            for (auto *l : app->findChildren<QLabel *>()) {
                if (l->isVisible() && l->text() == QStringLiteral("Add the vendor invoices."))
                    return true;
            }
            return false;
        }));
        const Task seen = *harness->graph->read(taskDetailProvider(taskId)).value();
        QVERIFY(std::any_of(seen.comments.begin(), seen.comments.end(), [](const TaskComment &c) {
            return c.isRevisionNote && c.comment == QStringLiteral("Add the vendor invoices.");
        }));
        // Leaves the detail page first, because `act` pushes the same route itself.
        router().pop();
        act(QStringLiteral("Start Task"), TaskStatus::inProgress);
        act(QStringLiteral("Mark Completed"), TaskStatus::completed);
        signOut();

        // The manager approves; the history shows every step.
        signIn(QStringLiteral("priya@orvanta.example"));
        QVERIFY(test::waitFor([&] { return boardTask().has_value(); }));
        act(QStringLiteral("Approve"), TaskStatus::approved);
        // Drops the cached detail so the page and the history come from a new load. The wait below
        // also requires that loading has ended, since an older value may still be held meanwhile.
        harness->graph->invalidate(taskDetailProvider(taskId));
        router().push(QStringLiteral("/tasks/%1").arg(taskId));
        QVERIFY(test::waitFor([&] {
            const auto v = harness->graph->read(taskDetailProvider(taskId));
            return v.hasValue() && !v.isLoading();
        }));
        QStringList steps;
        const Task approved = *harness->graph->read(taskDetailProvider(taskId)).value();
        // The first event has no old status and is written with "-", which gives "->assigned".
        // Creation, two steps by the staff member, the return, two more steps and the approval
        // make seven entries, compared in order.
        for (const TaskStatusEvent &e : approved.statusHistory)
            steps << e.oldStatus.value_or(QStringLiteral("-")) + QStringLiteral(">") + e.newStatus;
        QCOMPARE(steps, (QStringList{"->assigned", "assigned>in_progress", "in_progress>completed",
                                     "completed>revision", "revision>in_progress", "in_progress>completed",
                                     "completed>approved"}));
        // The detail has loaded as approved by now, so the missing button means that approval is
        // not offered twice.
        QVERIFY(button(QStringLiteral("Approve")) == nullptr);
    }
};

QTEST_MAIN(TaskWorkflowTest)
#include "test_task_workflow.moc"
