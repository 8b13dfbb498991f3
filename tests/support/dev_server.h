#pragma once

#include <QProcess>
#include <QUrl>

#ifdef Q_OS_WIN
#include <QDeadlineTimer>
#include <QFile>
#include <QTemporaryDir>
#include <QThread>

#include <memory>
#endif

#include <stdexcept>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace veldra::test {

// The reference service, started for one test on a free loopback port (and, when the arguments
// ask for "--realtime-port", its realtime endpoint on another).
class DevServer {
public:
    explicit DevServer(const QStringList &extraArgs = {}, const QString &seed = QStringLiteral("demo"))
    {
        const QString program = qEnvironmentVariable("VELDRA_DEVSERVER");
        if (program.isEmpty())
            throw std::runtime_error("VELDRA_DEVSERVER is not set");
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_LINUX
        // A test killed on its time-out or by a crash takes its service with it.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
#ifdef Q_OS_WIN
        // Under wine the service is a Linux program behind scripts/windows/devserver-for-wine.sh:
        // it answers through a file in a folder on wine's Z: drive (the root of the Linux side),
        // and ends once the folder is gone.
        m_dir = std::make_unique<QTemporaryDir>(QStringLiteral("Z:/tmp/veldra-devserver-XXXXXX"));
        if (!m_dir->isValid())
            throw std::runtime_error("no folder for the reference service");
        m_process.start(program, QStringList{m_dir->path().mid(2)} + QStringList{"--port", "0", "--seed", seed} + extraArgs);
#else
        m_process.start(program, QStringList{"--port", "0", "--seed", seed} + extraArgs);
#endif
        if (!m_process.waitForStarted(10000))
            throw std::runtime_error("the reference service did not start");
        m_base = QUrl(line("listening on ") + QStringLiteral("/api/v1"));
        if (extraArgs.contains(QStringLiteral("--realtime-port")))
            m_realtime = QUrl(line("realtime on "));
    }
    ~DevServer()
    {
#ifdef Q_OS_WIN
        m_dir.reset();
        m_process.waitForFinished(5000);
#endif
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    QUrl baseUrl() const { return m_base; }
    // ws://host:port/app/<key>, when the endpoint was asked for.
    QUrl realtimeUrl() const { return m_realtime; }

private:
    QString line(const char *prefix)
    {
#ifdef Q_OS_WIN
        QFile out(m_dir->filePath(QStringLiteral("out")));
        const QDeadlineTimer deadline(30000);
        QString text;
        for (;;) {
            if (out.isOpen() || out.open(QIODevice::ReadOnly)) {
                out.seek(m_read);
                const QByteArray l = out.readLine();
                if (l.endsWith('\n')) {
                    m_read += l.size();
                    text = QString::fromUtf8(l).trimmed();
                    break;
                }
            }
            if (deadline.hasExpired())
                throw std::runtime_error("the reference service said nothing");
            QThread::msleep(50);
        }
#else
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(30000))
                throw std::runtime_error("the reference service said nothing");
        const QString text = QString::fromUtf8(m_process.readLine()).trimmed();
#endif
        if (!text.startsWith(QLatin1String(prefix)))
            throw std::runtime_error("unexpected start-up line from the reference service: " + text.toStdString());
        return text.mid(int(qstrlen(prefix)));
    }

#ifdef Q_OS_WIN
    std::unique_ptr<QTemporaryDir> m_dir;
    qint64 m_read = 0;
#endif
    QProcess m_process;
    QUrl m_base;
    QUrl m_realtime;
};

} // namespace veldra::test
