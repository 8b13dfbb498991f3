#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QMap>
#include <QString>
#include <QStringList>

#include <exception>
#include <optional>

namespace veldra {

// What the HTTP layer reports for a failed exchange.
struct HttpFailure {
    enum class Kind {
        connectionError, // the service could not be reached
        connectTimeout,  // no connection within the connect limit
        receiveTimeout,
        sendTimeout,
        cancelled,
        badCertificate,
        badResponse,     // a response arrived with a failing status
        unknown,
    };
    Kind kind = Kind::unknown;
    bool hasResponse = false;
    std::optional<int> status;
    QJsonValue body; // decoded JSON, or the text of a body that is not JSON
    QByteArray rawBody; // as received: the decoded form has lost the order of its keys
};

// The one error of service calls; its text form, what(), is the message shown to the user.
class ApiException : public std::exception {
public:
    using FieldErrors = QMap<QString, QStringList>;

    explicit ApiException(QString message, std::optional<int> statusCode = std::nullopt,
                          std::optional<FieldErrors> errors = std::nullopt);

    static ApiException fromHttpError(const HttpFailure &failure);

    const QString &message() const { return m_message; }
    std::optional<int> statusCode() const { return m_statusCode; }
    const std::optional<FieldErrors> &errors() const { return m_errors; }
    std::optional<QString> firstErrorFor(const QString &field) const;
    // The fields of `errors` in the order the service listed them.
    const QStringList &errorFields() const { return m_fieldOrder; }
    // The first message of the first field the service listed, or none.
    std::optional<QString> firstError() const;

    const char *what() const noexcept override { return m_utf8.constData(); }

private:
    QString m_message;
    std::optional<int> m_statusCode;
    std::optional<FieldErrors> m_errors;
    QStringList m_fieldOrder;
    QByteArray m_utf8;
};

} // namespace veldra
