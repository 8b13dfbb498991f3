// Desktop notifications end to end: the reference service and its realtime endpoint deliver a
// message and the notification it creates; the recipient's desktop shows one notice for both.

#include "core/realtime.h"
#include "core/realtime_connection.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_repository.h"
#include "features/notifications/desktop_notifications.h"
#include "features/notifications/notifications_controller.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/live_service.h"
#include "support/notification_bus.h"

#include <QApplication>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>


using namespace veldra;

namespace {

constexpr qint64 kGeneral = 1; // #general: admin, mona and sam
const QString kPassword = test::LiveService::password;

} // namespace

// Runs two signed-in clients against one live service: Sam's, whose notices go to a fake
// notification bus, and Mona's, which only sends.
class DesktopNotificationsLiveTest : public QObject {
    Q_OBJECT

    QTemporaryDir settingsDir;

private slots:
    void initTestCase()
    {
        // The redirect has to precede the first QSettings object, since existing ones keep their
        // path. The directory is a member so that it outlives the test functions.
        QVERIFY(settingsDir.isValid());
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, settingsDir.path());
    }

    void messageFromAnother_raisesOneNotice_andItsClickOpensTheConversation()
    {
        // Service and bus are declared before the harnesses, so they are destroyed after the
        // clients that use them.
        test::LiveService service;
        test::NotificationBus bus;

        // Sam: signed in, linked, his window shown but another one active.
        test::Harness sam(service.apiBase());
        const RealtimeEndpoint endpoint = service.endpoint();
        // Both overrides are in place before the login and before the realtime client is first
        // read here, so Sam's graph works with the live endpoint and the fake bus from the start.
        graph::overrideProvider<std::optional<RealtimeEndpoint>>(*sam.graph, realtimeEndpointProvider,
                                                                  [endpoint](graph::Ref &) { return std::optional(endpoint); });
        auto notifier = std::make_shared<DesktopNotifier>(*bus.app);
        graph::overrideProvider<std::shared_ptr<DesktopNotifier>>(*sam.graph, desktopNotifierProvider,
                                                                  [notifier](graph::Ref &) { return notifier; });
        QWidget window, elsewhere;
        window.show();
        elsewhere.show();
        elsewhere.activateWindow();
        // Activation is only a request to the window system, so the test waits until the other
        // window really has the focus.
        QTRY_COMPARE(QApplication::activeWindow(), &elsewhere);
        sam.graph->set(appWindowProvider, QPointer<QWidget>(&window));
        test::await(sam.graph->controller(authControllerProvider).login("sam@orvanta.example", kPassword));
        // The callbacks ignore the states; the test reads both providers itself further down.
        sam.graph->listen(notificationsControllerProvider, [](const NotificationsState &) {});
        sam.graph->listen(desktopNotificationsProvider, [](const DesktopNotificationsState &) {});
        auto client = sam.graph->read(realtimeClientProvider);
        auto *layer = qobject_cast<RealtimeConnection *>(client->connectionLayer());
        QVERIFY(layer);
        // Mona must not write before both channels are subscribed, or an event could go out with
        // nobody listening. Channel conversation.1 is the one for kGeneral.
        QTRY_VERIFY_WITH_TIMEOUT(layer->isSubscribed("private-conversation.1") && layer->isSubscribed("private-user.4"), 15000);
        QVERIFY(sam.graph->controller(desktopNotificationsProvider).watchedConversations().contains(kGeneral));
        // The list has to be loaded before its newest id is noted; otherwise an old notification
        // arriving late would pass for the new one.
        QTRY_VERIFY(!sam.graph->read(notificationsControllerProvider).loading);
        const auto newest = [&] {
            const auto items = sam.graph->read(notificationsControllerProvider).items;
            return items.isEmpty() ? AppNotification{} : items.first();
        };
        // With an empty list this is the id of a default AppNotification.
        const qint64 before = newest().id;

        // Mona writes in #general: a message.sent and a new_message notification reach Sam.
        test::Harness mona(service.apiBase());
        test::await(mona.graph->controller(authControllerProvider).login("mona@orvanta.example", kPassword));
        // Two lines on purpose: the notice is expected to carry the first one only.
        const QString text = QStringLiteral("Lunch at noon?\nBring the slides.");
        test::await(mona.graph->read(chatRepositoryProvider)->send(kGeneral, text));

        QTRY_VERIFY_WITH_TIMEOUT(!bus.fake.calls.isEmpty(), 10000);
        // The notice and the stored notification are awaited separately, because either may come
        // first.
        QTRY_VERIFY(newest().id != before);
        QCOMPARE(newest().type, QStringLiteral("new_message"));
        // Both events are in; a later notice shows whether the notification raised one of its own.
        client->dispatch("private-user.4", "notification.created",
                         QJsonObject{{"id", 9999}, {"title", "Barrier"}, {"data", QJsonObject{}}});
        // The made-up event goes through the same client, so once its notice is last, earlier ones
        // have had their turn. Two calls mean message plus barrier; a duplicate for the message
        // would make three.
        QTRY_COMPARE(bus.fake.calls.last().summary, QStringLiteral("Barrier"));
        QCOMPARE(bus.fake.calls.size(), 2);
        QCOMPARE(bus.fake.calls[0].summary, QStringLiteral("general"));
        QCOMPARE(bus.fake.calls[0].body, QStringLiteral("Mona Manager: Lunch at noon?"));

        // "default" is the action key that desktop notifications use for a click on the notice
        // itself.
        emit bus.fake.ActionInvoked(test::FakeNotifications::firstId + 1, QStringLiteral("default"));
        QTRY_COMPARE(sam.router().location(), QStringLiteral("/chats?c=1"));
        // The other window was active until now, so this change comes from the click.
        QTRY_COMPARE(QApplication::activeWindow(), &window);
    }
};

QTEST_MAIN(DesktopNotificationsLiveTest)
#include "test_desktop_notifications_live.moc"
