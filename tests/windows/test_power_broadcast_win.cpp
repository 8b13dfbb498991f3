// The wake-up report on Windows: WM_POWERBROADCAST as the thread's message loop takes it.
#include "platform/power_events.h"

#include <QCoreApplication>
#include <QSignalSpy>
#include <QTest>

#include <memory>

#include <windows.h>

using namespace veldra::platform;

class PowerBroadcastTest : public QObject {
    Q_OBJECT
private slots:
    void broadcast_reportsResumeOnly_data()
    {
        QTest::addColumn<int>("event");
        QTest::addColumn<int>("resumes");
        QTest::newRow("resume after a wake by the system") << int(PBT_APMRESUMEAUTOMATIC) << 1;
        QTest::newRow("resume after a wake by the user") << int(PBT_APMRESUMESUSPEND) << 1;
        QTest::newRow("going to sleep") << int(PBT_APMSUSPEND) << 0;
        QTest::newRow("power source changed") << int(PBT_APMPOWERSTATUSCHANGE) << 0;
    }
    void broadcast_reportsResumeOnly()
    {
        QFETCH(int, event);
        QFETCH(int, resumes);
        std::unique_ptr<PowerEvents> power(createPowerEvents(nullptr));
        QVERIFY(power);
        QSignalSpy spy(power.get(), &PowerEvents::resumed);
        QVERIFY(PostThreadMessageW(GetCurrentThreadId(), WM_POWERBROADCAST, WPARAM(event), 0));
        // A resume behind it: once that is reported, the one before has been seen too.
        QVERIFY(PostThreadMessageW(GetCurrentThreadId(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), resumes + 1, 20000);
        QCoreApplication::processEvents();
        QCOMPARE(spy.count(), resumes + 1);
    }

    // Gone with its object: a later broadcast reaches no deleted filter.
    void deleted_leavesTheLoopAlone()
    {
        delete createPowerEvents(nullptr);
        std::unique_ptr<PowerEvents> power(createPowerEvents(nullptr));
        QSignalSpy spy(power.get(), &PowerEvents::resumed);
        QVERIFY(PostThreadMessageW(GetCurrentThreadId(), WM_POWERBROADCAST, PBT_APMRESUMEAUTOMATIC, 0));
        QTRY_COMPARE_WITH_TIMEOUT(spy.count(), 1, 20000);
    }
};

QTEST_GUILESS_MAIN(PowerBroadcastTest)
#include "test_power_broadcast_win.moc"
