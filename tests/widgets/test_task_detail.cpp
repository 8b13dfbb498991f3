/*
 * Shows the task detail screen against a scripted HTTP server and checks what it displays, what it
 * sends and when it loads again. A test prepares the task JSON, start() brings up the server and a
 * signed-in harness, and open() builds the screen and waits for the title. The checks then read
 * widgets by object name and requests from the server's log. The handler reads the test's fields
 * at request time, so changing them between steps acts like a change on the service. Relative
 * times in the expected texts depend on the clock fixed in initTestCase().
 */
#include "core/clock.h"
#include "features/auth/auth_controller.h"
#include "features/tasks/task_comments.h"
#include "core/store/store_providers.h"
#include "features/tasks/task_detail_screen.h"
#include "features/tasks/task_repository.h"
#include "features/tasks/workflow_bar.h"
#include "theme/app_theme.h"
#include "widgets/avatar.h"
#include "widgets/pills.h"
#include "widgets/snack_bar.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <QToolButton>

using namespace veldra;
using test::ScriptedServer;

namespace {

// The 7 appears again in baseTask(), open() and the taskDetailProvider(7) calls. If they disagree,
// the handler falls through to its 404 answer and the title does not arrive.
const QString kTaskPath = QStringLiteral("/api/v1/tasks/7");

// Builds the JSON of a user as the service sends it. The mail name is the first word of the name
// in lower case, so "Maya Chen" gives "maya".
QJsonObject user(int id, const QString &name, const QString &role, std::optional<int> department = std::nullopt)
{
    QJsonObject u{{"id", id}, {"name", name}, {"email", name.section(' ', 0, 0).toLower() + "@orvanta.example"},
                  {"role", role}};
    // The key is written even without a department, as JSON null, so a user outside all
    // departments differs from others by value and not by a missing key.
    u.insert("department_id", department ? QJsonValue(*department) : QJsonValue(QJsonValue::Null));
    return u;
}

// The people of the fixture; the task belongs to department 3, created by Maya, assigned to Sam.
const QJsonObject kAdmin = user(1, "Ada Admin", "admin", 1);
// Creator of the task and manager of its department 3, so two separate grounds for rights meet
// here. Tests that need to tell them apart swap the creator.
const QJsonObject kMaya = user(2, "Maya Chen", "manager", 3);
// The id 5 is used again when a test opens the local copy for the signed-in user; both must stay
// equal.
const QJsonObject kSam = user(5, "Sam Okafor", "staff", 3);
// Department 4 differs from the task's 3, which shows that the manager role alone does not make
// someone a reviewer.
const QJsonObject kOther = user(8, "Olu Other", "manager", 4);
// The department argument is left out, so department_id is null. The workflow rows pair this with
// a task that has no department and with one that has.
const QJsonObject kLoose = user(9, "Lee Loose", "manager");
// Neither creator nor assignee in baseTask(). Tests make this user the creator to show which
// rights come from having created the task, without a manager role.
const QJsonObject kStaff = user(11, "Kim Staff", "staff", 3);

QJsonObject person(const QString &key)
{
    // Data rows name people by short keys and look them up here. An unknown key yields an empty
    // object and no error, so a typo in a row shows up as a user without id or role.
    static const QMap<QString, QJsonObject> people{{"admin", kAdmin}, {"maya", kMaya}, {"sam", kSam},
                                                   {"other", kOther}, {"loose", kLoose}, {"staff", kStaff}};
    return people.value(key);
}

// The neutral starting point: in progress, no deadline, all lists empty. It is returned by value,
// so a test can overwrite single keys without touching other tests.
QJsonObject baseTask()
{
    return QJsonObject{{"id", 7},
                       {"title", "Fix the login page"},
                       {"description", "The button overlaps the field on small windows."},
                       {"status", "in_progress"},
                       {"priority", "high"},
                       {"is_overdue", false},
                       {"deadline", QJsonValue::Null},
                       {"department_id", 3},
                       {"creator", kMaya},
                       {"assignee", kSam},
                       {"created_at", "2025-03-09T12:00:00"},
                       {"allowed_transitions", QJsonArray{"completed"}},
                       {"attachments", QJsonArray{}},
                       {"comments", QJsonArray{}},
                       {"status_history", QJsonArray{}}};
}

// A task with something in every list, including entries that lack optional keys, to exercise the
// fallback texts. Its times are chosen relative to the fixed now of 2025-03-10 12:00.
QJsonObject richTask()
{
    QJsonObject t = baseTask();
    t["status"] = "revision";
    t["is_overdue"] = true;
    // Three days and three hours before the fixed now, which the screen is expected to show as "3d
    // overdue".
    t["deadline"] = "2025-03-07T09:00:00";
    t["allowed_transitions"] = QJsonArray{"in_progress"};
    // One picture with all keys, one sound file without a name or size but with a duration, and
    // one document without an uploader. The rows differ so that each part of the subtitle is seen
    // both present and absent.
    t["attachments"] = QJsonArray{
        QJsonObject{{"id", 1}, {"url", "https://files.example/1"}, {"file_name", "screenshot.png"},
                    {"file_type", "image/png"}, {"file_size", 1536}, {"uploader", kMaya}},
        QJsonObject{{"id", 2}, {"url", QJsonValue::Null}, {"file_type", "audio/ogg"}, {"duration_seconds", 75},
                    {"uploader", kSam}},
        QJsonObject{{"id", 3}, {"file_name", "notes.pdf"}, {"file_type", "application/pdf"},
                    {"file_size", 2621440}},
    };
    // The second entry alone carries is_revision_note, and the third has no user. The third is
    // also 30 seconds before the fixed now, close enough to read "just now".
    t["comments"] = QJsonArray{
        QJsonObject{{"id", 1}, {"comment", "Started on this."}, {"created_at", "2025-03-10T09:00:00"}, {"user", kSam}},
        QJsonObject{{"id", 2}, {"comment", "The spacing is still off on 1280 wide windows."},
                    {"is_revision_note", true}, {"created_at", "2025-03-10T11:00:00"}, {"user", kMaya}},
        QJsonObject{{"id", 3}, {"comment", "Imported from the old tracker."}, {"created_at", "2025-03-10T11:59:30"}},
    };
    // The first entry has neither old_status nor changed_by, so the screen must supply "Created"
    // and "System". Only the last one has a note.
    t["status_history"] = QJsonArray{
        QJsonObject{{"id", 1}, {"new_status", "assigned"}, {"changed_at", "2025-03-09T12:00:00"}},
        QJsonObject{{"id", 2}, {"old_status", "assigned"}, {"new_status", "in_progress"}, {"changed_by", kSam},
                    {"changed_at", "2025-03-10T09:00:00"}},
        QJsonObject{{"id", 3}, {"old_status", "in_progress"}, {"new_status", "completed"}, {"changed_by", kSam},
                    {"changed_at", "2025-03-10T10:00:00"}},
        QJsonObject{{"id", 4}, {"old_status", "completed"}, {"new_status", "revision"}, {"changed_by", kMaya},
                    {"note", "The spacing is still off on 1280 wide windows."}, {"changed_at", "2025-03-10T11:00:00"}},
    };
    return t;
}

// Packs a JSON object into a server response. A nonzero delayMs holds the answer back, which gives
// a test time to look at the busy state or to close the screen while the request is under way.
ScriptedServer::Response reply(int status, const QJsonObject &body, int delayMs = 0)
{
    ScriptedServer::Response r;
    r.status = status;
    r.body = QJsonDocument(body).toJson(QJsonDocument::Compact);
    r.delayMs = delayMs;
    return r;
}

// Keeps the order of the buttons, so comparing the result with a list checks their sequence as
// well as their presence.
QStringList texts(const QList<QPushButton *> &buttons)
{
    QStringList out;
    for (auto *b : buttons)
        out << b->text();
    return out;
}

// Returns the first button with this text that is not hidden below root, or null if there is none.
// isVisibleTo() looks at the chain up to root, so the answer does not depend on root itself being
// shown.
QPushButton *buttonNamed(QWidget *root, const QString &text)
{
    for (auto *b : root->findChildren<QPushButton *>())
        if (b->text() == text && b->isVisibleTo(root))
            return b;
    return nullptr;
}

// A missing label gives a marker text instead of a null access, so a comparison fails with a
// readable message. It also lets open() poll before the label exists.
QString labelText(QWidget *root, const char *name)
{
    auto *l = root->findChild<QLabel *>(QLatin1String(name));
    return l ? l->text() : QStringLiteral("<missing>");
}

// Collects the texts of all labels sharing one object name. Repeated rows use the same name, so
// the result can be compared as a list with the entries of the served JSON.
QStringList labelTexts(QWidget *root, const char *name)
{
    QStringList out;
    for (auto *l : root->findChildren<QLabel *>(QLatin1String(name)))
        out << l->text();
    return out;
}

} // namespace

// One instance runs all tests, so state left in its fields would carry over; start() and cleanup()
// between them replace or clear it. The members are declared in the order server, harness, screen,
// so destruction also runs from the screen back to the server.
class TaskDetailTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    // Built on the server's base URL and source of the graph that the screen receives, so it has
    // to be created after the server and released before it.
    std::unique_ptr<test::Harness> h;
    // Built from the harness's graph. Some tests reset it early to act out a user leaving while an
    // answer is still due.
    std::unique_ptr<TaskDetailScreen> screen;
    // The user in the login answer, and so the one whose rights the screen applies.
    QJsonObject me;
    QJsonObject task;                                   // what GET /tasks/7 answers
    QList<ScriptedServer::Response> taskFailures;       // answered first, one per load
    // The key is the method, one space and the path. Unlike taskFailures, an entry is not used up:
    // it answers each matching request until cleanup() clears the map.
    QMap<QString, ScriptedServer::Response> answers;    // "POST /api/v1/..." overrides

    // Must run before open(), which needs the harness. Overrides may be added afterwards, because
    // the handler looks them up when a request arrives.
    void start(const QJsonObject &who, const QJsonObject &served = baseTask())
    {
        me = who;
        task = served;
        server = std::make_unique<ScriptedServer>();
        // The lambda captures this and not copies, so assigning to task or answers in the middle
        // of a test changes the next reply.
        server->setHandler([this](const ScriptedServer::Request &r) {
            const QString key = QString::fromLatin1(r.method) + ' ' + r.path;
            // Overrides come first so that a test can replace any of the routes below.
            if (answers.contains(key))
                return answers.value(key);
            // Accepts any credentials; the identity comes from me alone.
            if (r.path == "/api/v1/auth/login")
                return reply(200, QJsonObject{{"token", "tok"}, {"user", me}});
            if (r.method == "GET" && r.path == kTaskPath) {
                // Each failing load takes one entry from the front. With one entry queued, the
                // first GET fails and the second gets the task.
                if (!taskFailures.isEmpty())
                    return taskFailures.takeFirst();
                return reply(200, QJsonObject{{"data", task}});
            }
            // The board holds just the one task. Tests use this route mainly to count how often
            // the board is loaded.
            if (r.method == "GET" && r.path == "/api/v1/tasks")
                return reply(200, QJsonObject{{"data", QJsonArray{task}}});
            // Has to stand before the general POST branch, whose prefix test also matches
            // "/comments" and would answer 200 with the task. The body here is a placeholder, so a
            // posted text can reach the screen's list only through a reload.
            if (r.method == "POST" && r.path == kTaskPath + "/comments")
                return reply(201, QJsonObject{{"data", QJsonObject{{"id", 99}, {"comment", "x"}}}});
            // Covers the workflow moves such as start, complete and return. It does not change the
            // task; a test that wants the status to move on edits task itself.
            if (r.method == "POST" && r.path.startsWith(kTaskPath + "/"))
                return reply(200, QJsonObject{{"data", task}});
            // A request to an unexpected path gets an error reply, so it is not mistaken for a
            // success.
            return reply(404, QJsonObject{{"message", "Not found."}});
        });
        // The server exists by now because its base URL is needed here.
        h = std::make_unique<test::Harness>(server->baseUrl());
        test::await(h->graph->controller(authControllerProvider).login("someone@orvanta.example", "pw"));
    }

    // Builds a screen for task 7 and waits until its title equals the served one. A timeout gives
    // a warning and no failure, so the test goes on and fails at its own check. A test that
    // expects the load to fail has to build the screen itself.
    TaskDetailScreen *open(int width = 1280, int height = 720)
    {
        screen = std::make_unique<TaskDetailScreen>(*h->graph, 7);
        screen->resize(width, height);
        screen->show();
        if (!test::waitFor([&] { return labelText(screen.get(), "taskTitle") == task.value("title").toString(); }))
            qWarning() << "task did not load";
        return screen.get();
    }

    // Counts logged requests with exactly this method and path since start(). The comparison gives
    // 0 or 1, which is added up. Exact counts let a test prove that no extra load took place.
    int count(const QByteArray &method, const QString &path) const
    {
        int n = 0;
        for (const auto &r : server->requests())
            n += r.method == method && r.path == path;
        return n;
    }
    // Returns copies of the matching requests with their bodies. Callers wait for a size of 1
    // before calling first(), which needs a nonempty list.
    QList<ScriptedServer::Request> posts(const QString &path) const
    {
        QList<ScriptedServer::Request> out;
        for (const auto &r : server->requests())
            if (r.method == "POST" && r.path == path)
                out << r;
        return out;
    }
    // Looked up anew on each call, so the pointer belongs to the current screen. A screen must be
    // open, since screen is dereferenced without a check.
    WorkflowBar *bar() const { return screen->findChild<WorkflowBar *>(); }
    TaskComments *comments() const { return screen->findChild<TaskComments *>(); }

private slots:
    // Noon on 10 March 2025 is now for the whole run. Texts such as "3 hr ago" are computed from
    // it, so moving it means changing the expected texts too.
    void initTestCase() { Clock::setFixed(QDateTime(QDate(2025, 3, 10), QTime(12, 0))); }
    void cleanupTestCase() { Clock::reset(); }
    // Runs after each test and each data row. The screen goes first because it uses the graph,
    // then the harness, then the server it talks to. Clearing the two containers keeps an override
    // from reaching the next row.
    void cleanup()
    {
        screen.reset();
        h.reset();
        server.reset();
        answers.clear();
        taskFailures.clear();
    }

    // ---- detail ------------------------------------------------------------------------

    void stepperKinds_data()
    {
        // Each row gives a status and what the four steps should then report, from left to right.
        QTest::addColumn<QString>("status");
        QTest::addColumn<QStringList>("kinds");
        QTest::addColumn<QStringList>("labels");
        const QStringList plain{"Assigned", "In Progress", "Completed", "Approved"};
        QTest::newRow("assigned") << "assigned" << QStringList{"current", "upcoming", "upcoming", "upcoming"} << plain;
        // The spelling differs from "in_progress" only in case. It counts as unknown and falls
        // back to the first step, so matching is case-sensitive.
        QTest::newRow("unknown word") << "In_Progress" << QStringList{"current", "upcoming", "upcoming", "upcoming"} << plain;
        QTest::newRow("in progress") << "in_progress" << QStringList{"done", "current", "upcoming", "upcoming"} << plain;
        QTest::newRow("completed") << "completed" << QStringList{"done", "done", "current", "upcoming"} << plain;
        QTest::newRow("approved") << "approved" << QStringList{"done", "done", "done", "current"} << plain;
        // Revision has no step of its own. It takes the second position, marks it "returned" and
        // replaces the label "In Progress" with "Needs Revision".
        QTest::newRow("revision") << "revision" << QStringList{"done", "returned", "upcoming", "upcoming"}
                                  << QStringList{"Assigned", "Needs Revision", "Completed", "Approved"};
    }
    void stepperKinds()
    {
        QFETCH(QString, status);
        QFETCH(QStringList, kinds);
        QFETCH(QStringList, labels);
        QJsonObject t = baseTask();
        t["status"] = status;
        start(kSam, t);
        open();
        QStringList gotKinds, gotLabels;
        // The steps publish their state as dynamic properties, so the test can read it without
        // looking at painted pixels.
        for (auto *step : screen->findChildren<QWidget *>("stepperStep")) {
            gotKinds << step->property("kind").toString();
            gotLabels << step->property("label").toString();
        }
        QCOMPARE(gotKinds, kinds);
        QCOMPARE(gotLabels, labels);
        // A line is brand only after a done step.
        QList<bool> lines;
        // Four steps have three lines between them, and line i follows step i. For "completed" the
        // kinds are done, done, current, upcoming, so the lines must be true, true, false.
        for (auto *line : screen->findChildren<QWidget *>("stepperLine"))
            lines << line->property("done").toBool();
        QCOMPARE(lines.size(), 3);
        for (int i = 0; i < 3; ++i)
            QCOMPARE(lines[i], kinds[i] == "done");
    }

    // Tests the breakpoint one pixel to each side: the columns get 48 less than the screen, so 769
    // gives 721 and 768 gives 720. The order matters, since the same screen is resized from side
    // by side to stacked and back.
    void columnsFollowTheWidth()
    {
        start(kSam, richTask());
        open(769, 900);
        auto *stepper = screen->findChild<QWidget *>("statusStepper");
        auto *history = screen->findChild<QWidget *>("historyCard");
        auto *discussion = comments();
        // The cards have different parents, so their positions are compared in screen coordinates.
        auto at = [&](QWidget *w) { return w->mapTo(screen.get(), QPoint(0, 0)); };

        // 769 wide leaves 721 for the columns: side by side, top-aligned, 3:2.
        QTRY_VERIFY(screen->columnsSideBySide());
        // The main card is reached through the stepper that sits in it.
        auto *mainCard = stepper->parentWidget();
        auto *details = screen->findChild<QWidget *>("detailsCard");
        QTRY_VERIFY(at(history).x() > at(stepper).x() + stepper->width());
        QCOMPARE(at(details).y(), at(mainCard).y());
        // The gap between the columns is 16. Of the 721 available, 705 remain, and 3:2 splits them
        // into 423 and 282.
        QCOMPARE(at(details).x(), at(mainCard).x() + mainCard->width() + 16);
        const double ratio = double(mainCard->width()) / details->width();
        // The tolerance leaves room for rounding to whole pixels: 424 to 281 is about 1.509 and
        // still passes.
        QVERIFY2(qAbs(ratio - 1.5) < 0.02, qPrintable(QString::number(ratio)));

        // 720 exactly: the side column goes below the main column.
        screen->resize(768, 900);
        // A resize reaches the layout through the event loop, so the new arrangement is polled for
        // before plain comparisons follow.
        QTRY_VERIFY(!screen->columnsSideBySide());
        // The details must start below the bottom edge of the discussion, not merely below its
        // top.
        QTRY_VERIFY(at(details).y() > at(discussion).y() + discussion->height());
        QCOMPARE(at(details).x(), at(mainCard).x());
        QCOMPARE(details->width(), mainCard->width());

        screen->resize(1280, 900);
        QTRY_VERIFY(screen->columnsSideBySide());
        // The content stops at 900 and stays centred.
        QTRY_COMPARE(at(history).x() + history->width() - (at(mainCard).x()), 900);
        // Centring is measured against the viewport and not the screen, because a scroll bar can
        // take part of the width.
        const int viewport = screen->findChild<QScrollArea *>("taskDetail")->viewport()->width();
        QCOMPARE(at(mainCard).x(), (viewport - 900) / 2);
    }

    // Checks the texts derived from richTask() in one pass, so a change to that fixture or to the
    // fixed clock shows up here.
    void showsTheTask()
    {
        start(kSam, richTask());
        open();
        auto *s = screen.get();
        QCOMPARE(labelText(s, "screenTitle"), QString("#TASK-7"));
        QCOMPARE(labelText(s, "taskDescription"), QString("The button overlaps the field on small windows."));
        auto *priority = s->findChild<StatusPill *>("priorityPill");
        QCOMPARE(priority->label(), QString("High"));
        QCOMPARE(priority->tone(), palette::color(palette::warning));
        QCOMPARE(priority->fillColor(), palette::color(palette::warning, 0.12));
        QVERIFY(s->findChild<StatusPill *>("overduePill")->isVisibleTo(s));

        // Attachments: icon by type, "size · duration · uploader".
        QStringList icons;
        for (auto *row : s->findChildren<QWidget *>("attachmentRow"))
            icons << row->property("icon").toString();
        QCOMPARE(icons, (QStringList{"outlined/image", "round/mic_none", "outlined/insert_drive_file"}));
        // The second attachment has no file_name and gets the general word "Attachment".
        QCOMPARE(labelTexts(s, "attachmentTitle"), (QStringList{"screenshot.png", "Attachment", "notes.pdf"}));
        // 1536 bytes are 1.5 KB and round to "2 KB", 75 seconds become "1:15", and 2621440 bytes
        // are exactly 2.5 MB. The last one has no uploader, so its text ends after the size.
        QCOMPARE(labelTexts(s, "attachmentSubtitle"),
                 (QStringList{"2 KB · Maya Chen", " · 1:15 · Sam Okafor", "2.5 MB"}));

        // Details and history.
        QCOMPARE(labelTexts(s, "personName"), (QStringList{"Sam Okafor", "Maya Chen"}));
        QCOMPARE(labelText(s, "deadlineValue"), QString("3d overdue"));
        QVERIFY(s->findChild<QLabel *>("deadlineValue")->styleSheet().contains(palette::color(palette::danger).name()));
        // Created exactly 24 hours before the fixed now, which already counts as "yesterday".
        QCOMPARE(labelText(s, "createdValue"), QString("yesterday"));
        // The first change has no old status and reads "Created". The raw word "revision" is shown
        // as "Needs Revision", the same wording the stepper uses.
        QCOMPARE(labelTexts(s, "historyChange"),
                 (QStringList{"Created → Assigned", "Assigned → In Progress", "In Progress → Completed",
                              "Completed → Needs Revision"}));
        // The changes at 09:00, 10:00 and 11:00 lie three, two and one hours before noon. An entry
        // without changed_by is credited to "System".
        QCOMPARE(labelTexts(s, "historyByline"),
                 (QStringList{"System · yesterday", "Sam Okafor · 3 hr ago", "Sam Okafor · 2 hr ago",
                              "Maya Chen · 1 hr ago"}));
        // One label for four entries: a history row without a note gets no note label at all.
        QCOMPARE(labelTexts(s, "historyNote"), QStringList{"“The spacing is still off on 1280 wide windows.”"});

        // Discussion: count, "User" and "?" without an author, the revision note set apart.
        QCOMPARE(comments()->subtitleLabel()->text(), QString("3 comments"));
        QCOMPARE(labelTexts(s, "commentAuthor"), (QStringList{"Sam Okafor", "Maya Chen", "User"}));
        QCOMPARE(labelTexts(s, "commentTime"), (QStringList{"3 hr ago", "1 hr ago", "just now"}));
        const auto tiles = s->findChildren<QWidget *>("commentTile");
        QCOMPARE(tiles.size(), 3);
        QCOMPARE(tiles[2]->findChild<AppAvatar *>()->initials(), QString("?"));
        // Index 1 is the comment flagged as a revision note. The other tiles must have neither the
        // bubble nor a pill, so the check goes both ways.
        for (int i = 0; i < 3; ++i) {
            const bool revision = i == 1;
            QCOMPARE(tiles[i]->findChild<QWidget *>("revisionBubble") != nullptr, revision);
            auto *pill = tiles[i]->findChild<StatusPill *>();
            QCOMPARE(pill != nullptr, revision);
            if (pill)
                QCOMPARE(pill->label(), QString("Revision"));
        }
    }

    // The parts without content stay in the widget tree and are hidden, which is why the test
    // finds them first and then asks whether they are visible.
    void plainTaskShowsItsEmptyFaces()
    {
        QJsonObject t = baseTask();
        t["description"] = "";
        t["assignee"] = QJsonValue::Null;
        start(kSam, t);
        open();
        auto *s = screen.get();
        QVERIFY(!s->findChild<QLabel *>("taskDescription")->isVisibleTo(s));
        QVERIFY(!s->findChild<StatusPill *>("overduePill")->isVisibleTo(s));
        QVERIFY(!s->findChild<QWidget *>("attachmentsCard")->isVisibleTo(s));
        // The assignee comes first and is replaced by a dash when null; the creator keeps the
        // second place.
        QCOMPARE(labelTexts(s, "personName"), (QStringList{"—", "Maya Chen"}));
        QCOMPARE(labelText(s, "deadlineValue"), QString("No deadline"));
        // Without a deadline the text has the normal ink colour, in contrast to the danger colour
        // of an overdue one.
        QVERIFY(s->findChild<QLabel *>("deadlineValue")->styleSheet().contains(palette::color(palette::ink).name()));
        QCOMPARE(labelText(s, "noHistory"), QString("No changes yet."));
        QCOMPARE(comments()->subtitleLabel()->text(), QString("0 comments"));
        auto *empty = comments()->findChild<EmptyState *>();
        QVERIFY(empty);
        QCOMPARE(empty->title(), QString("No comments yet"));
    }

    void editButtonForAdminsAndTheCreator_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("creator");
        QTest::addColumn<bool>("shown");
        QTest::newRow("staff creator") << "staff" << "staff" << true;
        // This user manages the task's own department and still gets no edit button. Editing is
        // narrower than reviewing, which the workflow rows grant to such a manager.
        QTest::newRow("manager, not creator") << "maya" << "staff" << false;
        QTest::newRow("admin") << "admin" << "maya" << true;
        // Being assigned to the task gives no right to edit it.
        QTest::newRow("assignee") << "sam" << "maya" << false;
    }
    void editButtonForAdminsAndTheCreator()
    {
        QFETCH(QString, who);
        QFETCH(QString, creator);
        QFETCH(bool, shown);
        QJsonObject t = baseTask();
        // The creator is replaced before start(), because the first load already decides whether
        // the button shows.
        t["creator"] = person(creator);
        start(person(who), t);
        open();
        QCOMPARE(screen->findChild<QToolButton *>("editTask")->isVisibleTo(screen.get()), shown);
    }

    // Does not use open(), which would wait in vain for a title while the load fails.
    void failedLoadRetries()
    {
        start(kSam);
        // Queued after start() and before the screen exists. The login does not take from this
        // list, so the entry meets the first load of the task.
        taskFailures << reply(404, QJsonObject{{"message", "Task not found."}});
        screen = std::make_unique<TaskDetailScreen>(*h->graph, 7);
        screen->show();
        auto *error = screen->findChild<ErrorBlock *>();
        QTRY_VERIFY(error->isVisibleTo(screen.get()));
        QCOMPARE(error->message(), QString("Task not found."));
        // The heading is right although no task has arrived, so it must come from the id given to
        // the screen.
        QCOMPARE(labelText(screen.get(), "screenTitle"), QString("#TASK-7"));
        QTest::mouseClick(error->retryButton(), Qt::LeftButton);
        QTRY_COMPARE(labelText(screen.get(), "taskTitle"), QString("Fix the login page"));
        // One failed load and one from the button: the screen does not repeat a failed request by
        // itself.
        QCOMPARE(count("GET", kTaskPath), 2);
    }

    void backPopsOrGoesToTheBoard_data()
    {
        QTest::addColumn<bool>("pushed");
        QTest::addColumn<QString>("after");
        QTest::newRow("pushed from chats: pops") << true << "/chats";
        QTest::newRow("opened directly: board") << false << "/tasks";
    }
    void backPopsOrGoesToTheBoard()
    {
        QFETCH(bool, pushed);
        QFETCH(QString, after);
        start(kSam);
        auto &router = h->router();
        // go() followed by push() leaves a page to return to, while go() alone leaves nothing to
        // pop. That is the difference the back button has to notice.
        if (pushed) {
            router.go("/chats");
            router.push("/tasks/7");
        } else {
            router.go("/tasks/7");
        }
        // The test builds the screen itself; the router is there to supply the location and the
        // stack that the button acts on.
        open();
        QTest::mouseClick(screen->findChild<QToolButton *>("backButton"), Qt::LeftButton);
        QCOMPARE(router.location(), after);
        // Holds in both rows: the pop uses up the single pushed page, and going to the board must
        // not add one.
        QVERIFY(!router.canPop());
    }

    // ---- workflow ----------------------------------------------------------------------

    void workflowButtons_data()
    {
        // The column allowed is what the service permits, and buttons is what this user should see
        // of it. A button needs both: the transition in the list and the right role towards the
        // task.
        QTest::addColumn<QString>("who");
        QTest::addColumn<QString>("status");
        QTest::addColumn<bool>("noDepartment");
        QTest::addColumn<QStringList>("allowed");
        QTest::addColumn<QStringList>("buttons");
        QTest::addColumn<QString>("line");
        const QString none = "No action is needed from you right now.";
        const QStringList all{"in_progress", "completed", "approved", "revision"};
        QTest::newRow("assignee may start") << "sam" << "assigned" << false << QStringList{"in_progress"}
                                            << QStringList{"Start Task"} << "";
        QTest::newRow("assignee may complete") << "sam" << "in_progress" << false << QStringList{"completed"}
                                               << QStringList{"Mark Completed"} << "";
        // The service allows approval, but an assignee without reviewer rights gets the line of
        // text instead of buttons.
        QTest::newRow("assignee is no reviewer") << "sam" << "completed" << false << QStringList{"approved", "revision"}
                                                 << QStringList{} << none;
        QTest::newRow("manager of another department") << "other" << "completed" << false << QStringList{"approved"}
                                                       << QStringList{} << none;
        QTest::newRow("manager of the department") << "maya" << "completed" << false << QStringList{"approved"}
                                                    << QStringList{"Approve"} << "";
        // A null department on the user and on the task count as equal, so this manager may
        // review.
        QTest::newRow("no department on either side") << "loose" << "completed" << true
                                                      << QStringList{"approved", "revision"}
                                                      << QStringList{"Approve", "Return for Revision"} << "";
        // The counterpart of the row above: null against 3 is no match.
        QTest::newRow("loose manager, task with department") << "loose" << "completed" << false
                                                             << QStringList{"approved"} << QStringList{} << none;
        // All four transitions are allowed, yet the two for doing the work are left out, because
        // they belong to the assignee even when the viewer is an admin.
        QTest::newRow("admin, not assigned") << "admin" << "completed" << false << all
                                             << QStringList{"Approve", "Return for Revision"} << "";
        // Having created the task is enough to review it, without a manager role. Approve is
        // missing because the service does not list it.
        QTest::newRow("staff creator reviews") << "staff" << "completed" << false << QStringList{"revision"}
                                               << QStringList{"Return for Revision"} << "";
        // A reviewer cannot start the task on behalf of the assignee, so the single allowed
        // transition gives no button.
        QTest::newRow("reviewer, start allowed") << "maya" << "assigned" << false << QStringList{"in_progress"}
                                                 << QStringList{} << none;
        // A closed task has its own line, which takes the place of the general one about no action
        // being needed.
        QTest::newRow("approved and closed") << "maya" << "approved" << false << QStringList{} << QStringList{}
                                             << "This task has been approved and completed.";
        QTest::newRow("approved, assignee") << "sam" << "approved" << false << QStringList{} << QStringList{}
                                            << "This task has been approved and completed.";
    }
    void workflowButtons()
    {
        QFETCH(QString, who);
        QFETCH(QString, status);
        QFETCH(bool, noDepartment);
        QFETCH(QStringList, allowed);
        QFETCH(QStringList, buttons);
        QFETCH(QString, line);
        QJsonObject t = baseTask();
        t["status"] = status;
        t["allowed_transitions"] = QJsonArray::fromStringList(allowed);
        if (noDepartment)
            t["department_id"] = QJsonValue::Null;
        // The "staff" row needs this user as creator; baseTask() names someone else.
        if (who == "staff")
            t["creator"] = kStaff;
        start(person(who), t);
        open();
        QCOMPARE(texts(bar()->buttons()), buttons);
        for (auto *b : bar()->buttons())
            QVERIFY(b->isVisibleTo(screen.get()) && b->isEnabled());
        // The line is empty whenever buttons are shown, so the bar holds either one or the other.
        QCOMPARE(bar()->line(), line);
    }

    // An admin who is also the assignee has both kinds of rights. This is the case where the full
    // order of the buttons can be checked.
    void adminAssigneeSeesAllFour()
    {
        QJsonObject t = baseTask();
        t["assignee"] = kAdmin;
        t["allowed_transitions"] = QJsonArray{"in_progress", "completed", "approved", "revision"};
        start(kAdmin, t);
        open();
        QCOMPARE(texts(bar()->buttons()),
                 (QStringList{"Start Task", "Mark Completed", "Approve", "Return for Revision"}));
    }

    void successReloadsTaskThenBoard()
    {
        QJsonObject t = baseTask();
        t["status"] = "assigned";
        t["allowed_transitions"] = QJsonArray{"in_progress"};
        start(kSam, t);
        // The board is on screen behind the detail.
        h->graph->listen(taskBoardProvider, [](const auto &) {});
        // Waits for the board's first load, so that a later count of 2 can only come from the
        // reload after the move.
        QTRY_COMPARE(count("GET", "/api/v1/tasks"), 1);
        open();

        // The service moves the task on; the next load brings it.
        task["status"] = "in_progress";
        // Both keys change together, as they would on the service: the status moves the stepper
        // and the transitions choose the next button.
        task["allowed_transitions"] = QJsonArray{"completed"};
        QTest::mouseClick(buttonNamed(screen.get(), "Start Task"), Qt::LeftButton);
        QTRY_COMPARE(posts(kTaskPath + "/start").size(), 1);
        // Starting needs no data, so the request has no body, unlike a return with its note.
        QVERIFY(posts(kTaskPath + "/start").first().body.isEmpty());
        // The new button proves that the second load has arrived, which lets the next line compare
        // the count without polling.
        QTRY_COMPARE(texts(bar()->buttons()), QStringList{"Mark Completed"});
        QCOMPARE(count("GET", kTaskPath), 2);
        QTRY_COMPARE(count("GET", "/api/v1/tasks"), 2);
        // Index 1 is the "In Progress" step, which was upcoming while the task was assigned.
        QCOMPARE(screen->findChildren<QWidget *>("stepperStep")[1]->property("kind").toString(), QString("current"));
        QVERIFY(!bar()->isBusy());
        // Success is shown by the changed task itself and raises no message.
        QVERIFY(!SnackBar::current(screen.get()));
    }

    void refusalShowsSnackBar()
    {
        QJsonObject t = baseTask();
        t["allowed_transitions"] = QJsonArray{"completed", "revision"};
        t["creator"] = kSam; // assignee and reviewer: two buttons
        start(kSam, t);
        open();
        // The delay of 400 ms keeps the request open long enough to see the bar busy. Without it
        // the answer could arrive before the checks below.
        answers.insert("POST " + kTaskPath + "/complete",
                       reply(422, QJsonObject{{"message", "The task cannot be completed yet."}}, 400));
        QCOMPARE(texts(bar()->buttons()), (QStringList{"Mark Completed", "Return for Revision"}));
        QTest::mouseClick(buttonNamed(screen.get(), "Mark Completed"), Qt::LeftButton);
        // Checked without polling: the bar must be busy as soon as the click returns, so a second
        // click cannot start another move.
        QVERIFY(bar()->isBusy());
        for (auto *b : bar()->buttons())
            QVERIFY(!b->isEnabled());
        QTRY_VERIFY(SnackBar::current(screen.get()));
        QCOMPARE(SnackBar::current(screen.get())->text(), QString("The task cannot be completed yet."));
        QVERIFY(SnackBar::current(screen.get())->isVisible());
        // The bar is free again by the time the message shows, so the user can try once more.
        QVERIFY(!bar()->isBusy());
        for (auto *b : bar()->buttons())
            QVERIFY(b->isEnabled());
        QCOMPARE(count("GET", kTaskPath), 1); // nothing reloaded
        // It goes by itself.
        QTRY_VERIFY_WITH_TIMEOUT(!SnackBar::current(screen.get()), SnackBar::kDefaultDurationMs + 2000);
    }

    // The write succeeded after its screen was left: the cells that show it still reload; only
    // the screen's own feedback is skipped.
    void answerAfterLeavingStillReloads_data()
    {
        QTest::addColumn<QString>("write");
        // Counts all loads of the board, including the first. A move changes what the board shows
        // and brings a second one; a comment leaves it at 1.
        QTest::addColumn<int>("boardLoads"); // after the answer
        QTest::newRow("workflow move: task and board") << "complete" << 2;
        QTest::newRow("comment: the task") << "comments" << 1;
    }
    void answerAfterLeavingStillReloads()
    {
        QFETCH(QString, write);
        QFETCH(int, boardLoads);
        start(kSam);
        h->graph->listen(taskBoardProvider, [](const auto &) {});
        h->graph->listen(taskDetailProvider(7), [](const auto &) {}); // the task is shown elsewhere too
        open();
        // The 300 ms delay makes sure that the screen is gone before the answer comes.
        answers.insert("POST " + kTaskPath + "/" + write,
                       reply(write == "comments" ? 201 : 200,
                             QJsonObject{{"data", write == "comments" ? QJsonObject{{"id", 9}} : task}}, 300));
        if (write == "comments") {
            QTest::keyClicks(comments()->field(), "Late word");
            QTest::mouseClick(comments()->sendButton(), Qt::LeftButton);
        } else {
            QTest::mouseClick(buttonNamed(screen.get(), "Mark Completed"), Qt::LeftButton);
        }
        // Destroys the screen while its request is still open, which is the situation under test.
        screen.reset();
        QTRY_COMPARE(posts(kTaskPath + "/" + write).size(), 1);
        // The screen and the listener above share the first load; the second one follows the
        // answer.
        QTRY_COMPARE(count("GET", kTaskPath), 2);
        QTRY_COMPARE(count("GET", "/api/v1/tasks"), boardLoads);
        // A surplus reload of the board would come after the expected count is reached, so the
        // test waits and counts again.
        QTest::qWait(100);
        QCOMPARE(count("GET", "/api/v1/tasks"), boardLoads);
    }

    // A refusal that comes after the screen was left shows nowhere, also not on a screen opened
    // for the same task later.
    void refusalAfterLeavingShowsNothing()
    {
        // No other listener is registered here, so after the reset nothing displays this task
        // until the second open().
        start(kSam);
        open();
        answers.insert("POST " + kTaskPath + "/complete",
                       reply(422, QJsonObject{{"message", "The task cannot be completed yet."}}, 300));
        QTest::mouseClick(buttonNamed(screen.get(), "Mark Completed"), Qt::LeftButton);
        screen.reset();
        QTRY_COMPARE(posts(kTaskPath + "/complete").size(), 1);
        // Longer than the 300 ms delay, so the refusal has arrived before the next screen is
        // built.
        QTest::qWait(400);
        open();
        QVERIFY(!bar()->isBusy());
        QTest::qWait(100);
        QVERIFY(!SnackBar::current(screen.get()));
        // One load serves both screens: the second shows what the first had fetched, and the
        // refusal caused no reload.
        QCOMPARE(count("GET", kTaskPath), 1);
    }

    void returnAsksForAReason_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("confirm");
        QTest::addColumn<QString>("sentNote"); // empty: nothing sent
        // The outer blanks are removed and the rest is sent as typed. A reason made of blanks
        // alone counts as empty and sends nothing, even after Return is pressed.
        QTest::newRow("padded reason is trimmed") << "  Fix the spacing  " << true << "Fix the spacing";
        QTest::newRow("blank reason is dropped") << "   " << true << "";
        QTest::newRow("empty reason is dropped") << "" << true << "";
        QTest::newRow("cancel sends nothing") << "Fix it" << false << "";
    }
    void returnAsksForAReason()
    {
        QFETCH(QString, typed);
        QFETCH(bool, confirm);
        QFETCH(QString, sentNote);
        QJsonObject t = baseTask();
        t["status"] = "completed";
        t["allowed_transitions"] = QJsonArray{"approved", "revision"};
        start(kMaya, t);
        open();
        QTest::mouseClick(buttonNamed(screen.get(), "Return for Revision"), Qt::LeftButton);
        QDialog *dialog = nullptr;
        // The dialog may appear after the click has returned, so it is polled for. The assignment
        // sits inside the condition to keep the pointer for the lines below.
        QTRY_VERIFY((dialog = screen->findChild<QDialog *>("reasonDialog")));
        // Turns null when the dialog is destroyed. The raw pointer would dangle by then, so the
        // wait for the closed dialog uses this one.
        QPointer<QDialog> guard = dialog;
        auto *field = dialog->findChild<QPlainTextEdit *>("reasonField");
        QCOMPARE(field->placeholderText(), QString("Explain what needs to be fixed..."));
        QVERIFY(buttonNamed(dialog, "Cancel") && buttonNamed(dialog, "Return"));
        field->setPlainText(typed);
        QTest::mouseClick(buttonNamed(dialog, confirm ? "Return" : "Cancel"), Qt::LeftButton);
        QTRY_VERIFY(!guard);
        if (sentNote.isEmpty()) {
            // The absence of a request cannot be polled for, so the test allows 150 ms in which a
            // wrong one would show up in the log.
            QTest::qWait(150);
            QVERIFY(!bar()->isBusy());
            QCOMPARE(posts(kTaskPath + "/return").size(), 0);
            QVERIFY(!SnackBar::current(screen.get()));
            return;
        }
        QTRY_COMPARE(posts(kTaskPath + "/return").size(), 1);
        const QJsonObject body = QJsonDocument::fromJson(posts(kTaskPath + "/return").first().body).object();
        // Compares the whole object, so an additional key in the request would fail too.
        QCOMPARE(body, QJsonObject({{"note", sentNote}}));
        QTRY_COMPARE(count("GET", kTaskPath), 2);
    }

    // ---- discussion --------------------------------------------------------------------

    void commentIsPostedTrimmed()
    {
        start(kSam);
        open();
        auto *field = comments()->field();
        QCOMPARE(field->placeholderText(), QString("Write a comment..."));

        // Blanks only: nothing is sent, the flag is never set.
        QTest::keyClicks(field, "   ");
        QTest::mouseClick(comments()->sendButton(), Qt::LeftButton);
        // Polling would hide a flag that was set for a moment, so this is checked at once after
        // the click.
        QVERIFY(!comments()->isSending());
        QTest::qWait(100);
        QCOMPARE(posts(kTaskPath + "/comments").size(), 0);

        field->clear();
        QTest::keyClicks(field, "  Looks good now.  ");
        // Changed before the click, because the reload that follows the answer must already find
        // the new comment. The text shown later comes from here and not from the reply to the
        // POST.
        task["comments"] = QJsonArray{QJsonObject{
            {"id", 5}, {"comment", "Looks good now."}, {"created_at", "2025-03-10T12:00:00"}, {"user", kSam}}};
        QTest::mouseClick(comments()->sendButton(), Qt::LeftButton);
        // The flag and the disabled button must be in place when the click returns, which keeps a
        // double click from posting twice.
        QVERIFY(comments()->isSending());
        QVERIFY(!comments()->sendButton()->isEnabled());
        QTRY_COMPARE(posts(kTaskPath + "/comments").size(), 1);
        QCOMPARE(QJsonDocument::fromJson(posts(kTaskPath + "/comments").first().body).object(),
                 QJsonObject({{"comment", "Looks good now."}}));
        QTRY_COMPARE(labelTexts(screen.get(), "commentText"), QStringList{"Looks good now."});
        QCOMPARE(comments()->subtitleLabel()->text(), QString("1 comments"));
        // The field is emptied after a successful post; the test for a failed one expects the
        // opposite.
        QCOMPARE(field->toPlainText(), QString());
        QVERIFY(!comments()->isSending());
        QVERIFY(comments()->sendButton()->isEnabled());
        QCOMPARE(count("GET", "/api/v1/tasks"), 0); // the board is not reloaded
    }

    void failedCommentKeepsTheText()
    {
        start(kSam);
        open();
        answers.insert("POST " + kTaskPath + "/comments", reply(500, QJsonObject{{"message", "Server Error"}}));
        QTest::keyClicks(comments()->field(), "Please check again");
        QTest::mouseClick(comments()->sendButton(), Qt::LeftButton);
        // The flag is set during the click itself, so this wait cannot pass before the request has
        // ended.
        QTRY_VERIFY(!comments()->isSending());
        QCOMPARE(posts(kTaskPath + "/comments").size(), 1);
        QCOMPARE(comments()->field()->toPlainText(), QString("Please check again"));
        QVERIFY(comments()->sendButton()->isEnabled());
        // A failed comment raises no message, unlike a refused workflow move. The text that stays
        // in the field is what the user can act on.
        QVERIFY(!SnackBar::current(screen.get()));
        QCOMPARE(count("GET", kTaskPath), 1);
    }

    // Out of reach, a comment waits in place with a way to take it back, and goes once, when the
    // service answers again.
    void commentWhileTheServiceIsAwayWaits_data()
    {
        QTest::addColumn<bool>("cancel");
        QTest::newRow("sent once when back") << false;
        QTest::newRow("cancelled") << true;
    }
    void commentWhileTheServiceIsAwayWaits()
    {
        QFETCH(bool, cancel);
        start(kSam);
        // The 5 is the id of kSam, the user signed in by start().
        QVERIFY(test::await(h->graph->read(localCopyProvider)->openFor(5)));
        open();
        // Suspended after open(), so the task is on screen and just the comment meets the silent
        // service.
        server->suspend();
        QTest::keyClicks(comments()->field(), "Sent from the train");
        QTest::mouseClick(comments()->sendButton(), Qt::LeftButton);
        QTRY_VERIFY(!comments()->isSending());
        // The field is emptied although nothing was delivered, because the text has moved into the
        // waiting tile. A server error, in contrast, leaves it in the field.
        QCOMPARE(comments()->field()->toPlainText(), QString());
        QWidget *waiting = nullptr;
        QTRY_VERIFY((waiting = comments()->findChild<QWidget *>("waitingComment")) != nullptr);
        QCOMPARE(labelText(waiting, "commentTime"), QString("Waiting for connection"));
        QCOMPARE(labelText(waiting, "commentText"), QString("Sent from the train"));
        QCOMPARE(posts(kTaskPath + "/comments").size(), 0);
        if (cancel)
            QTest::mouseClick(waiting->findChild<QPushButton *>("cancelWaitingComment"), Qt::LeftButton);
        // One condition for both rows: with cancel the tile has to disappear, without it the tile
        // must still be there.
        QTRY_VERIFY(cancel == !comments()->findChild<QWidget *>("waitingComment"));

        server->resume();
        h->graph->invalidate(taskDetailProvider(7)); // any answer says the service is back
        // At least two and not exactly two, since delivering the waiting comment can bring a
        // further load.
        QTRY_VERIFY(count("GET", kTaskPath) >= 2);
        if (cancel) {
            // Leaves time for a cancelled comment to be sent by mistake now that the service
            // answers.
            QTest::qWait(200);
            QCOMPARE(posts(kTaskPath + "/comments").size(), 0);
            return;
        }
        QTRY_COMPARE(posts(kTaskPath + "/comments").size(), 1);
        QCOMPARE(posts(kTaskPath + "/comments").first().body, QByteArray(R"({"comment":"Sent from the train"})"));
        QTRY_VERIFY(!comments()->findChild<QWidget *>("waitingComment"));
        // Waits once more after delivery, so that a second sending of the same comment would be
        // counted.
        QTest::qWait(200);
        QCOMPARE(posts(kTaskPath + "/comments").size(), 1);
    }

    void commentFieldSurvivesReloadAndGrows()
    {
        start(kSam);
        open();
        screen->activateWindow();
        // Keyboard focus needs an active window; without it the check for hasFocus() at the end
        // could not hold.
        QVERIFY(QTest::qWaitForWindowActive(screen.get()));
        auto *field = comments()->field();
        field->setFocus();
        const int oneLine = field->height();
        QTest::keyClicks(field, "Draft");
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, "second");
        QTRY_VERIFY(field->height() > oneLine);
        const int twoLines = field->height();
        // Two lines are present, so five more make seven, well beyond the limit of four.
        for (int i = 0; i < 5; ++i) {
            QTest::keyClick(field, Qt::Key_Return);
            QTest::keyClicks(field, "more");
        }
        QTRY_VERIFY(field->height() > twoLines);
        const int capped = field->height();
        // With an eighth line the height must stay as it was at seven.
        QTest::keyClick(field, Qt::Key_Return);
        QTest::keyClicks(field, "more");
        QTest::qWait(50);
        QCOMPARE(field->height(), capped); // four lines at most
        QVERIFY(posts(kTaskPath + "/comments").isEmpty()); // Enter is a line break

        // Something else reloads the task with a new comment and title.
        const QString typed = field->toPlainText();
        // Text and cursor are noted before the reload, to be compared with the field afterwards.
        const int cursor = field->textCursor().position();
        task["title"] = "Fix the login page layout";
        task["comments"] = QJsonArray{QJsonObject{{"id", 1}, {"comment", "New"}, {"user", kMaya}}};
        // Stands for a reload that the user of this screen did not cause.
        h->graph->invalidate(taskDetailProvider(7));
        QTRY_COMPARE(labelText(screen.get(), "taskTitle"), QString("Fix the login page layout"));
        QCOMPARE(labelTexts(screen.get(), "commentText"), QStringList{"New"});
        // The same widget must still be there. A rebuilt field could show the same text but would
        // lose the cursor and the focus.
        QCOMPARE(comments()->field(), field);
        QCOMPARE(field->toPlainText(), typed);
        QCOMPARE(field->textCursor().position(), cursor);
        QVERIFY(field->hasFocus());
    }

    // ---- pictures ----------------------------------------------------------------------

    void screenshots()
    {
        // Writes pictures for viewing and compares nothing with a reference. Without the variable
        // the test is skipped, so normal runs leave no files.
        const QString dir = qEnvironmentVariable("VELDRA_SHOT_DIR");
        if (dir.isEmpty())
            QSKIP("VELDRA_SHOT_DIR is not set");
        // The theme applies to the whole application and is not taken back. Test functions run in
        // the order of declaration, so standing last keeps it away from the others.
        AppTheme::apply(*qApp);
        QJsonObject t = richTask();
        // With both review transitions and the status "completed", the department's manager gets
        // the two buttons that are clicked below.
        t["allowed_transitions"] = QJsonArray{"approved", "revision"};
        t["status"] = "completed";
        start(kMaya, t);
        open(1280, 720);
        QTest::qWait(200);
        QDir().mkpath(dir);
        QVERIFY(screen->grab().save(dir + "/task_detail_1280x720.png"));
        // 700 is below the breakpoint, so the columns are stacked; the height of 1400 makes room
        // for the longer page.
        screen->resize(700, 1400);
        QTest::qWait(200);
        QVERIFY(screen->grab().save(dir + "/task_detail_700_stacked.png"));
        screen->resize(1280, 720);

        QTest::mouseClick(buttonNamed(screen.get(), "Return for Revision"), Qt::LeftButton);
        QDialog *dialog = nullptr;
        QTRY_VERIFY((dialog = screen->findChild<QDialog *>("reasonDialog")));
        QTest::qWait(100);
        QVERIFY(dialog->grab().save(dir + "/task_detail_reason_dialog.png"));
        // Closes the dialog without sending a return, so the bar is free for the next click.
        dialog->reject();

        // A refusal is the way to get the snack bar on screen. The picture has to be taken soon
        // afterwards, since the bar goes away by itself.
        answers.insert("POST " + kTaskPath + "/approve",
                       reply(403, QJsonObject{{"message", "This action is unauthorized."}}));
        QTest::mouseClick(buttonNamed(screen.get(), "Approve"), Qt::LeftButton);
        QTRY_VERIFY(SnackBar::current(screen.get()));
        QTest::qWait(100);
        QVERIFY(screen->grab().save(dir + "/task_detail_snack_bar.png"));
    }
};

QTEST_MAIN(TaskDetailTest)
#include "test_task_detail.moc"
