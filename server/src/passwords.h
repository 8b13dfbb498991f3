#pragma once

#include <QByteArray>
#include <QString>

namespace veldra::devserver::passwords {

// Current guidance for PBKDF2-HMAC-SHA256 (OWASP, 2023).
constexpr int kRecommendedIterations = 600000;
constexpr int kMinIterations = 1000;
constexpr int kMaxIterations = 10'000'000;

// The count new hashes use; set once at start-up, before any hashing (tests lower it).
int defaultIterations();
void setDefaultIterations(int iterations);

// "pbkdf2_sha256$<iterations>$<salt base64>$<key base64>", with a fresh 16-byte salt.
QString hash(const QString &password);
QString hash(const QString &password, int iterations);
// Constant-time comparison of the derived key; false for any stored text it cannot read.
bool verify(const QString &password, const QString &stored);
// How many passwords verify() has hashed since start; tests read it (through the faults
// switch) to see what a burst of sign-ins cost.
qint64 checksRun();
// Whether a stored hash uses fewer iterations than new ones would (or cannot be read).
bool needsRehash(const QString &stored);
// A hash no password matches, costing as much to check as a fresh one: checked for unknown
// addresses so a sign-in takes as long whether or not the account exists.
QString dummyHash();

// A random bearer token of 32 bytes, URL-safe base64 text.
QString newToken();
// Tokens are only ever stored as this digest.
QString tokenDigest(const QString &token);

} // namespace veldra::devserver::passwords
