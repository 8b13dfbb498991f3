/*
 * Tests the realtime client without any network: handlers are registered per channel and event,
 * and events are fed in either through dispatch() or by emitting the signals of a connection layer
 * that is never started. The client keeps the channel list and the handlers, passes channels on to
 * the layer, and turns the layer's signals into its connected and reconnecting flags, handler
 * calls and catch-up calls. The last tests cover the end of a client, by itself and as part of a
 * session in the provider container, after which flags and handlers must stay quiet.
 */
#include "core/realtime.h"

#include "core/graph/async.h"
#include "core/graph/bind.h"
#include "core/realtime_connection.h"
#include "support/memory_store.h"

#include <QPointer>
#include <QTest>
#include <QTimer>

using namespace veldra;

namespace {
// Counts the handlers filed under exactly this event name. The dotted and the bare form are
// separate lists, so tests ask for each.
int count(const RealtimeClient &c, const QString &channel, const QString &event)
{
    return int(c.handlers(channel, event).size());
}

// A connection layer that is never started: it only keeps the channels it is handed, and the
// tests emit its signals themselves.
RealtimeConnection *attachIdleLayer(RealtimeClient &client)
{
    // An empty endpoint is enough, since nothing connects. The raw pointer is taken before
    // ownership moves to the client, and it is valid only as long as the client keeps the layer.
    auto layer = std::make_unique<RealtimeConnection>(RealtimeEndpoint{}, nullptr);
    RealtimeConnection *raw = layer.get();
    client.setConnectionLayer(std::move(layer));
    return raw;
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
    void subscribe_handsChannelsToTheLayerInOrder();
    void layerSignals_driveFlagsHandlersAndCatchUp();
    void dispose_endsFlagsAndTheLayer();
    void connectedCell_firstFalse_followsFlag_closesOnDispose();
};

void TestRealtime::on_registersUnderBothNames_data()
{
    QTest::addColumn<QStringList>("registered");
    QTest::addColumn<int>("perList");
    QTest::newRow("bare") << QStringList{"message.sent"} << 1;
    QTest::newRow("dotted") << QStringList{".message.sent"} << 1;
    // Registering the same handler under both spellings is not merged: each call adds it to both
    // lists, so each list holds it twice.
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
    // A name that already has its dot must not get a second one.
    QCOMPARE(count(client, "private-conversation.7", "..message.sent"), 0);
    client.dispatch("private-conversation.7", ".message.sent", {});
    // One dispatch goes through one list only. In the last row that makes 2 calls, not the 4 that
    // running both lists would give.
    QCOMPARE(calls, perList);
}

void TestRealtime::on_sameChannelTwice_recordedOnce()
{
    RealtimeClient client;
    RealtimeConnection *layer = attachIdleLayer(client);
    client.on("news", "a", [](const QJsonObject &) {});
    client.on("news", "b", [](const QJsonObject &) {});
    client.on("other", "a", [](const QJsonObject &) {});
    // Three registrations on two channels leave two entries, in the order of first use, and the
    // layer is told of each channel once.
    QCOMPARE(client.channels(), (QStringList{"news", "other"}));
    QCOMPARE(layer->channels(), (QStringList{"news", "other"}));
}

void TestRealtime::unsubscribe_removesFromBothLists_keepsChannel()
{
    RealtimeClient client;
    RealtimeConnection *layer = attachIdleLayer(client);
    int aCalls = 0, bCalls = 0;
    // Handler A is registered under the bare name and B under the dotted one, so both stand in
    // both lists. The removal must take A, and only A, out of each.
    auto offA = client.on("news", "tick", [&](const QJsonObject &) { ++aCalls; });
    client.on("news", ".tick", [&](const QJsonObject &) { ++bCalls; });
    offA();
    offA(); // harmless
    QCOMPARE(count(client, "news", "tick"), 1);
    QCOMPARE(count(client, "news", ".tick"), 1);
    client.dispatch("news", "tick", {});
    QCOMPARE(aCalls, 0);
    QCOMPARE(bCalls, 1);
    // Removing handlers does not give up the channel, which stays recorded.
    QCOMPARE(client.channels(), QStringList{"news"});
    QCOMPARE(layer->channels(), QStringList{"news"}); // the layer keeps it too

    // An action kept past its client's end does nothing.
    RealtimeClient::Unsubscribe late;
    {
        // The client ends with this block while its remover lives on outside, so the call below
        // must not touch the client that is gone.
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
    // The handler removes itself while the list is being gone through. The second handler must
    // still be called in that same round, which fails if the removal shifts the list under the
    // loop.
    offFirst = client.on("private-user.3", "notification.created", [&](const QJsonObject &d) {
        calls << "first " + d.value("id").toString();
        offFirst();
    });
    client.on("private-user.3", "notification.created",
              [&](const QJsonObject &d) { calls << "second " + d.value("id").toString(); });
    client.dispatch("private-user.3", "notification.created", {{"id", "1"}});
    // Sent under the dotted name to show that the self-removal reached that list too: only the
    // second handler answers.
    client.dispatch("private-user.3", ".notification.created", {{"id", "2"}});
    QCOMPARE(calls, (QStringList{"first 1", "second 1", "second 2"}));
}

// Channels asked for before the layer came go to it first, in order; nothing opens a link.
void TestRealtime::subscribe_handsChannelsToTheLayerInOrder()
{
    RealtimeClient client;
    client.on("private-conversation.1", "message.sent", [](const QJsonObject &) {});
    client.on("presence-room", "joined", [](const QJsonObject &) {});
    RealtimeConnection *layer = attachIdleLayer(client);
    QCOMPARE(client.connectionLayer(), layer);
    client.on("public", "e", [](const QJsonObject &) {});
    QCOMPARE(client.channels(), (QStringList{"private-conversation.1", "presence-room", "public"}));
    // The two early channels are handed over when the layer is attached and "public" when it is
    // asked for, yet the layer's order matches the client's.
    QCOMPARE(layer->channels(), client.channels());
    QVERIFY(layer->socketId().isEmpty());
    QCOMPARE(client.connected().value(), false);
}

void TestRealtime::layerSignals_driveFlagsHandlersAndCatchUp()
{
    RealtimeClient client;
    RealtimeConnection *layer = attachIdleLayer(client);
    QStringList calls;
    QStringList uncaught;
    // The handler is set for the whole process and refers to a local list, so the default
    // printUncaught is put back at the end of the test.
    setUncaughtHandler([&](const QString &error, const QString &) { uncaught << error; });
    client.on("private-user.1", "e", [&](const QJsonObject &d) { calls << "first " + d.value("id").toString(); });
    client.on("private-user.1", ".e", [&](const QJsonObject &) {
        calls << "second";
        // Thrown in the middle of three handlers: the third must still run, and the text must turn
        // up in uncaught.
        throw std::runtime_error("bad record");
    });
    client.on("private-user.1", "e", [&](const QJsonObject &) { calls << "third"; });
    int catchUps = 0;
    const auto offCatchUp = client.onResubscribed("private-user.1", [&] { ++catchUps; });

    emit layer->established(false);
    QVERIFY(client.connected().value());
    // The two flags are independent: each signal changes its own one, so losing the link does not
    // by itself end the reconnecting state.
    emit layer->reconnectingChanged(true);
    QVERIFY(client.reconnecting().value());
    emit layer->lost(4201);
    QVERIFY(!client.connected().value());
    emit layer->reconnectingChanged(false);
    QVERIFY(!client.reconnecting().value());

    // One failing handler stops neither the others nor the layer.
    emit layer->eventReceived("private-user.1", ".e", {{"id", "7"}});
    QCOMPARE(calls, (QStringList{"first 7", "second", "third"}));
    QCOMPARE(uncaught, QStringList{"bad record"});

    // Catch-up only for a subscription that replaced a lost one.
    emit layer->subscribed("private-user.1", false);
    QCOMPARE(catchUps, 0);
    // The second argument tells whether this subscription replaces a lost one. Only then may
    // events have been missed, so only then does the catch-up run.
    emit layer->subscribed("private-user.1", true);
    QCOMPARE(catchUps, 1);
    offCatchUp();
    emit layer->subscribed("private-user.1", true);
    QCOMPARE(catchUps, 1);

    // A refusal forgets the channel, so a later request for it is recorded again; handlers stay.
    emit layer->refused("private-user.1");
    QVERIFY(client.channels().isEmpty());
    // The three handlers from the start of the test remain although the channel is gone from the
    // list.
    QCOMPARE(count(client, "private-user.1", "e"), 3);
    client.on("private-user.1", "e", [](const QJsonObject &) {});
    QCOMPARE(client.channels(), QStringList{"private-user.1"});
    setUncaughtHandler(printUncaught);
}

void TestRealtime::dispose_endsFlagsAndTheLayer()
{
    RealtimeClient client;
    // A QPointer turns null when its object is deleted, which lets the test see that the layer
    // outlives dispose() for a moment and then goes.
    QPointer<RealtimeConnection> layer = attachIdleLayer(client);
    int observed = 0;
    client.connected().addObserver([&] { ++observed; });
    int delivered = 0;
    client.on("news", "e", [&](const QJsonObject &) { ++delivered; });
    // Started by hand with a minute to run, so that it is certainly active when dispose() has to
    // stop it.
    layer->reconnectTimer()->start(60000);
    client.dispose();
    QVERIFY(client.disposed());
    QVERIFY(!client.connectionLayer());
    QVERIFY(layer && !layer->reconnectTimer()->isActive());
    // Whatever it still reports reaches nobody, and it goes from the event loop.
    emit layer->eventReceived("news", "e", {});
    QCOMPARE(delivered, 0);
    // Once disposed, the flag ignores new values: it stays false and the observer registered
    // earlier is not called.
    client.connected().set(true);
    QCOMPARE(observed, 0);
    QCOMPARE(client.connected().value(), false);
    // An observer added after the end is turned away, and the id 0 says that none was registered.
    QCOMPARE(client.connected().addObserver([] {}), quint64(0));
    QCOMPARE(client.channels(), QStringList{"news"}); // left as they are
    QCOMPARE(count(client, "news", "e"), 1);
    QTRY_VERIFY(!layer);
}

void TestRealtime::connectedCell_firstFalse_followsFlag_closesOnDispose()
{
    graph::ProviderContainer container;
    // Has to come before the first read, so that the providers built on the token store get one
    // held in memory.
    graph::overrideProvider(container, tokenStoreProvider, std::function<std::shared_ptr<TokenStore>(graph::Ref &)>(
        [](graph::Ref &) { return std::make_shared<TokenStore>(std::make_shared<test::MemoryStore>()); }));
    QList<bool> seen;
    QObject owner;
    graph::bind(container, realtimeConnectedProvider, &owner, [&](const graph::AsyncValue<bool> &v) {
        // Skips states that are loading or carry no value, so that seen holds only settled values.
        if (v.hasValue() && !v.isLoading())
            seen << *v.value();
    });
    // The first value is already there without the event loop running: offline is reported at
    // once, not left open until a connection comes.
    QCOMPARE(seen, QList<bool>{false});
    auto client = container.read(realtimeClientProvider);
    client->connected().set(true);
    client->connected().set(true); // no change, no value
    client->connected().set(false);
    // Four values were given, counting the initial false, but the repeated true is not passed on,
    // so three are seen.
    QCOMPARE(seen, (QList<bool>{false, true, false}));

    // Session end: the client is disposed, and the next one starts empty and offline.
    client->on("private-user.1", "e", [](const QJsonObject &) {});
    container.discardSession();
    QVERIFY(client->disposed());
    client->connected().set(true);
    // Setting the flag on the old client no longer reaches the bound cell, so the last value stays
    // false.
    QCOMPARE(seen.last(), false);
    auto next = container.read(realtimeClientProvider);
    // The next read builds a new client, and the channel asked for in the old session does not
    // carry over.
    QVERIFY(next != client);
    QVERIFY(next->channels().isEmpty());
}

QTEST_GUILESS_MAIN(TestRealtime)
#include "test_realtime.moc"
