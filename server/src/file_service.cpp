/*
 * Stores attachment bytes on disk next to a row in the files table, and serves them back whole or
 * as one byte range. The generated name ties the two together: it is the file's name in the
 * store's folder, the key of its row and the last part of its address. A request passes a check of
 * the name's form, then maySee(), and then the row and the file must both be found. store() and
 * copy() write the file first and the row second, within whatever transaction the caller holds.
 */
#include "file_service.h"

#include "database.h"
#include "task_rules.h"

#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <limits>
#include <stdexcept>

namespace veldra::devserver {
namespace {

QString pathOf(const Database &db, const QString &name) { return QDir(db.filesDir()).filePath(name); }

// 128 random bits in hex: unguessable, and nothing a path could be made of.
QString generatedName()
{
    // Four 32-bit words make 16 bytes, so the name is 32 hex digits long. serve() checks names
    // against that form, so a change of length here needs the same change there.
    quint32 words[4];
    QRandomGenerator::system()->fillRange(words);
    return QString::fromLatin1(QByteArray(reinterpret_cast<const char *>(words), sizeof words).toHex());
}

// Both ends are inclusive, as in the header: bytes 0 to 499 are 500 bytes.
struct ByteRange {
    qint64 first;
    qint64 last;
};

// A byte position as written; one too long for 64 bits is past any file's end.
qint64 position(const QString &digits)
{
    bool ok = false;
    const qint64 value = digits.toLongLong(&ok);
    return ok ? value : std::numeric_limits<qint64>::max();
}

// One "bytes=" range of a file of `size` bytes. Nothing for a header we do not serve in part
// (absent, malformed, several ranges), which gets the whole file; a throw when unsatisfiable.
std::optional<ByteRange> rangeOf(const QByteArray &header, qint64 size)
{
    static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s*=\\s*(\\d*)\\s*-\\s*(\\d*)\\s*$"));
    const auto m = pattern.match(QString::fromLatin1(header));
    // A lone "bytes=-" matches the pattern with both groups empty, so it is turned away here and
    // gets the whole file.
    if (header.isEmpty() || !m.hasMatch() || (m.captured(1).isEmpty() && m.captured(2).isEmpty()))
        return std::nullopt;
    const ApiError unsatisfiable(416, QStringLiteral("The requested range is not satisfiable."));
    if (m.captured(1).isEmpty()) {
        // The last n bytes; the whole file when it is shorter.
        const qint64 suffix = position(m.captured(2));
        if (suffix == 0 || size == 0)
            throw unsatisfiable;
        // For a file of 2000 bytes, "bytes=-500" gives 1500 to 1999, and "bytes=-5000" is cut to 0
        // to 1999.
        return ByteRange{size - std::min(suffix, size), size - 1};
    }
    const qint64 first = position(m.captured(1));
    // This covers an empty file as well: with size 0 even "bytes=0-" starts past the end.
    if (first >= size)
        throw unsatisfiable;
    qint64 last = size - 1;
    if (!m.captured(2).isEmpty()) {
        const qint64 written = position(m.captured(2));
        // A backward range such as "bytes=9-3" counts as malformed, not unsatisfiable, so the
        // whole file is sent.
        if (written < first)
            return std::nullopt;
        // An end past the file is cut, not refused: "bytes=0-99999" of 2000 bytes gives 0 to 1999.
        last = std::min(written, size - 1);
    }
    return ByteRange{first, last};
}

} // namespace

void FileService::registerRoutes(Router &router)
{
    router.add("GET", QStringLiteral("/api/v1/files/{name}"), Access::SignedIn, [this](Request &r) { return serve(r); });
}

QString FileService::store(Database &db, const QByteArray &mime, const QByteArray &data)
{
    const QString name = generatedName();
    QFile file(pathOf(db, name));
    // The write is buffered, so a full disk may show only at flush(). Checking it here keeps a
    // truncated file from getting a row.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly) || file.write(data) != data.size() || !file.flush()) {
        file.remove();
        throw std::runtime_error(QStringLiteral("Cannot store a file: %1").arg(file.errorString()).toStdString());
    }
    db.exec(QStringLiteral("INSERT INTO files(name, mime, size) VALUES (?, ?, ?)"), {name, QString::fromLatin1(mime), data.size()});
    return name;
}

QString FileService::copy(Database &db, const QString &name)
{
    const auto row = db.row(QStringLiteral("SELECT mime, size FROM files WHERE name = ?"), {name});
    const QString fresh = generatedName();
    if (!row || !QFile::copy(pathOf(db, name), pathOf(db, fresh)))
        throw std::runtime_error("Cannot copy a stored file");
    db.exec(QStringLiteral("INSERT INTO files(name, mime, size) VALUES (?, ?, ?)"), {fresh, row->value(QStringLiteral("mime")), row->value(QStringLiteral("size"))});
    return fresh;
}

// Removes just the file. The row that store() inserted is not touched here; it goes when the
// failed request's transaction rolls back, which cannot undo a file on disk.
void FileService::discard(Database &db, const QString &name)
{
    QFile::remove(pathOf(db, name));
}

// Access comes from what carries the file: a message in a conversation the actor takes part in, or
// a task the actor can see. A stored file that nothing refers to yet is visible to nobody.
bool FileService::maySee(const QString &name, const Actor &actor)
{
    if (m_db.row(QStringLiteral(
            "SELECT 1 FROM message_attachments ma JOIN messages m ON m.id = ma.message_id "
            "JOIN conversation_participants cp ON cp.conversation_id = m.conversation_id "
            "WHERE ma.stored_name = ? AND cp.user_id = ? LIMIT 1"), {name, actor.id}))
        return true;
    for (const QVariantMap &task : m_db.rows(QStringLiteral(
             "SELECT t.* FROM tasks t JOIN task_attachments ta ON ta.task_id = t.id WHERE ta.stored_name = ?"), {name})) {
        if (task_rules::canSee(task, actor))
            return true;
    }
    return false;
}

Response FileService::serve(Request &request)
{
    static const QRegularExpression generated(QStringLiteral("^[0-9a-f]{32}$"));
    const QString name = request.params.value(QStringLiteral("name"));
    // Someone who may not see the file is answered as if it did not exist.
    if (!generated.match(name).hasMatch() || !maySee(name, request.user()))
        throw ApiError::notFound(QStringLiteral("File"));
    const auto row = m_db.row(QStringLiteral("SELECT mime FROM files WHERE name = ?"), {name});
    QFile file(pathOf(m_db, name));
    if (!row || !file.open(QIODevice::ReadOnly))
        throw ApiError::notFound(QStringLiteral("File"));
    const qint64 size = file.size();

    Response r;
    r.contentType = row->value(QStringLiteral("mime")).toByteArray();
    // "attachment" and "nosniff" make a browser save the file under its recorded type instead of
    // rendering it within this origin. "private" keeps shared caches from holding a file that only
    // some users may see.
    r.extraHeaders = {{"Content-Disposition", "attachment"},
                      {"X-Content-Type-Options", "nosniff"},
                      {"Accept-Ranges", "bytes"},
                      {"Cache-Control", "private, max-age=3600"}};
    std::optional<ByteRange> range;
    try {
        range = rangeOf(request.header("range"), size);
    } catch (const ApiError &error) {
        Response refused = Response::error(error);
        refused.extraHeaders.append({"Content-Range", "bytes */" + QByteArray::number(size)});
        return refused;
    }
    if (range) {
        file.seek(range->first);
        r.body = file.read(range->last - range->first + 1);
        r.status = 206;
        r.extraHeaders.append({"Content-Range", "bytes " + QByteArray::number(range->first) + '-' + QByteArray::number(range->last)
                                                    + '/' + QByteArray::number(size)});
    } else {
        r.body = file.readAll();
    }
    return r;
}

} // namespace veldra::devserver
