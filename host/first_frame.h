#pragma once

#include <QApplication>
#include <QEvent>
#include <QFile>
#include <QObject>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <unistd.h>

// When VELDRA_REPORT_FIRST_FRAME is set, prints "first-frame rss-kb=N" once the window's first
// paint has finished, then quits. Used by the start-up benchmark for the app and a bare window alike.
// Set to a widget's object name (not "1"), it waits for the first frame that paints such a widget:
// "taskCard" is the restored session's board with its cards.
class FirstFrameReporter : public QObject {
public:
    static void install(QWidget *window)
    {
        if (qEnvironmentVariableIsEmpty("VELDRA_REPORT_FIRST_FRAME"))
            return;
        // Children may cover the whole window, so any paint inside it counts.
        auto *reporter = new FirstFrameReporter(window);
        const QString awaited = qEnvironmentVariable("VELDRA_REPORT_FIRST_FRAME");
        if (awaited != QLatin1String("1"))
            reporter->m_awaited = awaited;
        qApp->installEventFilter(reporter);
    }

    static long residentKb()
    {
        QFile f(QStringLiteral("/proc/self/statm"));
        if (!f.open(QIODevice::ReadOnly))
            return -1;
        const QList<QByteArray> parts = f.readAll().split(' ');
        return parts.size() > 1 ? parts[1].toLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
    }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        auto *w = qobject_cast<QWidget *>(o);
        if (e->type() == QEvent::Paint && !m_done && w && w->window() == parent()
            && (m_awaited.isEmpty() || w->objectName() == m_awaited)) {
            m_done = true;
            QTimer::singleShot(0, [] {
                std::printf("first-frame rss-kb=%ld\n", residentKb());
                std::fflush(stdout);
                QCoreApplication::exit(0);
            });
        }
        return false;
    }

private:
    using QObject::QObject;
    bool m_done = false;
    QString m_awaited;
};
