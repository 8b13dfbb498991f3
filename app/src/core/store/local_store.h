#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

class QThread;
class QObject;

namespace veldra::store {

// A record as it was written, and when.
struct StoredRecord {
    QByteArray value;
    QDateTime updated;
};

struct StoreOptions {
    // The copy stays under this size; the records least recently written or opened go first.
    qint64 maxBytes = 50LL * 1024 * 1024;
    // SQLite's own cap on the file's pages, 0 for none: a full disk as the store sees it.
    int maxPageCount = 0;
};

// One user's encrypted copy on this computer: an SQLite file readable by its owner alone, each
// record sealed with XChaCha20-Poly1305 under a key the caller keeps in the secure store. The file
// is worked on by a thread of its own, in the order asked: writes never wait on the caller's
// thread, and reads resume on it. The store fails nobody: a file it cannot use is discarded and
// made again, a write that fails is logged once and dropped.
class LocalStore {
public:
    static constexpr int kKeyBytes = 32;
    static constexpr int kFormatVersion = 1;
    // A new random key.
    static QByteArray newKey();

    // Starts opening the file at `path` (made when missing). A file that is damaged, of another
    // format version or sealed under another key is discarded with one log line and made anew.
    LocalStore(QString path, QByteArray key, StoreOptions options = {});
    // Finishes what was asked, then closes the file.
    ~LocalStore();
    LocalStore(const LocalStore &) = delete;
    LocalStore &operator=(const LocalStore &) = delete;

    const QString &path() const { return m_path; }

    // None when nothing is kept under that name, or what was kept no longer opens.
    QCoro::Task<std::optional<StoredRecord>> read(QString kind, QString id);
    // The ids of a kind, the most recently opened first.
    QCoro::Task<QStringList> ids(QString kind);
    // Keeps `value` under (kind, id), in place of what was there; it counts as opened now.
    void write(QString kind, QString id, QByteArray value);
    void remove(QString kind, QString id);
    // Marks a record as opened now, which keeps it longest when the copy must shrink.
    void touch(QString kind, QString id);
    // Keeps only the `count` most recently opened records of a kind.
    void keepNewest(QString kind, int count);
    // Resolves once everything asked before it is done.
    QCoro::Task<> flush();
    // The bytes the file and its side files take now.
    QCoro::Task<qint64> fileBytes();
    // Closes the file and deletes it with its side files; the store keeps nothing after.
    QCoro::Task<> destroy();

    // Deletes a store's file and side files, whoever made them.
    static void erase(const QString &path);

    struct Worker;

private:
    QString m_path;
    QThread *m_thread;
    QObject *m_context; // lives on m_thread
    std::shared_ptr<Worker> m_worker;
};

} // namespace veldra::store
