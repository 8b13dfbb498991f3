/*
 * Turns passwords into self-describing PBKDF2 text, checks passwords against that text, and
 * creates bearer tokens with their digests. Each stored hash carries its own iteration count and
 * salt, so verify still works on old hashes after the default count changes, and needsRehash tells
 * which ones lag behind. format and parse are the two halves of the stored layout and must change
 * together. The default count and the check counter are process-wide atomics.
 */
#include "passwords.h"

#include <QCryptographicHash>
#include <QRandomGenerator>
#include <QStringList>

#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <optional>

namespace veldra::devserver::passwords {
namespace {

std::atomic<int> g_iterations{kRecommendedIterations};
std::atomic<qint64> g_checks{0};

// count must be a multiple of 4, since the generator fills whole 32-bit words; the calls here use
// 16 and 32.
QByteArray randomBytes(int count)
{
    QByteArray out(count, Qt::Uninitialized);
    QRandomGenerator::system()->generate(reinterpret_cast<quint32 *>(out.data()),
                                         reinterpret_cast<quint32 *>(out.data() + count));
    return out;
}

// OpenSSL's PBKDF2 is several times faster than QPasswordDigestor (same output), which is
// what makes the recommended count affordable on every sign-in.
QByteArray derive(const QString &password, const QByteArray &salt, int iterations)
{
    const QByteArray secret = password.toUtf8();
    QByteArray key(32, Qt::Uninitialized);
    // A failure yields an empty key, which verify rejects by its length.
    if (PKCS5_PBKDF2_HMAC(secret.constData(), int(secret.size()), reinterpret_cast<const unsigned char *>(salt.constData()),
                          int(salt.size()), iterations, EVP_sha256(), int(key.size()), reinterpret_cast<unsigned char *>(key.data())) != 1)
        return {};
    return key;
}

struct Parsed {
    int iterations = 0;
    QByteArray salt;
    QByteArray key;
};

std::optional<Parsed> parse(const QString &stored)
{
    // Base64 has no dollar sign, so a well-formed hash splits into exactly four parts.
    const QStringList parts = stored.split(QLatin1Char('$'));
    if (parts.size() != 4 || parts.at(0) != QLatin1String("pbkdf2_sha256"))
        return std::nullopt;
    bool ok = false;
    Parsed p;
    p.iterations = parts.at(1).toInt(&ok);
    // The bounds keep a stored text from demanding an excessive amount of work on each check.
    if (!ok || p.iterations < kMinIterations || p.iterations > kMaxIterations)
        return std::nullopt;
    p.salt = QByteArray::fromBase64(parts.at(2).toLatin1());
    p.key = QByteArray::fromBase64(parts.at(3).toLatin1());
    // An empty key has to be refused here, or it would equal the empty result of a failed derive.
    if (p.key.isEmpty())
        return std::nullopt;
    return p;
}

QString format(int iterations, const QByteArray &salt, const QByteArray &key)
{
    return QStringLiteral("pbkdf2_sha256$%1$%2$%3")
        .arg(iterations)
        .arg(QString::fromLatin1(salt.toBase64()), QString::fromLatin1(key.toBase64()));
}

} // namespace

int defaultIterations() { return g_iterations.load(); }

void setDefaultIterations(int iterations)
{
    // Out-of-range values are pulled to the nearest limit: 10 becomes 1000.
    g_iterations.store(std::clamp(iterations, kMinIterations, kMaxIterations));
}

QString hash(const QString &password) { return hash(password, defaultIterations()); }

QString hash(const QString &password, int iterations)
{
    const QByteArray salt = randomBytes(16);
    return format(iterations, salt, derive(password, salt, iterations));
}

bool verify(const QString &password, const QString &stored)
{
    const auto parsed = parse(stored);
    if (!parsed)
        return false;
    // Counted after parsing, so unreadable text, which costs no derivation, is left out.
    ++g_checks;
    const QByteArray actual = derive(password, parsed->salt, parsed->iterations);
    if (parsed->key.size() != actual.size())
        return false;
    // Differences are collected over the whole key without an early exit, so the time taken does
    // not tell where the first mismatch is.
    unsigned char diff = 0;
    for (qsizetype i = 0; i < actual.size(); ++i)
        diff |= static_cast<unsigned char>(actual.at(i) ^ parsed->key.at(i));
    return diff == 0;
}

qint64 checksRun() { return g_checks.load(); }

bool needsRehash(const QString &stored)
{
    const auto parsed = parse(stored);
    // With a default of 600000, a hash at 100000 qualifies and one at 1000000 does not.
    return !parsed || parsed->iterations < defaultIterations();
}

QString dummyHash()
{
    // Random salt and key: deriving costs the same as for a real hash, and nothing matches it.
    static std::mutex mutex;
    static QString cached;
    static int cachedIterations = 0;
    // Guards both statics, so the cached text and its count change together.
    const std::lock_guard lock(mutex);
    // A changed default makes a new dummy, keeping its cost equal to that of a fresh hash.
    if (cachedIterations != defaultIterations()) {
        cachedIterations = defaultIterations();
        cached = format(cachedIterations, randomBytes(16), randomBytes(32));
    }
    return cached;
}

QString newToken()
{
    // 32 bytes become 43 characters once the padding is dropped.
    return QString::fromLatin1(randomBytes(32).toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals));
}

QString tokenDigest(const QString &token)
{
    // There is no salt, so a token gives the same 64 hex digits each time and can be looked up by
    // its digest.
    return QString::fromLatin1(QCryptographicHash::hash(token.toUtf8(), QCryptographicHash::Sha256).toHex());
}

} // namespace veldra::devserver::passwords
