#pragma once

#include <QProcess>
#include <QUrl>

#include <stdexcept>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#endif

namespace veldra::test {

// The reference service, started for one test on a free loopback port.
class DevServer {
public:
    explicit DevServer(const QStringList &extraArgs = {})
    {
        const QString program = qEnvironmentVariable("VELDRA_DEVSERVER");
        if (program.isEmpty())
            throw std::runtime_error("VELDRA_DEVSERVER is not set");
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
#ifdef Q_OS_LINUX
        // A test killed on its time-out or by a crash takes its service with it.
        m_process.setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
#endif
        m_process.start(program, QStringList{"--port", "0", "--seed", "demo"} + extraArgs);
        if (!m_process.waitForStarted(10000) || !m_process.waitForReadyRead(30000))
            throw std::runtime_error("the reference service did not start");
        const QString line = QString::fromUtf8(m_process.readLine()).trimmed();
        const QString prefix = QStringLiteral("listening on ");
        if (!line.startsWith(prefix))
            throw std::runtime_error("unexpected first line from the reference service");
        m_base = QUrl(line.mid(prefix.size()) + QStringLiteral("/api/v1"));
    }
    ~DevServer()
    {
        m_process.terminate();
        if (!m_process.waitForFinished(5000))
            m_process.kill();
    }

    QUrl baseUrl() const { return m_base; }

private:
    QProcess m_process;
    QUrl m_base;
};

} // namespace veldra::test
