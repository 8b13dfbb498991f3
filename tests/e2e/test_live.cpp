// Live updates end to end: signed-in clients linked to the reference service's realtime endpoint.

#include "core/realtime.h"
#include "core/realtime_connection.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_repository.h"
#include "features/chat/message_thread_controller.h"
#include "features/notifications/notifications_controller.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/live_service.h"

#include <QTest>

#include <algorithm>

using namespace veldra;

namespace {

// Fixture ids: #general (1) has admin, mona and sam; tia takes part in nothing.
constexpr qint64 kGeneral = 1;
const QString kPassword = test::LiveService::password;

// One signed-in app: its provider graph linked to the service and its realtime endpoint.
struct App {
    test::Harness harness;
    quint64 threadListener = 0;

    App(const test::LiveService &server, const QString &email) : harness(server.apiBase())
    {
        const RealtimeEndpoint endpoint = server.endpoint();
        graph::overrideProvider<std::optional<RealtimeEndpoint>>(*harness.graph, realtimeEndpointProvider,
                                                                  [endpoint](graph::Ref &) { return std::optional(endpoint); });
        graph::overrideProvider<RealtimeTimings>(*harness.graph, realtimeTimingsProvider, [](graph::Ref &) {
            RealtimeTimings t;
            t.backoffBaseMs = 200;
            t.backoffMaxMs = 1000;
            return t;
        });
        test::await(harness.graph->controller(authControllerProvider).login(email, kPassword));
        // What the shell does once it appears.
        harness.graph->read(realtimeClientProvider);
        harness.graph->listen(notificationsControllerProvider, [](const NotificationsState &) {});
    }

    RealtimeClient &realtime() { return *harness.graph->read(realtimeClientProvider); }
    RealtimeConnection *layer() { return qobject_cast<RealtimeConnection *>(realtime().connectionLayer()); }
    MessageThreadState thread() { return harness.graph->read(messageThreadProvider(kGeneral)); }
    NotificationsState notifications() { return harness.graph->read(notificationsControllerProvider); }
    void openThread()
    {
        threadListener = harness.graph->listen(messageThreadProvider(kGeneral), [](const MessageThreadState &) {});
    }
    int count(const QString &body)
    {
        const auto messages = thread().messages;
        return int(std::count_if(messages.begin(), messages.end(), [&](const Message &m) { return m.body == body; }));
    }
    // Loaded, connected and subscribed to the given channels.
    bool live(const QStringList &channels)
    {
        return test::waitFor([&] {
            return !thread().loading && !notifications().loading && realtime().connected().value() && layer() &&
                   std::all_of(channels.begin(), channels.end(), [&](const QString &c) { return layer()->isSubscribed(c); });
        });
    }
};

} // namespace

class LiveTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::LiveService> server;

private slots:
    void init() { server = std::make_unique<test::LiveService>(QStringList{"--faults"}); }
    void cleanup() { server.reset(); }

    // Mona writes in #general: Sam's open thread shows it without a reload, his panel gets the
    // notification first, and Mona's own thread holds it once.
    void messageFromOneClient_appearsLiveInTheOther()
    {
        App sam(*server, "sam@orvanta.example");
        App mona(*server, "mona@orvanta.example");
        sam.openThread();
        mona.openThread();
        QVERIFY(sam.live({"private-conversation.1", "private-user.4"}));
        QVERIFY(mona.live({"private-conversation.1", "private-user.2"}));
        const int unreadBefore = sam.notifications().unread();

        int echoes = 0;
        const auto offEcho = mona.realtime().on("private-conversation.1", "message.sent", [&](const QJsonObject &) { ++echoes; });
        const QString text = QStringLiteral("Live from Mona %1").arg(QDateTime::currentMSecsSinceEpoch());
        QCOMPARE(int(test::await(mona.harness.graph->controller(messageThreadProvider(kGeneral)).send(text))), int(SendOutcome::stored));

        QVERIFY(test::waitFor([&] { return sam.count(text) == 1; }));
        QVERIFY(sam.thread().messages.last().id > 0);
        QCOMPARE(sam.thread().messages.last().body, text);
        QVERIFY(test::waitFor([&] { return sam.notifications().unread() == unreadBefore + 1; }));
        const AppNotification first = sam.notifications().items.first();
        QCOMPARE(first.type, QStringLiteral("new_message"));
        QCOMPARE(first.conversationId(), kGeneral);
        QVERIFY(!first.isRead);

        QTest::qWait(300);
        // Her writes carry her socket id: the service does not echo her own message to her.
        QCOMPARE(echoes, 0);
        QCOMPARE(mona.count(text), 1);
        QCOMPARE(sam.count(text), 1);
    }

    // The endpoint goes away and comes back: the client reconnects by itself and fetches what
    // was written meanwhile, without duplicates.
    void endpointRestart_reconnectsAndCatchesUp()
    {
        App sam(*server, "sam@orvanta.example");
        sam.openThread();
        QVERIFY(sam.live({"private-conversation.1", "private-user.4"}));
        const int before = int(sam.thread().messages.size());
        const qint64 newestNotification = sam.notifications().items.isEmpty() ? 0 : sam.notifications().items.first().id;

        server->pauseRealtime(1500);
        QVERIFY(test::waitFor([&] { return !sam.realtime().connected().value(); }));

        // Written while Sam is offline, through the service.
        test::Harness writer(server->apiBase());
        test::await(writer.graph->controller(authControllerProvider).login("mona@orvanta.example", kPassword));
        const QString text = QStringLiteral("While you were away %1").arg(QDateTime::currentMSecsSinceEpoch());
        test::await(writer.graph->read(chatRepositoryProvider)->send(kGeneral, text));
        QCOMPARE(sam.count(text), 0);

        QVERIFY(test::waitFor([&] { return sam.realtime().connected().value(); }, 8000));
        QVERIFY(test::waitFor([&] { return sam.count(text) == 1; }));
        QCOMPARE(int(sam.thread().messages.size()), before + 1);
        QCOMPARE(sam.thread().messages.last().body, text);
        QVERIFY(!sam.thread().loading);
        QVERIFY(test::waitFor([&] { return !sam.notifications().items.isEmpty() && sam.notifications().items.first().id > newestNotification; }));
        QCOMPARE(sam.notifications().items.first().conversationId(), kGeneral);

        // And it is live again.
        const QString after = QStringLiteral("Back again %1").arg(QDateTime::currentMSecsSinceEpoch());
        test::await(writer.graph->read(chatRepositoryProvider)->send(kGeneral, after));
        QVERIFY(test::waitFor([&] { return sam.count(after) == 1; }));
        QCOMPARE(sam.count(text), 1);
    }
};

QTEST_MAIN(LiveTest)
#include "test_live.moc"
