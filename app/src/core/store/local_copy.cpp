/*
 * Decides whose copy exists for one service origin and ties its file to a key in the secure store.
 * openFor goes through open and readKept: when the stored key names another user, or there is
 * none, the old files are deleted and a fresh key is stored before a new file is made. These
 * methods can suspend at a co_await, so a forget or a second openFor may run in between;
 * m_generation tells the resumed one that it was overtaken. Records that arrive while the first
 * store is being opened wait in m_waiting.
 */
#include "core/store/local_copy.h"

#include "core/service_config.h"

#include <QCryptographicHash>
#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSettings>
#include <QStandardPaths>

namespace veldra::store {

namespace {

// A missing key means yes, so only a stored value that reads as false, such as the text "false" or
// "0", turns the copy off.
bool allows(QSettings::Scope scope)
{
    QSettings settings(QSettings::NativeFormat, scope, QString::fromLatin1(kSettingsOrganization),
                       QString::fromLatin1(kSettingsApplication));
    // The user's settings alone: the system's say is read on its own.
    settings.setFallbacksEnabled(false);
    const QVariant v = settings.value(QString::fromLatin1(kOfflineSetting));
    return !v.isValid() || v.toBool();
}

// The first 16 hex digits, 8 bytes of the digest: short enough for a file name, and stable from
// run to run so the file is found again.
QString hashed(const QString &text)
{
    return QString::fromLatin1(QCryptographicHash::hash(text.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

QString textOf(const std::exception &e) { return QString::fromUtf8(e.what()); }

} // namespace

CopyPolicy CopyPolicy::read()
{
    return CopyPolicy{.systemAllows = allows(QSettings::SystemScope), .userWants = allows(QSettings::UserScope)};
}

// The temporary QSettings writes the value out when it is destroyed at the end of the statement.
void CopyPolicy::writeUserChoice(bool keep)
{
    QSettings(QSettings::NativeFormat, QSettings::UserScope, QString::fromLatin1(kSettingsOrganization),
              QString::fromLatin1(kSettingsApplication))
        .setValue(QString::fromLatin1(kOfflineSetting), keep);
}

// The folder need not exist yet; the store makes it when it opens its file.
QString LocalCopy::defaultDirectory()
{
    return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) + QStringLiteral("/offline");
}

// Touches neither file nor secure store; that begins with openFor, keptUser or forget.
LocalCopy::LocalCopy(std::shared_ptr<SecureStore> secrets, QString origin, QString directory, CopyPolicy policy,
                     StoreOptions options)
    : m_secrets(std::move(secrets)), m_origin(std::move(origin)), m_directory(std::move(directory)), m_policy(policy),
      m_options(options)
{
}

// The newline keeps origin and user apart: without it an origin ending in 80 with user 12 and one
// ending in 801 with user 2 would both hash a text ending in 8012.
QString LocalCopy::pathFor(qint64 userId) const
{
    // Names that say nothing of the service or the user, yet one service's files are found together.
    return m_directory + QLatin1Char('/') + hashed(m_origin) + QLatin1Char('-')
           + hashed(m_origin + QLatin1Char('\n') + QString::number(userId)) + QStringLiteral(".db");
}

QCoro::Task<std::optional<LocalCopy::Kept>> LocalCopy::readKept()
{
    const std::optional<QString> item = co_await m_secrets->read(keyItem());
    if (!item)
        co_return std::nullopt;
    const QJsonObject o = QJsonDocument::fromJson(item->toUtf8()).object();
    Kept kept{o.value(QStringLiteral("user")).toInteger(),
              QByteArray::fromBase64(o.value(QStringLiteral("key")).toString().toLatin1())};
    // Text that is not valid JSON ends here too: it parses to an empty object, which gives user 0
    // and an empty key.
    if (kept.user <= 0 || kept.key.size() != LocalStore::kKeyBytes)
        co_return std::nullopt;
    co_return kept;
}

QCoro::Task<std::shared_ptr<LocalStore>> LocalCopy::openFor(qint64 userId)
{
    if (!keeps()) {
        co_await forget();
        co_return std::shared_ptr<LocalStore>();
    }
    if (m_store && m_storeUser == userId)
        co_return std::shared_ptr<LocalStore>(m_store); // a copy: QCoro moves from any non-const lvalue
    // Takes a number of its own, so an openFor still suspended sees a different one when it
    // resumes and returns nothing.
    const int generation = ++m_generation;
    m_opening = true;
    auto opened = co_await open(userId, generation);
    // m_opening and m_waiting are left alone here: they now belong to the openFor or forget that
    // came later.
    if (generation != m_generation)
        co_return std::shared_ptr<LocalStore>();
    m_opening = false;
    // The list is emptied even when opening failed; the waiting records are then let go.
    const QList<Waiting> waiting = std::exchange(m_waiting, {});
    if (opened) {
        for (const Waiting &w : waiting)
            opened->write(w.kind, w.id, w.value);
    }
    co_return opened;
}

QCoro::Task<std::shared_ptr<LocalStore>> LocalCopy::open(qint64 userId, int generation)
{
    std::optional<Kept> kept;
    try {
        kept = co_await readKept();
    } catch (const std::exception &e) {
        // Without its key the file cannot be read: this run keeps no copy, and the file waits.
        qWarning().noquote() << "Local copy: key not read:" << textOf(e);
        co_return std::shared_ptr<LocalStore>();
    }
    // A forget may have run while the key was being read; going on would bring back a copy just
    // deleted.
    if (generation != m_generation)
        co_return std::shared_ptr<LocalStore>();
    if (!kept || kept->user != userId) {
        // Another user's copy, or a file whose key is gone: neither is ever shown.
        if (m_store)
            co_await m_store->destroy();
        m_store.reset();
        eraseFiles();
        Kept fresh{userId, LocalStore::newKey()};
        QJsonObject o;
        o.insert(QStringLiteral("user"), userId);
        o.insert(QStringLiteral("key"), QString::fromLatin1(fresh.key.toBase64()));
        try {
            // The key is stored before any file is made with it, so a failure here leaves no file
            // that nothing can open.
            co_await m_secrets->write(keyItem(), QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)));
        } catch (const std::exception &e) {
            qWarning().noquote() << "Local copy: key not kept, so no copy is:" << textOf(e);
            co_return std::shared_ptr<LocalStore>();
        }
        if (generation != m_generation)
            co_return std::shared_ptr<LocalStore>();
        kept = fresh;
    }
    if (m_store)
        co_await m_store->destroy();
    m_store = std::make_shared<LocalStore>(pathFor(userId), kept->key, m_options);
    m_storeUser = userId;
    co_return std::shared_ptr<LocalStore>(m_store);
}

// The waiting records are searched as well, or a record dropped during opening would be written
// once the store is there.
void LocalCopy::drop(QString kind, QString id)
{
    m_waiting.removeIf([&](const Waiting &w) { return w.kind == kind && w.id == id; });
    if (m_store)
        m_store->remove(std::move(kind), std::move(id));
}

void LocalCopy::keep(QString kind, QString id, QByteArray value)
{
    if (m_store)
        m_store->write(std::move(kind), std::move(id), std::move(value));
    else if (m_opening)
        m_waiting.append({std::move(kind), std::move(id), std::move(value)});
}

QCoro::Task<std::optional<qint64>> LocalCopy::keptUser()
{
    if (!keeps()) {
        co_await forget();
        co_return std::nullopt;
    }
    // No file, no key to ask for: a start without a copy asks the secure store nothing.
    if (QDir(m_directory).entryList({hashed(m_origin) + QStringLiteral("-*")}, QDir::Files).isEmpty())
        co_return std::nullopt;
    try {
        const auto kept = co_await readKept();
        // The key alone is not enough: the file of the very user it names must exist, not just
        // some file of this service.
        if (kept && QFileInfo::exists(pathFor(kept->user)))
            co_return kept->user;
    } catch (const std::exception &e) {
        qWarning().noquote() << "Local copy: key not read:" << textOf(e);
    }
    co_return std::nullopt;
}

QCoro::Task<> LocalCopy::forget()
{
    // The state is reset before the first suspension, so code that runs meanwhile finds no current
    // store and a pending openFor gives up.
    ++m_generation;
    m_opening = false;
    m_waiting.clear();
    auto store = std::move(m_store);
    m_store.reset();
    m_storeUser = 0;
    if (store) {
        m_closing = store;
        co_await store->destroy();
        // Cleared only if still ours: another store may have been opened and put here by a later
        // forget during the wait.
        if (m_closing == store)
            m_closing.reset();
    } else if (auto closing = m_closing) {
        // Another forget is closing the file: its files go once it is closed.
        co_await closing->flush();
    }
    // With no file there is nothing its key opens: a start without a session asks the secure
    // store nothing.
    const bool hadFiles = eraseFiles();
    // The key is removed if a store was open or files were found, even when closing that store had
    // already deleted its files.
    if (m_origin.isEmpty() || (!store && !hadFiles))
        co_return;
    try {
        co_await m_secrets->remove(keyItem());
    } catch (const std::exception &e) {
        qWarning().noquote() << "Local copy: key not deleted:" << textOf(e);
    }
}

// Turning the copy on only records the choice; the store is made by the next openFor.
QCoro::Task<> LocalCopy::setUserWants(bool keep)
{
    m_policy.userWants = keep;
    CopyPolicy::writeUserChoice(keep);
    if (!keeps())
        co_await forget();
}

bool LocalCopy::eraseFiles()
{
    // Without an origin there is no service whose files these could be.
    if (m_origin.isEmpty())
        return false;
    const QDir dir(m_directory);
    // The pattern has no suffix, so it also finds SQLite's side files, whose names begin with the
    // name of the database.
    const QStringList mine = dir.entryList({hashed(m_origin) + QStringLiteral("-*")}, QDir::Files);
    for (const QString &name : mine)
        QFile::remove(dir.filePath(name));
    return !mine.isEmpty();
}

} // namespace veldra::store
