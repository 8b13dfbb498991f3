#pragma once

#include <QString>

namespace veldra::devserver {

class Database;

// Fills an empty store. "demo": the Orvanta organisation for demos; "fixture": a tiny fixed set
// for tests; "empty": one administrator only, so the service can still be signed in to.
// "large": a company-sized workspace for paging and load (10,000 tasks, 1,000 people, a thread of
// 5,000 messages, 2,000 notifications for the administrator). Demo accounts sign in with `password`.
class Seeder {
public:
    Seeder(Database &db, QString password) : m_db(db), m_password(std::move(password)) {}
    void demo();
    void fixture();
    void empty();
    void large();

private:
    qint64 department(const QString &name, const QString &description);
    qint64 user(const QString &name, const QString &email, const QString &role, qint64 departmentId,
                const QString &phone = {}, const QString &status = QStringLiteral("active"));
    struct TaskSpec {
        QString title;
        QString description;
        QString status;
        QString priority;
        qint64 deadline = 0; // epoch seconds, 0 for none
        qint64 departmentId = 0;
        qint64 creatorId = 0;
        qint64 assigneeId = 0;
        qint64 createdAt = 0;
        QString revisionNote;
    };
    // Inserts the task with a history that leads to its status, and the notifications it caused.
    qint64 task(const TaskSpec &task);
    qint64 conversation(const QString &type, const QString &name, qint64 departmentId, qint64 createdBy,
                        const QList<qint64> &participants, qint64 createdAt);
    qint64 message(qint64 conversationId, qint64 senderId, const QString &body, qint64 at,
                   const QString &type = QStringLiteral("text"));
    void markReadUpTo(qint64 conversationId, qint64 userId, qint64 until);
    QString passwordHash();

    Database &m_db;
    QString m_password;
    QString m_hash;
};

} // namespace veldra::devserver
