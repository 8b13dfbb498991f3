// The notification list beyond its first 40, and the unread count that never reads too low
// without saying so.

#include "features/auth/auth_controller.h"
#include "core/navigation.h"
#include "features/notifications/notifications_controller.h"
#include "features/notifications/notifications_panel.h"
#include "widgets/primitives.h"
#include "widgets/pills.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QApplication>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>

using namespace veldra;
using test::ScriptedServer;

namespace {

// Scans in order and gives the first match. A missing key gives a null string, which isEmpty()
// treats as empty and toLongLong() turns into 0; the paging code and the handler below both rely
// on that.
QString queryValue(const ScriptedServer::Request &r, const QString &key)
{
    for (const auto &[k, v] : r.query)
        if (k == key)
            return v;
    return {};
}

// What the service holds, newest first, and how much of the figures its pages carry.
struct FakeNotifications {
    // "full" sends the paging figures and unread_count, "withoutUnreadCount" the paging figures
    // alone, and "none" leaves out the meta object altogether.
    enum class Meta { full, withoutUnreadCount, none };
    struct Row {
        qint64 id;
        bool read;
    };
    QList<Row> rows;
    Meta meta = Meta::full;

    // Cuts the asked page out of rows and builds the JSON from the current rows and meta on each
    // call, so a test can change either between two requests.
    QByteArray answer(const ScriptedServer::Request &r) const
    {
        // A request without a page reads as 0 and is raised to 1, so the first request, which
        // names none, gets the newest rows.
        const qint64 page = qMax<qint64>(1, queryValue(r, QStringLiteral("page")).toLongLong());
        const qint64 perPage = qMax<qint64>(1, queryValue(r, QStringLiteral("per_page")).toLongLong());
        QJsonArray data;
        // Page 3 at 40 a page over 100 rows runs from 80 up to min(100, 120), which is 20 rows. A
        // page past the end gives an empty array.
        for (qint64 i = (page - 1) * perPage; i < qMin<qint64>(rows.size(), page * perPage); ++i)
            data.append(QJsonObject{{"id", rows[i].id}, {"type", "task_assigned"}, {"title", QStringLiteral("N%1").arg(rows[i].id)},
                                    {"is_read", rows[i].read}});
        QJsonObject body{{"data", data}};
        if (meta != Meta::none) {
            const qint64 total = rows.size();
            // The division rounds up: 100 rows at 40 a page give (100 + 39) / 40 = 3 pages. No
            // rows still make one page.
            QJsonObject m{{"current_page", page}, {"last_page", qMax<qint64>(1, (total + perPage - 1) / perPage)},
                          {"per_page", perPage}, {"total", total}};
            // Counts over all rows, not just the page sent, so the figure includes unread ones the
            // client has not loaded.
            if (meta == Meta::full)
                m.insert("unread_count", qint64(std::count_if(rows.cbegin(), rows.cend(), [](const Row &x) { return !x.read; })));
            body.insert("meta", m);
        }
        return QJsonDocument(body).toJson(QJsonDocument::Compact);
    }
};

using Ids = QList<qint64>;

} // namespace

// Lets the enum be a column type in the data table, whose values pass through QVariant for
// addColumn and QFETCH.
Q_DECLARE_METATYPE(FakeNotifications::Meta)

class NotificationPagesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<test::Harness> harness;
    // The handler reads this, failPages and pageDelayMs afresh for each request, so a change takes
    // effect from the next one.
    FakeNotifications service;
    // Fails only requests that name a page; the first load, which names none, still succeeds.
    bool failPages = false;
    int pageDelayMs = 0;

    NotificationsController &controller() { return harness->graph->controller(notificationsControllerProvider); }
    // Returns a copy of the state as it is now, so the tests call it again after every step
    // instead of keeping one.
    NotificationsState state() { return harness->graph->read(notificationsControllerProvider); }
    // unreadAt holds positions from the newest, not ids. Ids run down from count to 1, so
    // fill(100, {0, 70, 95}) leaves ids 100, 30 and 5 unread.
    void fill(int count, const QSet<int> &unreadAt)
    {
        service.rows.clear();
        for (int i = 0; i < count; ++i)
            service.rows.append({qint64(count - i), !unreadAt.contains(i)});
    }
    // The token has to be in the store before bootstrap() looks for it. The wait afterwards covers
    // the first page, so tests start with a settled list.
    void signIn()
    {
        harness->store->entries.insert(TokenStore::key, QStringLiteral("tok"));
        test::await(harness->graph->controller(authControllerProvider).bootstrap());
        QVERIFY(harness->graph->read(currentUserProvider));
        QVERIFY(test::waitFor([&] { return !state().loading; }));
    }
    // Matches on the end of the path, so /me and the read marks are left out. The requests stay in
    // the order the server recorded them.
    QList<ScriptedServer::Request> listRequests() const
    {
        QList<ScriptedServer::Request> out;
        for (const auto &r : server->requests())
            if (r.path.endsWith("/notifications"))
                out << r;
        return out;
    }

private slots:
    // Runs before each test and each data row, so no rows, failures or delays carry over from the
    // one before.
    void init()
    {
        service = {};
        failPages = false;
        pageDelayMs = 0;
        server = std::make_unique<ScriptedServer>();
        server->setHandler([this](const ScriptedServer::Request &r) {
            if (r.path.endsWith("/me"))
                return ScriptedServer::reply(200, R"({"data":{"id":5,"name":"User 5","email":"u5@orvanta.example","role":"staff"}})");
            if (r.path.endsWith("/notifications")) {
                if (failPages && !queryValue(r, QStringLiteral("page")).isEmpty())
                    return ScriptedServer::reply(503, R"({"message":"Busy, try later."})");
                // Only later pages are delayed; the first is answered at once, which keeps
                // signIn() quick.
                return ScriptedServer::reply(200, service.answer(r), queryValue(r, QStringLiteral("page")).isEmpty() ? 0 : pageDelayMs);
            }
            if (r.path.endsWith("/read-all") || r.path.endsWith("/read"))
                return ScriptedServer::reply(200, R"({"message":"ok"})");
            return ScriptedServer::reply(404, R"({"message":"Not found"})");
        });
        harness = std::make_unique<test::Harness>(server->baseUrl());
    }
    void cleanup()
    {
        // The harness goes first, so its client is gone before the server it talks to.
        harness.reset();
        server.reset();
    }

    void theCountSaysPlusWhileUnreadOnesMayLieBeyond_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QList<int>>("unreadAt");
        QTest::addColumn<FakeNotifications::Meta>("meta");
        QTest::addColumn<QString>("shown");
        using M = FakeNotifications::Meta;
        QList<int> firstForty;
        for (int i = 0; i < 40; ++i)
            firstForty << i;
        // All 30 rows fit in one page of 40 and the paging figures say so, hence the loaded count
        // is exact without a figure from the service.
        QTest::newRow("one page, exact") << 30 << QList<int>{0, 4, 9} << M::withoutUnreadCount << "3";
        QTest::newRow("forty unread, more pages, no figure") << 100 << firstForty << M::withoutUnreadCount << "40+";
        QTest::newRow("a few unread, more pages, no figure") << 100 << QList<int>{1, 2} << M::withoutUnreadCount << "2+";
        // Positions 55 and 99 lie beyond the first 40. The loaded rows alone would give 2, so "4"
        // can only come from unread_count.
        QTest::newRow("the service's figure") << 100 << QList<int>{1, 2, 55, 99} << M::full << "4";
        // Exactly 40 rows fill the page, and without figures nothing tells whether more follow, so
        // the plus stays. The 12 rows of the next case fall short of a page and so prove the end.
        QTest::newRow("no figures at all, a full page") << 40 << QList<int>{0} << M::none << "1+";
        QTest::newRow("no figures at all, a short page") << 12 << QList<int>{0, 1} << M::none << "2";
        QList<int> many;
        for (int i = 0; i < 150; ++i)
            many << i;
        // With 150 unread and an exact figure the text still stops at "99+", so here the plus
        // marks the cap and not a doubt.
        QTest::newRow("a hundred or more") << 200 << many << M::full << "99+";
    }
    void theCountSaysPlusWhileUnreadOnesMayLieBeyond()
    {
        QFETCH(int, count);
        QFETCH(QList<int>, unreadAt);
        QFETCH(FakeNotifications::Meta, meta);
        QFETCH(QString, shown);
        fill(count, QSet<int>(unreadAt.cbegin(), unreadAt.cend()));
        service.meta = meta;
        signIn();
        // The first request is as it always was.
        QCOMPARE(listRequests().first().query, (QList<std::pair<QString, QString>>{{"per_page", "40"}}));
        QCOMPARE(state().unreadText(), shown);
        // The bell's badge reads the same.
        CountBadge badge(0);
        // The badge gets a number and a flag rather than the finished text, so its own way of
        // writing "2+" or "99+" must agree with unreadText().
        badge.setCount(int(state().unreadTotal()), state().unreadIsShort());
        QCOMPARE(badge.text(), shown);
        // Marking all read leaves nothing unread anywhere: no "+" either.
        test::await(controller().markAllRead());
        // This holds for the 100-row cases too, where only 40 rows are loaded: the mark must also
        // clear what the service reported for the rest.
        QCOMPARE(state().unreadText(), QStringLiteral("0"));
        QVERIFY(!state().unreadIsShort());
    }

    void furtherPagesMergeByIdToTheEnd()
    {
        // The first page holds ids 100 to 61, so of the unread ids 100, 30 and 5 only the first is
        // loaded, and the text is "1+".
        fill(100, {0, 70, 95});
        service.meta = FakeNotifications::Meta::withoutUnreadCount;
        signIn();
        QCOMPARE(state().items.size(), 40);
        QVERIFY(state().more);
        QCOMPARE(state().unreadText(), QStringLiteral("1+"));
        // One arrives at the service meanwhile: the next page repeats the first page's last.
        service.rows.prepend({1000, false});
        test::await(controller().loadMore());
        QCOMPARE(listRequests().last().query, (QList<std::pair<QString, QString>>{{"per_page", "40"}, {"page", "2"}}));
        // With the arrival in front, page 2 covers ids 61 to 22. Id 61 is already held, so 39 of
        // the 40 are added: 40 + 39 = 79.
        QCOMPARE(state().items.size(), 79);
        test::await(controller().loadMore());
        // Page 3 brings ids 21 to 1. The service now reports a total of 101 while the list holds
        // 100, so the end must not be judged by comparing those two.
        QCOMPARE(state().items.size(), 100);
        QVERIFY(!state().more);
        Ids ids;
        for (const AppNotification &n : state().items)
            ids << n.id;
        // A set drops duplicates, so equal sizes mean no id was merged in twice.
        QCOMPARE(QSet<qint64>(ids.cbegin(), ids.cend()).size(), ids.size());
        QCOMPARE(ids.first(), 100);
        QCOMPARE(ids.last(), 1);
        // Everything is in: the count is exact (the arrival was never loaded, so not counted).
        QCOMPARE(state().unreadText(), QStringLiteral("3"));
        // No page beyond the last is asked for.
        const auto asked = listRequests().size();
        // With more false, loadMore() must finish without sending anything; the number of requests
        // stays as it was.
        test::await(controller().loadMore());
        QCOMPARE(listRequests().size(), asked);
    }

    void aServiceThatRepeatsItselfEndsTheList()
    {
        fill(100, {});
        signIn();
        // Every page answers with the first.
        server->setHandler([this](const ScriptedServer::Request &r) {
            if (r.path.endsWith("/notifications")) {
                ScriptedServer::Request first = r;
                // Dropping the page from the query makes answer() fall back to page 1, whatever
                // page was asked for.
                first.query = {{"per_page", "40"}};
                return ScriptedServer::reply(200, service.answer(first));
            }
            return ScriptedServer::reply(404, R"({"message":"Not found"})");
        });
        test::await(controller().loadMore());
        QCOMPARE(state().items.size(), 40);
        // The figures still say there are 3 pages. A page that adds no new id has to end the list
        // all the same, or it would go on being asked for.
        QVERIFY(!state().more);
    }

    void unreadableFiguresCountAsNone()
    {
        // Set before signIn(), because here it is the first page whose figures are strings where
        // numbers belong.
        server->setHandler([](const ScriptedServer::Request &r) {
            if (r.path.endsWith("/me"))
                return ScriptedServer::reply(200, R"({"data":{"id":5,"name":"User 5","email":"u5@orvanta.example","role":"staff"}})");
            if (r.path.endsWith("/notifications"))
                return ScriptedServer::reply(200, R"({"data":[{"id":1,"title":"A"},{"id":2,"title":"B","is_read":true}],"meta":{"last_page":"many","unread_count":"lots"}})");
            return ScriptedServer::reply(404, R"({"message":"Not found"})");
        });
        signIn();
        QCOMPARE(state().items.size(), 2);
        // A short page without figures is the last.
        QVERIFY(!state().more);
        // Record 1 has no is_read and counts as unread. The bad unread_count is ignored rather
        // than failing the load, and the short page makes the loaded count exact.
        QCOMPARE(state().unreadText(), QStringLiteral("1"));
    }

    void aFailedPageSaysSoAndIsTriedAgain()
    {
        // Position 50 is on page 2, so none of the first 40 rows is unread and the count of 1
        // rests on the service's figure.
        fill(60, {50});
        signIn();
        failPages = true;
        test::await(controller().loadMore());
        QCOMPARE(state().moreError, QStringLiteral("Busy, try later."));
        // The loading flag must clear on failure as well, and the rows already held must stay, or
        // a second try could not go on from there.
        QVERIFY(!state().loadingMore);
        QCOMPARE(state().items.size(), 40);
        QCOMPARE(state().unreadText(), QStringLiteral("1")); // the service's figure still holds
        failPages = false;
        test::await(controller().loadMore());
        QVERIFY(state().moreError.isEmpty());
        QCOMPARE(state().items.size(), 60);
        // unread() finds the row itself now that page 2 is in.
        QCOMPARE(state().unread(), 1);
    }

    void thePanelLoadsTheNextPageNearItsEnd()
    {
        fill(100, {0});
        signIn();
        harness->router().go("/tasks");
        QWidget window;
        window.resize(1280, 800);
        window.show();
        auto *panel = showNotificationsPanel(*harness->graph, &window, QPoint(1240, 68));
        auto *list = panel->findChild<QScrollArea *>(QStringLiteral("notificationsList"));
        QVERIFY(list);
        // A maximum above 0 means the rows are laid out and taller than the view. Before that,
        // scrolling to the end would move nothing and no page would be asked for.
        QVERIFY(test::waitFor([&] { return list->isVisible() && list->verticalScrollBar()->maximum() > 0; }));
        QCOMPARE(listRequests().size(), 1); // nothing more until the reader nears the end
        // The header counts what the list may not hold yet.
        QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("newCount"))->text(), QStringLiteral("1 New"));

        // Keeps the page on its way long enough for the polling wait to catch the spinner.
        pageDelayMs = 300;
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        auto *spinner = panel->findChild<Spinner *>(QStringLiteral("moreSpinner"));
        QVERIFY(test::waitFor([&] { return spinner->isVisible(); }));
        QVERIFY(test::waitFor([&] { return state().items.size() == 80; }));
        QVERIFY(test::waitFor([&] { return !spinner->isVisible(); }));

        failPages = true;
        // The 40 new rows have raised the maximum, so the bar is no longer at the end and has to
        // be moved again to ask for page 3.
        list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
        auto *retry = panel->findChild<QPushButton *>(QStringLiteral("moreRetry"));
        QVERIFY(test::waitFor([&] { return retry->isVisible(); }));
        QCOMPARE(retry->text(), QStringLiteral("Try again"));
        QCOMPARE(panel->findChild<QLabel *>(QStringLiteral("moreError"))->text(), QStringLiteral("Busy, try later."));
        failPages = false;
        // The button asks for the same page again without any scrolling; its 20 rows bring the
        // list from 80 to 100.
        retry->click();
        QVERIFY(test::waitFor([&] { return state().items.size() == 100; }));
        QVERIFY(test::waitFor([&] { return !retry->isVisible(); }));
        panel->dismiss();
    }

    void aLongPanelMakesRowsOnlyAroundWhatIsInView()
    {
        fill(300, {0, 150, 299});
        signIn();
        harness->router().go("/tasks");
        QWidget window;
        window.resize(1280, 800);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        auto *panel = showNotificationsPanel(*harness->graph, &window, QPoint(1240, 68));
        auto *list = panel->findChild<QScrollArea *>(QStringLiteral("notificationsList"));
        QVERIFY(test::waitFor([&] { return list->isVisible() && list->verticalScrollBar()->maximum() > 0; }));
        // The scroll is part of the polled condition because each page that arrives raises the
        // maximum. The 300 rows take 8 pages, 7 of them fetched this way.
        QVERIFY(test::waitFor([&] {
            list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
            return state().items.size() == 300;
        }));
        const auto shownIds = [&] {
            QList<QWidget *> rows;
            // Row widgets may exist while hidden, so only those visible within the panel count as
            // shown.
            for (QWidget *w : panel->findChildren<QWidget *>(QStringLiteral("notificationRow")))
                if (w->isVisibleTo(panel))
                    rows << w;
            // findChildren() does not return widgets in their order on screen, so the rows are
            // sorted by their vertical position.
            std::sort(rows.begin(), rows.end(), [](QWidget *a, QWidget *b) { return a->y() < b->y(); });
            QList<qint64> out;
            for (QWidget *w : rows)
                out << w->property("notificationId").toLongLong();
            return out;
        };
        QCoreApplication::processEvents();
        // All 300 notifications are loaded at this point, yet fewer than 60 may have a visible
        // row.
        QVERIFY2(shownIds().size() < 60, qPrintable(QString::number(shownIds().size())));
        // Scrolled through from the top, every notification shows once, newest first.
        QList<qint64> seen;
        QScrollBar *bar = list->verticalScrollBar();
        bar->setValue(0);
        for (;;) {
            // Rows for the new scroll position are made as events are handled, so this has to come
            // before they are collected.
            QCoreApplication::processEvents();
            for (qint64 id : shownIds())
                if (!seen.contains(id))
                    seen << id;
            // Checked after collecting, so the last view is included. setValue() stops at the
            // maximum, which lets the loop end.
            if (bar->value() >= bar->maximum())
                break;
            bar->setValue(bar->value() + bar->pageStep());
        }
        Ids expected;
        for (qint64 id = 300; id >= 1; --id)
            expected << id;
        // Compares order as well as content: ids are added top to bottom, view by view, so a
        // skipped or misplaced row would show.
        QCOMPARE(seen, expected);
        // The arrows walk the whole list from the first row to the last.
        bar->setValue(0);
        QCoreApplication::processEvents();
        QWidget *first = nullptr;
        for (QWidget *w : panel->findChildren<QWidget *>(QStringLiteral("notificationRow")))
            if (w->isVisibleTo(panel) && w->property("notificationId").toLongLong() == 300)
                first = w;
        QVERIFY(first);
        first->setFocus(Qt::TabFocusReason);
        Ids walked{300};
        for (int i = 1; i < 300; ++i) {
            // The key goes to whatever has the focus, so each step depends on the last one having
            // moved it to the next row, even where that row had no widget yet.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            walked << QApplication::focusWidget()->property("notificationId").toLongLong();
            // The event loop's turn between two key presses, rows gone out of the window with it.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            // processEvents() does not by itself carry out a deleteLater() posted at this loop
            // level, hence the explicit call before it. A focused row deleted too early would
            // break the walk here.
            QCoreApplication::processEvents();
        }
        QCOMPARE(walked, expected);
        // The walk ended on id 1, so one step up must land on id 2.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget()->property("notificationId").toLongLong(), 2);
        panel->dismiss();
    }
};

QTEST_MAIN(NotificationPagesTest)
#include "test_notification_pages.moc"
