#pragma once

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veldra {

// A per-user secret store. Every operation throws std::runtime_error (with the store's own
// text) when it fails; a missing entry reads as none.
class SecureStore {
public:
    virtual ~SecureStore() = default;
    virtual QCoro::Task<std::optional<QString>> read(QString key) = 0;
    virtual QCoro::Task<> write(QString key, QString value) = 0;
    virtual QCoro::Task<> remove(QString key) = 0;
};

// The operating system's secure store through QtKeychain, without any insecure fallback.
class KeychainStore : public SecureStore {
public:
    explicit KeychainStore(QString service = QStringLiteral("veldra"), int timeLimitMs = 10000);
    QCoro::Task<std::optional<QString>> read(QString key) override;
    QCoro::Task<> write(QString key, QString value) override;
    QCoro::Task<> remove(QString key) override;

private:
    QString m_service;
    int m_timeLimitMs;
};

// The signed-in user's bearer token: in memory for requests, and in the secure store so a later
// start signs in again. Never fails its callers; store failures are logged and swallowed.
class TokenStore {
public:
    static constexpr const char *key = "veldra.token";

    explicit TokenStore(std::shared_ptr<SecureStore> store);

    // The in-memory token, read by requests at send time.
    const std::optional<QString> &token() const { return m_token; }

    QCoro::Task<std::optional<QString>> load();
    QCoro::Task<> save(QString token);
    QCoro::Task<> clear();

private:
    std::shared_ptr<SecureStore> m_store;
    std::optional<QString> m_token;
};

} // namespace veldra
