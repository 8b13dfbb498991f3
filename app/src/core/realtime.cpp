#include "core/realtime.h"

#include "core/graph/async.h"
#include "core/realtime_connection.h"

#include <QJsonDocument>
#include <QPointer>

#include <algorithm>
#include <utility>

namespace veldra {

void ObservableFlag::set(bool value)
{
    if (m_disposed || value == m_value)
        return;
    // Stored before the calls, so an observer that reads value() sees the new one. If an observer
    // sets the flag again, that inner round finishes before this one goes on.
    m_value = value;
    // An observer may remove itself or another one while we call them.
    const auto observers = m_observers;
    // The copy fixes who is called in this round, and the lookup by id skips those removed since.
    // An observer added during the round first runs at the next change.
    for (const auto &o : observers) {
        if (m_disposed)
            return;
        if (std::any_of(m_observers.begin(), m_observers.end(), [&](const Observer &x) { return x.id == o.id; }))
            o.fn();
    }
}

quint64 ObservableFlag::addObserver(std::function<void()> observer)
{
    if (m_disposed)
        return 0;
    // Ids start at 1, so the 0 returned after dispose matches no observer and is harmless to pass
    // to removeObserver.
    const quint64 id = m_nextId++;
    m_observers.append({id, std::move(observer)});
    return id;
}

void ObservableFlag::removeObserver(quint64 id)
{
    m_observers.removeIf([id](const Observer &o) { return o.id == id; });
}

void ObservableFlag::dispose()
{
    m_disposed = true;
    m_observers.clear();
}

RealtimeClient::RealtimeClient() = default;
RealtimeClient::~RealtimeClient()
{
    releaseLayer();
}

void RealtimeClient::releaseLayer()
{
    if (!m_layer)
        return;
    // Nothing it reports may reach this client any more; its socket closes now.
    for (const QMetaObject::Connection &link : std::as_const(m_layerLinks))
        QObject::disconnect(link);
    m_layerLinks.clear();
    m_layer->shutdown();
    // Deleted from the event loop, because this may run inside one of the layer's own signals,
    // where deleting it directly would destroy the object that is still executing.
    m_layer.release()->deleteLater();
}

RealtimeClient::Unsubscribe RealtimeClient::on(const QString &channel, const QString &event, Handler handler)
{
    // Both "task.updated" and ".task.updated" end up under the same two names. The two lists share
    // one registration, and an incoming event is looked up under its exact name, so the handler
    // runs once per event.
    const QString bare = event.startsWith(u'.') ? event.mid(1) : event;
    const QString dotted = u'.' + bare;
    auto registration = std::make_shared<Handler>(std::move(handler));
    auto &events = (*m_handlers)[channel];
    events[bare].append(registration);
    events[dotted].append(registration);
    subscribe(channel);

    // Weak links only: a kept action neither keeps the handler alive nor touches a client that
    // a session end has already replaced.
    std::weak_ptr<Handler> weak = registration;
    std::weak_ptr<HandlerMap> map = m_handlers;
    return [map, channel, bare, dotted, weak] {
        const auto registration = weak.lock();
        const auto handlers = map.lock();
        if (!registration || !handlers)
            return;
        const auto it = handlers->find(channel);
        if (it == handlers->end())
            return;
        for (const QString &name : {bare, dotted}) {
            const auto list = it->second.find(name);
            // Only the handler is removed; the channel stays recorded and subscribed. Removal goes
            // by pointer, so another registration of an equal function is untouched.
            if (list != it->second.end())
                list->second.removeOne(registration);
        }
    };
}

void RealtimeClient::subscribe(const QString &channel)
{
    if (m_channels.contains(channel))
        return;
    m_channels.append(channel);
    // The callback is cleared before it runs, so a channel requested from inside it cannot start
    // it a second time.
    if (m_firstChannel)
        std::exchange(m_firstChannel, nullptr)();
    if (m_layer)
        m_layer->subscribe(channel);
}

void RealtimeClient::setConnectionLayer(std::unique_ptr<RealtimeConnection> layer)
{
    // The old layer is disconnected and shut down before the new one is stored, so two layers
    // never drive the flags at the same time.
    releaseLayer();
    m_layer = std::move(layer);
    if (!m_layer)
        return;
    RealtimeConnection *raw = m_layer.get();
    // The layer is owned here and disconnected before it goes, so `this` outlives every call.
    m_layerLinks = {
        QObject::connect(raw, &RealtimeConnection::established, raw, [this](bool) { m_connected.set(true); }),
        QObject::connect(raw, &RealtimeConnection::lost, raw, [this](int) { m_connected.set(false); }),
        QObject::connect(raw, &RealtimeConnection::reconnectingChanged, raw, [this](bool on) { m_reconnecting.set(on); }),
        QObject::connect(raw, &RealtimeConnection::eventReceived, raw,
                         [this](const QString &channel, const QString &event, const QJsonObject &data) {
                             deliver(channel, event, data);
                         }),
        // Forgotten, so a later request for the channel tries again.
        QObject::connect(raw, &RealtimeConnection::refused, raw, [this](const QString &channel) { m_channels.removeOne(channel); }),
        QObject::connect(raw, &RealtimeConnection::subscribed, raw,
                         [this](const QString &channel, bool again) {
                             if (again)
                                 resubscribed(channel);
                         }),
    };
    // Catches up on channels requested before this layer was set; later ones reach it through
    // subscribe.
    for (const QString &channel : std::as_const(m_channels))
        raw->subscribe(channel);
}

RealtimeClient::Unsubscribe RealtimeClient::onResubscribed(const QString &channel, std::function<void()> callback)
{
    auto entry = std::make_shared<std::function<void()>>(std::move(callback));
    (*m_resubscribed)[channel].append(entry);
    // Weak for the same reason as in on: the returned action may outlive the client.
    std::weak_ptr<Callbacks> map = m_resubscribed;
    std::weak_ptr<std::function<void()>> weak = entry;
    return [map, channel, weak] {
        const auto callbacks = map.lock();
        const auto e = weak.lock();
        if (callbacks && e && callbacks->count(channel))
            (*callbacks)[channel].removeOne(e);
    };
}

void RealtimeClient::resubscribed(const QString &channel) const
{
    const auto it = m_resubscribed->find(channel);
    if (it == m_resubscribed->end())
        return;
    const auto callbacks = it->second; // a callback may remove itself
    for (const auto &cb : callbacks)
        (*cb)();
}

void RealtimeClient::dispose()
{
    m_disposed = true;
    m_connected.dispose();
    m_reconnecting.dispose();
    releaseLayer();
}

QList<RealtimeClient::Handler> RealtimeClient::handlers(const QString &channel, const QString &event) const
{
    QList<Handler> out;
    const auto it = m_handlers->find(channel);
    if (it == m_handlers->end())
        return out;
    const auto list = it->second.find(event);
    if (list == it->second.end())
        return out;
    // The functions themselves are copied, so a handler unsubscribed during a delivery still
    // receives the event in progress, unlike a removed flag observer.
    for (const auto &r : list->second)
        out.append(*r);
    return out;
}

void RealtimeClient::dispatch(const QString &channel, const QString &event, const QJsonObject &data) const
{
    // A copy: a handler may unsubscribe itself or others while we call them.
    for (const Handler &h : handlers(channel, event))
        h(data);
}

// Unlike dispatch, the try block sits inside the loop, so an exception is reported and the next
// handler still gets the event.
void RealtimeClient::deliver(const QString &channel, const QString &event, const QJsonObject &data) const
{
    for (const Handler &handler : handlers(channel, event)) {
        try {
            handler(data);
        } catch (...) {
            reportUncaught(std::current_exception());
        }
    }
}

void attachRealtimeConnection(const std::shared_ptr<RealtimeClient> &client, graph::Ref &ref)
{
    const std::optional<RealtimeEndpoint> endpoint = ref.watch(realtimeEndpointProvider);
    if (!endpoint)
        return;
    const std::shared_ptr<ApiClient> api = ref.watch(apiClientProvider);
    auto layer = std::make_unique<RealtimeConnection>(*endpoint, api, ref.watch(realtimeTimingsProvider));
    QPointer<RealtimeConnection> raw = layer.get();
    // The service answers again: a link waiting out its back-off need not wait any longer.
    QObject::connect(api.get(), &ApiClient::reachableChanged, raw, [raw](bool reachable) {
        if (reachable && raw)
            raw->checkLink();
    });
    client->setConnectionLayer(std::move(layer));
    // Opened once there is something to listen to: a signed-out window never connects, and
    // start-up does not pay for the socket before its first frame. Queued, so whoever reads the
    // cell sees the client before any event.
    client->whenFirstChannel([raw] {
        QTimer::singleShot(0, raw, [raw] {
            if (raw)
                raw->start();
        });
    });
}

} // namespace veldra
