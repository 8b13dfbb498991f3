// A board longer than its first page: each column reaches every task of its status through its
// own pages, counts what the service counts, and says so at its foot while loading or failing.

#include "features/auth/auth_controller.h"
#include "features/tasks/task_repository.h"
#include "features/tasks/tasks_screen.h"
#include "widgets/primitives.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QApplication>
#include <QSet>
#include <QUrlQuery>

using namespace veldra;
using test::ScriptedServer;

namespace {

// Gives the first value under the key, or an empty string when the key is absent, so callers can't
// tell an absent key from an empty one.
QString queryValue(const ScriptedServer::Request &r, const QString &key)
{
    for (const auto &[k, v] : r.query)
        if (k == key)
            return v;
    return {};
}

// Keeps the keys in the order they were sent, repeats included; the tests compare the result with
// ordered lists, so a reordered query fails them.
QStringList queryKeys(const ScriptedServer::Request &r)
{
    QStringList keys;
    for (const auto &[k, v] : r.query)
        keys << k;
    return keys;
}

// A task list the way the service pages it: filtered, then cut into pages of per_page.
struct FakeTasks {
    struct Row {
        qint64 id;
        QString status;
        QString title;
    };
    QList<Row> rows;

    // Stands in for the service's task endpoint. An empty or absent status or search filters
    // nothing. The overdue key is not read here, so switching overdue on leaves the rows and
    // totals as they were.
    QByteArray answer(const ScriptedServer::Request &r) const
    {
        const QString status = queryValue(r, QStringLiteral("status"));
        const QString search = queryValue(r, QStringLiteral("search"));
        // An absent or non-numeric value converts to 0 and is raised to 1, which keeps the start
        // index below from going negative and the division for last_page from dividing by zero.
        const qint64 page = qMax<qint64>(1, queryValue(r, QStringLiteral("page")).toLongLong());
        const qint64 perPage = qMax<qint64>(1, queryValue(r, QStringLiteral("per_page")).toLongLong());
        QList<Row> kept;
        for (const Row &row : rows)
            if ((status.isEmpty() || row.status == status) && (search.isEmpty() || row.title.contains(search)))
                kept << row;
        QJsonArray data;
        // With 250 rows kept and per_page 100, page 3 covers indexes 200 to 249. A page past the
        // end starts beyond the bound, so it gives an empty data array with the same total.
        for (qint64 i = (page - 1) * perPage; i < qMin<qint64>(kept.size(), page * perPage); ++i)
            data.append(QJsonObject{{"id", kept[i].id}, {"title", kept[i].title}, {"status", kept[i].status}, {"priority", "medium"}});
        const qint64 total = kept.size();
        // The page count rounds up: 250 rows give (250 + 99) / 100 = 3. No rows would give 0, so
        // it is raised to 1.
        const QJsonObject meta{{"current_page", page}, {"last_page", qMax<qint64>(1, (total + perPage - 1) / perPage)}, {"total", total}};
        return QJsonDocument(QJsonObject{{"data", data}, {"meta", meta}}).toJson(QJsonDocument::Compact);
    }
};

} // namespace

// init() builds a new server, harness and task list for each test. The server's handler reads
// service, failStatus and delayMs when a request arrives, so a test can change them while its
// screen is open.
class BoardPagesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    // Holds the provider graph the screens are built on; it is made after the server because it
    // needs the server's address.
    std::unique_ptr<test::Harness> h;
    FakeTasks service;
    // Column requests answered with a failure while set.
    QString failStatus;
    // Delays task requests that carry a status; the login and the board's own request are answered
    // without it.
    int delayMs = 0;

    // The status key tells the two kinds of task request apart: a column's pages carry it, the
    // board's first page does not. The order of arrival is kept.
    QList<ScriptedServer::Request> taskRequests(bool ofColumns) const
    {
        QList<ScriptedServer::Request> out;
        for (const auto &r : server->requests())
            if (r.method == "GET" && r.path == "/api/v1/tasks" && queryKeys(r).contains(QStringLiteral("status")) == ofColumns)
                out << r;
        return out;
    }
    // Finds the column by its object name, "column-" plus the status as the service spells it; the
    // result is null if no widget has that name.
    static QWidget *column(TasksScreen &s, TaskStatus status)
    {
        return s.findChild<QWidget *>(QStringLiteral("column-") + taskStatusWire(status));
    }
    // Returned as text, not as a number, because a column that could not load everything ends its
    // count with "+".
    static QString count(QWidget *column) { return column->findChild<QLabel *>(QStringLiteral("columnCount"))->text(); }
    // The cards made now, top to bottom.
    static QList<qint64> ids(QWidget *column)
    {
        QList<QWidget *> cards;
        // Leaves out cards that are explicitly hidden. A card merely scrolled out of sight still
        // counts, as isVisibleTo does not look at clipping.
        for (QWidget *c : column->findChildren<QWidget *>(QStringLiteral("taskCard")))
            if (c->isVisibleTo(column))
                cards << c;
        // findChildren follows the object tree, which need not match the order on screen, so the
        // cards are put in order by their height in the column.
        std::sort(cards.begin(), cards.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
        QList<qint64> out;
        for (QWidget *c : cards)
            out << c->property("taskId").toLongLong();
        return out;
    }
    static QScrollBar *bar(QWidget *column) { return column->findChild<QScrollArea *>()->verticalScrollBar(); }
    // Every task the column lets the reader reach, scrolled through from top to bottom.
    static QList<qint64> reachable(QWidget *column)
    {
        QList<qint64> out;
        QSet<qint64> seen;
        QScrollBar *b = bar(column);
        // Starts from the top whatever the scroll position was, and leaves the bar at its end when
        // done.
        b->setValue(0);
        for (;;) {
            // Lets the column make the cards for the new scroll position before they are read.
            QCoreApplication::processEvents();
            // Neighbouring steps can show the same cards, so an id is added only the first time it
            // is met. The result keeps the order of first sight.
            for (qint64 id : ids(column))
                if (!seen.contains(id)) {
                    seen.insert(id);
                    out << id;
                }
            // The maximum is read again after the events have run, so a range that grew in the
            // meantime is scrolled through too.
            if (b->value() >= b->maximum())
                break;
            // QScrollBar clamps the value to its maximum, so the last step lands exactly on the
            // end and the loop stops.
            b->setValue(b->value() + b->pageStep());
        }
        return out;
    }
    // Scrolls the column to its end until its last task has a card.
    static void scrollToEnd(QWidget *column, qint64 lastId)
    {
        // The end moves as further pages arrive, so the bar is sent to its current maximum at each
        // poll. A failed QVERIFY here returns from this helper alone; the calling test runs on,
        // already marked as failed.
        QVERIFY(test::waitFor([&] {
            bar(column)->setValue(bar(column)->maximum());
            return ids(column).contains(lastId);
        }, 60000));
    }
    // Lists the ids in the order the service would page them, which is the order the column is
    // expected to show.
    QList<qint64> idsOf(const QString &status) const
    {
        QList<qint64> out;
        for (const auto &row : service.rows)
            if (row.status == status)
                out << row.id;
        return out;
    }

private slots:
    void init()
    {
        // The test object is shared by all test functions, so rows removed or cut by an earlier
        // test must not carry over.
        service.rows.clear();
        // 250 assigned, 120 in progress, 3 approved: the board's first page of 100 holds only
        // some of each.
        qint64 id = 1;
        // Gives ids 1 to 250. Each tenth title, from 0 to 240, ends in " report", which makes the
        // 25 matches the search test counts on.
        for (int i = 0; i < 250; ++i)
            service.rows.append({id++, QStringLiteral("assigned"), QStringLiteral("Assigned %1%2").arg(i).arg(i % 10 == 0 ? " report" : "")});
        for (int i = 0; i < 120; ++i)
            service.rows.append({id++, QStringLiteral("in_progress"), QStringLiteral("Started %1").arg(i)});
        for (int i = 0; i < 3; ++i)
            service.rows.append({id++, QStringLiteral("approved"), QStringLiteral("Done %1").arg(i)});
        // Interleaved the way a deadline sort would mix them.
        std::stable_sort(service.rows.begin(), service.rows.end(), [](const FakeTasks::Row &a, const FakeTasks::Row &b) {
            // 373 is prime and 7919 is not a multiple of it, so ids 1 to 373 get 373 different
            // keys and the order is the same in every run. Id 1 gets 86 and id 373 gets 0, which
            // puts it first.
            return (a.id * 7919) % 373 < (b.id * 7919) % 373;
        });
        failStatus.clear();
        delayMs = 0;
        server = std::make_unique<ScriptedServer>();
        // Set before the harness is made, because the login below is already answered by it.
        server->setHandler([this](const ScriptedServer::Request &r) {
            if (r.path == "/api/v1/auth/login") {
                const QJsonObject body{{"token", "tok"}, {"user", QJsonObject{{"id", 1}, {"name", "Ada Admin"}, {"email", "ada@orvanta.example"}, {"role", "admin"}}}};
                return ScriptedServer::reply(200, QJsonDocument(body).toJson(QJsonDocument::Compact));
            }
            if (r.method == "GET" && r.path == "/api/v1/tasks") {
                // The check for an empty failStatus is needed: the board's request has no status,
                // so its value is empty too and would otherwise match and fail.
                if (!failStatus.isEmpty() && queryValue(r, QStringLiteral("status")) == failStatus)
                    return ScriptedServer::reply(500, R"({"message":"Column is down."})");
                return ScriptedServer::reply(200, service.answer(r), queryKeys(r).contains("status") ? delayMs : 0);
            }
            return ScriptedServer::reply(404, R"({"message":"Not found."})");
        });
        h = std::make_unique<test::Harness>(server->baseUrl());
        // Signs in before the test body runs, so the screens open with a user present.
        test::await(h->graph->controller(authControllerProvider).login("ada@orvanta.example", "pw"));
    }
    void cleanup()
    {
        // The harness goes first, while the server it talks to still exists.
        h.reset();
        server.reset();
    }

    void eachColumnReachesItsLastTaskAndCountsTheServiceTotal()
    {
        TasksScreen s(*h->graph);
        s.resize(1800, 900);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QVERIFY(test::waitFor([&] { return s.currentBody() == s.board(); }));

        // The first request is the board's, unchanged.
        const auto first = taskRequests(false);
        // One request without a status was sent, and its keys show that paging by column adds
        // nothing to the board's own query.
        QCOMPARE(first.size(), 1);
        QCOMPARE(queryKeys(first.first()), (QStringList{"sort", "direction", "page", "per_page"}));

        QWidget *assigned = column(s, TaskStatus::assigned);
        // The board's page holds at most 100 tasks and its total is 373, so 250 can come only from
        // a request for this column.
        QVERIFY(test::waitFor([&] { return count(assigned) == QStringLiteral("250"); }));
        QVERIFY(test::waitFor([&] { return count(column(s, TaskStatus::inProgress)) == QStringLiteral("120"); }));
        QVERIFY(test::waitFor([&] { return count(column(s, TaskStatus::approved)) == QStringLiteral("3"); }));
        QVERIFY(test::waitFor([&] { return count(column(s, TaskStatus::completed)) == QStringLiteral("0"); }));
        QCOMPARE(assigned->accessibleName(), QStringLiteral("Assigned, 250 tasks"));
        // Its first page was asked for its count: no more cards than the board's page gave,
        // until the reader scrolls.
        qsizetype onFirstPage = 0;
        // The fake's first page of 100 is rows 0 to 99 in their mixed order, so counting the
        // assigned ones there gives the number of cards to expect.
        for (int i = 0; i < 100; ++i)
            onFirstPage += service.rows[i].status == QLatin1String("assigned");
        // Extra cards would appear late, and their absence can't be polled for, so the test waits
        // before counting.
        QTest::qWait(100);
        QCOMPARE(ids(assigned).size(), onFirstPage);

        const QList<qint64> expected = idsOf(QStringLiteral("assigned"));
        scrollToEnd(assigned, expected.last());
        // The comparison covers the order as well as the ids, so a page put in the wrong place
        // fails it.
        QCOMPARE(reachable(assigned), expected);
        // A long column makes cards only around what is in view.
        QTest::qWait(50);
        QVERIFY2(ids(assigned).size() < 60, qPrintable(QString::number(ids(assigned).size())));

        // The column's own pages: its status, page 1, 2, 3 of 100, the board's sort.
        QStringList pages;
        for (const auto &r : taskRequests(true))
            if (queryValue(r, QStringLiteral("status")) == QLatin1String("assigned")) {
                QCOMPARE(queryKeys(r), (QStringList{"status", "sort", "direction", "page", "per_page"}));
                QCOMPARE(queryValue(r, "sort"), QStringLiteral("deadline"));
                QCOMPARE(queryValue(r, "per_page"), QStringLiteral("100"));
                pages << queryValue(r, "page");
            }
        // 250 tasks at 100 a page take three requests, and a page asked for twice would show here
        // as a repeat.
        QCOMPARE(pages, (QStringList{"1", "2", "3"}));
        // Nothing is asked for beyond the last page.
        bar(assigned)->setValue(bar(assigned)->maximum() - 1);
        bar(assigned)->setValue(bar(assigned)->maximum());
        QTest::qWait(100);
        qsizetype asked = 0;
        for (const auto &r : taskRequests(true))
            asked += queryValue(r, QStringLiteral("status")) == QLatin1String("assigned");
        QCOMPARE(asked, 3);
    }

    void aReloadKeepsTheLoadedPagesInView()
    {
        TasksScreen s(*h->graph);
        s.resize(1800, 900);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QWidget *assigned = column(s, TaskStatus::assigned);
        QVERIFY(test::waitFor([&] { return count(assigned) == QStringLiteral("250"); }));
        scrollToEnd(assigned, idsOf(QStringLiteral("assigned")).last());
        const int at = bar(assigned)->value();
        // Proves that the column really was scrolled, without which the rest of the test would
        // show nothing.
        QVERIFY(at > 0);
        // A task changes elsewhere and the board reloads, as after a workflow action.
        service.rows.removeIf([](const FakeTasks::Row &r) { return r.title == QLatin1String("Assigned 3"); });
        // The column never drops to the board's first page while its pages come again: it stays
        // as tall as its whole list.
        const int tall = assigned->findChild<QScrollArea *>()->widget()->height();
        QList<int> heights;
        // Drops the requests from the first load, so the pages gathered at the end belong to the
        // reload alone.
        server->clearRequests();
        s.refresh();
        QVERIFY(test::waitFor([&] {
            // The height is sampled at each poll until the new count shows, so a column that
            // shrinks for a moment and grows again still leaves its low value in the list.
            heights << assigned->findChild<QScrollArea *>()->widget()->height();
            return count(assigned) == QStringLiteral("249");
        }));
        // One task fewer out of 250 barely changes the height; falling back to the tasks of the
        // board's first page would take off far more than a tenth.
        QVERIFY(*std::min_element(heights.cbegin(), heights.cend()) > tall * 9 / 10);
        QCOMPARE(reachable(assigned).size(), 249);
        QVERIFY(bar(assigned)->value() > 0);
        QStringList pages;
        for (const auto &r : taskRequests(true))
            if (queryValue(r, QStringLiteral("status")) == QLatin1String("assigned"))
                pages << queryValue(r, "page");
        QCOMPARE(pages, (QStringList{"1", "2", "3"}));
    }

    void theArrowKeysWalkALongColumnToItsEnd()
    {
        TasksScreen s(*h->graph);
        s.resize(1800, 900);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QWidget *assigned = column(s, TaskStatus::assigned);
        const QList<qint64> expected = idsOf(QStringLiteral("assigned"));
        // Loads the column's remaining pages first, so the walk does not depend on replies
        // arriving between key presses.
        scrollToEnd(assigned, expected.last());
        bar(assigned)->setValue(0);
        // After the jump to the top, the first task's card may not exist until events have run.
        QCoreApplication::processEvents();
        QWidget *first = nullptr;
        for (QWidget *c : assigned->findChildren<QWidget *>(QStringLiteral("taskCard")))
            if (c->property("taskId").toLongLong() == expected.first())
                first = c;
        QVERIFY(first);
        first->setFocus(Qt::TabFocusReason);
        QList<qint64> walked{expected.first()};
        for (qsizetype i = 1; i < expected.size(); ++i) {
            // The key goes to whichever widget has the focus, so each step starts from where the
            // last one led. A card that failed to take the focus would repeat an id and break the
            // comparison.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            walked << QApplication::focusWidget()->property("taskId").toLongLong();
        }
        QCOMPARE(walked, expected);
        // The focused card is in view, and at the end Down stays on it.
        QWidget *last = QApplication::focusWidget();
        // The visible region is empty for a widget scrolled out of its viewport, so a positive
        // height shows that the view followed the focus.
        QVERIFY(last->visibleRegion().boundingRect().height() > 0);
        QTest::keyClick(last, Qt::Key_Down);
        QCOMPARE(QApplication::focusWidget(), last);
        // And back up to the first.
        for (qsizetype i = 1; i < expected.size(); ++i)
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget()->property("taskId").toLongLong(), expected.first());
    }

    void searchAndOverdueReachEveryPage()
    {
        TasksScreen s(*h->graph);
        s.resize(1800, 900);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QVERIFY(test::waitFor([&] { return s.currentBody() == s.board(); }));
        s.searchField()->setText(QStringLiteral("report"));
        // Only 25 assigned tasks match: all on the board's first page, so no column pages.
        QWidget *assigned = column(s, TaskStatus::assigned);
        // The 25 matches make one page, (25 + 99) / 100 = 1, and the title test in the fake heeds
        // case, so "report" has to be in lower case.
        QVERIFY(test::waitFor([&] { return count(assigned) == QStringLiteral("25"); }));
        QVERIFY(test::waitFor([&] { return ids(assigned).size() == 25; }));

        // With the switch on, the column pages carry it and the search text too.
        server->clearRequests();
        s.searchField()->setText(QStringLiteral("Assigned"));
        // "Assigned" is in the titles of the 250 assigned tasks and in no others, so the column
        // needs its own pages again.
        QVERIFY(test::waitFor([&] { return count(assigned) == QStringLiteral("250"); }));
        s.overdueChip()->click();
        QVERIFY(test::waitFor([&] {
            for (const auto &r : taskRequests(true))
                if (queryValue(r, "overdue") == QLatin1String("1") && queryValue(r, "search") == QLatin1String("Assigned"))
                    return true;
            return false;
        }));
        for (const auto &r : taskRequests(true))
            QCOMPARE(queryValue(r, "search"), QStringLiteral("Assigned"));
    }

    void aFailedPageShowsTryAgainAtTheFootAndRetries()
    {
        // Set before the screen opens, so the column's very first request is the one that fails.
        failStatus = QStringLiteral("in_progress");
        TasksScreen s(*h->graph);
        s.resize(1800, 900);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QWidget *started = column(s, TaskStatus::inProgress);
        auto *retry = started->findChild<QPushButton *>(QStringLiteral("columnRetry"));
        QVERIFY(test::waitFor([&] { return retry->isVisible(); }));
        QCOMPARE(retry->text(), QStringLiteral("Try again"));
        // Its count says it may be short; the columns that loaded say their totals.
        QVERIFY(count(started).endsWith(QLatin1Char('+')));
        // One failing column does not hold back the totals of the others.
        QVERIFY(test::waitFor([&] { return count(column(s, TaskStatus::assigned)) == QStringLiteral("250"); }));

        failStatus.clear();
        // Holds the reply back long enough for the poll below to catch the spinner; the failure is
        // switched off before the click so that this attempt succeeds.
        delayMs = 400;
        retry->click();
        auto *spinner = started->findChild<Spinner *>(QStringLiteral("columnSpinner"));
        QVERIFY(test::waitFor([&] { return spinner->isVisible(); }));
        QVERIFY(!retry->isVisible());
        QVERIFY(test::waitFor([&] { return count(started) == QStringLiteral("120"); }));
        // 120 tasks make two pages, so the retried column must go on past the page that failed at
        // first.
        scrollToEnd(started, idsOf(QStringLiteral("in_progress")).last());
        QCOMPARE(reachable(started), idsOf(QStringLiteral("in_progress")));
    }

    void aBoardThatFitsItsFirstPageAsksForNothingMore()
    {
        // Leaves the first 60 rows of the mixed order, fewer than the 100 that one page holds.
        service.rows.erase(service.rows.begin() + 60, service.rows.end());
        TasksScreen s(*h->graph);
        s.resize(1800, 900);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QVERIFY(test::waitFor([&] { return s.currentBody() == s.board(); }));
        // Gives an unwanted column request time to show up before the count is checked to be zero.
        QTest::qWait(100);
        QCOMPARE(taskRequests(true).size(), 0);
        qsizetype shown = 0;
        for (TaskStatus st : TasksScreen::kColumns) {
            // A count with "+" would mean that the column thinks tasks are still to come.
            QVERIFY(!count(column(s, st)).endsWith(QLatin1Char('+')));
            shown += ids(column(s, st)).size();
        }
        QCOMPARE(shown, 60);
    }
};

QTEST_MAIN(BoardPagesTest)
#include "test_board_pages.moc"
