// A conversation list longer than its first 50: further pages as the reader scrolls to its end,
// and a search that says when it covers only what is loaded.

#include "features/auth/auth_controller.h"
#include "features/chat/chat_repository.h"
#include "features/chat/chat_screen.h"
#include "features/chat/thread_pane.h"
#include "core/routing/router.h"
#include "widgets/primitives.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>

using namespace veldra;
using test::ScriptedServer;

namespace {

// Gives the first value stored under the key, or an empty string when the key is absent. Both
// cases matter here: the handler takes an empty "page" to mean the first request, and page() reads
// the same empty string as page 1.
QString queryValue(const ScriptedServer::Request &r, const QString &key)
{
    for (const auto &[k, v] : r.query)
        if (k == key)
            return v;
    return {};
}

QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// Serves both as the account that signs in and as the participant of the generated conversations,
// so the signed-in user belongs to each of them.
const QJsonObject kViv{{"id", 1}, {"name", "Viv Viewer"}, {"role", "staff"}};

} // namespace

// Each test runs against its own server and harness, made in init(). The handler set there reads
// the fields below at the moment a request arrives, so a test can change them while the screen is
// open and the next request follows the new values.
class ConversationPagesTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    // Declared after the server it talks to, so that it is also destroyed first if cleanup() has
    // not already done it.
    std::unique_ptr<test::Harness> h;
    // Newest first: "Team 1" … "Team N".
    int count = 130;
    // Affects only requests that carry a page number; the first load still succeeds, which leaves
    // a list on screen to scroll.
    bool failPages = false;
    int pageDelayMs = 0;
    // A service whose pages are shorter than asked for: the first fits in the view.
    int servedPerPage = 0;

    // Cuts one page out of the numbered conversations. With count 130 and per_page 50, page 3 runs
    // from i = 100 to 129 and gives ids 1100 to 1129, "Team 101" to "Team 130". A page past the
    // end gives an empty data array.
    QByteArray page(const ScriptedServer::Request &r) const
    {
        // An absent number converts to 0 and is raised to 1. The same floor on per_page below
        // keeps the division for last_page from dividing by zero.
        const qint64 number = qMax<qint64>(1, queryValue(r, "page").toLongLong());
        const qint64 perPage = servedPerPage ? servedPerPage : qMax<qint64>(1, queryValue(r, "per_page").toLongLong());
        QJsonArray data;
        for (qint64 i = (number - 1) * perPage; i < qMin<qint64>(count, number * perPage); ++i)
            data.append(QJsonObject{{"id", 1000 + i}, {"type", "channel"}, {"name", QStringLiteral("Team %1").arg(i + 1)},
                                    {"unread_count", 0}, {"participants", QJsonArray{kViv}}});
        // last_page is rounded up: (130 + 49) / 50 is 3. An empty list still reports one page.
        const QJsonObject meta{{"current_page", number}, {"last_page", qMax<qint64>(1, (count + perPage - 1) / perPage)},
                               {"per_page", perPage}, {"total", count}};
        return compact({{"data", data}, {"meta", meta}});
    }
    // A copy of the list requests received so far, in the order the server holds them. Sign-in and
    // the screen's other requests are left out, so the counts compared in the tests concern paging
    // alone.
    QList<ScriptedServer::Request> listRequests() const
    {
        QList<ScriptedServer::Request> out;
        for (const auto &r : server->requests())
            if (r.method == "GET" && r.path == "/api/v1/conversations")
                out << r;
        return out;
    }
    // Counts rows that are not hidden within the screen. A row merely scrolled out of the viewport
    // still counts, as isVisibleTo() looks at hidden state and not at position.
    static QList<qint64> rowIds(ChatScreen &s)
    {
        QList<qint64> out;
        for (QWidget *w : s.findChildren<QWidget *>(QStringLiteral("conversationRow")))
            if (w->isVisibleTo(&s))
                out << w->property("conversationId").toLongLong();
        return out;
    }
    // The maximum grows as pages are added, so callers read it again for each scroll rather than
    // keeping it.
    static QScrollBar *bar(ChatScreen &s) { return s.findChild<QScrollArea *>(QStringLiteral("conversationList"))->verticalScrollBar(); }
    static QString countText(ChatScreen &s) { return s.findChild<QLabel *>(QStringLiteral("chatCount"))->text(); }

private slots:
    void init()
    {
        // QtTest runs all the slots on one object, so what the previous test set would carry over
        // without these resets.
        count = 130;
        failPages = false;
        pageDelayMs = 0;
        servedPerPage = 0;
        server = std::make_unique<ScriptedServer>();
        // Routes by path: sign-in, then the conversation list, and an empty data array for
        // whatever else the screen asks.
        server->setHandler([this](const ScriptedServer::Request &r) {
            if (r.path == "/api/v1/auth/login")
                return ScriptedServer::reply(200, compact({{"token", "t"}, {"user", kViv}}));
            if (r.method == "GET" && r.path == "/api/v1/conversations") {
                // The first load sends no page number, so its presence alone marks a further page.
                // Failure and delay are applied only to those.
                const bool further = !queryValue(r, "page").isEmpty();
                if (further && failPages)
                    return ScriptedServer::reply(503, R"({"message":"Chats are busy."})");
                return ScriptedServer::reply(200, page(r), further ? pageDelayMs : 0);
            }
            return ScriptedServer::reply(200, R"({"data":[]})");
        });
        // The harness needs the server's address, so the server comes first. Sign-in is awaited
        // here so that each screen is built for a signed-in user.
        h = std::make_unique<test::Harness>(server->baseUrl());
        test::await(h->graph->controller(authControllerProvider).login("viv@orvanta.example", "pw"));
    }
    void cleanup()
    {
        // The harness goes while its server still exists, so nothing in it outlives the address it
        // talks to.
        h.reset();
        server.reset();
    }

    void scrollingToTheEndReachesEveryConversation()
    {
        ChatScreen s(*h->graph, std::nullopt);
        s.resize(1100, 720);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QVERIFY(test::waitFor([&] { return rowIds(s).size() >= 50; }));
        // The first request is as it always was; the count is the service's.
        QCOMPARE(listRequests().first().query, (QList<std::pair<QString, QString>>{{"per_page", "50"}}));
        QCOMPARE(countText(s), QStringLiteral("ALL CHATS 130"));
        QCOMPARE(rowIds(s).size(), 50);

        // Set only once the first page is in: it holds the second page back long enough for the
        // spinner to be observed.
        pageDelayMs = 300;
        bar(s)->setValue(bar(s)->maximum());
        auto *spinner = s.findChild<Spinner *>(QStringLiteral("conversationSpinner"));
        QVERIFY(test::waitFor([&] { return spinner->isVisible(); }));
        QVERIFY(test::waitFor([&] { return rowIds(s).size() == 100; }));
        pageDelayMs = 0;
        // Scrolls again on each try, because the end moves down when rows arrive and one jump may
        // land before the list has its new length.
        QVERIFY(test::waitFor([&] {
            bar(s)->setValue(bar(s)->maximum());
            return rowIds(s).size() == 130;
        }));
        const QList<qint64> ids = rowIds(s);
        // 130 rows with 130 distinct ids: no conversation is listed twice where two pages meet.
        QCOMPARE(QSet<qint64>(ids.cbegin(), ids.cend()).size(), 130);
        QStringList pages;
        for (const auto &r : listRequests())
            if (!queryValue(r, "page").isEmpty()) {
                QCOMPARE(queryValue(r, "per_page"), QStringLiteral("50"));
                pages << queryValue(r, "page");
            }
        // Each further page was asked for once and in order, despite the repeated scrolling above,
        // and nothing was asked for past last_page.
        QCOMPARE(pages, (QStringList{"2", "3"}));
        QVERIFY(test::waitFor([&] { return !spinner->isVisible(); }));
    }

    // A first page that fits without scrolling gives the reader nothing to scroll: the next pages
    // come by themselves until the list reaches past the view, and then wait for the reader.
    void aFirstPageThatFitsLoadsTheNext()
    {
        // The screen still asks for 50, but the reply holds 5 and its meta says so: 130
        // conversations become 26 pages.
        servedPerPage = 5;
        ChatScreen s(*h->graph, std::nullopt);
        s.resize(1100, 720);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QVERIFY(test::waitFor([&] { return rowIds(s).size() >= 10; }));
        QVERIFY(test::waitFor([&] { return bar(s)->maximum() > 0; }));
        // Lets a page already under way arrive before the rows are counted; the second wait then
        // shows that the number stays put without scrolling.
        QTest::qWait(200);
        const qsizetype shown = rowIds(s).size();
        QVERIFY2(shown < count, qPrintable(QString::number(shown)));
        QTest::qWait(200);
        QCOMPARE(rowIds(s).size(), shown);
    }

    void aConversationFromAFurtherPageOpensWithItsHeader()
    {
        ChatScreen s(*h->graph, std::nullopt);
        s.resize(1100, 720);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        // Id 1060 lies in the second page, 1050 to 1099, so at least 100 rows must be in before it
        // is selected.
        QVERIFY(test::waitFor([&] {
            bar(s)->setValue(bar(s)->maximum());
            return rowIds(s).size() >= 100;
        }));
        s.select(1000 + 60); // "Team 61", on the second page, titled as channels are
        QVERIFY(s.threadPane());
        auto *title = s.threadPane()->findChild<QLabel *>(QStringLiteral("threadTitle"));
        QVERIFY2(test::waitFor([&] { return title->text() == QStringLiteral("#team-61"); }), qPrintable(title->text()));
        // A reload of the first page (as after a send) keeps it.
        h->graph->invalidate(conversationsProvider);
        QVERIFY(test::waitFor([&] { return !h->graph->read(conversationsProvider).isLoading(); }));
        // Leaves time for a late update to change the title after the reload has finished.
        QTest::qWait(50);
        QVERIFY(title->text() == QStringLiteral("#team-61"));
    }

    void theSearchSaysWhenItCoversOnlyWhatIsLoaded()
    {
        ChatScreen s(*h->graph, std::nullopt);
        s.resize(1100, 720);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QVERIFY(test::waitFor([&] { return rowIds(s).size() == 50; }));
        QLabel *note = s.searchNote();
        QVERIFY(!note->isVisible());
        s.searchField()->setText(QStringLiteral("Team 12"));
        // Team 12 and Team 120-129: only the first is loaded.
        QCOMPARE(rowIds(s), (QList<qint64>{1011}));
        QVERIFY(note->isVisible());
        QCOMPARE(note->text(), QStringLiteral("Only loaded chats are searched"));
        // A search narrows the list without paging through the rest behind the reader's back.
        QTest::qWait(100);
        // Filtering leaves one row, which brings the end of the list into view. That must not
        // count as the reader scrolling there, so the first request remains the only one.
        QCOMPARE(listRequests().size(), 1);
        s.searchField()->clear();
        QVERIFY(!note->isVisible());
        QVERIFY(test::waitFor([&] {
            bar(s)->setValue(bar(s)->maximum());
            return rowIds(s).size() == 130;
        }));
        // Everything is in: the search covers it all and says nothing.
        s.searchField()->setText(QStringLiteral("Team 12"));
        // Team 12 and the ten from Team 120 to Team 129.
        QCOMPARE(rowIds(s).size(), 11);
        QVERIFY(!note->isVisible());
    }

    void aFailedPageOffersTryAgain()
    {
        // Set before the screen exists, yet the first 50 rows load, since that request has no page
        // number.
        failPages = true;
        ChatScreen s(*h->graph, std::nullopt);
        s.resize(1100, 720);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QVERIFY(test::waitFor([&] { return rowIds(s).size() == 50; }));
        bar(s)->setValue(bar(s)->maximum());
        auto *retry = s.findChild<QPushButton *>(QStringLiteral("conversationRetry"));
        QVERIFY(test::waitFor([&] { return retry->isVisible(); }));
        QCOMPARE(retry->text(), QStringLiteral("Try again"));
        // The failure does not repeat itself on every scroll.
        const auto asked = listRequests().size();
        // Setting a scroll bar to the value it already has emits no signal, so the bar steps off
        // the end before returning to it.
        bar(s)->setValue(bar(s)->maximum() - 1);
        bar(s)->setValue(bar(s)->maximum());
        QTest::qWait(100);
        QCOMPARE(listRequests().size(), asked);
        // The handler reads the flag per request, so the retry gets a proper page without a new
        // handler.
        failPages = false;
        retry->click();
        QVERIFY(test::waitFor([&] { return rowIds(s).size() >= 100; }));
        QVERIFY(!retry->isVisible());
    }

    void unreadableFiguresStillShowTheList()
    {
        // Replaces the handler from init() after sign-in. Its "meta" is a string where an object
        // is expected, so there is neither a total nor a last page to read: the count falls back
        // to the one row shown, and no further page is requested.
        server->setHandler([](const ScriptedServer::Request &r) {
            if (r.path == "/api/v1/auth/login")
                return ScriptedServer::reply(200, compact({{"token", "t"}, {"user", kViv}}));
            if (r.path == "/api/v1/conversations")
                return ScriptedServer::reply(200, R"({"data":[{"id":7,"type":"channel","name":"Team 7"}],"meta":"page one"})");
            return ScriptedServer::reply(200, R"({"data":[]})");
        });
        ChatScreen s(*h->graph, std::nullopt);
        s.resize(1100, 720);
        s.show();
        QVERIFY(test::waitFor([&] { return rowIds(s) == QList<qint64>{7}; }));
        QCOMPARE(countText(s), QStringLiteral("ALL CHATS 1"));
        QTest::qWait(100);
        QCOMPARE(listRequests().size(), 1);
    }

    // A long list makes rows only around the view; the arrows still walk every conversation.
    void aLongListMakesOnlyTheRowsNearTheView()
    {
        // 300 conversations at 50 a page make six requests: the first load and pages 2 to 6.
        count = 300;
        ChatScreen s(*h->graph, std::nullopt);
        s.resize(1100, 720);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        auto *spinner = s.findChild<Spinner *>(QStringLiteral("conversationSpinner"));
        // The sixth request is recorded before its reply is shown, so the spinner must be gone as
        // well. The longer limit leaves room for five scrolls and loads.
        QVERIFY(test::waitFor([&] {
            bar(s)->setValue(bar(s)->maximum());
            return listRequests().size() == 6 && !spinner->isVisible();
        }, 20000));
        // Unlike rowIds(), this counts hidden row widgets too, so it measures how many were made
        // and not how many are shown.
        auto made = [&] { return s.findChildren<QWidget *>(QStringLiteral("conversationRow")).size(); };
        QVERIFY2(made() < 100, qPrintable(QString::number(made())));
        // At the end the last conversation is in view, in its place below the one before it.
        QVERIFY(test::waitFor([&] { return rowIds(s).contains(1299); }));
        QCOMPARE(s.findChild<QLabel *>(QStringLiteral("chatCount"))->text(), QStringLiteral("ALL CHATS 300"));

        // From the first row, Down walks to the last, each one in view as it gets the focus.
        bar(s)->setValue(0);
        QWidget *row = nullptr;
        QVERIFY(test::waitFor([&] {
            for (QWidget *w : s.findChildren<QWidget *>(QStringLiteral("conversationRow")))
                if (w->isVisible() && w->property("conversationId").toLongLong() == 1000)
                    row = w;
            return row != nullptr;
        }));
        row->setFocus(Qt::TabFocusReason);
        auto *viewport = s.findChild<QScrollArea *>(QStringLiteral("conversationList"))->viewport();
        QSet<qint64> reached;
        // 299 presses lead from the first of 300 rows to the last. Ids are noted after each press,
        // so the first row is not among them, and 299 distinct ids mean that none was skipped or
        // met twice.
        for (int i = 0; i < 299; ++i) {
            // The focused widget is looked up anew each time, as the row with the focus can be a
            // different widget after every press.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down);
            QWidget *at = QApplication::focusWidget();
            QVERIFY(at && at->objectName() == QStringLiteral("conversationRow"));
            reached.insert(at->property("conversationId").toLongLong());
            // The row's rectangle in viewport coordinates; contains() wants all of it inside, so a
            // row cut off at an edge fails.
            const QRect inView(at->mapTo(viewport, QPoint(0, 0)), at->size());
            QVERIFY2(viewport->rect().contains(inView), qPrintable(QStringLiteral("%1: %2,%3 %4x%5 in %6 bar %7/%8").arg(i).arg(inView.x()).arg(inView.y()).arg(inView.width()).arg(inView.height()).arg(viewport->height()).arg(bar(s)->value()).arg(bar(s)->maximum())));
        }
        QCOMPARE(reached.size(), 299);
        QCOMPARE(QApplication::focusWidget()->property("conversationId").toLongLong(), 1299);
        QVERIFY(QApplication::focusWidget()->accessibleName().startsWith(QStringLiteral("#team-300")));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down); // nothing below the last
        QCOMPARE(QApplication::focusWidget()->property("conversationId").toLongLong(), 1299);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Up);
        QCOMPARE(QApplication::focusWidget()->property("conversationId").toLongLong(), 1298);
        QVERIFY2(made() < 100, qPrintable(QString::number(made())));
        // Selecting from the far end marks that row, and only it.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        QCOMPARE(s.selectedId(), std::optional<qint64>(1298));
        // Hidden rows are counted too, so a spare widget that kept its mark from another
        // conversation would show up here.
        int selected = 0;
        for (QWidget *w : s.findChildren<QWidget *>(QStringLiteral("conversationRow")))
            selected += w->property("selected").toBool() ? 1 : 0;
        QCOMPARE(selected, 1);
    }

    void aListOfOnePageAsksForNothingMore()
    {
        // (20 + 49) / 50 gives a last_page of 1, so scrolling has nothing to fetch and a search
        // already covers everything.
        count = 20;
        ChatScreen s(*h->graph, std::nullopt);
        s.resize(1100, 720);
        s.show();
        QVERIFY(QTest::qWaitForWindowExposed(&s));
        QVERIFY(test::waitFor([&] { return rowIds(s).size() == 20; }));
        bar(s)->setValue(bar(s)->maximum());
        QTest::qWait(100);
        QCOMPARE(listRequests().size(), 1);
        QCOMPARE(countText(s), QStringLiteral("ALL CHATS 20"));
        s.searchField()->setText(QStringLiteral("Team"));
        QVERIFY(!s.searchNote()->isVisible());
    }
};

QTEST_MAIN(ConversationPagesTest)
#include "test_conversation_pages.moc"
