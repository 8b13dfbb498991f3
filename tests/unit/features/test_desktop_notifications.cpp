#include "app/app.h"
#include "app/app_router.h"
#include "app/app_shell.h"
#include "core/realtime.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_repository.h"
#include "features/chat/message_thread_controller.h"
#include "features/notifications/desktop_notifications.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/notification_bus.h"
#include "support/scripted_server.h"

#include <QApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QMenu>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace veldra;
using test::ScriptedServer;

namespace {

// The service's id for the first notice of a test.
constexpr uint kFirstNotice = test::FakeNotifications::firstId + 1;

// The signed-in user. Its id 5 is repeated in the private-user.5 channel and as the viewer given
// to messageNotice(), so these must agree.
const QByteArray kPat = R"({"id":5,"name":"Pat Doe","email":"pat@orvanta.example","role":"staff"})";
const QByteArray kSam = R"({"id":9,"name":"Sam Lee","email":"sam@orvanta.example","role":"staff"})";

// Conversation 3 is direct and has no name of its own, so its notices are titled after the other
// participant. Every other id is a channel, such as "Room 4", with no participants.
QByteArray conversationJson(int id)
{
    if (id == 3)
        return R"({"id":3,"type":"direct","participants":[)" + kPat + "," + kSam + "]}";
    return QStringLiteral(R"({"id":%1,"type":"channel","name":"Room %1","participants":[]})").arg(id).toUtf8();
}

QJsonObject object(const QByteArray &json)
{
    return QJsonDocument::fromJson(json).object();
}

QJsonObject message(int conversation, int sender, const QString &body, int id = 100)
{
    QJsonObject m{{"id", id}, {"conversation_id", conversation}, {"sender_id", sender}, {"body", body}};
    // Only Sam's messages bring their sender along. One from 77 has a sender that nothing
    // identifies, and its notice shows the text alone.
    if (sender == 9)
        m.insert("sender", object(kSam));
    return m;
}

// The body has two lines so that cases can tell whether only the first one is shown.
QJsonObject notification(int id, const QString &title, const QJsonObject &data = {}, const QString &type = "task_assigned")
{
    return QJsonObject{{"id", id}, {"type", type}, {"title", title}, {"body", "Line one\nLine two"}, {"data", data}};
}

} // namespace

class TestDesktopNotifications : public QObject {
    Q_OBJECT

    QTemporaryDir settingsDir;
    std::unique_ptr<test::NotificationBus> bus;

    std::unique_ptr<ScriptedServer> server;
    std::unique_ptr<test::Harness> harness;
    std::unique_ptr<VeldraApp> app;
    // Read by the server's handler at each request. Changing it has no effect until the
    // conversation list is loaded again, which the cases bring about with invalidate().
    QList<int> conversationIds{3, 4};
    // The same object the graph is given, so that cases can ask how many notices it tracks.
    std::shared_ptr<DesktopNotifier> notifier;
    QWidget elsewhere;
    // Not reset between cases or simulated runs, so no two barriers share a title.
    int barriers = 0;

    routing::Router &router() { return *harness->graph->read(routerProvider); }
    DesktopNotifications &controller() { return harness->graph->controller(desktopNotificationsProvider); }
    void dispatch(int conversation, const QJsonObject &data)
    {
        harness->graph->read(realtimeClientProvider)
            ->dispatch(MessageThreadController::channelFor(conversation), QStringLiteral("message.sent"), data);
    }
    void dispatchNotification(const QJsonObject &data)
    {
        // The channel belongs to user 5, the one start() signs in.
        harness->graph->read(realtimeClientProvider)->dispatch(QStringLiteral("private-user.5"), QStringLiteral("notification.created"), data);
    }
    // Inactive: another program's window has the focus (here a window that is not the app's).
    void setActive(bool active)
    {
        // A hidden window cannot become active, so it is shown first. The change comes through the
        // window system and has to be waited for.
        QWidget *target = active ? static_cast<QWidget *>(app.get()) : &elsewhere;
        target->show();
        target->activateWindow();
        QTRY_COMPARE(QApplication::activeWindow(), target);
    }
    // The app signed in as Pat, its window shown and not active, both conversations watched.
    void start()
    {
        // The token must be stored before the window is made, so that the app finds it and signs
        // in through /me without a login page.
        harness->store->entries.insert(TokenStore::key, QStringLiteral("tok"));
        app = std::make_unique<VeldraApp>(*harness->graph);
        app->resize(1280, 720);
        app->show();
        QVERIFY(QTest::qWaitForWindowExposed(app.get()));
        // Until the list has loaded, no conversation is watched and a dispatched message would
        // find no handler, so cases would see silence for the wrong reason.
        QTRY_COMPARE(controller().watchedConversations().size(), conversationIds.size());
        setActive(false);
    }
    // Everything raised before this point has reached the service once a notice raised now has:
    // one bus connection keeps its calls in order.
    QList<test::FakeNotifications::Call> callsBeforeBarrier()
    {
        // The barrier must itself be raised, so the window is made inactive and the switch turned
        // on. Both remain so afterwards, which a case that continues has to allow for.
        setActive(false);
        controller().setEnabled(true);
        const QString barrier = QStringLiteral("Barrier %1").arg(++barriers);
        dispatchNotification(notification(900 + barriers, barrier));
        // The waiting macro contains a bare return, which does not compile in a function with a
        // result; the lambda gives it a void one to return from.
        [&] { QTRY_VERIFY(!bus->fake.calls.isEmpty() && bus->fake.calls.last().summary == barrier); }();
        // Only the newest barrier is left out. Those of earlier calls stay in the list: a second
        // call in the same run returns the first barrier among the notices.
        return bus->fake.calls.mid(0, bus->fake.calls.size() - 1);
    }

    // A fresh run: service, graph and notifier, with whatever the settings hold.
    void setUp()
    {
        bus->fake.reset();
        conversationIds = {3, 4};
        server = std::make_unique<ScriptedServer>();
        server->setHandler([this](const ScriptedServer::Request &r) {
            ScriptedServer::Response resp;
            // Serves the user and the conversation list; any other path gets an empty page, enough
            // for the screens the app opens on the way.
            if (r.path.endsWith("/me")) {
                resp.body = R"({"data":)" + kPat + "}";
            } else if (r.path.endsWith("/conversations")) {
                QByteArrayList items;
                for (int id : conversationIds)
                    items << conversationJson(id);
                resp.body = R"({"data":[)" + items.join(',') + "]}";
            } else {
                resp.body = R"({"data":[],"meta":{"current_page":1,"last_page":1,"total":0}})";
            }
            return resp;
        });
        harness = std::make_unique<test::Harness>(server->baseUrl());
        // The routes and the notifier are put in place before start() makes the window, so that
        // the app is built with them.
        installAppRouter(*harness->graph);
        notifier = std::make_shared<DesktopNotifier>(*bus->app);
        // The factory holds its own share of the notifier, so the graph stays usable even if the
        // member is reset first.
        auto n = notifier;
        graph::overrideProvider<std::shared_ptr<DesktopNotifier>>(*harness->graph, desktopNotifierProvider,
                                                                  [n](graph::Ref &) { return n; });
    }

private slots:
    void initTestCase()
    {
        QVERIFY(settingsDir.isValid());
        // Sends both settings formats to a temporary folder before anything reads them, so a run
        // neither sees nor changes the settings of the person running it.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
        QSettings::setPath(QSettings::IniFormat, QSettings::UserScope, settingsDir.path());
        bus = std::make_unique<test::NotificationBus>();
    }
    void cleanupTestCase() { bus.reset(); }
    void init()
    {
        // Clearing happens here and not in setUp(), because cases that imitate a second run call
        // cleanup() and setUp() themselves and need the settings to survive.
        QSettings(QStringLiteral("Orvanta"), QStringLiteral("Veldra")).clear();
        setUp();
    }
    void cleanup()
    {
        // The window uses the graph, so it goes first; the server goes last, after those that send
        // requests to it.
        app.reset();
        harness.reset();
        notifier.reset();
        server.reset();
        // What the ended session withdrew reaches the fake now, not in the next test.
        QVERIFY(bus->sync());
    }

    void notice_data()
    {
        QTest::addColumn<QByteArray>("conversation");
        QTest::addColumn<QJsonObject>("message");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        const QString longLine(300, QLatin1Char('x'));
        QTest::newRow("direct: other's name, first line") << conversationJson(3) << message(3, 9, "Hi Pat\nmore") << "Sam Lee" << "Sam Lee: Hi Pat";
        QTest::newRow("leading blank lines skipped") << conversationJson(3) << message(3, 9, "\n  \n  Hi  ") << "Sam Lee" << "Sam Lee: Hi";
        QTest::newRow("sender found among participants")
            << conversationJson(3) << QJsonObject{{"id", 1}, {"conversation_id", 3}, {"sender_id", 9}, {"body", "Yo"}} << "Sam Lee" << "Sam Lee: Yo";
        QTest::newRow("unknown sender: the line alone") << conversationJson(4) << message(4, 77, "Hey") << "Room 4" << "Hey";
        // Starts from a normal message and takes the body away altogether, as an attachment may
        // come without any text.
        QJsonObject attachment = message(3, 9, QString());
        attachment.remove("body");
        attachment.insert("attachments", QJsonArray{QJsonObject{{"id", 1}, {"url", "u"}, {"file_type", "image/png"}}});
        QTest::newRow("attachment only") << conversationJson(3) << attachment << "Sam Lee" << "Sam Lee: [attachment]";
        // Of the 300 characters, 199 are kept and an ellipsis makes 200. The sender's name in
        // front is not counted in that limit.
        QTest::newRow("long line cut") << conversationJson(3) << message(3, 9, longLine) << "Sam Lee"
                                       << "Sam Lee: " + longLine.left(199) + QChar(0x2026);
    }
    void notice()
    {
        QFETCH(QByteArray, conversation);
        QFETCH(QJsonObject, message);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        // The last argument is the viewer, which lets a direct conversation between 5 and 9 be
        // titled after 9.
        const DesktopNotice n = messageNotice(Conversation::fromJson(object(conversation)), Message::fromJson(message), 5);
        QCOMPARE(n.summary, summary);
        QCOMPARE(n.body, body);
        // An empty title falls back to the application's name instead of giving a notice without a
        // summary.
        const DesktopNotice fromRecord = notificationNotice(AppNotification::fromJson(notification(1, QString())));
        QCOMPARE(fromRecord.summary, QStringLiteral("Veldra"));
        QCOMPARE(fromRecord.body, QStringLiteral("Line one"));
    }

    void messageDecides_data()
    {
        // Each row departs from the first one, which raises a notice. An inactive window may still
        // be visible, so a message whose thread is on screen is not announced; once the window is
        // minimised, the same open thread no longer counts as seen.
        QTest::addColumn<bool>("active");
        QTest::addColumn<int>("sender");
        QTest::addColumn<int>("openThread"); // 0: none
        QTest::addColumn<bool>("minimised");
        QTest::addColumn<bool>("switchedOff");
        QTest::addColumn<bool>("raised");
        QTest::newRow("inactive, thread not open") << false << 9 << 0 << false << false << true;
        QTest::newRow("inactive, another thread open") << false << 9 << 4 << false << false << true;
        QTest::newRow("window active") << true << 9 << 0 << false << false << false;
        QTest::newRow("own message") << false << 5 << 0 << false << false << false;
        QTest::newRow("its thread on screen") << false << 9 << 3 << false << false << false;
        QTest::newRow("its thread open, window minimised") << false << 9 << 3 << true << false << true;
        QTest::newRow("switched off") << false << 9 << 0 << false << true << false;
    }
    void messageDecides()
    {
        QFETCH(bool, active);
        QFETCH(int, sender);
        QFETCH(int, openThread);
        QFETCH(bool, minimised);
        QFETCH(bool, switchedOff);
        QFETCH(bool, raised);
        start();
        if (openThread) {
            router().go(QStringLiteral("/chats?c=%1").arg(openThread));
            // The page is built after the route changes. Dispatching earlier would find the thread
            // not yet open.
            QTRY_VERIFY(harness->graph->exists(messageThreadProvider(openThread)));
        }
        if (minimised)
            app->showMinimized();
        // Set before the dispatch, because the decision is taken then. Turning the switch on again
        // for the barrier does not bring the ignored message back.
        controller().setEnabled(!switchedOff);
        setActive(active);
        dispatch(3, message(3, sender, "Hello there\nsecond line"));
        const auto calls = callsBeforeBarrier();
        QCOMPARE(calls.size(), raised ? 1 : 0);
        if (raised) {
            QCOMPARE(calls[0].summary, QStringLiteral("Sam Lee"));
            QCOMPARE(calls[0].body, QStringLiteral("Sam Lee: Hello there"));
        }
    }

    void notifyCallFollowsTheProtocol_data()
    {
        // The same text is sent both ways: a service that reads markup must get it escaped, or it
        // would take the tags as formatting, while a plain one would show the escapes literally.
        QTest::addColumn<bool>("markup");
        QTest::addColumn<QString>("body");
        QTest::newRow("plain service") << false << "Sam Lee: <b>1 < 2</b> & more";
        QTest::newRow("markup service") << true << "Sam Lee: &lt;b&gt;1 &lt; 2&lt;/b&gt; &amp; more";
    }
    void notifyCallFollowsTheProtocol()
    {
        QFETCH(bool, markup);
        QFETCH(QString, body);
        // Announced before the app starts, so it is known by the time the first notice is written.
        if (markup)
            bus->fake.capabilities << QStringLiteral("body-markup");
        start();
        dispatch(3, message(3, 9, "<b>1 < 2</b> & more"));
        QTRY_COMPARE(bus->fake.calls.size(), 1);
        const auto &c = bus->fake.calls[0];
        QCOMPARE(c.body, body);
        // Zero asks for a new notice instead of replacing one, and the timeout of -1 leaves the
        // duration to the service. The actions are pairs of key and label, where "default" stands
        // for a click on the notice itself.
        QCOMPARE(c.replacesId, 0u);
        QCOMPARE(c.actions, (QStringList{"default", "Open"}));
        QCOMPARE(c.timeout, -1);
        QCOMPARE(c.appName, QGuiApplication::applicationDisplayName());
        QCOMPARE(c.hints.value("category").toString(), QStringLiteral("im.received"));
    }

    void notificationDecides_data()
    {
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<bool>("raised");
        QTest::newRow("task notification") << notification(7, "Task assigned", {{"task_id", 12}}) << true;
        // A message in a watched conversation arrives twice, as the message and as its record.
        // Only the message raises a notice, or the user would see two. Conversation 99 is not
        // watched, so there the record is the sole news and is shown.
        QTest::newRow("message in a watched conversation: the message's own notice")
            << notification(8, "New message from Sam Lee", {{"conversation_id", 3}}, "new_message") << false;
        QTest::newRow("message in a conversation not in the list")
            << notification(9, "New message in #new", {{"conversation_id", 99}}, "new_message") << true;
        QJsonObject read = notification(10, "Old news");
        read.insert("is_read", true);
        QTest::newRow("already read") << read << false;
    }
    void notificationDecides()
    {
        QFETCH(QJsonObject, record);
        QFETCH(bool, raised);
        start();
        dispatchNotification(record);
        const auto calls = callsBeforeBarrier();
        QCOMPARE(calls.size(), raised ? 1 : 0);
        if (raised) {
            QCOMPARE(calls[0].summary, record.value("title").toString());
            QCOMPARE(calls[0].body, QStringLiteral("Line one"));
        }
        // The window active: nothing, whatever it is.
        setActive(true);
        dispatchNotification(notification(11, "While looking"));
        // The count includes the first barrier: a raised record plus that barrier makes 2, the
        // barrier alone makes 1. The notice dispatched while the window was active would add one
        // more.
        QCOMPARE(callsBeforeBarrier().size(), raised ? 2 : 1);
    }

    void clickOpensItsPlace_data()
    {
        QTest::addColumn<bool>("isMessage");
        QTest::addColumn<QJsonObject>("record");
        QTest::addColumn<QString>("location");
        QTest::newRow("message") << true << message(4, 9, "Look") << "/chats?c=4";
        // This record names both a task and a conversation, and the task decides where the click
        // leads.
        QTest::newRow("task notification") << false << notification(21, "Task approved", {{"task_id", 7}, {"conversation_id", 3}}) << "/tasks/7";
        QTest::newRow("conversation notification") << false << notification(22, "Added", {{"conversation_id", 4}}, "channel_added")
                                                   << "/chats?c=4";
    }
    void clickOpensItsPlace()
    {
        QFETCH(bool, isMessage);
        QFETCH(QJsonObject, record);
        QFETCH(QString, location);
        start();
        app->showMinimized();
        if (isMessage)
            dispatch(4, record);
        else
            dispatchNotification(record);
        // Waits until the notifier tracks the notice; a click sent sooner could name an id it does
        // not know yet.
        QTRY_COMPARE(notifier->shownCount(), 1);
        QCOMPARE(router().location(), QStringLiteral("/tasks"));
        // Only the "default" action opens anything. Were "other" to do so as well, the two would
        // be indistinguishable here, as both lead to the same place.
        emit bus->fake.ActionInvoked(kFirstNotice, QStringLiteral("other"));
        emit bus->fake.ActionInvoked(kFirstNotice, QStringLiteral("default"));
        QTRY_COMPARE(router().location(), location);
        QVERIFY(!app->isMinimized());
        QTRY_COMPARE(QApplication::activeWindow(), app.get());
        // Opening a record also marks it as read on the service. A plain message has no such
        // record.
        if (!isMessage) {
            const QString read = QStringLiteral("/notifications/%1/read").arg(record.value("id").toInt());
            QTRY_VERIFY(std::any_of(server->requests().begin(), server->requests().end(),
                                    [&](const auto &r) { return r.method == "POST" && r.path.endsWith(read); }));
        }
        // Closed by the service: no longer tracked, so a late click finds nothing to open.
        emit bus->fake.NotificationClosed(kFirstNotice, 2);
        QTRY_COMPARE(notifier->shownCount(), 0);
    }

    void followsTheConversationList()
    {
        start();
        auto client = harness->graph->read(realtimeClientProvider);
        // Counts every handler for a conversation, whoever put it there, so the numbers tell the
        // notifications' own from those of an open thread.
        auto handlersOn = [&](int id) { return client->handlers(MessageThreadController::channelFor(id), "message.sent").size(); };
        router().go(QStringLiteral("/chats?c=4"));
        QTRY_COMPARE(handlersOn(4), 2); // ours and the open thread's
        QCOMPARE(handlersOn(3), 1);

        conversationIds = {3, 6};
        harness->graph->invalidate(conversationsProvider);
        QTRY_VERIFY(controller().watchedConversations().contains(6));
        // Still two: 6 was added and 4 dropped, while 3 keeps its single handler and is not
        // subscribed a second time.
        QCOMPARE(controller().watchedConversations().size(), 2);
        QCOMPARE(handlersOn(3), 1);
        QCOMPARE(handlersOn(4), 1); // the thread keeps its own
        QCOMPARE(handlersOn(6), 1);

        // Conversation 6 now raises a notice; 4 no longer does (its thread is not on screen either).
        router().go(QStringLiteral("/tasks"));
        // Waits for the open thread to go, so that it plays no part in what happens to the message
        // for 4.
        QTRY_VERIFY(!harness->graph->exists(messageThreadProvider(4)));
        dispatch(4, message(4, 9, "Gone"));
        dispatch(6, message(6, 9, "New here"));
        const auto calls = callsBeforeBarrier();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].summary, QStringLiteral("Room 6"));
    }

    void switchInUserMenuIsRemembered()
    {
        start();
        // Clicks the user card as a person would and then looks for the entry by object name in
        // the menu, which belongs to the card. Returns null when there is no menu or no such
        // entry.
        auto menuAction = [&]() -> QAction * {
            auto *card = app->findChild<QWidget *>("userCard");
            QTest::mouseClick(card, Qt::LeftButton);
            auto *menu = card->findChild<QMenu *>();
            return menu ? menu->findChild<QAction *>("desktopNotifications") : nullptr;
        };
        QAction *item = menuAction();
        QVERIFY(item);
        QCOMPARE(item->text(), QStringLiteral("Desktop notifications"));
        QVERIFY(item->isCheckable() && item->isChecked());
        // Saves a picture of the open menu only when the environment names a folder, so ordinary
        // runs write nothing.
        if (const QString dir = qEnvironmentVariable("VELDRA_SHOT_DIR"); !dir.isEmpty())
            qobject_cast<QMenu *>(item->parent())->grab().save(dir + QStringLiteral("/user-menu.png"));
        item->trigger();
        QVERIFY(!controller().state().enabled);
        qobject_cast<QMenu *>(item->parent())->close();

        // A new run: the switch stays off, shown in the menu and obeyed.
        cleanup();
        setUp();
        start();
        QVERIFY(!controller().state().enabled);
        item = menuAction();
        QVERIFY(item && !item->isChecked());
        qobject_cast<QMenu *>(item->parent())->close();
        dispatch(3, message(3, 9, "Hello"));
        QCOMPARE(callsBeforeBarrier().size(), 0);
    }

    // Muting is per conversation, kept on this computer for this user, and covers both the message
    // and its notification record.
    void mutedConversationRaisesNothing()
    {
        start();
        controller().setMuted(3, true);
        // 99 is not in the list of conversations. Its record would be shown if it were not muted,
        // so this proves that muting covers records too.
        controller().setMuted(99, true);
        dispatch(3, message(3, 9, "Quiet please"));
        dispatchNotification(notification(8, "New message in #gone", {{"conversation_id", 99}}, "new_message"));
        dispatch(4, message(4, 77, "Still heard"));
        auto calls = callsBeforeBarrier();
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].summary, QStringLiteral("Room 4"));

        cleanup();
        setUp();
        start();
        // Read after the rebuild, so the answers can only come from what was saved. Conversation 4
        // shows that muting does not spread.
        QVERIFY(controller().isMuted(3) && controller().isMuted(99) && !controller().isMuted(4));
        dispatch(3, message(3, 9, "Still quiet"));
        calls = callsBeforeBarrier();
        QCOMPARE(calls.size(), 0);
        controller().setMuted(3, false);
        dispatch(3, message(3, 9, "Heard again"));
        // What came after the last barrier.
        calls = callsBeforeBarrier().mid(calls.size() + 1);
        QCOMPARE(calls.size(), 1);
        QCOMPARE(calls[0].body, QStringLiteral("Sam Lee: Heard again"));
    }

    void sessionEndWithdrawsItsNotices()
    {
        start();
        dispatch(3, message(3, 9, "Private"));
        QTRY_COMPARE(notifier->shownCount(), 1);
        test::await(harness->graph->controller(authControllerProvider).logout());
        // The notice is taken back from the desktop by its id, so a message of the ended session
        // does not stay visible. The request travels over the bus, hence the wait.
        QTRY_COMPARE(bus->fake.closed, (QList<uint>{kFirstNotice}));
        QCOMPARE(notifier->shownCount(), 0);
    }

    // A restarted service counts its ids from the start again and may read markup now: the old
    // notices are forgotten, so a click on a new one opens the new one's place, and the
    // capabilities are asked again.
    void serviceRestartForgetsWhatTheOldOneShowed()
    {
        start();
        app->showMinimized();
        dispatch(4, message(4, 9, "Before"));
        QTRY_COMPARE(notifier->shownCount(), 1);

        QVERIFY(bus->unregisterService());
        // The next notice gets the first id again, the same one that the forgotten notice for
        // conversation 4 had.
        bus->fake.lastId = test::FakeNotifications::firstId;
        bus->fake.capabilities << QStringLiteral("body-markup");
        QVERIFY(bus->registerService());
        QTRY_COMPARE(notifier->shownCount(), 0);

        // Goes to conversation 3 on purpose: if the old notice were still remembered under this
        // id, the click below would open conversation 4. The escaped text shows that the
        // capabilities were asked for again.
        dispatch(3, message(3, 9, "<b>after</b>", 101));
        QTRY_COMPARE(notifier->shownCount(), 1);
        QCOMPARE(bus->fake.calls.last().body, QStringLiteral("Sam Lee: &lt;b&gt;after&lt;/b&gt;"));
        emit bus->fake.ActionInvoked(kFirstNotice, QStringLiteral("default"));
        QTRY_COMPARE(router().location(), QStringLiteral("/chats?c=3"));
    }

    void noServiceShowsNothingAndWaitsForNothing()
    {
        start();
        QVERIFY(bus->unregisterService());
        dispatch(3, message(3, 9, "Nobody listens"));
        // With nobody to answer, the notifier must stop waiting by itself and count nothing as
        // shown.
        QTRY_VERIFY(!notifier->waiting());
        QCOMPARE(notifier->shownCount(), 0);
        // The service comes (back): the next notice is shown.
        QVERIFY(bus->registerService());
        dispatch(3, message(3, 9, "Someone listens", 101));
        // One call only: the notice raised while there was no service is not kept and sent later.
        QTRY_COMPARE(bus->fake.calls.size(), 1);
        QCOMPARE(bus->fake.calls[0].body, QStringLiteral("Sam Lee: Someone listens"));
    }
};

// Real windows, menus and focus changes are involved, so this needs a full widget application,
// unlike the tests of the controllers alone.
QTEST_MAIN(TestDesktopNotifications)
#include "test_desktop_notifications.moc"
