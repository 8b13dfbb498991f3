/*
 * Keeps records in an SQLite file, each value sealed with XChaCha20-Poly1305, and does all file
 * work on one thread per store. The public methods only post closures to that thread, where Worker
 * runs them in the order posted; the constructor posts Worker::start first, so later requests find
 * the file either open or refused. Calls without a result go through postWork, those with one
 * through ask, which completes a future the caller awaits. When the application ends, a shared
 * flag makes remaining closures skip their work and the tracked threads are stopped.
 */
#include "core/store/local_store.h"

#include <QCoreApplication>
#include <QDebug>
#include <QMutex>

#include <atomic>
#include <QSet>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QFuture>
#include <QPromise>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QUuid>
#include <QVariant>

#include <qcoro/qcorofuture.h>

#include <sodium.h>

namespace veldra::store {

namespace {

constexpr QFileDevice::Permissions kOwnerOnly = QFileDevice::ReadOwner | QFileDevice::WriteOwner;
// A known text sealed at creation: a key that cannot open it is not this file's key.
const QByteArray kCheckText = QByteArrayLiteral("veldra local copy");
// Suffixes SQLite adds to the database path for its journal, write-ahead log and shared memory;
// they must be counted and deleted with the main file.
const QStringList kSideFiles{QStringLiteral("-journal"), QStringLiteral("-wal"), QStringLiteral("-shm")};

bool sodiumReady()
{
    // sodium_init returns 0 the first time, 1 when already done and -1 on failure. The static runs
    // it once, even if several store threads arrive together.
    static const bool ready = sodium_init() >= 0;
    return ready;
}

// Binds a record to its place and the format: a sealed value moved to another name, or read by
// another format, does not open.
QByteArray associated(const QString &kind, const QString &id)
{
    // The separators keep the two names apart: without them kind "a" with id "bc" and kind "ab"
    // with id "c" would give the same bytes.
    return QByteArrayLiteral("v") + QByteArray::number(LocalStore::kFormatVersion) + '\x1f' + kind.toUtf8() + '\x1f'
           + id.toUtf8();
}

// The nonce is not secret and is stored beside the box; the box is the encrypted text followed by
// its 16-byte tag.
struct Sealed {
    QByteArray nonce;
    QByteArray box;
};

// Draws a new random nonce on each call, since one must not be used twice with the same key; 24
// bytes are enough to pick it at random. The key's length is not checked here: Worker::start
// refuses a wrong one before anything is sealed.
Sealed seal(const QByteArray &key, const QByteArray &plain, const QByteArray &ad)
{
    Sealed s;
    s.nonce.resize(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES);
    randombytes_buf(s.nonce.data(), size_t(s.nonce.size()));
    // Room for the tag: a value of 100 bytes needs a box of 116.
    s.box.resize(plain.size() + qsizetype(crypto_aead_xchacha20poly1305_ietf_ABYTES));
    unsigned long long written = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(
        reinterpret_cast<unsigned char *>(s.box.data()), &written, reinterpret_cast<const unsigned char *>(plain.constData()),
        size_t(plain.size()), reinterpret_cast<const unsigned char *>(ad.constData()), size_t(ad.size()), nullptr,
        reinterpret_cast<const unsigned char *>(s.nonce.constData()), reinterpret_cast<const unsigned char *>(key.constData()));
    s.box.resize(qsizetype(written));
    return s;
}

std::optional<QByteArray> unseal(const QByteArray &key, const QByteArray &nonce, const QByteArray &box, const QByteArray &ad)
{
    // Checked first because libsodium reads a nonce of fixed length and the subtraction below
    // would go negative for a box under 16 bytes. A box of exactly 16 is allowed and holds an
    // empty value.
    if (nonce.size() != qsizetype(crypto_aead_xchacha20poly1305_ietf_NPUBBYTES)
        || box.size() < qsizetype(crypto_aead_xchacha20poly1305_ietf_ABYTES))
        return std::nullopt;
    QByteArray plain(box.size() - qsizetype(crypto_aead_xchacha20poly1305_ietf_ABYTES), Qt::Uninitialized);
    unsigned long long read = 0;
    // Any change to the box, nonce, key or associated data makes this fail; nothing of the plain
    // text is handed out then.
    if (crypto_aead_xchacha20poly1305_ietf_decrypt(
            reinterpret_cast<unsigned char *>(plain.data()), &read, nullptr, reinterpret_cast<const unsigned char *>(box.constData()),
            size_t(box.size()), reinterpret_cast<const unsigned char *>(ad.constData()), size_t(ad.size()),
            reinterpret_cast<const unsigned char *>(nonce.constData()), reinterpret_cast<const unsigned char *>(key.constData()))
        != 0)
        return std::nullopt;
    plain.resize(qsizetype(read));
    return plain;
}

} // namespace

// Everything that touches the file; used on the store's own thread only.
struct LocalStore::Worker {
    QString path;
    QByteArray key;
    StoreOptions options;
    // Qt registers connections by name for the whole process, so each store needs its own name,
    // even when two are open on the same path.
    QString connection = QStringLiteral("veldra-store-") + QUuid::createUuid().toString(QUuid::WithoutBraces);
    // Set as the last step of opening or creating and cleared by close; while false, the record
    // methods return without touching the database.
    bool usable = false;
    bool writesFailing = false;

    // Held here: looked up by name, the registry of connections may already be gone at exit.
    QSqlDatabase handle;
    QSqlDatabase db() const { return handle; }

    // For prepared queries with bound values. The error text is filled in only on failure.
    bool exec(QSqlQuery &q, QString *error = nullptr)
    {
        if (q.exec())
            return true;
        if (error)
            *error = q.lastError().text();
        return false;
    }
    bool exec(const QString &sql, QString *error = nullptr)
    {
        QSqlQuery q(db());
        if (q.exec(sql))
            return true;
        if (error)
            *error = q.lastError().text();
        return false;
    }

    // Tries the file as it is, and if that fails deletes it and tries once more with an empty one.
    // After a second failure usable stays false, so reads find nothing and writes are ignored for
    // the life of this store.
    void start()
    {
        // With an unusable key the file is left untouched, since whether it is good cannot be
        // told.
        if (!sodiumReady() || key.size() != kKeyBytes) {
            qWarning().noquote() << "Local copy: not kept (no usable key)";
            return;
        }
        QString why;
        if (openFile(&why))
            return;
        if (!why.isEmpty())
            qWarning().noquote() << "Local copy discarded and made anew:" << why;
        // Closed before erasing, so that no connection holds the deleted file and the name is free
        // for the second openFile.
        close();
        LocalStore::erase(path);
        QString again;
        if (!openFile(&again))
            qWarning().noquote() << "Local copy: not kept:" << again;
    }

    // Opens or makes the file; false with the reason when it cannot be used as it is.
    bool openFile(QString *why)
    {
        const QFileInfo info(path);
        QDir().mkpath(info.absolutePath());
        // The owner's execute right is needed to reach files inside the folder.
        QFile::setPermissions(info.absolutePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
        // An empty file counts as new: a run may have ended after making it and before SQLite
        // wrote anything.
        const bool fresh = !info.exists() || info.size() == 0;
        if (fresh) {
            // Made here first so that SQLite never makes it with looser permissions.
            QFile file(path);
            if (!file.open(QIODevice::WriteOnly)) {
                *why = file.errorString();
                return false;
            }
        }
        QFile::setPermissions(path, kOwnerOnly);
        handle = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), connection);
        handle.setDatabaseName(path);
        if (!handle.open()) {
            *why = handle.lastError().text();
            return false;
        }
        // A limit for the file itself, apart from maxBytes; once it is reached SQLite reports the
        // database as full and writes fail.
        if (options.maxPageCount > 0)
            exec(QStringLiteral("PRAGMA max_page_count = %1").arg(options.maxPageCount));
        if (fresh)
            return create(why);
        {
            QSqlQuery q(db());
            // The check gives a single row "ok" for a sound file, otherwise rows describing the
            // damage, of which the first becomes the reason.
            if (!q.exec(QStringLiteral("PRAGMA quick_check")) || !q.next()) {
                *why = q.lastError().text();
                return false;
            }
            if (q.value(0).toString() != QLatin1String("ok")) {
                *why = QStringLiteral("damaged: ") + q.value(0).toString();
                return false;
            }
        }
        QSqlQuery q(db());
        if (!q.exec(QStringLiteral("SELECT name, value FROM meta"))) {
            *why = q.lastError().text();
            return false;
        }
        // Optional, so that a file without a version row is told apart from one with version 0.
        std::optional<int> version;
        QByteArray nonce, check;
        while (q.next()) {
            const QString name = q.value(0).toString();
            if (name == QLatin1String("version"))
                version = q.value(1).toInt();
            else if (name == QLatin1String("check_nonce"))
                nonce = q.value(1).toByteArray();
            else if (name == QLatin1String("check"))
                check = q.value(1).toByteArray();
        }
        // An empty optional differs from any number, so a missing version fails as well. Raising
        // kFormatVersion makes start discard existing files, drafts included; there is no
        // conversion.
        if (version != kFormatVersion) {
            *why = QStringLiteral("format version %1").arg(version ? QString::number(*version) : QStringLiteral("none"));
            return false;
        }
        // Tells a wrong key from damaged records: without this, each record would fail to open and
        // be dropped one by one.
        if (unseal(key, nonce, check, QByteArrayLiteral("check")) != kCheckText) {
            *why = QStringLiteral("sealed under another key");
            return false;
        }
        usable = true;
        return true;
    }

    bool create(QString *why)
    {
        // Set before the first table: pages freed by evictions go back to the file system.
        const bool made = exec(QStringLiteral("PRAGMA auto_vacuum = INCREMENTAL"), why)
                          && exec(QStringLiteral("CREATE TABLE meta (name TEXT PRIMARY KEY, value BLOB NOT NULL)"), why)
                          && exec(QStringLiteral("CREATE TABLE records (kind TEXT NOT NULL, id TEXT NOT NULL, "
                                                 "updated INTEGER NOT NULL, opened INTEGER NOT NULL, "
                                                 "nonce BLOB NOT NULL, sealed BLOB NOT NULL, PRIMARY KEY (kind, id))"),
                                  why);
        if (!made)
            return false;
        // Must use the same associated text as the unseal in openFile, or every file would look
        // sealed under another key.
        const Sealed check = seal(key, kCheckText, QByteArrayLiteral("check"));
        QSqlQuery q(db());
        // One statement inserts all three rows, so they are there together or not at all. A file
        // whose creation stopped earlier has no version and is discarded at the next start.
        q.prepare(QStringLiteral("INSERT INTO meta (name, value) VALUES ('version', ?), ('check_nonce', ?), ('check', ?)"));
        q.addBindValue(kFormatVersion);
        q.addBindValue(check.nonce);
        q.addBindValue(check.box);
        if (!exec(q, why))
            return false;
        usable = true;
        return true;
    }

    // May run twice, as when destroy is followed by the destructor: the second time there is no
    // handle and no registered connection left.
    void close()
    {
        usable = false;
        if (handle.isValid())
            handle.close();
        // Our own handle has to go before removeDatabase, which complains about a connection still
        // in use; queries must be gone by then too.
        handle = QSqlDatabase();
        if (QCoreApplication::instance() && QSqlDatabase::contains(connection))
            QSqlDatabase::removeDatabase(connection);
    }

    void failed(const QString &what, const QString &error)
    {
        // One line for a run of failures (a full disk fails every write until space comes back).
        if (!writesFailing)
            qWarning().noquote() << "Local copy: a write failed (" + what + "):" << error;
        // Only a write that succeeds clears this, so failed removals, touches and trims after the
        // first failure stay quiet as well.
        writesFailing = true;
    }

    // Inserts or replaces the record with a new seal and makes it the newest.
    void write(const QString &kind, const QString &id, const QByteArray &value)
    {
        if (!usable)
            return;
        const Sealed s = seal(key, value, associated(kind, id));
        QSqlQuery q(db());
        // The opened column is a counter, not a time, so changes to the clock cannot disturb the
        // order: with a highest value of 7 the record gets 8, in an empty table 1. Only updated
        // holds the clock.
        q.prepare(QStringLiteral(
            "INSERT INTO records (kind, id, updated, opened, nonce, sealed) "
            "VALUES (?, ?, ?, (SELECT COALESCE(MAX(opened), 0) + 1 FROM records), ?, ?) "
            "ON CONFLICT (kind, id) DO UPDATE SET updated = excluded.updated, opened = excluded.opened, "
            "nonce = excluded.nonce, sealed = excluded.sealed"));
        q.addBindValue(kind);
        q.addBindValue(id);
        q.addBindValue(QDateTime::currentMSecsSinceEpoch());
        q.addBindValue(s.nonce);
        q.addBindValue(s.box);
        QString error;
        if (!exec(q, &error))
            return failed(QStringLiteral("record"), error);
        writesFailing = false;
        shrink();
    }

    // Adds up what the records hold, not the size of the file. A failed query gives 0, which ends
    // the loop in shrink.
    qint64 recordBytes()
    {
        QSqlQuery q(db());
        if (q.exec(QStringLiteral("SELECT COALESCE(SUM(LENGTH(sealed) + LENGTH(nonce) + LENGTH(kind) + LENGTH(id)), 0) FROM records"))
            && q.next())
            return q.value(0).toLongLong();
        return 0;
    }

    // The least recently written or opened go first, what the user wrote last of all; the record
    // just written is the newest.
    void shrink()
    {
        // Leaves early so that an ordinary write does not pay for a vacuum.
        if (recordBytes() <= options.maxBytes)
            return;
        while (recordBytes() > options.maxBytes) {
            QSqlQuery q(db());
            // The IN test gives 0 or 1 and sorts first: with page 5, page 9 and draft 2 as opened
            // values, the pages go in that order and the draft last, though it is the oldest. A
            // record larger than maxBytes by itself is deleted in the end too.
            if (!q.exec(QStringLiteral("DELETE FROM records WHERE rowid = (SELECT rowid FROM records "
                                        "ORDER BY kind IN ('draft', 'outbox') ASC, opened ASC LIMIT 1)"))
                || q.numRowsAffected() == 0)
                break;
        }
        // A delete only marks pages as free inside the file; in the incremental mode chosen by
        // create they are given back on request.
        exec(QStringLiteral("PRAGMA incremental_vacuum"));
    }

    // Does not move the record in the eviction order; callers that want it to count as opened call
    // touch as well.
    std::optional<StoredRecord> read(const QString &kind, const QString &id)
    {
        if (!usable)
            return std::nullopt;
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT updated, nonce, sealed FROM records WHERE kind = ? AND id = ?"));
        q.addBindValue(kind);
        q.addBindValue(id);
        if (!q.exec() || !q.next())
            return std::nullopt;
        const qint64 updated = q.value(0).toLongLong();
        auto plain = unseal(key, q.value(1).toByteArray(), q.value(2).toByteArray(), associated(kind, id));
        // Ends the select before remove changes the same table.
        q.finish();
        if (!plain) {
            qWarning().noquote() << "Local copy: a record that does not open was dropped:" << kind;
            // It would fail the same way next time; once it is gone, a later write can fill the
            // place.
            remove(kind, id);
            return std::nullopt;
        }
        return StoredRecord{std::move(*plain), QDateTime::fromMSecsSinceEpoch(updated)};
    }

    // Newest first by last write or touch; a failed query gives an empty list.
    QStringList ids(const QString &kind)
    {
        QStringList out;
        if (!usable)
            return out;
        QSqlQuery q(db());
        q.prepare(QStringLiteral("SELECT id FROM records WHERE kind = ? ORDER BY opened DESC"));
        q.addBindValue(kind);
        if (q.exec()) {
            while (q.next())
                out << q.value(0).toString();
        }
        return out;
    }

    // A record that is not there is no error: the statement then deletes no rows.
    void remove(const QString &kind, const QString &id)
    {
        if (!usable)
            return;
        QSqlQuery q(db());
        q.prepare(QStringLiteral("DELETE FROM records WHERE kind = ? AND id = ?"));
        q.addBindValue(kind);
        q.addBindValue(id);
        QString error;
        if (!exec(q, &error))
            failed(QStringLiteral("removal"), error);
    }

    // Leaves updated as it was, so the time shown for a kept answer stays the time it was stored.
    void touch(const QString &kind, const QString &id)
    {
        if (!usable)
            return;
        QSqlQuery q(db());
        q.prepare(QStringLiteral("UPDATE records SET opened = (SELECT MAX(opened) + 1 FROM records) WHERE kind = ? AND id = ?"));
        q.addBindValue(kind);
        q.addBindValue(id);
        QString error;
        if (!exec(q, &error))
            failed(QStringLiteral("order"), error);
    }

    // A count of 0 deletes the whole kind; a negative one keeps everything, since SQLite takes a
    // negative LIMIT as no limit.
    void keepNewest(const QString &kind, int count)
    {
        if (!usable)
            return;
        QSqlQuery q(db());
        q.prepare(QStringLiteral("DELETE FROM records WHERE kind = ? AND id NOT IN "
                                 "(SELECT id FROM records WHERE kind = ? ORDER BY opened DESC LIMIT ?)"));
        q.addBindValue(kind);
        q.addBindValue(kind);
        q.addBindValue(count);
        QString error;
        if (!exec(q, &error))
            failed(QStringLiteral("trim"), error);
    }

    // Side files that do not exist add 0.
    qint64 fileBytes() const
    {
        qint64 total = QFileInfo(path).size();
        for (const QString &side : kSideFiles)
            total += QFileInfo(path + side).size();
        return total;
    }
};

namespace {

// Set as the application goes: work still queued then is dropped, not done.
std::atomic<bool> applicationGone{false};

// Holds a share in the worker, so it outlives the closure. The queued connection keeps requests in
// order, and f runs on the thread the context lives in.
template <class F>
void post(QObject *context, const std::shared_ptr<LocalStore::Worker> &worker, F f)
{
    QMetaObject::invokeMethod(context, [worker, f = std::move(f)]() mutable { f(*worker); }, Qt::QueuedConnection);
}

bool gone() { return applicationGone.load(); }

template <class F>
void postWork(QObject *context, const std::shared_ptr<LocalStore::Worker> &worker, F f)
{
    post(context, worker, [f = std::move(f)](LocalStore::Worker &w) mutable {
        if (!gone())
            f(w);
    });
}

// Posts f and returns a future for its result. Unlike postWork it cannot simply skip when the
// application is going: the promise is finished in any case, with an empty value, or the coroutine
// waiting for it would never resume.
template <class T, class F>
QFuture<T> ask(QObject *context, const std::shared_ptr<LocalStore::Worker> &worker, F f)
{
    auto promise = std::make_shared<QPromise<T>>();
    QFuture<T> future = promise->future();
    promise->start();
    post(context, worker, [promise, f = std::move(f)](LocalStore::Worker &w) mutable {
        if constexpr (std::is_void_v<T>) {
            if (!gone())
                f(w);
        } else {
            promise->addResult(gone() ? T{} : f(w));
        }
        promise->finish();
    });
    return future;
}

// The store threads still running: a store kept alive past the application by a task that never
// resumed would otherwise run on into the process's exit. They are stopped as the application goes.
struct LiveThreads {
    QMutex mutex;
    QSet<QThread *> threads;
    bool routineAdded = false;
};
LiveThreads &liveThreads()
{
    static LiveThreads live;
    return live;
}
void stopLiveThreads()
{
    // Set before the threads are told to quit, so closures they still reach skip their work and
    // the wait below stays short.
    applicationGone = true;
    LiveThreads &live = liveThreads();
    // Held while waiting for the threads, so work running on a store thread must never call track
    // or untrack.
    QMutexLocker lock(&live.mutex);
    for (QThread *t : std::as_const(live.threads)) {
        t->quit();
        t->wait();
    }
    live.routineAdded = false;
}
void track(QThread *thread)
{
    LiveThreads &live = liveThreads();
    QMutexLocker lock(&live.mutex);
    live.threads.insert(thread);
    // Without an application the routine is not added yet; a store made after one exists adds it,
    // and it then covers the earlier threads too.
    if (!live.routineAdded && QCoreApplication::instance()) {
        qAddPostRoutine(stopLiveThreads);
        live.routineAdded = true;
    }
}
// Called once the thread has ended and before it is deleted, so stopLiveThreads never meets a
// dangling pointer.
void untrack(QThread *thread)
{
    LiveThreads &live = liveThreads();
    QMutexLocker lock(&live.mutex);
    live.threads.remove(thread);
}

// The future is made before the coroutine starts: a lambda made inside a co_await expression has
// been destroyed twice by this compiler.
template <class T>
QCoro::Task<T> awaited(QFuture<T> future)
{
    if constexpr (std::is_void_v<T>)
        co_await future;
    else
        co_return co_await future;
}

} // namespace

QByteArray LocalStore::newKey()
{
    sodiumReady();
    QByteArray key(kKeyBytes, Qt::Uninitialized);
    randombytes_buf(key.data(), size_t(key.size()));
    return key;
}

// Returns before the file is open. Failure to open it is not reported here but only logged, and
// shows as empty answers later.
LocalStore::LocalStore(QString path, QByteArray key, StoreOptions options)
    : m_path(std::move(path)), m_thread(new QThread), m_context(new QObject), m_worker(std::make_shared<Worker>())
{
    m_worker->path = m_path;
    m_worker->key = std::move(key);
    m_worker->options = options;
    m_thread->setObjectName(QStringLiteral("LocalStore"));
    // An object with a parent cannot be moved to another thread, which is why the context has
    // none.
    m_context->moveToThread(m_thread);
    QObject::connect(m_thread, &QThread::finished, m_context, &QObject::deleteLater);
    m_thread->start(QThread::LowPriority);
    track(m_thread);
    postWork(m_context, m_worker, [](Worker &w) { w.start(); });
}

// Blocks until the queued work and the close are done. The last owner must therefore let go on
// another thread than the store's, which would wait for itself.
LocalStore::~LocalStore()
{
    // After everything asked before: a quit alone would leave queued writes undone. A thread
    // already stopped with the application has nothing queued left.
    if (m_thread->isRunning())
        QMetaObject::invokeMethod(m_context, [w = m_worker] { w->close(); }, Qt::BlockingQueuedConnection);
    m_thread->quit();
    m_thread->wait();
    untrack(m_thread);
    // A QThread must not be deleted while running, hence the wait above.
    delete m_thread;
}

// The request is posted during this call, whenever the task is awaited, so it sees the writes
// asked for before it.
QCoro::Task<std::optional<StoredRecord>> LocalStore::read(QString kind, QString id)
{
    return awaited(ask<std::optional<StoredRecord>>(m_context, m_worker, [kind, id](Worker &w) { return w.read(kind, id); }));
}

QCoro::Task<QStringList> LocalStore::ids(QString kind)
{
    return awaited(ask<QStringList>(m_context, m_worker, [kind](Worker &w) { return w.ids(kind); }));
}

// Returns at once and reports nothing; a failure is only logged by the worker.
void LocalStore::write(QString kind, QString id, QByteArray value)
{
    postWork(m_context, m_worker, [kind, id, value](Worker &w) { w.write(kind, id, value); });
}

void LocalStore::remove(QString kind, QString id)
{
    postWork(m_context, m_worker, [kind, id](Worker &w) { w.remove(kind, id); });
}

void LocalStore::touch(QString kind, QString id)
{
    postWork(m_context, m_worker, [kind, id](Worker &w) { w.touch(kind, id); });
}

void LocalStore::keepNewest(QString kind, int count)
{
    postWork(m_context, m_worker, [kind, count](Worker &w) { w.keepNewest(kind, count); });
}

// Posts an empty job; as jobs run in order, its end means that everything asked before has been
// dealt with.
QCoro::Task<> LocalStore::flush()
{
    return awaited(ask<void>(m_context, m_worker, [](Worker &) {}));
}

QCoro::Task<qint64> LocalStore::fileBytes()
{
    return awaited(ask<qint64>(m_context, m_worker, [](Worker &w) { return w.fileBytes(); }));
}

// Writes queued before this are still carried out and then deleted with the file; those queued
// after it find usable false and do nothing.
QCoro::Task<> LocalStore::destroy()
{
    return awaited(ask<void>(m_context, m_worker, [](Worker &w) {
        w.close();
        LocalStore::erase(w.path);
    }));
}

// For a file that no connection holds open; files that are missing are passed over.
void LocalStore::erase(const QString &path)
{
    QFile::remove(path);
    for (const QString &side : kSideFiles)
        QFile::remove(path + side);
}

} // namespace veldra::store
