// The open thread and what arrives while it is open: where the list stands, the pill, and when
// the conversation is marked read.

#include "core/realtime.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_repository.h"
#include "features/chat/message_thread_controller.h"
#include "features/chat/thread_find.h"
#include "features/chat/thread_pane.h"
#include "features/media/picture_viewer.h"
#include "widgets/primitives.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QAccessible>
#include <QApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace veldra;
using test::ScriptedServer;

namespace {

constexpr qint64 kConversation = 20;
constexpr qint64 kViewer = 1;
constexpr qint64 kBo = 2;

// The time follows from the id: 09:00 plus one minute per id, so 41 is stamped 09:41 and 500 is
// stamped 17:20. A higher id is therefore also a later message, and sorting by either gives the
// same order.
QJsonObject message(qint64 id, qint64 sender, const QString &body)
{
    const QString at = QDateTime(QDate(2025, 3, 10), QTime(9, 0)).addSecs(id * 60).toString(Qt::ISODate);
    return QJsonObject{{"id", id}, {"conversation_id", kConversation}, {"sender_id", sender}, {"body", body}, {"created_at", at}};
}

QByteArray compact(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact); }

// What a screen reader hears of the pane when an arrival is announced.
QString announced(QWidget *pane)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(pane);
    return iface ? iface->text(QAccessible::Description) : QString();
}

} // namespace

class ThreadFollowTest : public QObject {
    Q_OBJECT

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<test::Harness> h;
    std::unique_ptr<ThreadPane> pane;
    QJsonArray thread;
    int unread = 0; // as the service counts it for the viewer
    // Pages as the reference service does ("limit", "before_id"); otherwise every answer is the
    // whole thread.
    bool paged = false;
    int failOlder = 0;  // this many requests with "before_id" fail
    int olderDelay = 0;

    ScriptedServer::Response page(const ScriptedServer::Request &r)
    {
        if (!paged)
            return ScriptedServer::reply(200, compact({{"data", thread}}));
        int limit = 30;
        std::optional<qint64> before;
        for (const auto &[key, value] : r.query) {
            if (key == "limit")
                limit = value.toInt();
            else if (key == "before_id")
                before = value.toLongLong();
        }
        if (before && failOlder > 0) {
            --failOlder;
            return ScriptedServer::reply(500, R"({"message":"Server exploded."})", olderDelay);
        }
        QJsonArray eligible;
        for (const QJsonValue &m : std::as_const(thread)) {
            if (!before || m.toObject().value("id").toInteger() < *before)
                eligible.append(m);
        }
        QJsonArray out;
        for (qsizetype i = std::max<qsizetype>(0, eligible.size() - limit); i < eligible.size(); ++i)
            out.append(eligible.at(i));
        return ScriptedServer::reply(200, compact({{"data", out}}), before ? olderDelay : 0);
    }

    void start()
    {
        server = std::make_unique<ScriptedServer>();
        const QString messages = QStringLiteral("/api/v1/conversations/%1/messages").arg(kConversation);
        server->setHandler([this, messages](const ScriptedServer::Request &r) {
            if (r.path == "/api/v1/auth/login")
                return ScriptedServer::reply(200, R"({"token":"t","user":{"id":1,"name":"Viv Viewer","role":"staff"}})");
            if (r.method == "GET" && r.path == "/api/v1/conversations") {
                const QJsonObject direct{{"id", kConversation}, {"type", "direct"}, {"unread_count", unread},
                                         {"participants", QJsonArray{QJsonObject{{"id", kViewer}, {"name", "Viv Viewer"}},
                                                                     QJsonObject{{"id", kBo}, {"name", "Bo Brandt"}}}}};
                return ScriptedServer::reply(200, compact({{"data", QJsonArray{direct}}}));
            }
            if (r.method == "GET" && r.path == messages)
                return page(r);
            if (r.method == "POST" && r.path == messages)
                return ScriptedServer::reply(201, compact({{"data", message(500, kViewer, "mine")}}));
            if (r.method == "POST" && r.path.endsWith("/read")) {
                unread = 0;
                return ScriptedServer::reply(200, R"({"message":"ok"})");
            }
            return ScriptedServer::reply(404, R"({"message":"Not found."})");
        });
        h = std::make_unique<test::Harness>(server->baseUrl());
        test::await(h->graph->controller(authControllerProvider).login("viv@orvanta.example", "pw"));
        // The shell keeps the conversation list, with its badges, loaded.
        h->graph->listen(conversationsProvider, [](const graph::AsyncValue<QList<Conversation>> &) {});
    }

    // The pane in an active window, its first load shown.
    void open()
    {
        pane = std::make_unique<ThreadPane>(*h->graph, kConversation, kViewer);
        pane->resize(640, 420);
        pane->show();
        QApplication::setActiveWindow(pane.get());
        QVERIFY(QTest::qWaitForWindowActive(pane.get()));
        QVERIFY(test::waitFor([&] { return pane->currentBody() == pane->messageList(); }));
        // The maximum must be above 0 because an empty or not yet laid out list has value 0 and
        // maximum 0, which would pass as being at the end.
        QVERIFY(test::waitFor([&] { return bar()->maximum() > 0 && bar()->value() == bar()->maximum(); }));
        // Opening in an active window sends one read mark. Later checks build on this: 1 means
        // nothing more was marked, 2 means one further mark.
        QVERIFY(test::waitFor([&] { return reads() == 1; }));
        pane->field()->setFocus();
    }

    QScrollBar *bar() const { return pane->messageList()->verticalScrollBar(); }
    int reads() const
    {
        int n = 0;
        for (const auto &r : server->requests())
            n += r.method == "POST" && r.path.endsWith("/read");
        return n;
    }
    int shownUnread() const
    {
        const auto v = h->graph->read(conversationsProvider);
        return v.hasValue() ? int(v.value()->first().unreadCount) : -1;
    }
    // Bo writes; the service counts it unread until a read mark.
    void arrive(qint64 id)
    {
        ++unread;
        h->graph->read(realtimeClientProvider)
            ->dispatch(MessageThreadController::channelFor(kConversation), QStringLiteral("message.sent"),
                       message(id, kBo, QStringLiteral("news %1").arg(id)));
    }
    QWidget *row(qint64 id) const
    {
        for (QWidget *w : pane->findChildren<QWidget *>("messageItem")) {
            if (w->property("messageId").toLongLong() == id)
                return w;
        }
        return nullptr;
    }
    // Where a row stands in the visible part of the list.
    int shownAt(qint64 id) const
    {
        QWidget *w = row(id);
        return w ? w->mapTo(pane->messageList()->viewport(), QPoint(0, 0)).y() : std::numeric_limits<int>::min();
    }
    int olderRequests() const
    {
        int n = 0;
        for (const auto &r : server->requests()) {
            for (const auto &q : r.query)
                n += q.first == "before_id";
        }
        return n;
    }
    void say(qint64 from, qint64 to)
    {
        for (qint64 id = from; id <= to; ++id) {
            ++unread;
            thread.append(message(id, kBo, QStringLiteral("Missed number %1").arg(id)));
        }
    }
    MessageThreadController &controller() { return h->graph->controller(messageThreadProvider(kConversation)); }
    QList<qint64> shownIds() const
    {
        QList<qint64> out;
        for (const Message &m : h->graph->read(messageThreadProvider(kConversation)).messages)
            out << m.id;
        return out;
    }
    static QList<qint64> range(qint64 from, qint64 to)
    {
        QList<qint64> out;
        for (qint64 id = from; id <= to; ++id)
            out << id;
        return out;
    }
    QLabel *historyText() const { return pane->historyRow()->findChild<QLabel *>("threadHistoryText"); }

    // The newest row lies wholly inside the visible part of the list.
    bool newestVisible() const
    {
        const QList<QWidget *> items = pane->findChildren<QWidget *>("messageItem");
        QWidget *newest = nullptr;
        for (QWidget *w : items) {
            if (!newest || w->property("messageId").toLongLong() > newest->property("messageId").toLongLong())
                newest = w;
        }
        QWidget *viewport = pane->messageList()->viewport();
        const QRect r(newest->mapTo(viewport, QPoint(0, 0)), newest->size());
        return viewport->rect().contains(r);
    }

private slots:
    void init()
    {
        thread = {};
        for (qint64 id = 1; id <= 40; ++id)
            thread.append(message(id, id % 3 ? kBo : kViewer, QStringLiteral("Message number %1").arg(id)));
        unread = 0;
        paged = false;
        failOlder = 0;
        olderDelay = 0;
        start();
    }
    void cleanup()
    {
        pane.reset();
        h.reset();
        server.reset();
    }

    void firstLoad_showsTheNewest()
    {
        open();
        QVERIFY(newestVisible());
        QVERIFY(!pane->newMessagesPill()->isVisible());
        QCOMPARE(announced(pane.get()), QString());
    }

    // At the end, a message from elsewhere is followed, heard and marked read at once; the
    // composer keeps the focus.
    void arrivalAtTheEnd_followsAndMarksRead()
    {
        open();
        QVERIFY(pane->field()->hasFocus());
        // The list already stands at its end, so value equal to maximum proves nothing by itself.
        // Only a maximum above this one shows that the new row was laid out and followed.
        const int before = bar()->maximum();
        arrive(41);
        QVERIFY(test::waitFor([&] { return bar()->maximum() > before && bar()->value() == bar()->maximum(); }));
        QVERIFY(newestVisible());
        QVERIFY(test::waitFor([&] { return reads() == 2; }));
        QVERIFY(!pane->newMessagesPill()->isVisible());
        QVERIFY(test::waitFor([&] { return shownUnread() == 0; }));
        QCOMPARE(announced(pane.get()), QStringLiteral("1 new message"));
        QVERIFY(pane->field()->hasFocus());
    }

    // Scrolled up, arrivals leave the list where it is and show the pill; nothing is marked
    // read (the badge shows them) until the pill is pressed or the end is reached.
    void arrivalScrolledUp_showsPillUntilTheEnd_data()
    {
        QTest::addColumn<bool>("pressPill");
        QTest::newRow("pill pressed") << true;
        QTest::newRow("scrolled to the end") << false;
    }
    void arrivalScrolledUp_showsPillUntilTheEnd()
    {
        QFETCH(bool, pressPill);
        open();
        bar()->setValue(0);
        arrive(41);
        QPushButton *pill = pane->newMessagesPill();
        // Checked without waiting, so the pill has to appear within the dispatch itself.
        QVERIFY(pill->isVisible());
        QCOMPARE(pill->text(), QStringLiteral("1 new message"));
        arrive(42);
        QCOMPARE(pill->text(), QStringLiteral("2 new messages"));
        QCOMPARE(pill->accessibleName(), QStringLiteral("2 new messages"));
        // The second arrival has changed the pill but not the announcement, which still holds the
        // text of the first.
        QCOMPARE(announced(pane.get()), QStringLiteral("1 new message"));
        QVERIFY(pane->field()->hasFocus());
        // Waiting for the badge lets the event loop run, so a late scroll or read mark would show
        // up in the two checks after it.
        QVERIFY(test::waitFor([&] { return shownUnread() == 2; }));
        QCOMPARE(bar()->value(), 0);
        QCOMPARE(reads(), 1);
        // Over the foot of the list, just above the composer, centred.
        const QRect list(pane->messageList()->mapTo(pane.get(), QPoint(0, 0)), pane->messageList()->size());
        QVERIFY(list.contains(pill->geometry()));
        // One pixel of slack covers integer rounding when the widths differ by an odd number.
        QVERIFY(qAbs(pill->geometry().center().x() - list.center().x()) <= 1);
        QVERIFY(list.bottom() - pill->geometry().bottom() <= 16);

        if (pressPill)
            QTest::mouseClick(pill, Qt::LeftButton);
        else
            bar()->setValue(bar()->maximum());
        // No wait here either: the press must move the list at once, not through an animation.
        QCOMPARE(bar()->value(), bar()->maximum());
        QVERIFY(newestVisible());
        QVERIFY(!pill->isVisible());
        QVERIFY(test::waitFor([&] { return reads() == 2 && shownUnread() == 0; }));
        QVERIFY(pane->field()->hasFocus());
    }

    // A window in the background, minimised or under the picture viewer follows the end but
    // marks nothing read; coming back to it does.
    void arrivalUnseenWindow_marksReadOnReturn_data()
    {
        QTest::addColumn<QString>("hidden");
        QTest::newRow("inactive") << "inactive";
        QTest::newRow("minimised") << "minimised";
        QTest::newRow("under the picture viewer") << "viewer";
    }
    void arrivalUnseenWindow_marksReadOnReturn()
    {
        QFETCH(QString, hidden);
        open();
        QWidget other;
        QPointer<media::PictureViewer> viewer;
        if (hidden == "minimised") {
            pane->showMinimized();
            QVERIFY(test::waitFor([&] { return pane->isMinimized(); }));
        } else if (hidden == "inactive") {
            other.show();
            QApplication::setActiveWindow(&other);
            QVERIFY(QTest::qWaitForWindowActive(&other));
            QVERIFY(!pane->isActiveWindow());
        } else {
            viewer = media::PictureViewer::open(pane.get(), {.file = {.url = "http://127.0.0.1:1/p.png"}}, nullptr, nullptr);
            QVERIFY(viewer && viewer->isVisible());
        }
        arrive(41);
        QVERIFY(test::waitFor([&] { return shownUnread() == 1; }));
        QTest::qWait(100);
        QCOMPARE(reads(), 1);
        QVERIFY(!pane->newMessagesPill()->isVisible());

        if (hidden == "minimised")
            pane->showNormal();
        if (viewer)
            viewer->close();
        QApplication::setActiveWindow(pane.get());
        QVERIFY(test::waitFor([&] { return reads() == 2 && shownUnread() == 0; }));
        QCOMPARE(bar()->value(), bar()->maximum());
        QVERIFY(newestVisible());
    }

    // Scrolled near the top, the 30 before the oldest come above it; what the reader looked at
    // stays where it was, a spinner shows meanwhile, and the start says so.
    void history_scrollUpLoadsOlderKeepingTheView()
    {
        paged = true;
        thread = {};
        for (qint64 id = 1; id <= 70; ++id)
            thread.append(message(id, id % 3 ? kBo : kViewer, QStringLiteral("Message number %1").arg(id)));
        olderDelay = 150;
        open();
        QCOMPARE(shownIds().first(), 41);
        Spinner *spinner = pane->historyRow()->findChild<Spinner *>();
        QVERIFY(!spinner->isVisible());
        QCOMPARE(olderRequests(), 0);

        bar()->setValue(bar()->maximum() / 2);
        QVERIFY(test::waitFor([&] { return row(45) != nullptr; }));
        const int before = shownAt(45);
        bar()->setValue(bar()->value() - 1);
        QVERIFY(test::waitFor([&] { return shownAt(45) == before + 1; }));
        // Within a screen of the top.
        bar()->setValue(pane->messageList()->viewport()->height() / 2);
        const int at = shownAt(45);
        QVERIFY(test::waitFor([&] { return spinner->isVisible(); }));
        // The spinner takes no room of its own from the rows.
        QCOMPARE(shownAt(45), at);
        QVERIFY(test::waitFor([&] { return shownIds().first() == 11; }));
        QCOMPARE(shownAt(45), at);
        // Rows that settle their size later move nothing either.
        QTest::qWait(30);
        QCOMPARE(shownAt(45), at);
        pane->grab().save(QDir::temp().filePath(QStringLiteral("veldra_thread_history.png")));
        QVERIFY(!spinner->isVisible());
        QCOMPARE(olderRequests(), 1);
        // Find counts what is loaded.
        pane->openFind();
        QTest::keyClicks(pane->findBar()->field(), QStringLiteral("Message number"));
        QVERIFY(test::waitFor([&] { return pane->findMatches().size() == 60; }));
        pane->closeFind();

        bar()->setValue(0);
        QVERIFY(test::waitFor([&] { return row(1) != nullptr; }));
        QVERIFY(test::waitFor([&] { return historyText()->isVisible(); }));
        QCOMPARE(historyText()->text(), QStringLiteral("This is the beginning of the conversation"));
        QCOMPARE(olderRequests(), 2);
        // Nothing older to ask for.
        bar()->setValue(1);
        bar()->setValue(0);
        QTest::qWait(50);
        QCOMPARE(olderRequests(), 2);
        // Arrivals keep working on the longer list.
        arrive(71);
        QVERIFY(test::waitFor([&] { return pane->newMessagesPill()->isVisible(); }));
    }

    void history_failureOffersTryAgain()
    {
        paged = true;
        failOlder = 1;
        thread = {};
        for (qint64 id = 1; id <= 45; ++id)
            thread.append(message(id, kBo, QStringLiteral("Message number %1").arg(id)));
        open();
        bar()->setValue(0);
        QVERIFY(test::waitFor([&] { return historyText()->isVisible(); }));
        QCOMPARE(historyText()->text(), QStringLiteral("Server exploded."));
        pane->grab().save(QDir::temp().filePath(QStringLiteral("veldra_thread_history_failed.png")));
        auto *retry = pane->historyRow()->findChild<QPushButton *>("threadHistoryRetry");
        QVERIFY(retry->isVisible());
        QCOMPARE(retry->text(), QStringLiteral("Try again"));
        QVERIFY(!row(15));
        QTest::mouseClick(retry, Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return row(1) != nullptr; }));
        QVERIFY(!retry->isVisible());
        QCOMPARE(historyText()->text(), QStringLiteral("This is the beginning of the conversation"));
    }

    // After a long outage every missed message shows, the pill counts them all, and the read
    // mark waits until they were seen.
    void catchUp_longOutageShowsEveryMissedMessage()
    {
        paged = true;
        open();
        bar()->setValue(bar()->maximum() - pane->messageList()->viewport()->height() * 2);
        say(41, 90);
        test::await(controller().catchUp());
        QCOMPARE(shownIds(), range(11, 90));
        QVERIFY(pane->newMessagesPill()->isVisible());
        QCOMPARE(pane->newMessagesPill()->text(), QStringLiteral("50 new messages"));
        QTest::qWait(50);
        QCOMPARE(reads(), 1);
        QTest::mouseClick(pane->newMessagesPill(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return reads() == 2; }));
    }

    // Past the bound the catch-up stops; a divider stands where messages were not loaded and
    // loads them when pressed, and only then is the conversation marked read.
    void catchUp_pastTheBoundShowsADividerThatLoads()
    {
        paged = true;
        open();
        bar()->setValue(bar()->maximum() - pane->messageList()->viewport()->height() * 2);
        say(41, 440);
        test::await(controller().catchUp());
        QPointer<QPushButton> gap = pane->gapButton(141);
        QVERIFY(gap);
        QCOMPARE(gap->text(), QStringLiteral("Earlier messages not loaded"));
        QCOMPARE(shownIds(), range(11, 40) + range(141, 440));
        QCOMPARE(pane->newMessagesPill()->text(), QStringLiteral("300 new messages"));
        // The divider stands between what was shown and what came.
        QVERIFY(test::waitFor([&] {
            const int y = gap->mapTo(pane->messageList()->widget(), QPoint(0, 0)).y();
            return y > row(40)->y() && y < row(141)->y();
        }));
        QTest::mouseClick(pane->newMessagesPill(), Qt::LeftButton);
        QVERIFY(!pane->newMessagesPill()->isVisible());
        QTest::qWait(50);
        QCOMPARE(reads(), 1);

        // Back up to it, as the reader would.
        for (int step = 0; step < 400 && !(gap = pane->gapButton(141)); ++step) {
            bar()->setValue(bar()->value() - pane->messageList()->viewport()->height() / 2);
            QTest::qWait(1);
        }
        QVERIFY(gap);
        pane->messageList()->ensureWidgetVisible(gap);
        pane->grab().save(QDir::temp().filePath(QStringLiteral("veldra_thread_gap.png")));
        QTest::mouseClick(gap, Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return shownIds() == range(11, 440); }));
        QVERIFY(test::waitFor([&] { return !pane->gapButton(141); }));
        QVERIFY(test::waitFor([&] { return reads() == 2; }));
    }

    // A long thread holds widgets only for the rows near the view; the others are built as the
    // view nears them, and find builds the row of a match it brings into view.
    void longThread_buildsOnlyRowsNearTheView()
    {
        paged = true;
        // A file the keyboard can reach, near the top.
        QJsonObject withFile = message(12, kBo, QStringLiteral("The notes"));
        withFile.insert("attachments", QJsonArray{QJsonObject{{"id", 1}, {"url", server->baseUrl().toString() + "/files/notes.txt"},
                                                              {"file_name", "notes.txt"}, {"file_type", "text/plain"}, {"file_size", 10}}});
        thread.replace(11, withFile);
        open();
        say(41, 330);
        test::await(controller().catchUp());
        QCOMPARE(shownIds(), range(11, 330));
        QTest::mouseClick(pane->newMessagesPill(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return row(330) != nullptr && newestVisible(); }));
        const auto built = [&] { return pane->findChildren<QWidget *>("messageItem").size(); };
        QVERIFY2(built() < 120, qPrintable(QString::number(built())));

        for (int step = 0; step < 100 && !row(11); ++step) {
            bar()->setValue(0);
            QTest::qWait(1);
        }
        QVERIFY(row(11));
        QCOMPARE(shownAt(11) >= 0, true);
        pane->grab().save(QDir::temp().filePath(QStringLiteral("veldra_thread_long_top.png")));
        QVERIFY(!row(330));
        QVERIFY2(built() < 120, qPrintable(QString::number(built())));

        // The row with the keyboard focus stays, however far the view goes.
        QWidget *file = nullptr;
        for (QWidget *w : row(12)->findChildren<QWidget *>()) {
            if (w->focusPolicy() == Qt::StrongFocus && !file)
                file = w;
        }
        QVERIFY(file);
        file->setFocus(Qt::TabFocusReason);
        QVERIFY(file->hasFocus());
        for (int step = 0; step < 100 && !row(330); ++step) {
            bar()->setValue(bar()->maximum());
            QTest::qWait(1);
        }
        QVERIFY(row(330));
        QVERIFY(!row(100));
        QVERIFY(row(12));
        QVERIFY(file->hasFocus());

        pane->openFind();
        QTest::keyClicks(pane->findBar()->field(), QStringLiteral("Missed number 329"));
        QVERIFY(test::waitFor([&] { return pane->findMatches().size() == 1; }));
        QVERIFY(test::waitFor([&] {
            QWidget *w = row(329);
            if (!w)
                return false;
            const QRect r(w->mapTo(pane->messageList()->viewport(), QPoint(0, 0)), w->size());
            return pane->messageList()->viewport()->rect().intersects(r);
        }));
    }

    // The viewer's own send goes to the end, wherever the list stood.
    void ownSend_scrollsToTheEnd()
    {
        open();
        bar()->setValue(0);
        QTest::keyClicks(pane->field(), QStringLiteral("mine"));
        QTest::keyClick(pane->field(), Qt::Key_Return);
        // The list was put at 0 beforehand, so this cannot hold until the send has moved it.
        QVERIFY(test::waitFor([&] { return bar()->value() == bar()->maximum() && newestVisible(); }));
        QVERIFY(!pane->newMessagesPill()->isVisible());
    }
};

QTEST_MAIN(ThreadFollowTest)
#include "test_thread_follow.moc"
