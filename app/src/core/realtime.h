#pragma once

#include "core/graph/providers.h"
#include "core/providers.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>

#include <qcoro/qcorotask.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>

namespace veldra {

// A boolean whose observers run after every change of its value. Once disposed it drops its
// observers and ignores further changes and observers.
class ObservableFlag {
public:
    bool value() const { return m_value; }
    void set(bool value);
    // Returns an id for removeObserver; 0 once disposed.
    quint64 addObserver(std::function<void()> observer);
    void removeObserver(quint64 id);
    void dispose();
    bool isDisposed() const { return m_disposed; }

private:
    struct Observer {
        quint64 id;
        std::function<void()> fn;
    };
    bool m_value = false;
    bool m_disposed = false;
    quint64 m_nextId = 1;
    QList<Observer> m_observers;
};

class RealtimeConnection;

// The registry of realtime (Pusher-protocol) channel subscriptions and the connection flags, over
// the connection layer it owns (realtime_connection.h). The client hands the layer its channels
// and follows the layer's signals; the layer knows nothing of it. Without a layer `connected`
// stays false, so handlers are registered but never called.
class RealtimeClient {
public:
    using Handler = std::function<void(const QJsonObject &)>;
    using Unsubscribe = std::function<void()>;

    RealtimeClient();
    ~RealtimeClient();
    RealtimeClient(const RealtimeClient &) = delete;
    RealtimeClient &operator=(const RealtimeClient &) = delete;

    // Registers handler for event on channel (under both ".event" and "event") and asks for the
    // channel. The returned action removes this registration; calling it again is harmless.
    Unsubscribe on(const QString &channel, const QString &event, Handler handler);

    // Records the channel and hands it to the connection layer, which subscribes it when connected.
    void subscribe(const QString &channel);

    // Ends the client: no (re)connection after this, the flags are disposed.
    void dispose();

    ObservableFlag &connected() { return m_connected; }
    const ObservableFlag &connected() const { return m_connected; }
    // Whether the connection layer is trying again after a lost link or a failed attempt.
    ObservableFlag &reconnecting() { return m_reconnecting; }
    const ObservableFlag &reconnecting() const { return m_reconnecting; }
    bool disposed() const { return m_disposed; }

    // Every channel asked for and not given up, in the order asked.
    const QStringList &channels() const { return m_channels; }
    // The handlers under exactly this event name on channel, in registration order.
    QList<Handler> handlers(const QString &channel, const QString &event) const;
    // Calls every handler for the event as the server named it; an exception goes to the caller.
    void dispatch(const QString &channel, const QString &event, const QJsonObject &data) const;

    // Runs callback once, when the first channel is asked for: the moment a link is worth opening.
    void whenFirstChannel(std::function<void()> callback) { m_firstChannel = std::move(callback); }

    // Owned by the client and ended with it: it gets the channels recorded so far and every later
    // one, and its signals drive the flags, the handlers and the catch-up callbacks. Dispose shuts
    // it down at once; the object goes from the event loop, as dispose may be called from inside
    // the layer's own delivery.
    void setConnectionLayer(std::unique_ptr<RealtimeConnection> layer);
    RealtimeConnection *connectionLayer() const { return m_layer.get(); }
    // Runs callback whenever channel has been subscribed again on a connection that replaced a
    // lost one: the moment to fetch what was sent meanwhile. The returned action removes it.
    Unsubscribe onResubscribed(const QString &channel, std::function<void()> callback);
    void resubscribed(const QString &channel) const;

private:
    using Registration = std::shared_ptr<Handler>;
    // An event from the connection layer: one failing handler (a record that does not read)
    // neither stops the others nor the link.
    void deliver(const QString &channel, const QString &event, const QJsonObject &data) const;
    void releaseLayer();

    bool m_disposed = false;
    ObservableFlag m_connected;
    ObservableFlag m_reconnecting;
    using HandlerMap = std::map<QString, std::map<QString, QList<Registration>>>;
    // Shared with the unsubscribe actions, which may outlive the client.
    std::shared_ptr<HandlerMap> m_handlers = std::make_shared<HandlerMap>();
    QStringList m_channels;
    std::function<void()> m_firstChannel;
    std::unique_ptr<RealtimeConnection> m_layer;
    QList<QMetaObject::Connection> m_layerLinks;
    using Callbacks = std::map<QString, QList<std::shared_ptr<std::function<void()>>>>;
    std::shared_ptr<Callbacks> m_resubscribed = std::make_shared<Callbacks>();
};

// Gives the session's client its connection layer (realtime_connection.h) when the service's
// realtime endpoint is known.
void attachRealtimeConnection(const std::shared_ptr<RealtimeClient> &client, graph::Ref &ref);

// The realtime client of the session; created when the shell first appears.
inline const graph::Provider<std::shared_ptr<RealtimeClient>> realtimeClientProvider{
    [](graph::Ref &ref) {
        ref.watch(tokenStoreProvider);
        auto client = std::make_shared<RealtimeClient>();
        attachRealtimeConnection(client, ref);
        ref.onDispose([client] { client->dispose(); });
        return client;
    },
    {.name = "realtimeClientProvider", .perSession = true}};

// Whether the realtime connection is up; the first value is false.
inline const graph::StreamProvider<bool> realtimeConnectedProvider{
    [](graph::Ref &ref, graph::StreamSink<bool> sink) {
        auto client = ref.watch(realtimeClientProvider);
        std::weak_ptr<RealtimeClient> weak = client;
        const quint64 id = client->connected().addObserver([weak, sink] {
            if (auto c = weak.lock())
                sink.add(c->connected().value());
        });
        ref.onDispose([weak, id] {
            if (auto c = weak.lock())
                c->connected().removeObserver(id);
        });
        sink.add(client->connected().value());
    },
    {.name = "realtimeConnectedProvider", .perSession = true}};

} // namespace veldra
