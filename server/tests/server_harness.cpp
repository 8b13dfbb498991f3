/*
 * Runs the service as a child process and talks to it over HTTP on behalf of the tests. runTests
 * settles the path of the binary before any test runs, ServerProcess::start launches it and reads
 * the chosen port from its first output line, and a Client built on base() then sends requests.
 * Calls look synchronous because awaitReply runs a local event loop until the reply ends or its
 * time is up.
 */
#include "server_harness.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

namespace veldra::devserver::testing {

// The environment is read at the first call only. The reference lets runTests replace the value
// with a path from the command line.
QString &serverBinary()
{
    static QString path = qEnvironmentVariable("VELDRA_DEVSERVER");
    return path;
}

int runTests(QObject *tests, int argc, char **argv)
{
    QStringList args;
    for (int i = 0; i < argc; ++i)
        args << QString::fromLocal8Bit(argv[i]);
    // An argument counts as the path only if it contains a slash and does not begin with a dash.
    // "signIn" therefore stays a test name, and a binary in the current directory has to be given
    // as "./name".
    if (args.size() > 1 && !args.at(1).startsWith(QLatin1Char('-')) && args.at(1).contains(QLatin1Char('/'))) {
        serverBinary() = args.at(1);
        args.removeAt(1);
    }
    return QTest::qExec(tests, args);
}

ServerProcess::~ServerProcess() { stop(); }

bool ServerProcess::start(const QStringList &arguments, QString *error)
{
    if (serverBinary().isEmpty()) {
        *error = QStringLiteral("no server binary given (argument or VELDRA_DEVSERVER)");
        return false;
    }
    m_process.setProgram(serverBinary());
    m_process.setArguments(arguments);
    // Keeps log output out of the stream whose first line is parsed, and leaves it available for
    // the error text.
    m_process.setProcessChannelMode(QProcess::SeparateChannels);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        *error = m_process.errorString();
        return false;
    }
    QElapsedTimer timer;
    timer.start();
    // Waits for a whole line, since the port number could arrive in pieces. Each wait lasts at
    // most 200 ms, so an early exit of the child is noticed long before the 20 seconds are over.
    while (!m_process.canReadLine()) {
        if (timer.elapsed() > 20000 || m_process.state() == QProcess::NotRunning) {
            *error = QStringLiteral("no start-up line; stderr: ") + QString::fromUtf8(m_process.readAllStandardError());
            return false;
        }
        m_process.waitForReadyRead(200);
    }
    const QByteArray line = m_process.readLine().trimmed();
    const QByteArray prefix = "listening on http://127.0.0.1:";
    if (!line.startsWith(prefix)) {
        *error = QStringLiteral("unexpected first line: ") + QString::fromUtf8(line);
        return false;
    }
    m_port = line.mid(prefix.size()).toInt();
    return m_port > 0;
}

// Does nothing if the process has ended, so a test may call it before the destructor does. The
// service is first asked to end by itself, because the exit code is checked afterwards; kill is
// the last resort.
void ServerProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(5000)) {
        m_process.kill();
        m_process.waitForFinished(2000);
    }
}

QStringList Reply::errorsFor(const QString &field) const
{
    QStringList out;
    for (const QJsonValue &v : json().value(QStringLiteral("errors")).toObject().value(field).toArray())
        out << v.toString();
    return out;
}

Reply awaitReply(QNetworkReply *reply, int timeoutMs)
{
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    bool timedOut = false;
    // abort() makes the reply emit finished, which ends the loop. The flag is needed because the
    // reply itself would then report a cancelled operation, not a timeout.
    QObject::connect(&deadline, &QTimer::timeout, &loop, [&] {
        timedOut = true;
        reply->abort();
    });
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    deadline.start(timeoutMs);
    // A reply that has already finished does not emit the signal again, so the loop must not be
    // entered for it.
    if (!reply->isFinished())
        loop.exec();
    Reply out;
    out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    out.error = timedOut ? QNetworkReply::TimeoutError : reply->error();
    out.body = reply->readAll();
    out.contentType = reply->header(QNetworkRequest::ContentTypeHeader).toByteArray();
    // The reply is given up here; callers must not touch it after awaitReply returns.
    reply->deleteLater();
    return out;
}

Reply Client::send(const QByteArray &verb, const QString &path, const QByteArray &body, const QByteArray &token,
                   const QByteArray &contentType, int timeoutMs)
{
    QNetworkRequest request(QUrl(m_base + path));
    request.setRawHeader("Accept", "application/json");
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token);
    // The content type is sent only along with a body, so a bare POST carries neither.
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, contentType);
    QNetworkReply *reply = body.isEmpty() ? m_manager.sendCustomRequest(request, verb)
                                          : m_manager.sendCustomRequest(request, verb, body);
    return awaitReply(reply, timeoutMs);
}

QByteArray Client::login(const QString &email, const QString &password)
{
    const Reply r = post(QStringLiteral("/api/v1/auth/login"),
                         {{QStringLiteral("email"), email}, {QStringLiteral("password"), password}, {QStringLiteral("device_name"), QStringLiteral("Veldra Desktop")}});
    return r.json().value(QStringLiteral("token")).toString().toUtf8();
}

QList<qint64> idsOf(const QJsonArray &items)
{
    QList<qint64> out;
    for (const QJsonValue &v : items)
        out << v.toObject().value(QStringLiteral("id")).toInteger();
    // Sorted so that tests can compare which ids came back regardless of order. Tests about order
    // collect the ids themselves.
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace veldra::devserver::testing
