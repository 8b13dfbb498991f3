#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QString>

namespace veldra::devserver::testing {

// Path of the service binary: the first command-line argument, or $VELDRA_DEVSERVER.
QString &serverBinary();
// Takes the binary path off argv (Qt Test would read it as a test name) and runs the tests.
int runTests(QObject *tests, int argc, char **argv);

inline const QString kPassword = QStringLiteral("fixture-pass-1");

// The real service in a child process on a free port.
class ServerProcess {
public:
    ~ServerProcess();
    // Starts and waits for the "listening on" line; false with the reason otherwise.
    bool start(const QStringList &arguments, QString *error);
    void stop();
    int port() const { return m_port; }
    QString base() const { return QStringLiteral("http://127.0.0.1:%1").arg(m_port); }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    int m_port = 0;
};

struct Reply {
    int status = 0; // 0: no HTTP answer
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    QByteArray body;
    QByteArray contentType;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
    QJsonValue data() const { return json().value(QStringLiteral("data")); }
    QStringList errorsFor(const QString &field) const;
};

// Awaits a reply by running the event loop, with a deadline after which the reply is aborted.
Reply awaitReply(QNetworkReply *reply, int timeoutMs = 20000);

class Client {
public:
    explicit Client(QString base) : m_base(std::move(base)) {}
    Reply send(const QByteArray &verb, const QString &path, const QByteArray &body = {}, const QByteArray &token = {},
               const QByteArray &contentType = "application/json", int timeoutMs = 20000);
    Reply get(const QString &path, const QByteArray &token = {}) { return send("GET", path, {}, token); }
    Reply post(const QString &path, const QJsonObject &body, const QByteArray &token = {})
    {
        return send("POST", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }
    Reply patch(const QString &path, const QJsonObject &body, const QByteArray &token = {})
    {
        return send("PATCH", path, QJsonDocument(body).toJson(QJsonDocument::Compact), token);
    }
    // Signs in and returns the bearer token, or an empty one.
    QByteArray login(const QString &email, const QString &password = kPassword);
    QNetworkAccessManager &manager() { return m_manager; }
    QString url(const QString &path) const { return m_base + path; }

private:
    QString m_base;
    QNetworkAccessManager m_manager;
};

QList<qint64> idsOf(const QJsonArray &items);

} // namespace veldra::devserver::testing
