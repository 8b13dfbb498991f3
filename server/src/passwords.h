#pragma once

#include <QByteArray>
#include <QString>

namespace veldra::devserver::passwords {

constexpr int kIterations = 20000;

// "pbkdf2_sha256$<iterations>$<salt base64>$<key base64>", with a fresh 16-byte salt.
QString hash(const QString &password, int iterations = kIterations);
// Constant-time comparison of the derived key; false for any stored text it cannot read.
bool verify(const QString &password, const QString &stored);

// A random bearer token of 32 bytes, URL-safe base64 text.
QString newToken();
// Tokens are only ever stored as this digest.
QString tokenDigest(const QString &token);

} // namespace veldra::devserver::passwords
