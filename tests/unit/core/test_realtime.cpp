#include "core/realtime.h"

#include "core/graph/bind.h"
#include "support/memory_store.h"

#include <QTest>

using namespace veldra;

namespace {
int count(const RealtimeClient &c, const QString &channel, const QString &event)
{
    return int(c.handlers(channel, event).size());
}
} // namespace

class TestRealtime : public QObject {
    Q_OBJECT
private slots:
    void on_registersUnderBothNames_data();
    void on_registersUnderBothNames();
    void on_sameChannelTwice_recordedOnce();
    void unsubscribe_removesFromBothLists_keepsChannel();
    void dispatch_callsInOrder_andSurvivesSelfRemoval();
    void subscribe_offline_onlyRecords();
    void subscribe_connected_buildsFramesAndForgetsUnauthorised();
    void dispose_endsFlagAndTimer();
    void connectedCell_firstFalse_followsFlag_closesOnDispose();
};

void TestRealtime::on_registersUnderBothNames_data()
{
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<int>("perList");
    QTest::newRow("bare") << QStringList{"message.sent"} << 1;
    QTest::newRow("dotted") << QStringList{".message.sent"} << 1;
    QTest::newRow("dotted then bare, same handler") << QStringList{".message.sent", "message.sent"} << 2;
}

void TestRealtime::on_registersUnderBothNames()
{
    QFETCH(QStringList, registered);
    QFETCH(int, perList);
    RealtimeClient client;
    int calls = 0;
    const RealtimeClient::Handler handler = [&](const QJsonObject &) { ++calls; };
    for (const QString &e : registered)
        client.on("private-conversation.7", e, handler);
    QCOMPARE(count(client, "private-conversation.7", "message.sent"), perList);
    QCOMPARE(count(client, "private-conversation.7", ".message.sent"), perList);
    QCOMPARE(count(client, "private-conversation.7", "..message.sent"), 0);
    client.dispatch("private-conversation.7", ".message.sent", {});
    QCOMPARE(calls, perList);
}

void TestRealtime::on_sameChannelTwice_recordedOnce()
{
    RealtimeClient client;
    int frames = 0;
    client.setFrameSink([&](const QJsonObject &) { ++frames; });
    client.on("news", "a", [](const QJsonObject &) {});
    client.connected().set(true);
    client.on("news", "b", [](const QJsonObject &) {});
    client.on("other", "a", [](const QJsonObject &) {});
    QCOMPARE(client.channels(), (QStringList{"news", "other"}));
    // "news" was recorded while offline; subscribing it is the connection layer's job then.
    QCOMPARE(frames, 1);
}

void TestRealtime::unsubscribe_removesFromBothLists_keepsChannel()
{
    RealtimeClient client;
    int frames = 0;
    client.setFrameSink([&](const QJsonObject &) { ++frames; });
    int aCalls = 0, bCalls = 0;
    auto offA = client.on("news", "tick", [&](const QJsonObject &) { ++aCalls; });
    client.on("news", ".tick", [&](const QJsonObject &) { ++bCalls; });
    offA();
    offA(); // harmless
    QCOMPARE(count(client, "news", "tick"), 1);
    QCOMPARE(count(client, "news", ".tick"), 1);
    client.dispatch("news", "tick", {});
    QCOMPARE(aCalls, 0);
    QCOMPARE(bCalls, 1);
    QCOMPARE(client.channels(), QStringList{"news"});

    client.connected().set(true);
    client.on("news", "tick", [](const QJsonObject &) {});
    QCOMPARE(frames, 0); // already recorded: not subscribed again

    // An action kept past its client's end does nothing.
    RealtimeClient::Unsubscribe late;
    {
        RealtimeClient gone;
        late = gone.on("x", "y", [](const QJsonObject &) {});
    }
    late();
}

void TestRealtime::dispatch_callsInOrder_andSurvivesSelfRemoval()
{
    RealtimeClient client;
    QStringList calls;
    RealtimeClient::Unsubscribe offFirst;
    offFirst = client.on("private-user.3", "notification.created", [&](const QJsonObject &d) {
        calls << "first " + d.value("id").toString();
        offFirst();
    });
    client.on("private-user.3", "notification.created",
              [&](const QJsonObject &d) { calls << "second " + d.value("id").toString(); });
    client.dispatch("private-user.3", "notification.created", {{"id", "1"}});
    client.dispatch("private-user.3", ".notification.created", {{"id", "2"}});
    QCOMPARE(calls, (QStringList{"first 1", "second 1", "second 2"}));
}

void TestRealtime::subscribe_offline_onlyRecords()
{
    RealtimeClient client;
    int frames = 0;
    client.setFrameSink([&](const QJsonObject &) { ++frames; });
    client.on("private-conversation.1", "message.sent", [](const QJsonObject &) {});
    client.on("presence-room", "joined", [](const QJsonObject &) {});
    client.on("public", "e", [](const QJsonObject &) {});
    QCOMPARE(client.channels(), (QStringList{"private-conversation.1", "presence-room", "public"}));
    QCOMPARE(frames, 0);
    QCOMPARE(client.connected().value(), false);
}

void TestRealtime::subscribe_connected_buildsFramesAndForgetsUnauthorised()
{
    RealtimeClient client;
    QList<QJsonObject> frames;
    client.setFrameSink([&](const QJsonObject &f) { frames << f; });
    client.connected().set(true);
    client.on("public", "e", [](const QJsonObject &) {});
    client.on("private-user.1", "e", [](const QJsonObject &) {});
    client.on("presence-room", "e", [](const QJsonObject &) {});
    QCOMPARE(frames.size(), 1);
    QCOMPARE(frames[0], (QJsonObject{{"event", "pusher:subscribe"}, {"data", QJsonObject{{"channel", "public"}}}}));
    // Without a signature the channel is forgotten so a later request tries again.
    QCOMPARE(client.channels(), QStringList{"public"});
    QCOMPARE(count(client, "private-user.1", "e"), 1);
}

void TestRealtime::dispose_endsFlagAndTimer()
{
    RealtimeClient client;
    int observed = 0;
    client.connected().addObserver([&] { ++observed; });
    client.on("news", "e", [](const QJsonObject &) {});
    QVERIFY(!client.reconnectTimer());
    client.ensureReconnectTimer().start(60000);
    client.dispose();
    QVERIFY(client.disposed());
    QVERIFY(!client.reconnectTimer()->isActive());
    client.connected().set(true);
    QCOMPARE(observed, 0);
    QCOMPARE(client.connected().value(), false);
    QCOMPARE(client.connected().addObserver([] {}), quint64(0));
    QCOMPARE(client.channels(), QStringList{"news"}); // left as they are
    QCOMPARE(count(client, "news", "e"), 1);
}

void TestRealtime::connectedCell_firstFalse_followsFlag_closesOnDispose()
{
    graph::ProviderContainer container;
    graph::overrideProvider(container, tokenStoreProvider, std::function<std::shared_ptr<TokenStore>(graph::Ref &)>(
        [](graph::Ref &) { return std::make_shared<TokenStore>(std::make_shared<test::MemoryStore>()); }));
    QList<bool> seen;
    QObject owner;
    graph::bind(container, realtimeConnectedProvider, &owner, [&](const graph::AsyncValue<bool> &v) {
        if (v.hasValue() && !v.isLoading())
            seen << *v.value();
    });
    QCOMPARE(seen, QList<bool>{false});
    auto client = container.read(realtimeClientProvider);
    client->connected().set(true);
    client->connected().set(true); // no change, no value
    client->connected().set(false);
    QCOMPARE(seen, (QList<bool>{false, true, false}));

    // Session end: the client is disposed, and the next one starts empty and offline.
    client->on("private-user.1", "e", [](const QJsonObject &) {});
    container.discardSession();
    QVERIFY(client->disposed());
    client->connected().set(true);
    QCOMPARE(seen.last(), false);
    auto next = container.read(realtimeClientProvider);
    QVERIFY(next != client);
    QVERIFY(next->channels().isEmpty());
}

QTEST_GUILESS_MAIN(TestRealtime)
#include "test_realtime.moc"
