#pragma once

#include <QElapsedTimer>
#include <QFile>
#include <QObject>
#include <QTimer>

#include <algorithm>

namespace veldra::test {

// Watches the event loop from a short timer. A gap between two ticks, less the tick itself and
// less the time the thread sat runnable waiting for a CPU (a busy machine is not a blocked
// loop), is time the loop was kept from its work.
class StallProbe : public QObject {
public:
    StallProbe()
    {
        m_timer.setTimerType(Qt::PreciseTimer);
        m_timer.setInterval(kTickMs);
        connect(&m_timer, &QTimer::timeout, this, [this] { tick(); });
        m_clock.start();
    }
    void start()
    {
        m_longestNs = 0;
        m_lastNs = m_clock.nsecsElapsed();
        m_lastWaitNs = runQueueWaitNs();
        m_timer.start();
    }
    // The longest stall since start(), in milliseconds.
    double stop()
    {
        tick();
        m_timer.stop();
        return m_longestNs / 1e6;
    }

private:
    static constexpr int kTickMs = 5;

    // Time this thread spent ready to run but not running (the second field of schedstat).
    static qint64 runQueueWaitNs()
    {
        QFile f(QStringLiteral("/proc/thread-self/schedstat"));
        if (!f.open(QIODevice::ReadOnly))
            return 0;
        const QList<QByteArray> fields = f.readAll().simplified().split(' ');
        return fields.size() >= 2 ? fields[1].toLongLong() : 0;
    }
    void tick()
    {
        const qint64 now = m_clock.nsecsElapsed();
        const qint64 wait = runQueueWaitNs();
        const qint64 stall = (now - m_lastNs) - (wait - m_lastWaitNs) - qint64(kTickMs) * 1000000;
        m_longestNs = std::max(m_longestNs, stall);
        m_lastNs = now;
        m_lastWaitNs = wait;
    }

    QTimer m_timer;
    QElapsedTimer m_clock;
    qint64 m_lastNs = 0;
    qint64 m_lastWaitNs = 0;
    qint64 m_longestNs = 0;
};

} // namespace veldra::test
