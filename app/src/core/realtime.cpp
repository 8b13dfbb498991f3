#include "core/realtime.h"

#include "core/graph/async.h"

#include <QJsonDocument>

#include <algorithm>
#include <utility>

namespace veldra {

void ObservableFlag::set(bool value)
{
    if (m_disposed || value == m_value)
        return;
    m_value = value;
    // An observer may remove itself or another one while we call them.
    const auto observers = m_observers;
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
    *m_alive = false;
    if (m_layer)
        m_layer.release()->deleteLater();
}

RealtimeClient::Unsubscribe RealtimeClient::on(const QString &channel, const QString &event, Handler handler)
{
    const QString bare = event.startsWith(u'.') ? event.mid(1) : event;
    const QString dotted = u'.' + bare;
    auto registration = std::make_shared<Handler>(std::move(handler));
    auto &events = (*m_handlers)[channel];
    events[bare].append(registration);
    events[dotted].append(registration);
    spawn(subscribe(channel));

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
            if (list != it->second.end())
                list->second.removeOne(registration);
        }
    };
}

QCoro::Task<> RealtimeClient::subscribe(QString channel)
{
    if (m_channels.contains(channel))
        co_return;
    // Recorded before any wait, so an overlapping call for the same channel stops above.
    m_channels.append(channel);
    if (m_firstChannel)
        std::exchange(m_firstChannel, nullptr)();
    if (!m_connected.value())
        co_return;

    const auto alive = m_alive;
    const std::optional<QJsonObject> frame = co_await subscribeFrame(channel);
    if (*alive && frame && m_frameSink)
        m_frameSink(*frame);
}

QCoro::Task<std::optional<QJsonObject>> RealtimeClient::subscribeFrame(QString channel)
{
    QJsonObject data{{QStringLiteral("channel"), channel}};
    if (channel.startsWith(QLatin1String("private-")) || channel.startsWith(QLatin1String("presence-"))) {
        const auto alive = m_alive;
        const std::optional<QString> signature = co_await authorize(channel);
        if (!*alive)
            co_return std::nullopt;
        if (!signature) {
            // Forgotten, so a later request for the channel tries again.
            m_channels.removeOne(channel);
            co_return std::nullopt;
        }
        data.insert(QStringLiteral("auth"), *signature);
    }
    co_return QJsonObject{{QStringLiteral("event"), QStringLiteral("pusher:subscribe")}, {QStringLiteral("data"), data}};
}

QCoro::Task<std::optional<QString>> RealtimeClient::authorize(QString channel)
{
    // Authorisation is the connection layer's request; without one there is no signature.
    if (!m_authorizer)
        co_return std::nullopt;
    co_return co_await m_authorizer(std::move(channel));
}

void RealtimeClient::setConnectionLayer(std::unique_ptr<QObject> layer)
{
    if (m_layer)
        m_layer.release()->deleteLater();
    m_layer = std::move(layer);
}

RealtimeClient::Unsubscribe RealtimeClient::onResubscribed(const QString &channel, std::function<void()> callback)
{
    auto entry = std::make_shared<std::function<void()>>(std::move(callback));
    (*m_resubscribed)[channel].append(entry);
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

QTimer &RealtimeClient::ensureReconnectTimer()
{
    if (!m_reconnectTimer) {
        m_reconnectTimer = std::make_unique<QTimer>();
        m_reconnectTimer->setSingleShot(true);
    }
    return *m_reconnectTimer;
}

void RealtimeClient::dispose()
{
    m_disposed = true;
    if (m_reconnectTimer)
        m_reconnectTimer->stop();
    m_connected.dispose();
    if (m_layer) {
        // Its socket closes now; the object itself goes from the event loop.
        QMetaObject::invokeMethod(m_layer.get(), "shutdown");
        m_layer.release()->deleteLater();
    }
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

} // namespace veldra
