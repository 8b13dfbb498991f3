/*
 * Drives the task form dialog end to end: widgets are found by object name, operated with
 * simulated input, and the outcome is judged by the requests a scripted local server recorded.
 * Before a test runs, the clock is fixed, the server gets its canned replies, and a harness
 * pointing at that server supplies the graph the form is opened with. A test may swap a reply
 * before the form asks for it, then opens the form, acts, and waits for the effect. Reloads caused
 * by a save are seen as a rise in the number of GET requests, which is why those tests first wait
 * for a baseline of one.
 */
#include "core/clock.h"
#include "features/directory/directory_repository.h"
#include "features/tasks/task_form.h"
#include "features/tasks/task_repository.h"
#include "theme/app_theme.h"
#include "theme/palette.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTableView>
#include <QTest>

using namespace veldra;
using test::ScriptedServer;

namespace {


QJsonObject user(int id, const QString &name, const QString &role)
{
    // The part before the @ is the name in lower case with its spaces turned to dots, so "Dana
    // Reyes" gives "dana.reyes".
    return {{"id", id}, {"name", name}, {"email", name.toLower().replace(' ', '.') + "@orvanta.example"}, {"role", role}};
}

// Compact output has no line breaks or indentation.
QByteArray bodyOf(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// The task being edited, as the service sends it.
QJsonObject editedTask()
{
    return {{"id", 9},
            {"title", "Fix login"},
            {"description", "Old notes"},
            {"status", "in_progress"},
            {"priority", "high"},
            {"deadline", "2025-03-05T14:30:00"},
            {"assignee", user(5, "Dana Reyes", "manager")}};
}

} // namespace

// Fixture rebuilt around each test row. The two reply members are read when a request arrives, so
// a test changes the server's behaviour simply by assigning to them after init().
class TaskFormTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<test::Harness> h;
    std::unique_ptr<QWidget> host;
    ScriptedServer::Response saveReply;
    ScriptedServer::Response usersReply;

    // Looked up afresh on each call, so it gives null once the dialog has been destroyed. Tests
    // that must watch the closing take a QPointer first.
    QDialog *dialog() const { return host->findChild<QDialog *>("taskFormDialog"); }
    template <class W>
    W *field(const char *name) const
    {
        // Null when no dialog is open or no child has this name and type. Most callers dereference
        // the result directly, so they must run while the form exists.
        QDialog *d = dialog();
        return d ? d->findChild<W *>(name) : nullptr;
    }
    QPushButton *submit() const { return field<QPushButton>("taskFormSubmit"); }
    QComboBox *assignee() const { return field<QComboBox>("taskAssignee"); }
    // Visibility is measured relative to the dialog, and the list must also hold entries: a shown
    // but still empty drop-down does not count as loaded.
    bool usersShown() const { return assignee() && assignee()->isVisibleTo(dialog()) && assignee()->count() > 0; }
    QList<ScriptedServer::Request> requests(const QByteArray &method, const QString &path) const
    {
        // Paths are compared whole, with the API prefix added here, so asking for "/tasks" does
        // not count requests to "/tasks/9". The result is a snapshot in the order the server lists
        // them; waiting code has to call this again.
        QList<ScriptedServer::Request> out;
        for (const auto &r : server->requests())
            if (r.method == method && r.path == "/api/v1" + path)
                out << r;
        return out;
    }
    // Without a task the form creates a new one; with a task it edits that one.
    void open(const Task *task = nullptr)
    {
        showTaskForm(*h->graph, host.get(), task);
        QVERIFY(dialog());
        QVERIFY(dialog()->isVisible());
    }
    // Needed before a test picks an assignee, because the entries arrive through a request to the
    // server. It cannot be used where the user list is made to fail, since the wait would never be
    // met.
    void openAndLoadUsers(const Task *task = nullptr)
    {
        open(task);
        QVERIFY(test::waitFor([&] { return usersShown(); }));
    }
    Task readTask(const QJsonObject &o) { return Task::fromJson(o); }

private slots:
    void init()
    {
        // Pins "now" to 2 March 2025, 10:00, so the date picker's limits and preselected day can
        // be compared with constants.
        Clock::setFixed(QDateTime(QDate(2025, 3, 2), QTime(10, 0)));
        server = std::make_unique<ScriptedServer>();
        saveReply = ScriptedServer::reply(201, bodyOf({{"data", QJsonObject{{"id", 50}, {"title", "x"}}}}));
        QJsonArray users{user(5, "Dana Reyes", "manager"), user(6, "Sam Ortiz", "staff"),
                         user(7, "Ada Admin", "admin")};
        usersReply = ScriptedServer::reply(200, bodyOf({{"data", users}, {"meta", QJsonObject{{"total", 3}}}}));
        // Returns the reply members by value at the moment of each request. Replacing saveReply in
        // a test therefore affects later saves without setting the handler again.
        server->setHandler([this](const ScriptedServer::Request &r) {
            if (r.path == "/api/v1/users")
                return usersReply;
            if (r.method == "POST" && r.path == "/api/v1/tasks")
                return saveReply;
            if (r.method == "PATCH" && r.path == "/api/v1/tasks/9")
                return saveReply;
            if (r.method == "GET" && r.path == "/api/v1/tasks")
                return ScriptedServer::reply(200, QByteArray(R"({"data":[]})"));
            if (r.method == "GET" && r.path == "/api/v1/tasks/9")
                return ScriptedServer::reply(200, bodyOf({{"data", editedTask()}}));
            // A path that the tests do not expect gets a 404 instead of a plausible answer.
            return ScriptedServer::reply(404, R"({"message":"Not found."})");
        });
        // The harness needs the server's address, so the server has to exist first.
        h = std::make_unique<test::Harness>(server->baseUrl());
        host = std::make_unique<QWidget>();
        host->resize(800, 600);
        host->show();
    }
    void cleanup()
    {
        // Teardown runs opposite to init(): the host goes first and takes any open dialog with it
        // while the graph still exists, then the harness, and the server last.
        host.reset();
        h.reset();
        server.reset();
        Clock::reset();
    }

    void newTaskSendsTrimmedFieldsInOrder()
    {
        // The board is on screen, so its reload after the save is visible as a request.
        h->graph->listen(taskBoardProvider, [](const auto &) {});
        // Waits for the first board load, so that the count of 2 checked after the save can only
        // come from a reload.
        QVERIFY(test::waitFor([&] { return requests("GET", "/tasks").size() == 1; }));
        openAndLoadUsers();
        QCOMPARE(field<QLabel>("taskFormHeading")->text(), QStringLiteral("New Task"));
        QCOMPARE(field<QPushButton>("taskDeadline")->text(), QStringLiteral("None"));
        QCOMPARE(field<QComboBox>("taskPriority")->currentText(), QStringLiteral("Medium"));
        QCOMPARE(submit()->text(), QStringLiteral("Create"));
        QStringList entries;
        for (int i = 0; i < assignee()->count(); ++i)
            entries << assignee()->itemText(i);
        QCOMPARE(entries, (QStringList{"Dana Reyes · Manager", "Sam Ortiz · Staff", "Ada Admin · Admin"}));
        // Nobody is preselected: the user has to choose an assignee.
        QCOMPARE(assignee()->currentIndex(), -1);

        QTest::keyClicks(field<QLineEdit>("taskTitle"), "  Write report  ");
        assignee()->setCurrentIndex(1);
        // The QPointer turns null only when the dialog is deleted, so the wait below proves
        // destruction and not mere hiding.
        QPointer<QDialog> d = dialog();
        QTest::mouseClick(submit(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return d.isNull(); }));

        const auto posts = requests("POST", "/tasks");
        QCOMPARE(posts.size(), 1);
        // Compared byte for byte, so field order counts; a QJsonObject would sort its keys and put
        // "assigned_to" first. The typed spaces around the title are gone, index 1 became user id
        // 6, and with the deadline at "None" the key is left out altogether.
        QCOMPARE(posts[0].body, QByteArray(R"({"title":"Write report","description":"","priority":"medium","assigned_to":6})"));
        QVERIFY(test::waitFor([&] { return requests("GET", "/tasks").size() == 2; }));
        QVERIFY(requests("GET", "/tasks/9").isEmpty());
    }

    // Nothing is altered before saving, yet the PATCH must carry title, description, priority,
    // assignee and deadline. The status is not among them.
    void editSendsEveryFieldAgainAndReloadsTaskAndBoard()
    {
        h->graph->listen(taskBoardProvider, [](const auto &) {});
        h->graph->listen(taskDetailProvider(9), [](const auto &) {});
        QVERIFY(test::waitFor([&] {
            return requests("GET", "/tasks").size() == 1 && requests("GET", "/tasks/9").size() == 1;
        }));
        const Task task = readTask(editedTask());
        saveReply = ScriptedServer::reply(200, bodyOf({{"data", editedTask()}}));
        openAndLoadUsers(&task);
        QCOMPARE(field<QLabel>("taskFormHeading")->text(), QStringLiteral("Edit Task"));
        QCOMPARE(field<QLineEdit>("taskTitle")->text(), QStringLiteral("Fix login"));
        QCOMPARE(field<QPlainTextEdit>("taskDescription")->toPlainText(), QStringLiteral("Old notes"));
        QCOMPARE(field<QComboBox>("taskPriority")->currentText(), QStringLiteral("High"));
        // Day first and without leading zeros: 2025-03-05 is shown as 5/3/2025.
        QCOMPARE(field<QPushButton>("taskDeadline")->text(), QStringLiteral("5/3/2025"));
        QCOMPARE(assignee()->currentText(), QStringLiteral("Dana Reyes · Manager"));
        QCOMPARE(submit()->text(), QStringLiteral("Save"));

        QPointer<QDialog> d = dialog();
        QTest::mouseClick(submit(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return d.isNull(); }));
        const auto patches = requests("PATCH", "/tasks/9");
        QCOMPARE(patches.size(), 1);
        // The button shows only the date, but the original time of day must survive an untouched
        // save: 14:30:00 goes back as 14:30:00.000.
        QCOMPARE(patches[0].body, QByteArray(R"({"title":"Fix login","description":"Old notes","priority":"high","assigned_to":5,"deadline":"2025-03-05T14:30:00.000"})"));
        QVERIFY(test::waitFor([&] {
            return requests("GET", "/tasks").size() == 2 && requests("GET", "/tasks/9").size() == 2;
        }));
    }

    // User 40 is not among the three users the server lists, so no entry can be selected. The form
    // shows that person as placeholder text, and saving with index -1 must still send id 40 rather
    // than refuse or drop the assignee.
    void editedAssigneeOutsideThePageIsKept()
    {
        QJsonObject o = editedTask();
        o.insert("assignee", user(40, "Far Away", "staff"));
        const Task task = readTask(o);
        saveReply = ScriptedServer::reply(200, bodyOf({{"data", o}}));
        openAndLoadUsers(&task);
        QCOMPARE(assignee()->currentIndex(), -1);
        QCOMPARE(assignee()->placeholderText(), QStringLiteral("Far Away · Staff"));
        QTest::mouseClick(submit(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return requests("PATCH", "/tasks/9").size() == 1; }));
        QVERIFY(requests("PATCH", "/tasks/9")[0].body.contains(R"("assigned_to":40)"));
    }

    void datePickerOffersTodayToAYearAndSendsLocalMidnight()
    {
        openAndLoadUsers();
        QTest::keyClicks(field<QLineEdit>("taskTitle"), "Plan");
        assignee()->setCurrentIndex(0);
        QTest::mouseClick(field<QPushButton>("taskDeadline"), Qt::LeftButton);
        QPointer<QCalendarWidget> calendar = dialog()->findChild<QCalendarWidget *>("deadlineCalendar");
        QVERIFY(calendar);
        QVERIFY(calendar->isVisible());
        // The fixed day plus three: 2 March gives 5 March. The upper limit is the same day one
        // year on, 2 March 2026.
        QCOMPARE(calendar->selectedDate(), QDate(2025, 3, 5)); // three days ahead
        QCOMPARE(calendar->minimumDate(), QDate(2025, 3, 2));
        QCOMPARE(calendar->maximumDate(), QDate(2026, 3, 2));
        // QCalendarWidget moves a date below its minimum up to that minimum, so asking for 1 March
        // selects 2 March.
        calendar->setSelectedDate(QDate(2025, 3, 1)); // before today: cannot be chosen
        QCOMPARE(calendar->selectedDate(), QDate(2025, 3, 2));

        // Closing without a choice changes nothing.
        calendar->window()->close();
        // The old calendar must be gone before the next click, otherwise the lookup by name could
        // return it instead of the new one.
        QVERIFY(test::waitFor([&] { return calendar.isNull(); }));
        QCOMPARE(field<QPushButton>("taskDeadline")->text(), QStringLiteral("None"));

        QTest::mouseClick(field<QPushButton>("taskDeadline"), Qt::LeftButton);
        calendar = dialog()->findChild<QCalendarWidget *>("deadlineCalendar");
        QVERIFY(test::waitFor([&] { return calendar && calendar->isVisible(); }));
        calendar->setSelectedDate(QDate(2025, 3, 20));
        // Setting the selected date only moves the highlight, as the close without a choice
        // showed; Return confirms it. The key goes to the table view inside the calendar, which is
        // the child that handles keys.
        QTest::keyClick(calendar->findChild<QTableView *>(), Qt::Key_Return);
        QCOMPARE(field<QPushButton>("taskDeadline")->text(), QStringLiteral("20/3/2025"));

        QTest::mouseClick(submit(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return requests("POST", "/tasks").size() == 1; }));
        // A picked day is sent as midnight of that day with no zone suffix, so 20 March becomes
        // 2025-03-20T00:00:00.000.
        QCOMPARE(requests("POST", "/tasks")[0].body,
                 QByteArray(R"({"title":"Plan","description":"","priority":"medium","assigned_to":5,"deadline":"2025-03-20T00:00:00.000"})"));
    }

    void deadlineWireForm_data()
    {
        QTest::addColumn<QDateTime>("local");
        QTest::addColumn<QString>("wire");
        QTest::newRow("midnight") << QDateTime(QDate(2025, 3, 5), QTime(0, 0)) << "2025-03-05T00:00:00.000";
        // Milliseconds are padded to three digits: 7 becomes .007.
        QTest::newRow("milliseconds") << QDateTime(QDate(2025, 12, 31), QTime(23, 59, 58, 7))
                                      << "2025-12-31T23:59:58.007";
    }
    void deadlineWireForm()
    {
        QFETCH(QDateTime, local);
        QFETCH(QString, wire);
        QCOMPARE(taskDeadlineWire(local), wire);
    }

    void validationStopsTheSend_data()
    {
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("pickAssignee");
        QTest::addColumn<bool>("titleMessage");
        QTest::addColumn<bool>("assigneeMessage");
        // Three typed spaces count as no title, and both messages must appear together: the first
        // problem found does not hide the second.
        QTest::newRow("blank title, no assignee") << "   " << false << true << true;
        QTest::newRow("no assignee") << "Ready" << false << false << true;
        QTest::newRow("empty title") << "" << true << true << false;
    }
    void validationStopsTheSend()
    {
        QFETCH(QString, title);
        QFETCH(bool, pickAssignee);
        QFETCH(bool, titleMessage);
        QFETCH(bool, assigneeMessage);
        openAndLoadUsers();
        QTest::keyClicks(field<QLineEdit>("taskTitle"), title);
        if (pickAssignee)
            assignee()->setCurrentIndex(2);
        QTest::mouseClick(submit(), Qt::LeftButton);
        // Gives a request sent by mistake time to reach the server; checking at once could pass
        // merely because it had not arrived yet.
        QTest::qWait(100);
        QVERIFY(requests("POST", "/tasks").isEmpty());
        QVERIFY(dialog() && dialog()->isVisible());
        auto *titleError = field<QLabel>("taskTitleError");
        QCOMPARE(titleError->isVisible(), titleMessage);
        // Checked in rows where the label is hidden too, so the text must be present regardless
        // and only the visibility may change.
        QCOMPARE(titleError->text(), QStringLiteral("Enter a title"));
        QCOMPARE(field<QLineEdit>("taskTitle")->property("error").toBool(), titleMessage);
        auto *error = field<QLabel>("taskFormError");
        QCOMPARE(error->isVisible(), assigneeMessage);
        if (assigneeMessage) {
            QCOMPARE(error->text(), QStringLiteral("Choose who this task is assigned to."));
            QCOMPARE(error->palette().color(QPalette::WindowText), palette::color(palette::danger));
        }
    }

    // After a 422 the dialog stays open, shows the server's message, enables the button again
    // under its old caption and keeps what was typed, so the user can correct and resend.
    void refusalShowsTheTextAndKeepsEveryField()
    {
        saveReply = ScriptedServer::reply(422, R"({"message":"The deadline must be a date after today.","errors":{"deadline":["The deadline must be a date after today."]}})", 500);
        openAndLoadUsers();
        QTest::keyClicks(field<QLineEdit>("taskTitle"), "Budget");
        QTest::keyClicks(field<QPlainTextEdit>("taskDescription"), "Numbers");
        field<QComboBox>("taskPriority")->setCurrentIndex(3);
        assignee()->setCurrentIndex(1);
        QTest::mouseClick(submit(), Qt::LeftButton);
        // Must be checked before the reply is handled, while the form is still busy.
        QCOMPARE(submit()->text(), QStringLiteral("Saving..."));
        QVERIFY(!submit()->isEnabled());
        QTest::mouseClick(submit(), Qt::LeftButton); // disabled: no second request
        auto *error = field<QLabel>("taskFormError");
        QVERIFY(test::waitFor([&] { return error->isVisible(); }));
        QCOMPARE(error->text(), QStringLiteral("The deadline must be a date after today."));
        // Counted only after the error appeared, so a request from the second click would have had
        // time to show up.
        QCOMPARE(requests("POST", "/tasks").size(), 1);
        QCOMPARE(requests("POST", "/tasks")[0].body,
                 QByteArray(R"({"title":"Budget","description":"Numbers","priority":"urgent","assigned_to":6})"));
        QVERIFY(dialog()->isVisible());
        QCOMPARE(submit()->text(), QStringLiteral("Create"));
        QVERIFY(submit()->isEnabled());
        QCOMPARE(field<QLineEdit>("taskTitle")->text(), QStringLiteral("Budget"));
        QCOMPARE(field<QPlainTextEdit>("taskDescription")->toPlainText(), QStringLiteral("Numbers"));
        QCOMPARE(field<QComboBox>("taskPriority")->currentText(), QStringLiteral("Urgent"));
        QCOMPARE(assignee()->currentText(), QStringLiteral("Sam Ortiz · Staff"));
    }

    // The save succeeded after its dialog was closed: the board (and the edited task) still
    // reload, so nobody creates the task again; nothing is shown.
    void closedFormStillReloadsWhatItChanged_data()
    {
        QTest::addColumn<bool>("edit");
        QTest::newRow("new task: the board") << false;
        QTest::newRow("edited task: the task and the board") << true;
    }
    void closedFormStillReloadsWhatItChanged()
    {
        QFETCH(bool, edit);
        h->graph->listen(taskBoardProvider, [](const auto &) {});
        h->graph->listen(taskDetailProvider(9), [](const auto &) {});
        QVERIFY(test::waitFor([&] { return requests("GET", "/tasks").size() == 1 && requests("GET", "/tasks/9").size() == 1; }));
        // The delay leaves room to cancel the form while the save is still unanswered.
        saveReply.delayMs = 400;
        const Task task = readTask(editedTask());
        openAndLoadUsers(edit ? &task : nullptr);
        QTest::keyClicks(field<QLineEdit>("taskTitle"), "Late");
        assignee()->setCurrentIndex(0);
        QTest::mouseClick(submit(), Qt::LeftButton);
        const QByteArray method = edit ? "PATCH" : "POST";
        const QString path = edit ? "/tasks/9" : "/tasks";
        // The request must have reached the server before cancelling, or the test would not show a
        // save that outlives its form.
        QVERIFY(test::waitFor([&] { return requests(method, path).size() == 1; }));
        QPointer<QDialog> d = dialog();
        field<QPushButton>("taskFormCancel")->click();
        QVERIFY(test::waitFor([&] { return d.isNull(); }));
        QVERIFY(test::waitFor([&] { return requests("GET", "/tasks").size() == 2; }));
        // The detail view reloads only when that task was edited; creating a new one leaves it at
        // its first load.
        QCOMPARE(requests("GET", "/tasks/9").size(), edit ? 2 : 1);
        // Looks for dialogs of any name, so a message box under the host would fail the test as
        // well.
        QVERIFY(!host->findChild<QDialog *>());
    }

    void usersFailureStandsInForTheDropDown()
    {
        usersReply = ScriptedServer::reply(500, R"({"message":"Directory unavailable."})");
        // Uses open() alone because the drop-down never becomes visible here. Without a list there
        // is no assignee to pick, so submitting must end in the form error and send nothing.
        open();
        auto *usersError = field<QLabel>("usersError");
        QVERIFY(test::waitFor([&] { return usersError->isVisible(); }));
        QCOMPARE(usersError->text(), QStringLiteral("Directory unavailable."));
        QVERIFY(!assignee()->isVisibleTo(dialog()));
        QTest::keyClicks(field<QLineEdit>("taskTitle"), "Anything");
        QTest::mouseClick(submit(), Qt::LeftButton);
        QVERIFY(field<QLabel>("taskFormError")->isVisible());
        QVERIFY(requests("POST", "/tasks").isEmpty());
    }

    void shots()
    {
        const QString dir = qEnvironmentVariable("VELDRA_SHOT_DIR");
        if (dir.isEmpty())
            QSKIP("VELDRA_SHOT_DIR is not set");
        // Applied to the whole application and not undone here; this test is declared last, and Qt
        // Test runs slots in declaration order.
        AppTheme::apply(*qApp);
        openAndLoadUsers();
        // Submitting the untouched form brings up the error messages that the picture is meant to
        // show.
        QTest::mouseClick(submit(), Qt::LeftButton);
        QVERIFY(field<QLabel>("taskFormError")->isVisible());
        QTest::qWait(100);
        QVERIFY(dialog()->grab().save(QDir(dir).filePath("task_form_errors.png")));
    }
};

// Supplies main() with an application object and runs the private slots. The .moc include below is
// needed because the Q_OBJECT class is defined in this source file and not in a header.
QTEST_MAIN(TaskFormTest)
#include "test_task_form.moc"
