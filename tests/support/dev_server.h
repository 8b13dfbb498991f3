#pragma once

#include <QProcess>
#include <QUrl>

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
        m_process.start(program, QStringList{"--port", "0", "--seed", seed} + extraArgs);
        if (!m_process.waitForStarted(10000))
            throw std::runtime_error("the reference service did not start");
        m_base = QUrl(line("listening on ") + QStringLiteral("/api/v1"));
        if (extraArgs.contains(QStringLiteral("--realtime-port")))
            m_realtime = QUrl(line("realtime on "));
    }
    ~DevServer()
    {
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
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(30000))
                throw std::runtime_error("the reference service said nothing");
        const QString text = QString::fromUtf8(m_process.readLine()).trimmed();
        if (!text.startsWith(QLatin1String(prefix)))
            throw std::runtime_error("unexpected start-up line from the reference service: " + text.toStdString());
        return text.mid(int(qstrlen(prefix)));
    }

    QProcess m_process;
    QUrl m_base;
    QUrl m_realtime;
};

} // namespace veldra::test
