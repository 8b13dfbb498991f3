/*
 * Runs the task board screen against a scripted HTTP server and checks what it shows, what it
 * requests and when it builds its cards. For each test run, init fixes the clock, starts the
 * server, then builds the harness on the server's address; cleanup takes them down in the opposite
 * order. The server's handler looks up the answer for the task list and the user's role when a
 * request arrives, so a test sets or swaps them before the action that asks. Tests then build a
 * screen on the harness's graph, wait for a condition, and read widgets by object name and by the
 * taskId property.
 */
#include "core/clock.h"
#include "features/auth/auth_controller.h"
#include "features/tasks/task_repository.h"
#include "features/tasks/tasks_screen.h"
#include "theme/app_theme.h"
#include "theme/palette.h"
#include "widgets/avatar.h"
#include "widgets/icons.h"
#include "widgets/pills.h"
#include "widgets/primitives.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"
#include "support/style_changes.h"

#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace veldra;
using test::ScriptedServer;

namespace {


// The mail name is the user's name in lower case with each space turned into a dot, so "A B" gives
// "a.b".
QJsonObject user(int id, const QString &name, const QString &role = QStringLiteral("staff"))
{
    return {{"id", id}, {"name", name}, {"email", name.toLower().replace(' ', '.') + "@orvanta.example"}, {"role", role}};
}

// The least a test task carries: no deadline, assignee, description or counts. Tests that need
// those insert them, and inserting an existing key such as "priority" replaces the value given
// here.
QJsonObject task(int id, const QString &status, const QString &title)
{
    return {{"id", id}, {"title", title}, {"status", status}, {"priority", "medium"}};
}

// Wraps the tasks as the only page of a listing: current_page and last_page are both 1 whatever
// the length, and total is the number of tasks passed in.
QByteArray page(const QList<QJsonObject> &tasks)
{
    QJsonArray data;
    for (const QJsonObject &t : tasks)
        data.append(t);
    const QJsonObject meta{{"current_page", 1}, {"last_page", 1}, {"total", int(tasks.size())}};
    return QJsonDocument(QJsonObject{{"data", data}, {"meta", meta}}).toJson(QJsonDocument::Compact);
}

// How many cards a screen holds when the first of them is painted.
struct CardsAtFirstPaint : QObject {
    // The screen is borrowed: it must still exist whenever a card paints while this filter is
    // installed.
    explicit CardsAtFirstPaint(QWidget *screen) : screen(screen) {}
    QWidget *screen;
    // -1 until a matching paint is seen. It also works as the latch: once it holds a count, later
    // paints are ignored.
    int cardsThen = -1;
    QList<qint64> idsThen; // the tasks whose cards existed then
    std::function<bool()> from = [] { return true; }; // the first paint once this holds
    // Installed on the application, so it sees the events of every widget before they are
    // delivered. It counts while the first card is about to paint, which means cards built after
    // that moment are left out. The count covers all cards that exist on the screen, not only
    // those being painted.
    bool eventFilter(QObject *o, QEvent *e) override
    {
        auto *w = qobject_cast<QWidget *>(o);
        // from() comes last, so it is asked only when a card is about to paint and nothing has
        // been recorded yet.
        if (e->type() == QEvent::Paint && cardsThen < 0 && w && w->objectName() == QLatin1String("taskCard") && from()) {
            const auto cards = screen->findChildren<QWidget *>(QStringLiteral("taskCard"));
            cardsThen = int(cards.size());
            for (const QWidget *c : cards)
                idsThen << c->property("taskId").toLongLong();
        }
        // Never swallows the event: the cards must still paint as usual.
        return false;
    }
};

// The marker for a missing key lets a test tell a parameter that was left out from one sent empty.
// If a key is repeated, the first value is returned.
QString queryValue(const ScriptedServer::Request &r, const QString &key)
{
    for (const auto &[k, v] : r.query)
        if (k == key)
            return v;
    return QStringLiteral("<absent>");
}

// Every text a widget shows: its labels and its pills.
QStringList textsIn(const QWidget *w)
{
    // Labels come first, then pills, so the order is not the one on screen. Visibility is not
    // looked at, which lets tests read cards on a screen they never show.
    QStringList out;
    for (const QLabel *l : w->findChildren<QLabel *>())
        if (!l->text().isEmpty())
            out << l->text();
    for (const StatusPill *p : w->findChildren<StatusPill *>())
        out << p->label();
    return out;
}

} // namespace

// Qt Test runs the private slots as tests, feeding each one the rows of its "_data" slot if it has
// one. init and cleanup run around every row, so no row sees another's server, graph or role.
class TasksScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    // Talks to the server above, so it is built after it and released before it.
    std::unique_ptr<test::Harness> h;
    // What GET /tasks answers; a test may replace it.
    std::function<ScriptedServer::Response(const ScriptedServer::Request &)> tasks;

    // The login handler answers with the role member, so set that to the same word first. The
    // credentials are not looked at. A failed comparison here marks the test as failed but returns
    // only from this helper, not from the test that called it.
    void signIn(const QString &role)
    {
        test::await(h->graph->controller(authControllerProvider).login("someone@orvanta.example", "pw"));
        QCOMPARE(roleWire(h->graph->read(currentUserProvider)->role), role);
    }
    // Takes only the list requests out of everything the server received, in order of arrival.
    // Logins and user lookups therefore never disturb the counts tests compare.
    QList<ScriptedServer::Request> taskListRequests() const
    {
        QList<ScriptedServer::Request> out;
        for (const auto &r : server->requests())
            if (r.method == "GET" && r.path == "/api/v1/tasks")
                out << r;
        return out;
    }
    // The column is found by the status's wire word, and the result is null if the screen has no
    // such column.
    QWidget *column(TasksScreen &s, TaskStatus status)
    {
        return s.findChild<QWidget *>(QStringLiteral("column-") + taskStatusWire(status));
    }
    // findChildren goes through children in the order they were added, so the result follows the
    // order of the widget tree. Nothing here sorts by position.
    QList<QWidget *> cards(QWidget *root)
    {
        return root->findChildren<QWidget *>(QStringLiteral("taskCard"));
    }
    // Null means that no card for the task exists at this moment. Since cards are built over
    // several steps, tests use this as a condition to wait for.
    QWidget *card(QWidget *root, qint64 id)
    {
        for (QWidget *c : cards(root))
            if (c->property("taskId").toLongLong() == id)
                return c;
        return nullptr;
    }

    // Read by the login handler when the request comes in, so changing it after signing in has no
    // effect on the user already signed in.
    QString role = QStringLiteral("admin");

private slots:
    void init()
    {
        // Relative deadline texts depend on this day: with 2 March 2025 as today, 27 February
        // reads "3d overdue" and 3 March reads "Tomorrow".
        Clock::setFixed(QDateTime(QDate(2025, 3, 2), QTime(10, 0)));
        server = std::make_unique<ScriptedServer>();
        // By default the board is empty, so a test that sets no answer of its own gets the empty
        // state.
        tasks = [](const ScriptedServer::Request &) { return ScriptedServer::reply(200, page({})); };
        role = QStringLiteral("admin");
        // Captures the fixture rather than copies of its fields, so that replacing tasks or role
        // takes effect from the next request on.
        server->setHandler([this](const ScriptedServer::Request &r) {
            if (r.path == "/api/v1/auth/login") {
                const QJsonObject body{{"token", "tok"}, {"user", user(1, "Ada Admin", role)}};
                return ScriptedServer::reply(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
            }
            if (r.method == "GET" && r.path == "/api/v1/tasks")
                return tasks(r);
            if (r.path == "/api/v1/users")
                return ScriptedServer::reply(200, QByteArray(R"({"data":[],"meta":{"total":0}})"));
            // Any other path gets a 404, so a request the handler does not know fails visibly
            // instead of hanging.
            return ScriptedServer::reply(404, R"({"message":"Not found."})");
        });
        // Needs the address of a running server, hence last.
        h = std::make_unique<test::Harness>(server->baseUrl());
    }
    void cleanup()
    {
        // The client side goes first, while the server it talks to still exists.
        h.reset();
        server.reset();
        Clock::reset();
    }

    void bodyFollowsTheBoardState_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<int>("delayMs");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("text");
        // The long delay keeps the answer away while the loading page is examined. Its text column
        // is empty because that page's text is not compared.
        QTest::newRow("loading") << 200 << page({}) << 5000 << "loading" << QString();
        QTest::newRow("error") << 500 << QByteArray(R"({"message":"Board is down."})") << 0 << "error"
                               << "Board is down.";
        QTest::newRow("empty") << 200 << page({}) << 0 << "empty" << "No tasks yet";
        // A reply with status 200 can still end in the error page: a task without an id cannot be
        // read, and the message names the missing field.
        QTest::newRow("unreadable task") << 200 << QByteArray(R"({"data":[{"title":"no id"}]})") << 0 << "error"
                                         << "Unexpected reply from the service: task.id is missing.";
    }
    void bodyFollowsTheBoardState()
    {
        QFETCH(int, status);
        QFETCH(QByteArray, body);
        QFETCH(int, delayMs);
        QFETCH(QString, shown);
        QFETCH(QString, text);
        tasks = [&](const ScriptedServer::Request &) { return ScriptedServer::reply(status, body, delayMs); };
        TasksScreen s(*h->graph);
        // Checked before the event loop has had a chance to deliver any answer: a new screen
        // starts out on the loading block, not on an empty board.
        QCOMPARE(s.currentBody(), static_cast<QWidget *>(s.loadingBlock()));
        // Building the screen is enough to send the request; it does not have to be shown.
        QVERIFY(test::waitFor([&] { return taskListRequests().size() == 1; }));
        const QMap<QString, QWidget *> pages{{"loading", s.loadingBlock()}, {"error", s.errorBlock()},
                                             {"empty", s.emptyState()}};
        // For the "loading" row this holds at once, so the checks below run while the answer is
        // still being delayed.
        QVERIFY(test::waitFor([&] { return s.currentBody() == pages.value(shown); }));
        if (shown == "loading") {
            QCOMPARE(s.loadingBlock()->height(), 400);
            // Columns unseen while the list loads hold nothing that would be thrown away with it.
            QCOMPARE(s.findChildren<QLabel *>("noneBox").size(), 0);
        }
        if (shown == "error") {
            QVERIFY(s.errorBlock()->retryButton());
            if (!text.isEmpty())
                QCOMPARE(s.errorBlock()->message(), text);
            else
                QVERIFY(!s.errorBlock()->message().isEmpty());
        }
        if (shown == "empty") {
            QCOMPARE(s.emptyState()->title(), text);
            QCOMPARE(s.emptyState()->message(), QStringLiteral("New tasks will appear here once they're created."));
        }
        // The header stays usable whatever the body shows.
        QVERIFY(s.searchField()->isEnabled());
        QCOMPARE(s.searchField()->placeholderText(), QStringLiteral("Search tasks..."));
        QCOMPARE(s.overdueChip()->text(), QStringLiteral("Overdue"));
    }

    // The search field's icon is drawn 18 px, as large as the icon itself at 18.
    void searchIconIs18()
    {
        // The theme is applied before the screen exists, so the field is measured as the app
        // styles it.
        AppTheme::apply(*qApp);
        // The ink of an image: the box of pixels clearly darker than white.
        auto inkBox = [](const QImage &img, int maxX) {
            // Starts as a null rectangle, and uniting with a pixel gives that pixel, so the box
            // grows only from ink. An image without any dark pixel leaves it empty.
            QRect box;
            for (int y = 0; y < img.height(); ++y)
                for (int x = 0; x < qMin(maxX, img.width()); ++x)
                    if (qAlpha(img.pixel(x, y)) > 128 && qGray(img.pixel(x, y)) < 215)
                        box |= QRect(x, y, 1, 1);
            return box;
        };
        QImage icon(18, 18, QImage::Format_ARGB32_Premultiplied);
        // The reference gets a white ground because ink is told by its grey value; on a
        // transparent one the alpha test would decide instead.
        icon.fill(Qt::white);
        {
            // The inner block ends the painter before the image is read.
            QPainter p(&icon);
            p.drawPixmap(0, 0, Icons::pixmap(QStringLiteral("round/search"), 18, palette::color(palette::subtle)));
        }
        TasksScreen s(*h->graph);
        s.resize(1280, 720);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QToolButton *side = s.searchField()->findChild<QToolButton *>();
        QVERIFY(side);
        // Grabs the part of the field under the button instead of the button alone, so the field's
        // own background is behind the icon.
        const QImage field = s.searchField()->grab(side->geometry()).toImage();
        const QRect drawn = inkBox(field, field.width());
        const QRect expected = inkBox(icon, 18);
        // Compares sizes only, not positions, and allows one pixel either way for differences in
        // edge smoothing.
        QVERIFY2(qAbs(drawn.width() - expected.width()) <= 1 && qAbs(drawn.height() - expected.height()) <= 1,
                 qPrintable(QStringLiteral("%1x%2 vs %3x%4").arg(drawn.width()).arg(drawn.height())
                                .arg(expected.width()).arg(expected.height())));
    }

    void tryAgainRequestsTheBoardAgain()
    {
        int calls = 0;
        // The first request fails and every later one succeeds, so the board can only appear if a
        // second request is made.
        tasks = [&](const ScriptedServer::Request &) {
            return ++calls == 1 ? ScriptedServer::reply(500, R"({"message":"Board is down."})")
                                : ScriptedServer::reply(200, page({task(4, "completed", "Review budget")}));
        };
        TasksScreen s(*h->graph);
        s.resize(1280, 720);
        s.show();
        QVERIFY(test::waitFor([&] { return s.currentBody() == s.errorBlock(); }));
        QCOMPARE(s.errorBlock()->message(), QStringLiteral("Board is down."));
        QTest::mouseClick(s.errorBlock()->retryButton(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return s.currentBody() == s.board(); }));
        // One request from building the screen and one from the click; an automatic retry would
        // make it more.
        QCOMPARE(taskListRequests().size(), 2);
        QVERIFY(card(column(s, TaskStatus::completed), 4));
    }

    void columnsHoldTheirTasksInServiceOrder()
    {
        // Task 3 carries the word with capitals. Status words are matched exactly, so it counts as
        // unknown and lands in "Assigned", ahead of task 6 because it was sent earlier: {3, 6}.
        tasks = [](const ScriptedServer::Request &) {
            return ScriptedServer::reply(200, page({task(1, "in_progress", "First"), task(2, "revision", "Returned"),
                                    task(3, "In_Progress", "Odd case"), task(4, "in_progress", "Second"),
                                    task(5, "completed", "Done"), task(6, "assigned", "Fresh")}));
        };
        TasksScreen s(*h->graph);
        // Five columns of 300 need 1500 px, so at this width they fit side by side.
        s.resize(1800, 900);
        QVERIFY(test::waitFor([&] { return s.currentBody() == s.board(); }));

        // Left to right, with their titles and counts; an unknown status word is "Assigned".
        const QList<std::tuple<TaskStatus, QString, QList<qint64>>> expected{
            {TaskStatus::assigned, "Assigned", {3, 6}},
            {TaskStatus::inProgress, "In Progress", {1, 4}},
            {TaskStatus::completed, "Completed", {5}},
            {TaskStatus::revision, "Needs Revision", {2}},
            {TaskStatus::approved, "Approved", {}},
        };
        // Below any valid position, so the first column passes even at x = 0. After that, each
        // column must lie to the right of the one before.
        int lastX = -1;
        for (const auto &[status, title, ids] : expected) {
            QWidget *c = column(s, status);
            QVERIFY2(c, qPrintable(title));
            QCOMPARE(c->width(), 300);
            QVERIFY(c->x() > lastX);
            lastX = c->x();
            QCOMPARE(c->findChild<QLabel *>("columnTitle")->text(), title);
            QCOMPARE(c->findChild<QLabel *>("columnCount")->text(), QString::number(ids.size()));
            QList<qint64> shown;
            QList<int> ys;
            for (QWidget *k : cards(c)) {
                shown << k->property("taskId").toLongLong();
                ys << k->y();
            }
            // Cards stack top to bottom in the order the service sent them.
            QList<qint64> byY = shown;
            // Sorts the ids by where their cards sit, so the comparison below tests the layout and
            // not the order in which the widgets happen to be found.
            std::sort(byY.begin(), byY.end(), [&](qint64 a, qint64 b) {
                return ys[shown.indexOf(a)] < ys[shown.indexOf(b)];
            });
            QCOMPARE(byY, ids);
            QLabel *none = c->findChild<QLabel *>("noneBox");
            // The box must exist exactly when the column has no tasks; a leftover box beside cards
            // fails as well.
            QCOMPARE(none != nullptr, ids.isEmpty());
            if (none) {
                QCOMPARE(none->text(), QStringLiteral("None"));
                QCOMPARE(none->height(), 90);
            }
        }
    }

    void cardShowsWhatTheTaskHas_data()
    {
        QTest::addColumn<QJsonObject>("extra");
        QTest::addColumn<QStringList>("present");
        QTest::addColumn<QStringList>("absent");
        QTest::addColumn<bool>("avatar");
        QTest::addColumn<QString>("pillTone"); // "" when no deadline pill
        QTest::newRow("bare") << QJsonObject{} << QStringList{"#TASK-7", "Ship it", "Medium", "Unassigned"}
                              << QStringList{"No deadline"} << false << QString();
        // From 27 February 09:00 to 2 March 10:00 is three days and an hour, as February 2025 has
        // 28 days. The service also says it is overdue, which gives the danger tone.
        QTest::newRow("assigned, overdue") << QJsonObject{{"assignee", user(6, "Sam Ortiz")},
                                                         {"deadline", "2025-02-27T09:00:00"},
                                                         {"is_overdue", true},
                                                         {"priority", "urgent"}}
                                           << QStringList{"Sam Ortiz", "3d overdue", "Urgent"}
                                           << QStringList{"Unassigned"} << true << "danger";
        // The colour follows the service's verdict, the text follows the date.
        QTest::newRow("past deadline, not overdue per service")
            << QJsonObject{{"deadline", "2025-02-27T09:00:00"}, {"is_overdue", false}} << QStringList{"3d overdue"}
            << QStringList{} << false << "muted";
        // Noon on the next day is 26 hours away, yet it reads "Tomorrow". Without is_overdue in
        // the reply the pill stays muted.
        QTest::newRow("deadline tomorrow") << QJsonObject{{"deadline", "2025-03-03T12:00:00"}}
                                           << QStringList{"Tomorrow"} << QStringList{} << false << "muted";
        QTest::newRow("description") << QJsonObject{{"description", "Check the totals"}}
                                     << QStringList{"Check the totals"} << QStringList{} << false << QString();
        // Nothing to look for by text here: this row is decided by the label count in the test,
        // which an empty label must not raise.
        QTest::newRow("empty description") << QJsonObject{{"description", ""}} << QStringList{} << QStringList{}
                                           << false << QString();
    }
    void cardShowsWhatTheTaskHas()
    {
        QFETCH(QJsonObject, extra);
        QFETCH(QStringList, present);
        QFETCH(QStringList, absent);
        QFETCH(bool, avatar);
        QFETCH(QString, pillTone);
        QJsonObject t = task(7, "assigned", "Ship it");
        // Extras are laid over the base task, so "priority" in a row replaces the "medium" set by
        // task().
        for (auto it = extra.begin(); it != extra.end(); ++it)
            t.insert(it.key(), it.value());
        tasks = [&](const ScriptedServer::Request &) { return ScriptedServer::reply(200, page({t})); };
        TasksScreen s(*h->graph);
        QVERIFY(test::waitFor([&] { return s.currentBody() == s.board(); }));
        QWidget *c = card(&s, 7);
        QVERIFY(c);
        const QStringList texts = textsIn(c);
        for (const QString &p : present)
            QVERIFY2(texts.contains(p), qPrintable(p + " in " + texts.join('|')));
        for (const QString &a : absent)
            QVERIFY2(!texts.contains(a), qPrintable(a));
        // Title, and the description only when it has text: no label for an empty one.
        const int expectedLabels = 2 /* ref, title */ + 1 /* name */ + (extra.contains("description") &&
                                                                        !extra.value("description").toString().isEmpty());
        // Counts labels with text and no picture. A bare card has three (reference, title, name or
        // "Unassigned"), and a description makes it four. Pills are not part of this count.
        int textLabels = 0;
        for (const QLabel *l : c->findChildren<QLabel *>())
            textLabels += l->pixmap().isNull() && !l->text().isEmpty();
        QCOMPARE(textLabels, expectedLabels);
        QCOMPARE(c->findChild<AppAvatar *>() != nullptr, avatar);
        // The deadline pill is recognised by its icon, since its text varies with the date and the
        // card has a priority pill of the same type.
        StatusPill *deadline = nullptr;
        for (StatusPill *p : c->findChildren<StatusPill *>())
            if (p->iconName() == "round/schedule")
                deadline = p;
        QCOMPARE(deadline != nullptr, !pillTone.isEmpty());
        if (deadline) {
            // Tone and fill have to change together: danger on its tint, or muted on the neutral
            // tint.
            const bool danger = pillTone == "danger";
            QCOMPARE(deadline->tone(), palette::color(danger ? palette::danger : palette::muted));
            QCOMPARE(deadline->fillColor(), palette::color(danger ? palette::dangerTint : palette::neutralTint));
            QVERIFY(deadline->isCompact());
        }
    }

    void figuresShowOnlyNonZeroCounts_data()
    {
        QTest::addColumn<QJsonValue>("comments");
        QTest::addColumn<QJsonValue>("files");
        QTest::addColumn<QString>("shownComments");
        QTest::addColumn<QString>("shownFiles");
        QTest::newRow("comments only") << QJsonValue(2) << QJsonValue() << "2" << QString();
        QTest::newRow("both") << QJsonValue(1) << QJsonValue(3) << "1" << "3";
        // A count of zero and one without a number both leave the figure out altogether; no "0" is
        // shown.
        QTest::newRow("zero and absent") << QJsonValue(0) << QJsonValue() << QString() << QString();
        QTest::newRow("files only") << QJsonValue(0) << QJsonValue(4) << QString() << "4";
    }
    void figuresShowOnlyNonZeroCounts()
    {
        QFETCH(QJsonValue, comments);
        QFETCH(QJsonValue, files);
        QFETCH(QString, shownComments);
        QFETCH(QString, shownFiles);
        QJsonObject t = task(8, "assigned", "Counted");
        if (!comments.isUndefined())
            t.insert("comments_count", comments);
        if (!files.isUndefined())
            t.insert("attachments_count", files);
        tasks = [&](const ScriptedServer::Request &) { return ScriptedServer::reply(200, page({t})); };
        TasksScreen s(*h->graph);
        QVERIFY(test::waitFor([&] { return s.currentBody() == s.board(); }));
        QWidget *c = card(&s, 8);
        auto *cl = c->findChild<QLabel *>("commentsCount");
        auto *fl = c->findChild<QLabel *>("attachmentsCount");
        // A label that does not exist reads as empty text, which is what the rows expect when a
        // figure is left out.
        QCOMPARE(cl ? cl->text() : QString(), shownComments);
        QCOMPARE(fl ? fl->text() : QString(), shownFiles);
    }

    void newTaskButtonFollowsTheRole_data()
    {
        QTest::addColumn<QString>("who");
        QTest::addColumn<bool>("offered");
        QTest::newRow("admin") << "admin" << true;
        QTest::newRow("manager") << "manager" << true;
        QTest::newRow("staff") << "staff" << false;
        // The empty role skips signing in, so the screen has no current user and must not offer
        // the button.
        QTest::newRow("nobody signed in") << QString() << false;
    }
    void newTaskButtonFollowsTheRole()
    {
        QFETCH(QString, who);
        QFETCH(bool, offered);
        if (!who.isEmpty()) {
            // Has to come before signIn, because the login answer is made from it.
            role = who;
            signIn(who);
        }
        TasksScreen s(*h->graph);
        s.resize(1280, 720);
        s.show();
        // isVisible is true only if the parents are shown too, so the screen must be on show for
        // this to say anything about the button.
        QCOMPARE(s.newTaskButton()->isVisible(), offered);
        QVERIFY(s.searchField()->isVisible());
        QVERIFY(s.overdueChip()->isVisible());
    }

    void typingSearchesEachTextAndKeepsTheField()
    {
        // Earlier texts answer late; only the answer for the latest text may show.
        tasks = [](const ScriptedServer::Request &r) {
            // The unfiltered load sends no search parameter at all and gets task 1. For the others
            // the id tells which text was answered: "a" gives 11, "ab" 12 and "abc" 13.
            const QString search = queryValue(r, "search");
            if (search == "<absent>")
                return ScriptedServer::reply(200, page({task(1, "assigned", "Everything")}));
            return ScriptedServer::reply(200, page({task(10 + int(search.size()), "assigned", "Match " + search)}),
                         search == "abc" ? 0 : 700);
        };
        TasksScreen s(*h->graph);
        s.resize(1280, 720);
        s.show();
        // Keyboard focus is only reported in an active window, and the last check asks for it.
        QApplication::setActiveWindow(&s);
        QVERIFY(QTest::qWaitForWindowActive(&s));
        QVERIFY(test::waitFor([&] { return card(&s, 1); }));
        s.searchField()->setFocus();
        QTest::keyClicks(s.searchField(), "abc");
        QVERIFY(test::waitFor([&] { return card(&s, 13) && s.currentBody() == s.board(); }));
        // Longer than the 700 ms by which the earlier answers are held back, so both have arrived
        // by the time the cards are checked.
        QTest::qWait(900); // the late answers for "a" and "ab" arrive and are dropped
        QVERIFY(card(&s, 13));
        QVERIFY(!card(&s, 11) && !card(&s, 12));

        QStringList sent;
        for (const auto &r : taskListRequests())
            sent << queryValue(r, "search");
        // One request for each key pressed, in order and without waiting for a pause in typing.
        QCOMPARE(sent, (QStringList{"<absent>", "a", "ab", "abc"}));
        QCOMPARE(h->graph->read(taskFilterProvider).search, QStringLiteral("abc"));
        QCOMPARE(s.searchField()->text(), QStringLiteral("abc"));
        // A field rebuilt or refilled on the way could lose its cursor or focus; both must be as
        // the typing left them.
        QCOMPARE(s.searchField()->cursorPosition(), 3);
        QVERIFY(s.searchField()->hasFocus());
    }

    void searchIsSentUntrimmed()
    {
        // The first request is the plain load, the second comes from the key. A lone space is
        // still a search text and is sent as typed.
        TasksScreen s(*h->graph);
        QTest::keyClicks(s.searchField(), " ");
        QVERIFY(test::waitFor([&] { return taskListRequests().size() == 2; }));
        QCOMPARE(queryValue(taskListRequests().last(), "search"), QStringLiteral(" "));
    }

    void overdueChipShowsLoadingThenFilteredList()
    {
        int delay = 0;
        // Reads delay by reference, so the test can slow down the filtered answer after the first
        // load is done.
        tasks = [&](const ScriptedServer::Request &r) {
            if (queryValue(r, "overdue") == "1")
                return ScriptedServer::reply(200, page({}), delay);
            return ScriptedServer::reply(200, page({task(1, "assigned", "Any")}));
        };
        TasksScreen s(*h->graph);
        QVERIFY(test::waitFor([&] { return s.currentBody() == s.board(); }));
        QVERIFY(!s.overdueChip()->isChecked());
        // Gives the loading state time to be seen. Without the delay the filtered list could
        // arrive almost at once.
        delay = 600;
        QTest::mouseClick(s.overdueChip(), Qt::LeftButton);
        QVERIFY(s.overdueChip()->isChecked());
        QCOMPARE(s.currentBody(), static_cast<QWidget *>(s.loadingBlock())); // a new filter shows loading
        QVERIFY(test::waitFor([&] { return s.currentBody() == s.emptyState(); }));
        QCOMPARE(queryValue(taskListRequests().last(), "overdue"), QStringLiteral("1"));
        QVERIFY(h->graph->read(taskFilterProvider).overdue);

        QTest::mouseClick(s.overdueChip(), Qt::LeftButton);
        QVERIFY(!s.overdueChip()->isChecked());
        QVERIFY(test::waitFor([&] { return s.currentBody() == s.board(); }));
        // Switching the filter off drops the parameter; it is not sent with a false value.
        QCOMPARE(queryValue(taskListRequests().last(), "overdue"), QStringLiteral("<absent>"));
    }

    void refreshKeepsTheColumnsAndRebuildsOnlyWhatChanged()
    {
        // The answer reads title and delay by reference, so changing them below alters what the
        // next reload brings.
        QString title = QStringLiteral("Before");
        int delay = 0;
        tasks = [&](const ScriptedServer::Request &) {
            return ScriptedServer::reply(200, page({task(1, "assigned", "Steady"), task(2, "completed", title)}), delay);
        };
        TasksScreen s(*h->graph);
        s.resize(1280, 720);
        s.show();
        QVERIFY(test::waitFor([&] { return s.currentBody() == s.board(); }));
        // A QPointer turns null when its widget is deleted, which makes it the means to tell a
        // card that was kept from one that was rebuilt with the same id.
        QPointer<QWidget> steady = card(&s, 1);
        QPointer<QWidget> changing = card(&s, 2);
        QVERIFY(steady && changing);

        // The refresh button: the columns stay while the reload runs, and the same list keeps the cards.
        delay = 600;
        // Unlike a new filter, a reload of the same list must not go back to the loading block.
        // The 600 ms delay makes the check on the next lines fall inside the reload.
        QTest::mouseClick(s.refreshButton(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return taskListRequests().size() == 2; }));
        QCOMPARE(s.currentBody(), static_cast<QWidget *>(s.board()));
        // The body stays the board throughout, so it cannot show when the reload has ended; the
        // provider's loading flag does.
        QVERIFY(test::waitFor([&] { return !h->graph->read(taskBoardProvider).isLoading(); }));
        QCOMPARE(s.currentBody(), static_cast<QWidget *>(s.board()));
        QVERIFY(steady && changing);

        // F5 does the same; a changed task rebuilds its own column only.
        delay = 0;
        title = QStringLiteral("After");
        QApplication::setActiveWindow(&s);
        QVERIFY(QTest::qWaitForWindowActive(&s));
        // The focus is put in the text field on purpose: the key has to reach the screen even
        // while the user is typing there.
        s.searchField()->setFocus();
        QTest::keyClick(s.searchField(), Qt::Key_F5);
        QVERIFY(test::waitFor([&] { return taskListRequests().size() == 3; }));
        // The old card of task 2 is deleted, while task 1 in another column keeps its widget. The
        // new title is then read from a card looked up afresh.
        QVERIFY(test::waitFor([&] { return !changing; }));
        QVERIFY(steady);
        QVERIFY(textsIn(card(&s, 2)).contains("After"));
    }

    // The board's first paint carries only the cards in view; the rest, below the fold and in
    // columns scrolled out of sight, follow straight after it, in order and in the Tab chain.
    void cardsOutOfSightFollowTheFirstPaint()
    {
        QList<QJsonObject> list;
        for (int i = 1; i <= 30; ++i)
            list << task(i, "assigned", QStringLiteral("Long list %1").arg(i));
        // Two more cards in the last column, which make 32 in all: 30 go below the fold and 2 lie
        // out of sight to the right.
        list << task(40, "approved", "Far right") << task(41, "approved", "Far right too");
        tasks = [list](const ScriptedServer::Request &) { return ScriptedServer::reply(200, page(list)); };
        TasksScreen s(*h->graph);
        s.resize(900, 600); // the last column is out of sight to the right
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));

        CardsAtFirstPaint first(&s);
        // Stays installed only for the wait and is removed before the filter object goes out of
        // scope.
        qApp->installEventFilter(&first);
        QVERIFY(test::waitFor([&] { return cards(&s).size() == 32; }));
        qApp->removeEventFilter(&first);
        // The lower bound also catches the case where no card paint was seen, as the count would
        // still be -1. Reaching 32 would mean that everything was built before the first paint.
        QVERIFY2(first.cardsThen > 0 && first.cardsThen < 32, qPrintable(QString::number(first.cardsThen)));
        QVERIFY(first.idsThen.contains(1));
        QVERIFY(!first.idsThen.contains(40) && !first.idsThen.contains(41));

        QWidget *assigned = column(s, TaskStatus::assigned);
        QCOMPARE(assigned->findChild<QLabel *>("columnCount")->text(), QStringLiteral("30"));
        QList<qint64> order;
        // Walks the Tab chain from the refresh button and notes each card it meets, stepping over
        // other widgets. The chain is a ring, so the inner loop ends only because cards exist,
        // which the wait above has made certain.
        QWidget *w = s.refreshButton();
        for (int i = 0; i < 32; ++i) {
            w = w->nextInFocusChain();
            while (w->objectName() != QLatin1String("taskCard"))
                w = w->nextInFocusChain();
            order << w->property("taskId").toLongLong();
        }
        QList<qint64> expected;
        for (int i = 1; i <= 30; ++i)
            expected << i;
        expected << 40 << 41;
        QCOMPARE(order, expected);
        QList<int> ys;
        // The widgets come in tree order, so sorted heights show that cards added later were put
        // below the earlier ones. The check of first against last rules out a column not yet laid
        // out, where all heights are equal.
        for (QWidget *k : cards(assigned))
            ys << k->y();
        QVERIFY(std::is_sorted(ys.begin(), ys.end()) && ys.size() == 30 && ys.first() < ys.last());
        // Pictures are written only when this variable names a folder; otherwise the test leaves
        // no files.
        if (const QString dir = qEnvironmentVariable("VELDRA_SHOT_DIR"); !dir.isEmpty()) {
            QTest::qWait(50);
            QVERIFY(s.grab().save(QDir(dir).filePath("task_board_long.png")));
        }

        // Scrolled to the far right, the last column is the one in sight when its list changes:
        // its new cards are in the next paint, the first column's wait.
        s.board()->horizontalScrollBar()->setValue(s.board()->horizontalScrollBar()->maximum());
        // Makes sure the board really scrolls. If all columns fitted, the rest of the test would
        // prove nothing.
        QVERIFY(s.board()->horizontalScrollBar()->value() > 0);
        // Every title in the first column changes and the last column gains task 42, so both have
        // cards to build and the order between them can be observed.
        QList<QJsonObject> changed;
        for (int i = 1; i <= 30; ++i)
            changed << task(i, "assigned", QStringLiteral("Changed %1").arg(i));
        changed << task(40, "approved", "Far right") << task(41, "approved", "Far right too") << task(42, "approved", "New");
        tasks = [changed](const ScriptedServer::Request &) { return ScriptedServer::reply(200, page(changed)); };
        CardsAtFirstPaint next(&s);
        QLabel *approvedCount = column(s, TaskStatus::approved)->findChild<QLabel *>("columnCount");
        // The count reading "3" marks that the new list has been taken over. Without this
        // condition, a repaint of an old card before the answer arrived would be recorded instead.
        next.from = [approvedCount] { return approvedCount->text() == QLatin1String("3"); };
        qApp->installEventFilter(&next);
        QTest::mouseClick(s.refreshButton(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return card(&s, 42) && cards(&s).size() == 33; }));
        qApp->removeEventFilter(&next);
        QVERIFY(next.idsThen.contains(42));
        // Neither the old card of task 1 nor its replacement may exist at that paint: the old one
        // is gone and the new one is still waiting.
        QVERIFY(!next.idsThen.contains(1));
    }

    // A screen made with the list at hand, as on coming back to the board, waits until it is on
    // show and then builds first what fits, like one whose list arrives later.
    void aBoardMadeWithTheListAtHandBuildsWhatFitsFirst()
    {
        QList<QJsonObject> list;
        for (int i = 1; i <= 30; ++i)
            list << task(i, "assigned", QStringLiteral("Long list %1").arg(i));
        tasks = [list](const ScriptedServer::Request &) { return ScriptedServer::reply(200, page(list)); };
        {
            // This screen only fills the shared graph with the list and is then destroyed. The
            // next screen, built on the same graph, finds the list already there.
            TasksScreen before(*h->graph);
            QVERIFY(test::waitFor([&] { return cards(&before).size() == 30; }));
        }
        TasksScreen s(*h->graph);
        // Nothing is built in the constructor although the list is known, because the size of the
        // visible area is not settled until the screen is shown.
        QVERIFY(cards(&s).isEmpty());
        s.resize(900, 600);
        // Installed before show(), as the first paint can follow right after it.
        CardsAtFirstPaint first(&s);
        qApp->installEventFilter(&first);
        s.show();
        QVERIFY(test::waitFor([&] { return cards(&s).size() == 30; }));
        qApp->removeEventFilter(&first);
        QVERIFY2(first.cardsThen > 0 && first.cardsThen < 30, qPrintable(QString::number(first.cardsThen)));
        // Only the first screen asked the service; the second used the list held by the graph.
        QCOMPARE(taskListRequests().size(), 1);
    }

    // The app's style sheet is resolved for each of a card's widgets once, as it is made; a card
    // made apart and then moved into its column would have all of it resolved again.
    void cardsAreStyledOnce()
    {
        AppTheme::apply(*qApp);
        tasks = [](const ScriptedServer::Request &) {
            return ScriptedServer::reply(200, page({task(1, "assigned", "One"), task(2, "in_progress", "Two")}));
        };
        // Created before the screen so that it is already counting when the first card is made,
        // and stopped before the results are read.
        test::StyleChanges changes;
        TasksScreen s(*h->graph);
        s.resize(1280, 720);
        s.show();
        QVERIFY(test::waitFor([&] { return cards(&s).size() == 2; }));
        changes.stop();
        int inCards = 0;
        for (QWidget *card : cards(&s)) {
            // findChildren leaves out the card itself, so it is added to its parts.
            const QList<QWidget *> parts = card->findChildren<QWidget *>() << card;
            for (QWidget *w : parts) {
                QVERIFY2(changes.of(w) <= 1, w->metaObject()->className());
                inCards += changes.of(w);
            }
        }
        QVERIFY(inCards > 0); // the count sees them being made
    }

    void clickingACardOpensTheTask()
    {
        tasks = [](const ScriptedServer::Request &) { return ScriptedServer::reply(200, page({task(7, "revision", "Open me")})); };
        // Puts the board's own route in place first, so that opening a task has something to go
        // back to.
        h->router().go("/tasks");
        TasksScreen s(*h->graph);
        s.resize(1280, 720);
        s.show();
        QVERIFY(test::waitFor([&] { return card(&s, 7) != nullptr; }));
        QWidget *c = card(&s, 7);
        // A point near the card's top left corner, as a click on the card itself should open the
        // task.
        QTest::mouseClick(c, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(h->router().location(), QStringLiteral("/tasks/7"));
        QVERIFY(h->router().canPop()); // pushed: going back returns to the board
    }

    void newTaskOpensTheFormAndShots()
    {
        signIn("admin");
        QList<QJsonObject> list;
        const QStringList statuses{"assigned", "in_progress", "completed", "revision", "in_progress", "assigned"};
        // Builds six varied tasks for the picture: assignees on 0, 2 and 4 (i / 2 picks names 0, 1
        // and 2), deadlines every second day from 1 March except for task 4, and file counts
        // running 0, 1, 2, 0, 1, 2.
        for (int i = 0; i < statuses.size(); ++i) {
            QJsonObject t = task(100 + i, statuses[i], QStringList{"Prepare the quarterly budget review for finance",
                                                                   "Fix login timeout", "Update onboarding guide",
                                                                   "Migrate billing records to the new ledger service",
                                                                   "Draft release notes", "Call supplier"}[i]);
            if (i % 2 == 0)
                t.insert("assignee", user(5 + i, QStringList{"Dana Reyes", "Sam Ortiz", "Lee Park"}[i / 2]));
            if (i != 4)
                t.insert("deadline", QDate(2025, 3, 1 + 2 * i).toString(Qt::ISODate) + "T09:00:00");
            // Only the first is overdue, in line with its deadline of 1 March, the day before the
            // fixed today.
            t.insert("is_overdue", i == 0);
            t.insert("priority", QStringList{"high", "urgent", "low", "medium", "high", "low"}[i]);
            if (i < 3)
                t.insert("description", "Gather the numbers from every department and check them against last quarter.");
            t.insert("comments_count", i);
            t.insert("attachments_count", i % 3);
            list << t;
        }
        tasks = [&](const ScriptedServer::Request &) { return ScriptedServer::reply(200, page(list)); };
        AppTheme::apply(*qApp);
        TasksScreen s(*h->graph);
        s.resize(1280, 720);
        s.show();
        QVERIFY(test::waitFor([&] { return s.currentBody() == s.board(); }));
        // Lets pending layout and painting finish before the picture is taken.
        QTest::qWait(50);
        const QString dir = qEnvironmentVariable("VELDRA_SHOT_DIR");
        if (!dir.isEmpty())
            QVERIFY(s.grab().save(QDir(dir).filePath("task_board.png")));

        QTest::mouseClick(s.newTaskButton(), Qt::LeftButton);
        // The dialog can be looked up right after the click, so opening it must not block in a
        // loop of its own; otherwise the click would not return until it was closed.
        auto *dialog = s.findChild<QDialog *>("taskFormDialog");
        QVERIFY(dialog);
        // Modal all the same: the board behind it takes no input while the form is open.
        QVERIFY(dialog->isModal());
        QCOMPARE(dialog->findChild<QLabel *>("taskFormHeading")->text(), QStringLiteral("New Task"));
        QTest::qWait(100);
        if (!dir.isEmpty())
            QVERIFY(dialog->grab().save(QDir(dir).filePath("task_form_new.png")));
        // Closes the form without saving before the screen that owns it is destroyed.
        dialog->reject();
    }
};

// Supplies main() with a QApplication, which widgets need. The moc include after it is required
// because the class with Q_OBJECT is declared in a source file rather than a header.
QTEST_MAIN(TasksScreenTest)
#include "test_tasks_screen.moc"
