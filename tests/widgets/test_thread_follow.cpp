// The open thread and what arrives while it is open: where the list stands, the pill, and when
// the conversation is marked read.

#include "core/realtime.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_repository.h"
#include "features/chat/message_thread_controller.h"
#include "features/chat/thread_pane.h"
#include "features/media/picture_viewer.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QAccessible>
#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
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
                return ScriptedServer::reply(200, compact({{"data", thread}}));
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
        QVERIFY(test::waitFor([&] { return bar()->maximum() > 0 && bar()->value() == bar()->maximum(); }));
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
        QVERIFY(pill->isVisible());
        QCOMPARE(pill->text(), QStringLiteral("1 new message"));
        arrive(42);
        QCOMPARE(pill->text(), QStringLiteral("2 new messages"));
        QCOMPARE(pill->accessibleName(), QStringLiteral("2 new messages"));
        QCOMPARE(announced(pane.get()), QStringLiteral("1 new message"));
        QVERIFY(pane->field()->hasFocus());
        QVERIFY(test::waitFor([&] { return shownUnread() == 2; }));
        QCOMPARE(bar()->value(), 0);
        QCOMPARE(reads(), 1);
        // Over the foot of the list, just above the composer, centred.
        const QRect list(pane->messageList()->mapTo(pane.get(), QPoint(0, 0)), pane->messageList()->size());
        QVERIFY(list.contains(pill->geometry()));
        QVERIFY(qAbs(pill->geometry().center().x() - list.center().x()) <= 1);
        QVERIFY(list.bottom() - pill->geometry().bottom() <= 16);

        if (pressPill)
            QTest::mouseClick(pill, Qt::LeftButton);
        else
            bar()->setValue(bar()->maximum());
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

    // The viewer's own send goes to the end, wherever the list stood.
    void ownSend_scrollsToTheEnd()
    {
        open();
        bar()->setValue(0);
        QTest::keyClicks(pane->field(), QStringLiteral("mine"));
        QTest::keyClick(pane->field(), Qt::Key_Return);
        QVERIFY(test::waitFor([&] { return bar()->value() == bar()->maximum() && newestVisible(); }));
        QVERIFY(!pane->newMessagesPill()->isVisible());
    }
};

QTEST_MAIN(ThreadFollowTest)
#include "test_thread_follow.moc"
