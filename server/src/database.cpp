#include "database.h"

#include <QAtomicInt>
#include <QDir>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <stdexcept>
#include <utility>

namespace veldra::devserver {
namespace {

// Qt registers connections by name for the whole process, and adding a name again replaces the
// earlier connection. Counting gives each Database its own: veldra-devserver-0, then -1. Relaxed
// order is enough because only uniqueness matters.
QAtomicInt connectionCounter;

// Run in this order at every opening, so an index comes after its table. IF NOT EXISTS leaves
// existing tables alone, which also means that a column added here does not reach a database file
// that already has the table.
const char *const kSchema[] = {
    R"(CREATE TABLE IF NOT EXISTS departments(
        id INTEGER PRIMARY KEY, name TEXT NOT NULL UNIQUE, description TEXT))",
    R"(CREATE TABLE IF NOT EXISTS users(
        id INTEGER PRIMARY KEY, name TEXT NOT NULL, email TEXT NOT NULL UNIQUE COLLATE NOCASE,
        phone TEXT, role TEXT NOT NULL CHECK(role IN ('admin','manager','staff')),
        status TEXT NOT NULL DEFAULT 'active' CHECK(status IN ('active','inactive')),
        department_id INTEGER REFERENCES departments(id), password_hash TEXT NOT NULL,
        last_seen_at INTEGER, created_at INTEGER NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS tokens(
        id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id),
        token_hash TEXT NOT NULL UNIQUE, device_name TEXT, created_at INTEGER NOT NULL, last_used_at INTEGER))",
    R"(CREATE TABLE IF NOT EXISTS password_resets(
        id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id),
        token_hash TEXT NOT NULL, created_at INTEGER NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS files(
        name TEXT PRIMARY KEY, mime TEXT NOT NULL, size INTEGER NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS tasks(
        id INTEGER PRIMARY KEY, title TEXT NOT NULL, description TEXT,
        status TEXT NOT NULL CHECK(status IN ('assigned','in_progress','completed','approved','revision')),
        priority TEXT NOT NULL CHECK(priority IN ('low','medium','high','urgent')),
        deadline INTEGER, department_id INTEGER REFERENCES departments(id),
        creator_id INTEGER REFERENCES users(id), assignee_id INTEGER REFERENCES users(id),
        created_at INTEGER NOT NULL, updated_at INTEGER NOT NULL,
        started_at INTEGER, completed_at INTEGER, approved_at INTEGER))",
    "CREATE INDEX IF NOT EXISTS tasks_department ON tasks(department_id)",
    "CREATE INDEX IF NOT EXISTS tasks_assignee ON tasks(assignee_id)",
    R"(CREATE TABLE IF NOT EXISTS task_comments(
        id INTEGER PRIMARY KEY, task_id INTEGER NOT NULL REFERENCES tasks(id), user_id INTEGER REFERENCES users(id),
        comment TEXT NOT NULL, is_revision_note INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL))",
    "CREATE INDEX IF NOT EXISTS task_comments_task ON task_comments(task_id)",
    R"(CREATE TABLE IF NOT EXISTS task_attachments(
        id INTEGER PRIMARY KEY, task_id INTEGER NOT NULL REFERENCES tasks(id), file_name TEXT NOT NULL,
        stored_name TEXT NOT NULL REFERENCES files(name), file_type TEXT, file_size INTEGER,
        duration_seconds INTEGER, uploader_id INTEGER REFERENCES users(id), created_at INTEGER NOT NULL))",
    R"(CREATE TABLE IF NOT EXISTS task_status_history(
        id INTEGER PRIMARY KEY, task_id INTEGER NOT NULL REFERENCES tasks(id), old_status TEXT,
        new_status TEXT NOT NULL, note TEXT, changed_by INTEGER REFERENCES users(id), changed_at INTEGER NOT NULL))",
    "CREATE INDEX IF NOT EXISTS task_status_history_task ON task_status_history(task_id)",
    R"(CREATE TABLE IF NOT EXISTS conversations(
        id INTEGER PRIMARY KEY, type TEXT NOT NULL CHECK(type IN ('direct','channel')), name TEXT,
        department_id INTEGER REFERENCES departments(id), created_by INTEGER REFERENCES users(id),
        created_at INTEGER NOT NULL, last_message_at INTEGER))",
    R"(CREATE TABLE IF NOT EXISTS conversation_participants(
        conversation_id INTEGER NOT NULL REFERENCES conversations(id), user_id INTEGER NOT NULL REFERENCES users(id),
        PRIMARY KEY(conversation_id, user_id)))",
    R"(CREATE TABLE IF NOT EXISTS messages(
        id INTEGER PRIMARY KEY, conversation_id INTEGER NOT NULL REFERENCES conversations(id),
        sender_id INTEGER REFERENCES users(id), body TEXT, type TEXT NOT NULL DEFAULT 'text', created_at INTEGER NOT NULL))",
    "CREATE INDEX IF NOT EXISTS messages_conversation ON messages(conversation_id, id)",
    R"(CREATE TABLE IF NOT EXISTS message_reads(
        message_id INTEGER NOT NULL REFERENCES messages(id), user_id INTEGER NOT NULL REFERENCES users(id),
        read_at INTEGER NOT NULL, PRIMARY KEY(message_id, user_id)))",
    R"(CREATE TABLE IF NOT EXISTS message_attachments(
        id INTEGER PRIMARY KEY, message_id INTEGER NOT NULL REFERENCES messages(id), file_name TEXT,
        stored_name TEXT NOT NULL REFERENCES files(name), file_type TEXT, file_size INTEGER, duration_seconds INTEGER))",
    R"(CREATE TABLE IF NOT EXISTS notifications(
        id INTEGER PRIMARY KEY, user_id INTEGER NOT NULL REFERENCES users(id), type TEXT NOT NULL,
        title TEXT NOT NULL, body TEXT, reference_type TEXT, reference_id INTEGER, data TEXT NOT NULL,
        is_read INTEGER NOT NULL DEFAULT 0, created_at INTEGER NOT NULL))",
    "CREATE INDEX IF NOT EXISTS notifications_user ON notifications(user_id, id)",
};

[[noreturn]] void fail(const QSqlQuery &query, const QString &sql)
{
    // simplified() puts a multi-line statement on one line. Passing both texts to one arg() call
    // keeps a %1 inside the error text from being taken as a placeholder.
    throw std::runtime_error(
        QStringLiteral("SQL failed: %1 [%2]").arg(query.lastError().text(), sql.simplified()).toStdString());
}

} // namespace

Database::Database(const QString &path)
    : m_connection(QStringLiteral("veldra-devserver-%1").arg(connectionCounter.fetchAndAddRelaxed(1)))
{
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connection);
    db.setDatabaseName(path);
    if (!db.open())
        throw std::runtime_error(QStringLiteral("Cannot open the database %1: %2")
                                     .arg(path, db.lastError().text()).toStdString());
    // SQLite leaves foreign keys unenforced unless each connection asks for them; without this the
    // REFERENCES clauses would check nothing.
    exec(QStringLiteral("PRAGMA foreign_keys = ON"));
    if (path != QLatin1String(":memory:")) {
        rows(QStringLiteral("PRAGMA journal_mode = WAL"));
        // A database at /srv/dev.db keeps its files in /srv/dev.db.files.
        m_filesDir = path + QStringLiteral(".files");
    } else {
        // The temporary folder is deleted with this object, so the files last as long as the
        // in-memory rows that name them.
        m_scratch = std::make_unique<QTemporaryDir>();
        if (!m_scratch->isValid())
            throw std::runtime_error("Cannot create a folder for attachment files");
        m_filesDir = m_scratch->path();
    }
    // mkpath also succeeds when the folder already exists, as on a second start.
    if (!QDir().mkpath(m_filesDir))
        throw std::runtime_error(QStringLiteral("Cannot create the folder %1").arg(m_filesDir).toStdString());
    createSchema();
}

Database::~Database()
{
    m_statements.clear(); // they hold the connection open
    {
        // The handle lives in its own scope because removeDatabase expects no QSqlDatabase copy or
        // query to be using the connection. The false argument means a lookup does not open it.
        QSqlDatabase db = QSqlDatabase::database(m_connection, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(m_connection);
}

void Database::createSchema()
{
    // One statement per call, since Qt's SQLite driver refuses a text that holds several.
    for (const char *statement : kSchema)
        exec(QString::fromLatin1(statement));
}

// The returned reference points into the statement cache and stays good only until a later run()
// clears it or executes the same text again. Read the results and call finish() before running
// anything else.
QSqlQuery &Database::run(const QString &sql, const QVariantList &binds)
{
    // Kept prepared: SQLite's parsing and planning took about half of a listing's time. The
    // statements are the service's own texts, so the set stays small; the bound stops a fault.
    auto it = m_statements.find(sql);
    if (it == m_statements.end()) {
        if (m_statements.size() >= kMostStatements)
            m_statements.clear();
        QSqlQuery query(QSqlDatabase::database(m_connection, false));
        // Forward-only spares Qt from storing the rows it has passed; results can then be read
        // with next() alone, once through.
        query.setForwardOnly(true);
        if (!query.prepare(sql))
            fail(query, sql);
        // Stored only after a successful prepare, so a text that does not parse never enters the
        // cache.
        it = m_statements.emplace(sql, std::move(query));
    }
    QSqlQuery &query = *it;
    // Positions count from zero: binds[0] fills the first placeholder.
    for (qsizetype i = 0; i < binds.size(); ++i)
        query.bindValue(int(i), binds[i]);
    if (!query.exec()) {
        // Moved out before the erase so that its error text survives for fail(). The next call
        // with this text prepares it afresh.
        const QSqlQuery failed = std::move(query);
        m_statements.erase(it);
        fail(failed, sql);
    }
    return query;
}

QList<QVariantMap> Database::rows(const QString &sql, const QVariantList &binds)
{
    QSqlQuery &query = run(sql, binds);
    QList<QVariantMap> out;
    const QSqlRecord record = query.record();
    QStringList names;
    for (int i = 0; i < record.count(); ++i)
        names << record.fieldName(i);
    while (query.next()) {
        QVariantMap row;
        // Columns are keyed by name, so two columns both called id leave one entry with the later
        // value. Joins need aliases.
        for (int i = 0; i < names.size(); ++i)
            row.insert(names[i], query.value(i));
        out.append(row);
    }
    // Resets the kept statement; left active, it could hold a read lock and block later writes or
    // commits.
    query.finish();
    return out;
}

std::optional<QVariantMap> Database::row(const QString &sql, const QVariantList &binds)
{
    // Reads the full result before taking the first row, so a query that may match many should
    // carry its own LIMIT.
    const auto all = rows(sql, binds);
    if (all.isEmpty())
        return std::nullopt;
    return all.first();
}

QVariant Database::scalar(const QString &sql, const QVariantList &binds)
{
    QSqlQuery &query = run(sql, binds);
    // No row gives an invalid QVariant, which toLongLong() turns into 0, just as it does a NULL.
    const QVariant value = query.next() ? query.value(0) : QVariant();
    query.finish();
    return value;
}

qint64 Database::insert(const QString &sql, const QVariantList &binds)
{
    QSqlQuery &query = run(sql, binds);
    // Must precede finish(), because an inactive query no longer reports an id. SQLite remembers
    // the id per connection, so an INSERT that adds nothing would give that of an earlier one.
    const qint64 id = query.lastInsertId().toLongLong();
    query.finish();
    return id;
}

int Database::exec(const QString &sql, const QVariantList &binds)
{
    QSqlQuery &query = run(sql, binds);
    // Also read before finish(), after which Qt reports -1. An UPDATE counts the rows it matched,
    // even where the values stay the same.
    const int affected = query.numRowsAffected();
    query.finish();
    return affected;
}

bool Database::hasData()
{
    // Only users count: a database with departments but no user is still reported as empty.
    return scalar(QStringLiteral("SELECT COUNT(*) FROM users")).toLongLong() > 0;
}

Database::Transaction::Transaction(Database &db) : m_db(db)
{
    // SQLite does not nest BEGIN, so a second Transaction on the same Database throws here. Its
    // destructor then does not run, and the outer transaction stays open.
    if (!QSqlDatabase::database(m_db.m_connection, false).transaction())
        throw std::runtime_error("Cannot begin a transaction");
}

Database::Transaction::~Transaction()
{
    // Leaving the scope without commit(), by an early return or an exception, undoes the work.
    if (!m_done)
        QSqlDatabase::database(m_db.m_connection, false).rollback();
}

void Database::Transaction::commit()
{
    if (!QSqlDatabase::database(m_db.m_connection, false).commit())
        throw std::runtime_error("Cannot commit a transaction");
    // Set only after success, so a commit that failed is still rolled back by the destructor.
    m_done = true;
}

QString likePattern(const QString &text)
{
    QString escaped = text;
    // Backslashes go first; later, this step would double the ones added for % and _. The text
    // 50%_a becomes %50\%\_a%. SQLite has no default escape character, so the query must say
    // ESCAPE '\'. Empty text gives %%, which matches any text but not NULL.
    escaped.replace(QLatin1Char('\\'), QStringLiteral("\\\\"));
    escaped.replace(QLatin1Char('%'), QStringLiteral("\\%"));
    escaped.replace(QLatin1Char('_'), QStringLiteral("\\_"));
    return QLatin1Char('%') + escaped + QLatin1Char('%');
}

} // namespace veldra::devserver
