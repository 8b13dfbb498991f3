// Desktop notices on Windows: balloons of the notification area, one at a time.
#include "core/desktop_notifier.h"

#include <QApplication>
#include <QSystemTrayIcon>
#include <QTest>

using namespace veldra;

class DesktopNotifierWinTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase()
    {
        if (!QSystemTrayIcon::isSystemTrayAvailable())
            QSKIP("no notification area on this desktop");
    }

    // A newer notice takes the balloon; a click reaches the one on screen only, and withdrawing
    // a notice no longer shown leaves the current one alone.
    void balloon_followsTheNewestNotice()
    {
        DesktopNotifier notifier;
        QStringList clicked;
        const auto first = notifier.notify({QStringLiteral("Ada"), QStringLiteral("first"), {}}, [&] { clicked << "first"; });
        QCOMPARE(notifier.shownCount(), 1);
        QVERIFY(notifier.trayIcon());
        QVERIFY(notifier.trayIcon()->isVisible());
        const auto second = notifier.notify({QStringLiteral("Ada"), QStringLiteral("second"), {}}, [&] { clicked << "second"; });
        QVERIFY(second != first);
        QCOMPARE(notifier.shownCount(), 1);

        emit notifier.trayIcon()->messageClicked();
        QCOMPARE(clicked, QStringList{"second"});

        notifier.withdraw(first);
        QCOMPARE(notifier.shownCount(), 1);
        QVERIFY(notifier.trayIcon()->isVisible());

        notifier.withdraw(second);
        QCOMPARE(notifier.shownCount(), 0);
        QVERIFY(!notifier.trayIcon()->isVisible());
        emit notifier.trayIcon()->messageClicked();
        QCOMPARE(clicked, QStringList{"second"});
    }

    // A callback that withdraws its own notice (as opening it does) is safe.
    void click_mayWithdrawItsOwnNotice()
    {
        DesktopNotifier notifier;
        DesktopNotifier::Ticket ticket = 0;
        int runs = 0;
        ticket = notifier.notify({QStringLiteral("Ada"), QStringLiteral("open me"), {}}, [&] {
            ++runs;
            notifier.withdraw(ticket);
        });
        emit notifier.trayIcon()->messageClicked();
        QCOMPARE(runs, 1);
        QCOMPARE(notifier.shownCount(), 0);
    }
};

int main(int argc, char **argv)
{
    // The notification area belongs to Windows' own platform plugin, not the off-screen one.
    qputenv("QT_QPA_PLATFORM", "windows");
    QApplication app(argc, argv);
    DesktopNotifierWinTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "test_desktop_notifier_win.moc"
