/*
 * Drives the dashboard screen against a scripted HTTP server and compares widgets, requests and
 * the exported CSV with fixed expectations. Before a test runs, the clock is frozen, default
 * answers are installed, and a harness logs in; a test then swaps an answer, opens the screen and
 * waits until the awaited view or row is there. The reply functions, the server and the harness
 * graph are the state shared between the helpers and the tests. Answers arrive through the event
 * loop, so a check made right after an action sees the state before the reply, and later states
 * have to be waited for.
 */
#include "core/clock.h"
#include "features/auth/auth_controller.h"
#include "features/dashboard/dashboard_repository.h"
#include "features/dashboard/dashboard_screen.h"
#include "features/directory/directory_repository.h"
#include "theme/app_theme.h"
#include "theme/palette.h"
#include "widgets/avatar.h"
#include "widgets/page_header.h"
#include "widgets/pills.h"
#include "widgets/primitives.h"
#include "widgets/snack_bar.h"
#include "widgets/stat_card.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTemporaryDir>
#include <QTest>

using namespace veldra;
using test::ScriptedServer;

namespace {

QByteArray bytesOf(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// The seven figures are neighbouring ints, so the compiler cannot catch a swapped pair; keep calls
// in the order of this signature.
QJsonObject counts(int assigned, int inProgress, int completed, int approved, int revision, int open, int overdue)
{
    return {{"assigned", assigned}, {"in_progress", inProgress}, {"completed", completed}, {"approved", approved},
            {"revision", revision}, {"open", open},           {"overdue", overdue}};
}

// The name is a QJsonValue so that a test can send null as well as text. Rows share id 1, so
// nothing here may rely on ids to tell people apart.
QJsonObject assignee(const QJsonValue &name, int total, int approved, int overdue = 0)
{
    return {{"assignee_id", 1}, {"assignee", name}, {"total", total}, {"approved", approved}, {"overdue", overdue}};
}

// Gives the default figures that many expectations rest on: counts of 3, 5, 2, 4 and 1, plus 11
// open. Changing one of them means changing the card and CSV expectations too. The rate is a
// QJsonValue because null, meaning no rate, is also tested.
QJsonObject summary(const QJsonValue &rate = 80.0, int overdue = 2, const QJsonArray &people = {})
{
    return {{"counts", counts(3, 5, 2, 4, 1, 11, overdue)}, {"completion_rate", rate}, {"created_in_period", 6},
            {"approved_in_period", 3}, {"per_assignee", people}};
}

// The time is fixed at 09:00, one hour before the frozen clock, which is where "1 hr ago" comes
// from. Status, task, actor and note can be null, so the fallbacks of the feed can be tried.
QJsonObject change(int id, const QJsonValue &status, const QJsonValue &taskId = 12, const QJsonValue &actor = "Priya Shah",
                  const QJsonValue &note = QJsonValue::Null)
{
    return {{"id", id},           {"task_id", taskId}, {"task_title", "Audit pack"}, {"old_status", "completed"},
            {"new_status", status}, {"note", note},      {"actor", actor},            {"at", "2025-03-02T09:00:00"}};
}

QByteArray events(const QJsonArray &list) { return bytesOf({{"data", list}}); }

// The marker for a missing key keeps "not sent" apart from "sent empty". If a key occurs twice,
// the first value is returned.
QString queryValue(const ScriptedServer::Request &r, const QString &key)
{
    for (const auto &[k, v] : r.query)
        if (k == key)
            return v;
    return QStringLiteral("<absent>");
}

// Searches all descendants but keeps those that would be visible if root were shown. Hidden
// widgets with the same name are dropped, so the size of the result is the number of rows a user
// would see.
template <class W>
QList<W *> shown(QWidget *root, const QString &name)
{
    QList<W *> out;
    for (W *w : root->findChildren<W *>(name))
        if (w->isVisibleTo(root))
            out << w;
    return out;
}

// A missing label yields a marker text, so the comparison fails with a readable message instead of
// dereferencing null.
QString labelText(QWidget *root, const QString &name)
{
    auto *l = root->findChild<QLabel *>(name);
    return l ? l->text() : QStringLiteral("<missing>");
}

} // namespace

// Qt Test runs the private slots as tests and feeds a slot from the one with the same name plus
// "_data". init() and cleanup() surround every data row, so rows do not share a server, a session
// or changed replies.
class DashboardScreenTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    // Declared after the server so that it is destroyed first, which is the same order cleanup()
    // uses.
    std::unique_ptr<test::Harness> h;
    // The server handler looks these up at the time of a request, so a test can replace one in
    // mid-run and the next request gets the new answer. A lambda that captures locals by reference
    // must not be called after its test has returned.
    std::function<ScriptedServer::Response(const ScriptedServer::Request &)> summaryReply, activityReply,
        departmentsReply;

    // Builds a fresh list on each call, so it can be polled inside waitFor. The path must match
    // exactly after the "/api/v1" prefix; query values are kept apart from it and read with
    // queryValue.
    QList<ScriptedServer::Request> requests(const QString &path) const
    {
        QList<ScriptedServer::Request> out;
        for (const auto &r : server->requests())
            if (r.method == "GET" && r.path == "/api/v1" + path)
                out << r;
        return out;
    }
    // The object is captured by value because the lambda is called long after the caller's
    // temporary is gone.
    void answer(const QJsonObject &s) { summaryReply = [s](const auto &) { return ScriptedServer::reply(200, bytesOf(s)); }; }
    void answerEvents(const QJsonArray &list)
    {
        activityReply = [list](const auto &) { return ScriptedServer::reply(200, events(list)); };
    }

    // A shown screen with the summary on screen.
    std::unique_ptr<DashboardScreen> open(int width = 1280, int height = 900)
    {
        auto s = std::make_unique<DashboardScreen>(*h->graph);
        s->resize(width, height);
        s->show();
        // QVERIFY contains a plain return and cannot be used in a function that returns a value,
        // so a timeout is only logged and the caller's own checks have to fail. Tests whose first
        // summary is an error build the screen themselves, as the body would not appear here.
        if (!test::waitFor([&] { return s->currentSummaryView() == s->body(); }))
            qWarning("the dashboard body did not appear");
        return s;
    }
    // Returns null when no card has that name, and callers use the result unchecked; renaming a
    // card in the screen must be followed here.
    StatCard *card(QWidget *s, const char *name) { return s->findChild<StatCard *>(QLatin1String(name)); }

private slots:
    // Runs once, before the first test, so every screen is built with the theme in place.
    void initTestCase() { AppTheme::apply(*qApp); }
    void init()
    {
        // Relative times, the "Generated" line and the date in the proposed file name all derive
        // from this moment, so it is set before anything else is created.
        Clock::setFixed(QDateTime(QDate(2025, 3, 2), QTime(10, 0)));
        server = std::make_unique<ScriptedServer>();
        answer(summary());
        answerEvents({});
        departmentsReply = [](const auto &) {
            return ScriptedServer::reply(200, R"({"data":[{"id":3,"name":"Design"},{"id":5,"name":"Engineering"}]})");
        };
        // Replies are chosen by path alone. Calling an empty std::function throws, so the three
        // defaults are assigned before a request can come in. Any other path gets a 404, so an
        // unexpected request gets no usable data.
        server->setHandler([this](const ScriptedServer::Request &r) {
            if (r.path == "/api/v1/auth/login")
                return ScriptedServer::reply(
                    200, R"({"token":"tok","user":{"id":2,"name":"Priya Shah","email":"p@o.example","role":"manager"}})");
            if (r.path == "/api/v1/dashboard/summary")
                return summaryReply(r);
            if (r.path == "/api/v1/dashboard/activity")
                return activityReply(r);
            if (r.path == "/api/v1/departments")
                return departmentsReply(r);
            return ScriptedServer::reply(404, R"({"message":"Not found."})");
        });
        h = std::make_unique<test::Harness>(server->baseUrl());
        // The login is awaited so that the session exists before a test opens the screen.
        test::await(h->graph->controller(authControllerProvider).login("p@o.example", "pw"));
    }
    void cleanup()
    {
        // The harness goes before the server it talks to, and the clock is released last. This
        // runs after a failed test too, so a failure does not leak the frozen time into the next
        // one.
        h.reset();
        server.reset();
        Clock::reset();
    }

    void statCardsShowTheFigures()
    {
        auto s = open();
        // 11 is the open count of the answer. It agrees with the other default counts: 3 assigned
        // + 5 in progress + 2 completed + 1 in revision, that is, all but the approved ones.
        StatCard *openTasks = card(s.get(), "openTasksCard");
        QCOMPARE(openTasks->value(), QStringLiteral("11"));
        QCOMPARE(openTasks->unit(), QStringLiteral("need attention"));
        QVERIFY(!openTasks->badge());
        QCOMPARE(qobject_cast<StatusPill *>(openTasks->footerTrailing())->label(), QStringLiteral("Healthy"));

        StatCard *inProgress = card(s.get(), "inProgressCard");
        QCOMPARE(inProgress->value(), QStringLiteral("5"));
        QCOMPARE(qobject_cast<StatusPill *>(inProgress->badge())->label(), QStringLiteral("In Action"));
        QCOMPARE(qobject_cast<QLabel *>(inProgress->footerTrailing())->text(), QStringLiteral("1")); // revision

        StatCard *completed = card(s.get(), "completedCard");
        QCOMPARE(completed->value(), QStringLiteral("6")); // completed + approved
        QCOMPARE(completed->unit(), QStringLiteral("4 approved"));
        // Expects approved_in_period, which is 3 in the default summary; the 4 in the unit above
        // is the overall approved count.
        QCOMPARE(qobject_cast<QLabel *>(completed->footerTrailing())->text(), QStringLiteral("3"));

        // Total tasks leaves out the open and overdue counts: 3 + 5 + 2 + 4 + 1.
        QCOMPARE(qobject_cast<QLabel *>(card(s.get(), "overdueCard")->footerTrailing())->text(), QStringLiteral("15"));
        QCOMPARE(card(s.get(), "overdueCard")->value(), QStringLiteral("2"));
    }

    // The chip shows the rate rounded to a whole number, while the pill shows the distance to 85
    // with one decimal. Whether the target is met depends on the unrounded rate: 84.5 gives a chip
    // of 85, yet the pill says -0.5% and keeps the warning colours.
    void completionRate_data()
    {
        QTest::addColumn<QJsonValue>("rate");
        QTest::addColumn<int>("chip"); // badge value; -1 none
        QTest::addColumn<QString>("pill");
        QTest::addColumn<bool>("onTarget");
        QTest::newRow("none") << QJsonValue(QJsonValue::Null) << -1 << QString() << false;
        QTest::newRow("84.5 rounds up, still below") << QJsonValue(84.5) << 85 << "-0.5%" << false;
        // 84.96 - 85 is -0.04, which rounds to zero at one decimal. The minus sign stays, so the
        // text does not look like a target that was reached.
        QTest::newRow("84.96 keeps its minus") << QJsonValue(84.96) << 85 << "-0.0%" << false;
        QTest::newRow("85 exactly") << QJsonValue(85) << 85 << "+0.0%" << true;
        QTest::newRow("90") << QJsonValue(90) << 90 << "+5.0%" << true;
        QTest::newRow("80") << QJsonValue(80) << 80 << "-5.0%" << false;
        // A rate that rounds to 0 is still a rate: the chip stays visible with 0, unlike the null
        // row, where chip and pill are both hidden. The pill has 0.4 - 85 = -84.6.
        QTest::newRow("0.4 rounds to zero") << QJsonValue(0.4) << 0 << "-84.6%" << false;
    }
    void completionRate()
    {
        QFETCH(QJsonValue, rate);
        QFETCH(int, chip);
        QFETCH(QString, pill);
        QFETCH(bool, onTarget);
        answer(summary(rate));
        auto s = open();
        auto *trend = qobject_cast<TrendChip *>(card(s.get(), "completedCard")->badge());
        auto *target = s->findChild<StatusPill *>("targetPill");
        QCOMPARE(trend->isVisibleTo(s.get()), chip >= 0);
        QCOMPARE(target->isVisibleTo(s.get()), chip >= 0);
        // With no rate both widgets are hidden, and what they hold then is left open.
        if (chip < 0)
            return;
        QCOMPARE(trend->value(), chip);
        // Only %1 is a place marker and the last percent sign is literal, so 85 gives "+85%". The
        // plus is fixed text and appears for 0 as well.
        QCOMPARE(trend->label(), QStringLiteral("+%1%").arg(chip));
        QCOMPARE(target->label(), pill);
        QVERIFY(target->isCompact() && !target->hasDot());
        QCOMPARE(target->tone(), palette::color(onTarget ? palette::success : palette::warning));
        QCOMPARE(target->fillColor(), palette::color(onTarget ? palette::successTint : palette::warningTint));
    }

    // A negative count is treated like zero, so the alarm starts at 1.
    void overduePill_data()
    {
        QTest::addColumn<int>("overdue");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QRgb>("tone");
        QTest::newRow("0") << 0 << "None" << palette::success;
        QTest::newRow("negative") << -1 << "None" << palette::success;
        QTest::newRow("1") << 1 << "Attention" << palette::danger;
    }
    void overduePill()
    {
        QFETCH(int, overdue);
        QFETCH(QString, label);
        QFETCH(QRgb, tone);
        answer(summary(80.0, overdue));
        auto s = open();
        auto *pill = qobject_cast<StatusPill *>(card(s.get(), "overdueCard")->badge());
        QCOMPARE(pill->label(), label);
        QCOMPARE(pill->tone(), palette::color(tone));
        // The icon belongs to the alarm state alone: the pill has none in the success tone and
        // must have one in the danger tone.
        QCOMPARE(pill->iconName().isEmpty(), tone == palette::success);
    }

    // The widths sit on both sides of the two limits: above 900 there are four columns, from 561
    // to 900 two, and at 560 or less one.
    void layoutFollowsTheWidth_data()
    {
        QTest::addColumn<int>("width"); // of the content column
        QTest::addColumn<int>("columns");
        QTest::newRow("1100") << 1100 << 4;
        QTest::newRow("901") << 901 << 4;
        QTest::newRow("900") << 900 << 2;
        QTest::newRow("561") << 561 << 2;
        QTest::newRow("560") << 560 << 1;
    }
    void layoutFollowsTheWidth()
    {
        QFETCH(int, width);
        QFETCH(int, columns);
        answerEvents({change(1, "approved")});
        // Tall enough that no scroll bar takes width; the page has margins of 28 on either side.
        auto s = open(width + 56, 4000);
        QWidget *row = s->findChild<QWidget *>("statRow");
        QCOMPARE(row->width(), width);

        // The gaps of 14 are taken off first and the rest is divided as whole numbers. At 901 that
        // is (901 - 42) / 4 = 214, and the 3 pixels left over are not given to any card.
        const int cardWidth = (width - 14 * (columns - 1)) / columns;
        const QList<StatCard *> cards = row->findChildren<StatCard *>();
        QCOMPARE(cards.size(), 4);
        // Cards fill the grid row by row. At 900 a card is 443 wide, so the fourth starts at x =
        // 457 and sits under the second. QRect::bottom() is the last pixel inside the rectangle,
        // hence the + 1 before the gap.
        for (int i = 0; i < 4; ++i) {
            const QRect g = cards[i]->geometry();
            QCOMPARE(g.width(), cardWidth);
            QCOMPARE(g.x(), (i % columns) * (cardWidth + 14));
            if (i >= columns)
                QCOMPARE(g.y(), cards[i - columns]->geometry().bottom() + 1 + 14);
        }

        QWidget *completion = s->findChild<QWidget *>("completionByAssignee");
        QWidget *feed = s->findChild<QWidget *>("activityFeed");
        // The two panels share the limit of the four-column grid. Side by side they split the
        // width 3 to 2 after a gap of 16: at 901, completion gets 885 * 3 / 5 = 531 and the feed
        // starts at 547. Otherwise the feed goes below at full width with a fixed height of 420.
        if (width > 900) {
            QCOMPARE(completion->y(), feed->y());
            QCOMPARE(completion->height(), feed->height());
            QCOMPARE(completion->width(), (width - 16) * 3 / 5);
            QCOMPARE(feed->x(), completion->width() + 16);
        } else {
            QCOMPARE(feed->x(), completion->x());
            QCOMPARE(feed->width(), width);
            QCOMPARE(feed->y(), completion->geometry().bottom() + 1 + 16);
            QCOMPARE(feed->height(), 420);
        }
    }

    void assigneeRows()
    {
        // The first four people cover the odd cases: extra spaces, one lower-case word with no
        // tasks, no name, and a name of blanks. Five ordinary ones bring the list to nine, more
        // than the panel shows.
        QJsonArray people{assignee("  Ana   Maria  Lopez ", 4, 3, 1), assignee("sam", 0, 0), assignee(QJsonValue::Null, 2, 1),
                          assignee("   ", 3, 0)};
        for (int i = 0; i < 5; ++i)
            people.append(assignee(QStringLiteral("Person %1").arg(i), 10, 5));
        answer(summary(80.0, 2, people));
        auto s = open();
        const QList<QWidget *> rows = shown<QWidget>(s.get(), "assigneeRow");
        QCOMPARE(rows.size(), 6); // of 9

        struct Row {
            QString initials, name, tasks, percent;
            double bar;
            QString overdue; // "" when hidden
        };
        // Initials come from the first and last word, in upper case, while the name itself stays
        // as sent. Null becomes "Unassigned", but a name of blanks is left alone; both get a dash
        // as initials. A total of 0 must give 0% and an empty bar, not a division by zero.
        const QList<Row> expected{
            {"AL", "  Ana   Maria  Lopez ", "3/4 tasks", "75%", 0.75, "1 overdue"},
            {"S", "sam", "0/0 tasks", "0%", 0.0, ""},
            {"—", "Unassigned", "1/2 tasks", "50%", 0.5, ""},
            {"—", "   ", "0/3 tasks", "0%", 0.0, ""},
            {"P0", "Person 0", "5/10 tasks", "50%", 0.5, ""},
            {"P1", "Person 1", "5/10 tasks", "50%", 0.5, ""},
        };
        for (int i = 0; i < rows.size(); ++i) {
            QWidget *row = rows[i];
            const Row &e = expected[i];
            auto *avatar = row->findChild<AppAvatar *>();
            QCOMPARE(avatar->initials(), e.initials);
            QCOMPARE(avatar->avatarSize(), 24);
            QCOMPARE(avatar->color(), palette::color(palette::avatarColors[i])); // by position
            QCOMPARE(labelText(row, "assigneeName"), e.name);
            // Names are user data, so the label must not interpret them as rich text.
            QCOMPARE(row->findChild<QLabel *>("assigneeName")->textFormat(), Qt::PlainText);
            QCOMPARE(labelText(row, "assigneeTasks"), e.tasks);
            QCOMPARE(labelText(row, "assigneePercent"), e.percent);
            auto *bar = row->findChild<AppProgressBar *>();
            QCOMPARE(bar->value(), e.bar);
            QCOMPARE(bar->color(), avatar->color());
            auto *overdue = row->findChild<QLabel *>("assigneeOverdue");
            // The label exists in rows without overdue tasks too, but hidden; its text is checked
            // only where it shows.
            QCOMPARE(overdue->isVisibleTo(row), !e.overdue.isEmpty());
            if (!e.overdue.isEmpty())
                QCOMPARE(overdue->text(), e.overdue);
        }
        QVERIFY(!s->findChild<EmptyState *>()->isVisibleTo(s.get()));
    }

    void noAssigneesShowsTheEmptyState()
    {
        answer(summary(QJsonValue::Null, 0, {}));
        auto s = open();
        QVERIFY(shown<QWidget>(s.get(), "assigneeRow").isEmpty());
        // A screen can hold more than one empty state, so the one for assignees is picked by its
        // title.
        EmptyState *empty = nullptr;
        for (auto *e : s->findChildren<EmptyState *>())
            if (e->title() == QStringLiteral("Not enough data yet"))
                empty = e;
        QVERIFY(empty && empty->isVisibleTo(s.get()));
        QCOMPARE(empty->message(), QStringLiteral("Once tasks start being assigned, stats will appear here."));
    }

    void activityRows()
    {
        // The six rows that will be seen cover a note with markup, a missing actor, a missing task
        // and an unknown status. The 24 events after them have a null status, which must not make
        // the whole list unreadable.
        QJsonArray list{change(1, "approved", 12, "Priya Shah", "Looks <b>good</b>"), change(2, "in_progress", 13, QJsonValue::Null),
                        change(3, "completed"), change(4, "revision"), change(5, "assigned", QJsonValue::Null),
                        change(6, "something else")};
        for (int i = 7; i <= 30; ++i)
            list.append(change(i, QJsonValue::Null));
        answerEvents(list);
        auto s = open();
        // open() waits for the summary alone; the feed has its own request and may arrive later.
        QVERIFY(test::waitFor([&] { return !shown<QWidget>(s.get(), "activityRow").isEmpty(); }));
        const QList<QWidget *> rows = shown<QWidget>(s.get(), "activityRow");
        QCOMPARE(rows.size(), 6); // of 30
        QCOMPARE(queryValue(requests("/dashboard/activity").first(), "limit"), QStringLiteral("30"));

        struct Row {
            QString actor, text, icon;
            // The trailing underscore marks the icon's colour, compared with the iconColor
            // property below; the icon field above is its name.
            QRgb tile, icon_;
        };
        // A null actor reads "System", a null task drops the "#TASK-" part, and an unknown status
        // takes the wording, icon and colours of "Assigned".
        const QList<Row> expected{
            {"Priya Shah", "Approved #TASK-12 — Audit pack", "round/verified", palette::successTint, palette::success},
            {"System", "In Progress #TASK-13 — Audit pack", "round/play_circle_outline", palette::brandTint, palette::brand},
            {"Priya Shah", "Completed #TASK-12 — Audit pack", "round/check_circle_outline", palette::warningTint,
             palette::warning},
            {"Priya Shah", "Needs Revision #TASK-12 — Audit pack", "round/replay", palette::dangerTint, palette::danger},
            {"Priya Shah", "Assigned — Audit pack", "outlined/assignment", palette::neutralTint, palette::muted},
            {"Priya Shah", "Assigned #TASK-12 — Audit pack", "outlined/assignment", palette::neutralTint, palette::muted},
        };
        for (int i = 0; i < rows.size(); ++i) {
            QWidget *row = rows[i];
            QCOMPARE(labelText(row, "activityActor"), expected[i].actor);
            QCOMPARE(labelText(row, "activityText"), expected[i].text);
            QCOMPARE(labelText(row, "activityTime"), QStringLiteral("1 hr ago"));
            QWidget *tile = row->findChild<QWidget *>("activityTile");
            QCOMPARE(tile->property("icon").toString(), expected[i].icon);
            QCOMPARE(tile->property("fill").value<QColor>(), palette::color(expected[i].tile));
            QCOMPARE(tile->property("iconColor").value<QColor>(), palette::color(expected[i].icon_));
        }
        // The note is quoted and shown as typed, markup and all.
        auto *note = rows[0]->findChild<QLabel *>("activityNote");
        QCOMPARE(note->text(), QStringLiteral("“Looks <b>good</b>”"));
        QCOMPARE(note->textFormat(), Qt::PlainText);
        QVERIFY(note->font().italic());
        // Without a note the label is still in the row, only hidden.
        QVERIFY(!rows[1]->findChild<QLabel *>("activityNote")->isVisibleTo(rows[1]));

        // A row with a task opens it above the dashboard; one without does nothing.
        const QString before = h->router().location();
        QTest::mouseClick(rows[4], Qt::LeftButton);
        QCOMPARE(h->router().location(), before);
        // The second event has id 2 and task 13, so the address shows that the task's id is used
        // and not the event's.
        QTest::mouseClick(rows[1], Qt::LeftButton);
        QCOMPARE(h->router().location(), QStringLiteral("/tasks/13"));
    }

    void activityFailureStaysInTheFeed()
    {
        activityReply = [](const auto &) { return ScriptedServer::reply(500, R"({"message":"Feed is down."})"); };
        auto s = open();
        auto *error = s->findChild<ErrorBlock *>("activityError");
        QVERIFY(test::waitFor([&] { return error->isVisibleTo(s.get()); }));
        QCOMPARE(error->message(), QStringLiteral("Feed is down."));
        // The feed shows the server's message but offers no retry, and the figures from the
        // summary stay up beside it.
        QVERIFY(!error->retryButton());
        QCOMPARE(card(s.get(), "openTasksCard")->value(), QStringLiteral("11"));
    }

    void summaryFailureKeepsTheHeader()
    {
        int calls = 0;
        // Fails the first request and answers the second, with the counter showing how many were
        // made. The screen is built by hand here because open() would wait for a body that the
        // first answer cannot bring.
        summaryReply = [&](const auto &) {
            return ++calls == 1 ? ScriptedServer::reply(500, R"({"message":"Figures are down."})")
                                : ScriptedServer::reply(200, bytesOf(summary()));
        };
        DashboardScreen s(*h->graph);
        s.resize(1280, 900);
        s.show();
        // No event has been processed since show(), so the reply cannot have been handled and the
        // loading block must be the current view.
        QCOMPARE(s.currentSummaryView(), static_cast<QWidget *>(s.loadingBlock()));
        QCOMPARE(s.loadingBlock()->height(), 320);
        QVERIFY(test::waitFor([&] { return s.currentSummaryView() == s.errorBlock(); }));
        QCOMPARE(s.errorBlock()->message(), QStringLiteral("Figures are down."));
        QVERIFY(s.departmentFilter()->isVisible() && s.departmentFilter()->isEnabled());
        QVERIFY(s.exportButton()->isVisible() && s.exportButton()->isEnabled());

        QTest::mouseClick(s.errorBlock()->retryButton(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return s.currentSummaryView() == s.body(); }));
        // One request from opening and one from the click: a failed summary is not repeated on its
        // own.
        QCOMPARE(calls, 2);
    }

    void unreadableSummaryIsAnError()
    {
        // This is valid JSON with status 200, but the list holds a number where an object belongs
        // and the counts are absent. Such an answer has to end in the error view with a message,
        // not in a body with made-up zeros.
        answer(QJsonObject{{"per_assignee", QJsonArray{1}}});
        DashboardScreen s(*h->graph);
        QVERIFY(test::waitFor([&] { return s.currentSummaryView() == s.errorBlock(); }));
        QVERIFY(!s.errorBlock()->message().isEmpty());
    }

    void departmentFilterChoosesTheSummary()
    {
        auto s = open();
        QComboBox *filter = s->departmentFilter();
        QVERIFY(test::waitFor([&] { return filter->isVisible(); }));
        // Two departments from the server plus the "All Departments" entry, which the screen puts
        // first.
        QCOMPARE(filter->count(), 3);
        QCOMPARE(QStringList({filter->itemText(0), filter->itemText(1), filter->itemText(2)}),
                 QStringList({"All Departments", "Design", "Engineering"}));
        QCOMPARE(filter->currentIndex(), 0);
        QCOMPARE(queryValue(requests("/dashboard/summary").last(), "department_id"), QStringLiteral("<absent>"));

        // Pairs a position in the list with the department_id expected in the request. Position 0
        // must leave the parameter out altogether, and going back to it must ask the server again.
        const QList<std::pair<int, QString>> choices{{1, "3"}, {2, "5"}, {0, "<absent>"}};
        for (const auto &[index, sent] : choices) {
            const auto before = requests("/dashboard/summary").size();
            filter->setCurrentIndex(index);
            // QComboBox emits activated() for a user's choice but not for setCurrentIndex(), so
            // the test sends the signal itself after moving the index.
            emit filter->activated(index);
            QVERIFY(test::waitFor([&] { return requests("/dashboard/summary").size() == before + 1; }));
            QCOMPARE(queryValue(requests("/dashboard/summary").last(), "department_id"), sent);
            QVERIFY(requests("/dashboard/summary").last().query.size() <= 1);
            QVERIFY(test::waitFor([&] { return s->currentSummaryView() == s->body(); }));
        }
        // The feed is not filtered: it was asked for once.
        QCOMPARE(requests("/dashboard/activity").size(), 1);

        // The choice outlives the screen within the session.
        filter->setCurrentIndex(2);
        emit filter->activated(2);
        // This destroys the screen but not the harness, so the choice can survive only in the
        // graph that both screens use.
        s.reset();
        auto again = open();
        QVERIFY(test::waitFor([&] { return again->departmentFilter()->isVisible(); }));
        QCOMPARE(again->departmentFilter()->currentText(), QStringLiteral("Engineering"));
    }

    // After a new department fails, "Try again" must not show (or export) the figures of the
    // previous choice as if they were the new department's while the answer is on its way.
    void retryAfterAnInputChangeShowsNoOldFigures()
    {
        auto s = open();
        QVERIFY(test::waitFor([&] { return s->departmentFilter()->isVisible(); }));
        QCOMPARE(card(s.get(), "openTasksCard")->value(), QStringLiteral("11"));
        int calls = 0;
        // The second answer is held back for 400 ms, which leaves time to look at the screen and
        // try an export while the retry is pending.
        summaryReply = [&](const auto &) {
            return ++calls == 1 ? ScriptedServer::reply(500, R"({"message":"Figures are down."})")
                                : ScriptedServer::reply(200, bytesOf(summary(50.0, 0)), 400);
        };
        // Sets the provider directly instead of going through the combo box; the screen has to
        // react to the change by itself.
        h->graph->set(dashboardDepartmentProvider, std::optional<qint64>(5));
        QVERIFY(test::waitFor([&] { return s->currentSummaryView() == s->errorBlock(); }));
        QTest::mouseClick(s->errorBlock()->retryButton(), Qt::LeftButton);
        QCOMPARE(s->currentSummaryView(), static_cast<QWidget *>(s->loadingBlock()));
        // Removes any message already showing, so the text read below must come from this export.
        // Deleting null does nothing.
        delete SnackBar::current(s.get());
        // The export has to give up before it asks for a path. qFail records the failure but does
        // not leave the function, so an empty path is returned to end the export there.
        s->setSavePathChooser([](QWidget *, const QString &) -> QString {
            QTest::qFail("no file may be asked for", __FILE__, __LINE__);
            return {};
        });
        s->exportReport();
        QCOMPARE(SnackBar::current(s.get())->text(),
                 QStringLiteral("There is nothing to export until the figures have loaded."));
        QVERIFY(test::waitFor([&] { return s->currentSummaryView() == s->body(); }));
        QCOMPARE(calls, 2);
    }

    void departmentFilterHiddenUntilTheListLoads_data()
    {
        QTest::addColumn<int>("status");
        QTest::addColumn<int>("delayMs");
        // The delay is far longer than the test runs, so the list is still pending when the filter
        // is checked.
        QTest::newRow("loading") << 200 << 5000;
        QTest::newRow("failed") << 500 << 0;
    }
    void departmentFilterHiddenUntilTheListLoads()
    {
        QFETCH(int, status);
        QFETCH(int, delayMs);
        departmentsReply = [&](const auto &) {
            return ScriptedServer::reply(status, status == 200 ? R"({"data":[]})" : R"({"message":"No."})", delayMs);
        };
        auto s = open();
        QVERIFY(test::waitFor([&] { return !requests("/departments").isEmpty(); }));
        // Something that must not appear cannot be waited for, so the event loop runs for a moment
        // to let the failed reply be handled. The summary view and the export button must work
        // without the list.
        QTest::qWait(100);
        QVERIFY(!s->departmentFilter()->isVisible());
        QVERIFY(s->exportButton()->isVisible());
        QCOMPARE(s->currentSummaryView(), s->body());
    }

    void exportWritesWhatTheDashboardShows()
    {
        // The names exercise the CSV rules: null, a text starting with an equals sign, and one
        // with both a comma and quotes.
        answer(summary(84.5, 2,
                       {assignee("Sam Carter", 4, 3, 1), assignee(QJsonValue::Null, 2, 0),
                        assignee("=HYPERLINK(\"http://x\")", 1, 1), assignee("Lee, \"Jr\"", 0, 0)}));
        answerEvents({change(1, "revision", 12, "Priya Shah", "Totals, again"), change(2, QJsonValue::Null, QJsonValue::Null,
                                                                                       QJsonValue::Null)});
        auto s = open();
        // The export includes the feed, so its rows must be in before the button is pressed.
        QVERIFY(test::waitFor([&] { return !shown<QWidget>(s.get(), "activityRow").isEmpty(); }));
        QTemporaryDir dir;
        QString suggested;
        const QString path = dir.filePath("report.csv");
        // Stands in for the file dialog: it records the proposed path and returns the one to
        // write. It must be set before the click, because the file is expected to be complete when
        // mouseClick returns.
        s->setSavePathChooser([&](QWidget *, const QString &proposal) {
            suggested = proposal;
            return path;
        });
        QTest::mouseClick(s->exportButton(), Qt::LeftButton);
        QVERIFY(suggested.endsWith("/veldra-dashboard-all-departments-2025-03-02.csv"));

        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared byte for byte, so the UTF-8 mark at the start and the CRLF line ends count too.
        // Fields with a comma or a quote are put in quotes and inner quotes are doubled. The name
        // starting with an equals sign gets an apostrophe, which makes a spreadsheet take it as
        // text. Null values follow the screen: "Unassigned", "System", "Assigned" and an empty
        // task.
        const QByteArray expected = "\xEF\xBB\xBF"
                                    "Manager Dashboard — Performance & Delivery\r\n"
                                    "Department,All Departments\r\n"
                                    "Generated,2025-03-02 10:00\r\n"
                                    "\r\n"
                                    "Figure,Value\r\n"
                                    "Open Tasks,11\r\n"
                                    "In Progress,5\r\n"
                                    "Returned for revision,1\r\n"
                                    "Completed,6\r\n"
                                    "Approved,4\r\n"
                                    "Approved this period,3\r\n"
                                    "Overdue,2\r\n"
                                    "Total tasks,15\r\n"
                                    "Completion rate,84.5%\r\n"
                                    "Distance to the 85% target,-0.5%\r\n"
                                    "\r\n"
                                    "Assignee,Approved,Total,Completion,Overdue\r\n"
                                    "Sam Carter,3,4,75%,1\r\n"
                                    "Unassigned,0,2,0%,0\r\n"
                                    "\"'=HYPERLINK(\"\"http://x\"\")\",1,1,100%,0\r\n"
                                    "\"Lee, \"\"Jr\"\"\",0,0,0%,0\r\n"
                                    "\r\n"
                                    "When,Who,Status,Task,Title,Note\r\n"
                                    "2025-03-02 09:00,Priya Shah,Needs Revision,#TASK-12,Audit pack,\"Totals, again\"\r\n"
                                    "2025-03-02 09:00,System,Assigned,,Audit pack,\r\n";
        QCOMPARE(file.readAll(), expected);
        QCOMPARE(SnackBar::current(s.get())->text(), QStringLiteral("Report saved as report.csv"));
    }

    void exportNamesTheDepartmentAndReportsFailures()
    {
        auto s = open();
        QVERIFY(test::waitFor([&] { return s->departmentFilter()->isVisible(); }));
        h->graph->set(dashboardDepartmentProvider, std::optional<qint64>(5));
        QVERIFY(test::waitFor([&] { return s->currentSummaryView() == s->body(); }));

        QTemporaryDir dir;
        QString suggested;
        // No such folder: the write fails and says why.
        s->setSavePathChooser([&](QWidget *, const QString &proposal) {
            suggested = proposal;
            return dir.filePath("missing/report");
        });
        s->exportReport();
        // The department's name goes into the proposal in lower case, followed by the date of the
        // frozen clock.
        QVERIFY(suggested.endsWith("/veldra-dashboard-engineering-2025-03-02.csv"));
        // Only the start is compared; the reason that follows is left open.
        QVERIFY(SnackBar::current(s.get())->text().startsWith("Could not save the report: "));
        QVERIFY(!QFile::exists(dir.filePath("missing/report.csv")));

        // A name without a suffix gets ".csv"; the department is named in the file.
        s->setSavePathChooser([&](QWidget *, const QString &) { return dir.filePath("mine"); });
        s->exportReport();
        QFile file(dir.filePath("mine.csv"));
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("Department,Engineering\r\n"));
        // QFile cannot be opened again while it is open, so it is closed before each reopening and
        // before an export writes to the same path.
        file.close();

        // The same name again: the file that the added suffix lands on is replaced only when the
        // user agrees.
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        // A content that no export would produce, so the file shows whether it was overwritten.
        file.write("kept");
        file.close();
        QStringList asked;
        bool replace = false;
        // Captures the flag by reference, so changing it later changes the answer without a new
        // confirmer. The path passed in must be the final one, with the suffix added.
        s->setReplaceConfirmer([&](QWidget *, const QString &path) {
            asked << path;
            return replace;
        });
        // Clears the message of the earlier export, so the check below can tell that a refusal
        // stays silent.
        delete SnackBar::current(s.get());
        s->exportReport();
        QCOMPARE(asked, QStringList{dir.filePath("mine.csv")});
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), QByteArray("kept"));
        file.close();
        QVERIFY(!SnackBar::current(s.get()));
        // The chooser still returns the same name; this time the answer is yes and the old content
        // must be gone.
        replace = true;
        s->exportReport();
        QVERIFY(file.open(QIODevice::ReadOnly));
        QVERIFY(file.readAll().contains("Department,Engineering\r\n"));
        QCOMPARE(SnackBar::current(s.get())->text(), QStringLiteral("Report saved as mine.csv"));

        // Cancelled: nothing written, nothing said.
        delete SnackBar::current(s.get());
        // An empty path is how the chooser reports that the user cancelled.
        s->setSavePathChooser([](QWidget *, const QString &) { return QString(); });
        s->exportReport();
        QVERIFY(!SnackBar::current(s.get()));
    }
};

// Supplies main() with the application object that widgets need. The moc include must follow the
// class, because Q_OBJECT is used in a source file and the generated code needs the full
// definition.
QTEST_MAIN(DashboardScreenTest)
#include "test_dashboard_screen.moc"
