// The resume report from systemd-logind's PrepareForSleep signal, over a real D-Bus: the session
// bus stands in for the system bus, and a second connection of this test owns logind's name.

#include "platform/linux/login_manager_power.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QSignalSpy>
#include <QTest>

using namespace veldra::platform;

namespace {

QDBusMessage prepareForSleep(bool sleeping)
{
    QDBusMessage signal = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/login1"),
                                                     QStringLiteral("org.freedesktop.login1.Manager"),
                                                     QStringLiteral("PrepareForSleep"));
    signal << sleeping;
    return signal;
}

} // namespace

class PowerEventsTest : public QObject {
    Q_OBJECT
private slots:
    // Only the wake-up counts, and only from the bus name of logind: anyone else on the bus may
    // send a signal of that name.
    void prepareForSleep_reportsTheResumeOfLogindOnly()
    {
        if (!QDBusConnection::sessionBus().isConnected())
            QSKIP("no session bus; ./test runs this inside its own D-Bus session");
        QDBusConnection logind = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("logind"));
        QDBusConnection stranger = QDBusConnection::connectToBus(QDBusConnection::SessionBus, QStringLiteral("stranger"));
        QVERIFY(logind.registerService(QStringLiteral("org.freedesktop.login1")));

        LoginManagerPower power(QDBusConnection::sessionBus());
        QVERIFY(power.isWatching());
        QSignalSpy resumed(&power, &PowerEvents::resumed);

        QVERIFY(stranger.send(prepareForSleep(false)));
        QVERIFY(logind.send(prepareForSleep(true)));
        QTest::qWait(300);
        QCOMPARE(resumed.size(), 0);

        QVERIFY(logind.send(prepareForSleep(false)));
        QVERIFY(resumed.wait(5000));
        QTest::qWait(200);
        QCOMPARE(resumed.size(), 1);

        logind.unregisterService(QStringLiteral("org.freedesktop.login1"));
        QDBusConnection::disconnectFromBus(QStringLiteral("logind"));
        QDBusConnection::disconnectFromBus(QStringLiteral("stranger"));
    }

    // Without a bus there is nothing to watch, and nothing fails.
    void noBus_watchesNothing()
    {
        LoginManagerPower power(QDBusConnection(QStringLiteral("never-connected")));
        QVERIFY(!power.isWatching());
    }
};

QTEST_MAIN(PowerEventsTest)
#include "test_power_events.moc"
