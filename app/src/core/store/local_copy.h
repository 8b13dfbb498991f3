#pragma once

#include "core/store/local_store.h"
#include "core/token_store.h"

#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veldra::store {

// The settings key, in the system's and the user's settings of the app: false keeps no copy.
inline constexpr const char *kOfflineSetting = "storage/offline";

// Whether a copy may be kept here: the system's settings can forbid it (a company's rule), and
// the user can turn it off; on unless one of them says no.
struct CopyPolicy {
    bool systemAllows = true;
    bool userWants = true;
    bool keeps() const { return systemAllows && userWants; }

    // From the app's system and user settings, now.
    static CopyPolicy read();
    static void writeUserChoice(bool keep);
};

// Whose copy is on this computer for one service, and where: one file per service origin and
// user in the app's data folder, its key in the secure store beside the token. At most one user's
// copy exists per service; opening another user's deletes the first with its key.
class LocalCopy {
public:
    // The app's data folder for copies.
    static QString defaultDirectory();

    LocalCopy(std::shared_ptr<SecureStore> secrets, QString origin, QString directory = defaultDirectory(),
              CopyPolicy policy = CopyPolicy::read(), StoreOptions options = {});

    bool keeps() const { return m_policy.keeps() && !m_origin.isEmpty(); }
    const CopyPolicy &policy() const { return m_policy; }
    // The user's choice; turned off, the copy and its key are deleted.
    QCoro::Task<> setUserWants(bool keep);

    // The copy of this user, opened or made; none when no copy is kept or its key cannot be kept.
    QCoro::Task<std::shared_ptr<LocalStore>> openFor(qint64 userId);
    // The user whose copy is kept, read before the service has said who is signed in.
    QCoro::Task<std::optional<qint64>> keptUser();
    // Deletes this service's copy and its key, open or not (the key only when there was a copy).
    QCoro::Task<> forget();

    const std::shared_ptr<LocalStore> &current() const { return m_store; }
    // Keeps a record in the open copy. While a copy is being opened (just signed in) the record
    // waits for it, so that the first answers of a session are kept too; with no copy, nothing.
    void keep(QString kind, QString id, QByteArray value);
    // Removes a record from the open copy.
    void drop(QString kind, QString id);
    QString pathFor(qint64 userId) const;
    // The secure store's item holding the key and its user.
    QString keyItem() const { return QStringLiteral("veldra.store@") + m_origin; }

private:
    struct Kept {
        qint64 user = 0;
        QByteArray key;
    };
    QCoro::Task<std::optional<Kept>> readKept();
    QCoro::Task<std::shared_ptr<LocalStore>> open(qint64 userId, int generation);
    // Whether there was any file to delete.
    bool eraseFiles();

    std::shared_ptr<SecureStore> m_secrets;
    QString m_origin;
    QString m_directory;
    CopyPolicy m_policy;
    StoreOptions m_options;
    std::shared_ptr<LocalStore> m_store;
    std::shared_ptr<LocalStore> m_closing;
    qint64 m_storeUser = 0;
    // Moved on by each forget and open: a slower open that was overtaken keeps nothing.
    int m_generation = 0;
    bool m_opening = false;
    struct Waiting {
        QString kind, id;
        QByteArray value;
    };
    QList<Waiting> m_waiting;
};

} // namespace veldra::store
