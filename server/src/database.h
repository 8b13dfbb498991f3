#pragma once

#include <QHash>
#include <QSqlQuery>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>
#include <QVariantList>
#include <QVariantMap>

#include <memory>
#include <optional>

namespace veldra::devserver {

// The SQLite store. Every statement is prepared and takes its values as bound parameters.
class Database {
public:
    explicit Database(const QString &path); // ":memory:" for a fresh in-memory store
    ~Database();
    Database(const Database &) = delete;
    Database &operator=(const Database &) = delete;

    QList<QVariantMap> rows(const QString &sql, const QVariantList &binds = {});
    std::optional<QVariantMap> row(const QString &sql, const QVariantList &binds = {});
    QVariant scalar(const QString &sql, const QVariantList &binds = {});
    qint64 insert(const QString &sql, const QVariantList &binds = {});
    int exec(const QString &sql, const QVariantList &binds = {});

    bool hasData();
    // Where attachment files live: beside a database file ("<path>.files"), or a temporary
    // folder that goes with an in-memory store.
    QString filesDir() const { return m_filesDir; }

    // Commits on commit(), rolls back otherwise.
    class Transaction {
    public:
        explicit Transaction(Database &db);
        ~Transaction();
        void commit();

    private:
        Database &m_db;
        bool m_done = false;
    };

private:
    static constexpr qsizetype kMostStatements = 256;
    QSqlQuery &run(const QString &sql, const QVariantList &binds);
    void createSchema();
    QString m_connection;
    QHash<QString, QSqlQuery> m_statements;
    std::unique_ptr<QTemporaryDir> m_scratch;
    QString m_filesDir;
};

// A LIKE pattern matching the text anywhere, with its wildcards taken literally (ESCAPE '\\').
QString likePattern(const QString &text);

// A NULL for an absent optional value.
template <typename T>
QVariant orNull(const std::optional<T> &value)
{
    return value ? QVariant::fromValue(*value) : QVariant();
}

} // namespace veldra::devserver
