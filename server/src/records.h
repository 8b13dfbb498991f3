#pragma once

#include "http_types.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonObject>
#include <QVariantMap>

namespace veldra::devserver {

class Database;

// Builds the JSON records the app reads from the stored rows.
class Records {
public:
    explicit Records(Database &db) : m_db(db) {}

    // Where the service is reachable; set once the port is known.
    void setPublicBase(const QString &base) { m_base = base; }
    QString fileUrl(const QString &storedName) const;

    // While one lives, the addresses in the records built start at origin (the one a client
    // reached us at), so a client that names us "localhost" gets addresses on "localhost". An
    // empty origin keeps the public base.
    class ReachedAt {
    public:
        ReachedAt(Records &records, const QString &origin) : m_records(records), m_previous(records.m_origin)
        {
            m_records.m_origin = origin;
        }
        ~ReachedAt() { m_records.m_origin = m_previous; }
        ReachedAt(const ReachedAt &) = delete;
        ReachedAt &operator=(const ReachedAt &) = delete;

    private:
        Records &m_records;
        QString m_previous;
    };
    // The fields every attachment has, tasks' and messages' alike.
    QJsonObject attachment(const QVariantMap &row) const;

    QJsonValue user(const QVariant &id);
    QJsonObject department(const QVariantMap &row);
    QJsonObject task(qint64 id, const Actor &actor);
    QJsonObject taskFromRow(const QVariantMap &row, const Actor &actor);
    QJsonObject comment(qint64 id);
    QJsonObject message(qint64 id);
    QJsonObject conversation(qint64 id, const Actor &actor);
    QJsonObject notification(const QVariantMap &row);

    static QString userSelect(); // SELECT … FROM users u LEFT JOIN departments d
    QJsonObject userFromRow(const QVariantMap &row);

    // A listing names the same few people over and over: while one of these is alive, each
    // user is read from the store once.
    class OneReply {
    public:
        explicit OneReply(Records &records) : m_records(records) { ++m_records.m_replies; }
        ~OneReply()
        {
            if (--m_records.m_replies == 0)
                m_records.m_users.clear();
        }
        OneReply(const OneReply &) = delete;
        OneReply &operator=(const OneReply &) = delete;

    private:
        Records &m_records;
    };

private:
    Database &m_db;
    int m_replies = 0;
    QHash<qint64, QJsonValue> m_users;
    QString m_base;
    QString m_origin;
};

} // namespace veldra::devserver
