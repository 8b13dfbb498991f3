#pragma once

#include "core/desktop_notifier.h"
#include "support/await.h"
#include "support/fake_notifications.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QProcess>

#include <optional>
#include <stdexcept>

namespace veldra::test {

// A D-Bus daemon of the test's own with a fake notification service on it, so neither another
// program's notices nor a real service take part. `app` is the connection the app's notifier uses.
class NotificationBus {
public:
    NotificationBus()
    {
        m_daemon.start(QStringLiteral("dbus-daemon"), {"--session", "--nofork", "--print-address"});
        if (!m_daemon.waitForReadyRead(10000))
            throw std::runtime_error("dbus-daemon did not start");
        const QString address = QString::fromUtf8(m_daemon.readLine()).trimmed();
        service = QDBusConnection::connectToBus(address, QStringLiteral("notification-service"));
        app = QDBusConnection::connectToBus(address, QStringLiteral("notification-app"));
        if (!service->isConnected() || !app->isConnected()
            || !service->registerObject(QString::fromLatin1(DesktopNotifier::path), &fake,
                                        QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
            || !registerService())
            throw std::runtime_error("the fake notification service is not on the bus");
    }
    ~NotificationBus()
    {
        service.reset();
        app.reset();
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-service"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notification-app"));
        m_daemon.terminate();
        m_daemon.waitForFinished(5000);
    }

    bool registerService() { return service->registerService(QString::fromLatin1(DesktopNotifier::service)); }
    bool unregisterService() { return service->unregisterService(QString::fromLatin1(DesktopNotifier::service)); }

    // Waits until the fake has received everything the app's connection sent so far: the bus
    // keeps one sender's messages in order, so a reply to a later call comes after them.
    bool sync()
    {
        QDBusPendingCall pending = app->asyncCall(QDBusMessage::createMethodCall(
            QString::fromLatin1(DesktopNotifier::service), QString::fromLatin1(DesktopNotifier::path),
            QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("GetCapabilities")));
        return waitFor([&] { return pending.isFinished(); }, 10000);
    }

    FakeNotifications fake;
    std::optional<QDBusConnection> service;
    std::optional<QDBusConnection> app;

private:
    QProcess m_daemon;
};

} // namespace veldra::test
