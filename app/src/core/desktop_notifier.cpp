#include "core/desktop_notifier.h"

#ifndef Q_OS_WIN
#include "core/graph/async.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QFileInfo>
#include <QGuiApplication>
#include <QVariantMap>

namespace veldra {

namespace {

QDBusMessage call(const char *method)
{
    return QDBusMessage::createMethodCall(QString::fromLatin1(DesktopNotifier::service), QString::fromLatin1(DesktopNotifier::path),
                                          QString::fromLatin1(DesktopNotifier::interface), QString::fromLatin1(method));
}

} // namespace

QString escapeNotificationMarkup(const QString &text)
{
    return text.toHtmlEscaped();
}

DesktopNotifier::DesktopNotifier(QObject *parent) : QObject(parent), m_lazyBus(true) {}

DesktopNotifier::DesktopNotifier(QDBusConnection bus, QObject *parent) : QObject(parent), m_bus(std::move(bus)), m_lazyBus(false) {}

DesktopNotifier::~DesktopNotifier() = default;

std::optional<QDBusConnection> DesktopNotifier::bus()
{
    if (m_lazyBus) {
        m_lazyBus = false;
        // With no bus address libdbus may try to autolaunch a bus for the X display, which blocks;
        // without a known bus there is nobody to show notices anyway.
        const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
        if (!qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS")
            || (!runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus"))))
            m_bus = QDBusConnection::sessionBus();
    }
    if (!m_bus || !m_bus->isConnected())
        return std::nullopt;
    if (!m_signalsConnected) {
        m_signalsConnected = true;
        // Matched on the service's name, so only its owner's signals arrive.
        const QString s = QString::fromLatin1(service), p = QString::fromLatin1(path), i = QString::fromLatin1(interface);
        m_bus->connect(s, p, i, QStringLiteral("ActionInvoked"), this, SLOT(onActionInvoked(uint, QString)));
        m_bus->connect(s, p, i, QStringLiteral("NotificationClosed"), this, SLOT(onClosed(uint, uint)));
        // A restarted service counts its ids from the start again and may read markup or not.
        m_watcher = new QDBusServiceWatcher(s, *m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
        connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &DesktopNotifier::onOwnerChanged);
    }
    return m_bus;
}

DesktopNotifier::Ticket DesktopNotifier::notify(DesktopNotice notice, std::function<void()> onActivated)
{
    const Ticket ticket = m_next++;
    m_entries[ticket] = Entry{std::move(notice), std::move(onActivated)};
    while (int(m_entries.size()) > maxTracked)
        forget(m_entries.begin()->first);
    send(ticket);
    return ticket;
}

void DesktopNotifier::send(Ticket ticket)
{
    const auto it = m_entries.find(ticket);
    if (it == m_entries.end())
        return;
    const auto b = bus();
    if (!b) {
        forget(ticket);
        return;
    }
    if (!m_capabilities) {
        m_waiting.append(ticket);
        askCapabilities(*b);
        return;
    }
    const DesktopNotice &n = it->second.notice;
    QVariantMap hints;
    const QString desktopEntry = QGuiApplication::desktopFileName();
    if (!desktopEntry.isEmpty())
        hints.insert(QStringLiteral("desktop-entry"), desktopEntry);
    if (!n.category.isEmpty())
        hints.insert(QStringLiteral("category"), n.category);
    // The body is markup for a service that says so; text from the service or a user stays text.
    const bool markup = m_capabilities->contains(QStringLiteral("body-markup"));
    QDBusMessage message = call("Notify");
    message << QGuiApplication::applicationDisplayName() << uint(0) << desktopEntry << n.summary
            << (markup ? escapeNotificationMarkup(n.body) : n.body)
            << QStringList{QStringLiteral("default"), QStringLiteral("Open")} << hints << qint32(-1);
    auto *watcher = new QDBusPendingCallWatcher(b->asyncCall(message), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, ticket](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        const QDBusPendingReply<uint> reply = *w;
        const auto e = m_entries.find(ticket);
        if (e == m_entries.end())
            return;
        if (reply.isError()) {
            forget(ticket);
            return;
        }
        e->second.id = reply.value();
        if (e->second.withdrawn)
            withdraw(ticket);
    });
}

void DesktopNotifier::askCapabilities(QDBusConnection bus)
{
    if (m_asking)
        return;
    m_asking = true;
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call("GetCapabilities")), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *w) {
        w->deleteLater();
        m_asking = false;
        const QDBusPendingReply<QStringList> reply = *w;
        const QList<Ticket> waiting = std::exchange(m_waiting, {});
        if (reply.isError()) {
            // No service (now): these notices go, and the next one asks again.
            for (Ticket t : waiting)
                forget(t);
            return;
        }
        m_capabilities = reply.value();
        for (Ticket t : waiting)
            send(t);
    });
}

void DesktopNotifier::withdraw(Ticket ticket)
{
    const auto it = m_entries.find(ticket);
    if (it == m_entries.end())
        return;
    if (m_waiting.removeOne(ticket)) {
        forget(ticket);
        return;
    }
    if (it->second.id == 0) {
        // Closed as soon as the service says which one it is.
        it->second.withdrawn = true;
        return;
    }
    if (const auto b = bus()) {
        QDBusMessage message = call("CloseNotification");
        message << it->second.id;
        auto *watcher = new QDBusPendingCallWatcher(b->asyncCall(message), this);
        connect(watcher, &QDBusPendingCallWatcher::finished, watcher, &QObject::deleteLater);
    }
    forget(ticket);
}

int DesktopNotifier::shownCount() const
{
    return int(std::count_if(m_entries.begin(), m_entries.end(), [](const auto &e) { return e.second.id != 0; }));
}

void DesktopNotifier::forget(Ticket ticket)
{
    m_entries.erase(ticket);
    m_waiting.removeOne(ticket);
}

DesktopNotifier::Ticket DesktopNotifier::ticketFor(uint id) const
{
    for (const auto &[ticket, entry] : m_entries) {
        if (entry.id == id && id != 0)
            return ticket;
    }
    return 0;
}

void DesktopNotifier::onActionInvoked(uint id, const QString &action)
{
    if (action != QLatin1String("default"))
        return;
    const auto it = m_entries.find(ticketFor(id));
    if (it == m_entries.end() || !it->second.onActivated)
        return;
    // A copy: the callback may withdraw its own notice.
    const auto activated = it->second.onActivated;
    try {
        activated();
    } catch (...) {
        reportUncaught(std::current_exception());
    }
}

void DesktopNotifier::onOwnerChanged()
{
    // The old owner's notices are gone with it, and its ids may come back for new ones: a click
    // on those must not reach an old notice's callback. Notices still waiting for the
    // capabilities have not been sent yet and go to whoever answers.
    for (auto it = m_entries.begin(); it != m_entries.end();) {
        if (m_waiting.contains(it->first))
            ++it;
        else
            it = m_entries.erase(it);
    }
    m_capabilities.reset();
}

void DesktopNotifier::onClosed(uint id, uint)
{
    if (const Ticket t = ticketFor(id))
        forget(t);
}

} // namespace veldra
#endif
