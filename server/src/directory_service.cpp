/*
 * Serves the user list, the department list, and the creation and editing of users under /api/v1.
 * Each handler turns a request into SQL on the shared database and lets the shared Records object
 * shape the resulting rows into JSON. Creating and editing run through one field reader, which
 * collects column names and values in two parallel lists and notes problems in a Validator. The
 * handlers must call throwIfFailed before they build SQL from those lists, because rejected fields
 * are in them too. Reads are open to every signed-in user, while writes check for an administrator
 * first.
 */
#include "directory_service.h"

#include "database.h"
#include "json_helpers.h"
#include "passwords.h"
#include "realtime_server.h"
#include "records.h"

namespace veldra::devserver {
namespace {

// These lists serve both the validation of written fields and the check of the list filters, so a
// role or status added here becomes storable and searchable together.
const QStringList kRoles = {QStringLiteral("admin"), QStringLiteral("manager"), QStringLiteral("staff")};
const QStringList kStatuses = {QStringLiteral("active"), QStringLiteral("inactive")};

bool plausibleEmail(const QString &email)
{
    // A missing @ gives -1 and fails the first test. "a@b" passes; "@b", "a@" and "a@b@c" do not.
    // This is a check of shape only, so the domain needs no dot.
    const qsizetype at = email.indexOf(QLatin1Char('@'));
    return at > 0 && at == email.lastIndexOf(QLatin1Char('@')) && at < email.size() - 1 && !email.contains(QLatin1Char(' '));
}

void requireAdmin(const Request &request)
{
    if (!request.user().isAdmin())
        throw ApiError::forbidden(QStringLiteral("Only administrators can manage users."));
}

// Checks the fields both invitation and edit share; only fields present are read when editing.
struct UserFields {
    // Column names, in step with binds: sets[i] is written with binds[i]. Both must grow together,
    // since the handlers look up values by a column's index. The names go into the SQL text
    // unquoted, so they must stay literals from this code and never come from the request.
    QStringList sets;
    QVariantList binds;
};

// With creating set, the name, email, role, status and password are handled even when absent, so a
// missing required text is reported. When editing, a key that was not sent adds nothing to the
// lists and its column keeps its value. Phone and department are optional in both cases.
UserFields readUserFields(Validator &v, Database &db, bool creating, std::optional<qint64> editingId)
{
    UserFields f;
    auto wants = [&](const QString &key) { return creating || v.present(key); };
    if (wants(QStringLiteral("name"))) {
        f.sets << QStringLiteral("name");
        f.binds << v.requiredText(QStringLiteral("name"));
    }
    if (wants(QStringLiteral("email"))) {
        const QString email = v.requiredText(QStringLiteral("email")).toLower();
        // An address that already failed is not examined further, which avoids a second message
        // and a pointless query.
        if (!v.hasError(QStringLiteral("email"))) {
            // The id comparison lets a user being edited keep their own address. When creating, 0
            // is bound instead, which exempts no row with a positive id.
            if (!plausibleEmail(email))
                v.fail(QStringLiteral("email"), QStringLiteral("The email field must be a valid email address."));
            else if (db.row(QStringLiteral("SELECT id FROM users WHERE email = ? AND id <> ?"), {email, editingId.value_or(0)}))
                v.fail(QStringLiteral("email"), QStringLiteral("The email has already been taken."));
        }
        f.sets << QStringLiteral("email");
        f.binds << email;
    }
    if (v.present(QStringLiteral("phone"))) {
        const auto phone = v.optText(QStringLiteral("phone"), 40);
        f.sets << QStringLiteral("phone");
        // An empty phone is stored as NULL, so sending "" clears the number.
        f.binds << (phone && !phone->isEmpty() ? QVariant(*phone) : QVariant());
    }
    if (wants(QStringLiteral("role"))) {
        const auto role = v.optChoice(QStringLiteral("role"), kRoles);
        // When editing, this point is reached only if the key was sent, so having no value and no
        // earlier error means it was sent without a usable one. When creating, the same case falls
        // back to "staff" below. Status follows the same pattern with "active".
        if (!role && !v.hasError(QStringLiteral("role")) && !creating)
            v.fail(QStringLiteral("role"), QStringLiteral("The role field is required."));
        f.sets << QStringLiteral("role");
        f.binds << role.value_or(QStringLiteral("staff"));
    }
    if (v.present(QStringLiteral("department_id"))) {
        const auto departmentId = v.optInt(QStringLiteral("department_id"));
        // The existence query runs only when there is an id to look for; without one the column is
        // written from the empty optional.
        if (departmentId && !db.row(QStringLiteral("SELECT id FROM departments WHERE id = ?"), {*departmentId}))
            v.fail(QStringLiteral("department_id"), QStringLiteral("The selected department does not exist."));
        f.sets << QStringLiteral("department_id");
        f.binds << orNull(departmentId);
    }
    if (wants(QStringLiteral("status"))) {
        const auto status = v.optChoice(QStringLiteral("status"), kStatuses);
        if (!status && !v.hasError(QStringLiteral("status")) && !creating)
            v.fail(QStringLiteral("status"), QStringLiteral("The status field is required."));
        f.sets << QStringLiteral("status");
        f.binds << status.value_or(QStringLiteral("active"));
    }
    if (wants(QStringLiteral("password"))) {
        const QString password = v.requiredText(QStringLiteral("password"), 1024, false);
        if (!v.hasError(QStringLiteral("password"))) {
            // The length counts UTF-16 units, so a character outside the basic plane counts as
            // two. The confirmation is compared only if the client sent one, and an absent
            // confirmation is accepted.
            if (password.size() < 8)
                v.fail(QStringLiteral("password"), QStringLiteral("The password field must be at least 8 characters."));
            else if (v.present(QStringLiteral("password_confirmation")) &&
                     v.body().value(QStringLiteral("password_confirmation")).toString() != password)
                v.fail(QStringLiteral("password"), QStringLiteral("The password field confirmation does not match."));
        }
        f.sets << QStringLiteral("password_hash");
        // A rejected password is not hashed. The empty placeholder keeps the lists in step and
        // does not reach the table, because the recorded error makes throwIfFailed stop the
        // request.
        f.binds << (v.hasError(QStringLiteral("password")) ? QString() : passwords::hash(password));
    }
    return f;
}

} // namespace

void DirectoryService::registerRoutes(Router &router)
{
    // SignedIn only ensures that there is a user. The administrator check is made inside
    // createUser and updateUser, so a new write handler here has to call requireAdmin itself.
    router.add("GET", QStringLiteral("/api/v1/users"), Access::SignedIn, [this](Request &r) { return users(r); });
    router.add("POST", QStringLiteral("/api/v1/users"), Access::SignedIn, [this](Request &r) { return createUser(r); });
    router.add("PATCH", QStringLiteral("/api/v1/users/{id}"), Access::SignedIn, [this](Request &r) { return updateUser(r); });
    router.add("GET", QStringLiteral("/api/v1/departments"), Access::SignedIn, [this](Request &r) { return departments(r); });
}

Response DirectoryService::users(Request &request)
{
    const auto [page, perPage] = request.paging(25);
    // A condition that is true for every row keeps the WHERE clause valid when no filter is given,
    // and lets each filter be joined on with AND.
    QStringList where{QStringLiteral("1 = 1")};
    QVariantList binds;
    if (const auto search = request.queryText(QStringLiteral("search")); search && !search->isEmpty()) {
        // The search field promises name, e-mail or department.
        where << QStringLiteral("(u.name LIKE ? ESCAPE '\\' OR u.email LIKE ? ESCAPE '\\' OR d.name LIKE ? ESCAPE '\\')");
        // The pattern is bound three times, once for each placeholder in the clause above. Binds
        // must be added in the order of their clauses.
        binds << likePattern(*search) << likePattern(*search) << likePattern(*search);
    }
    if (request.queryText(QStringLiteral("department_id"))) {
        where << QStringLiteral("u.department_id = ?");
        binds << request.queryInt(QStringLiteral("department_id"), 0, 1, std::numeric_limits<qint64>::max());
    }
    if (const auto role = request.queryText(QStringLiteral("role")); role && !role->isEmpty()) {
        if (!kRoles.contains(*role))
            throw ApiError::invalid(QStringLiteral("role"), QStringLiteral("The selected role is invalid."));
        where << QStringLiteral("u.role = ?");
        binds << *role;
    }
    if (const auto status = request.queryText(QStringLiteral("status")); status && !status->isEmpty()) {
        if (!kStatuses.contains(*status))
            throw ApiError::invalid(QStringLiteral("status"), QStringLiteral("The selected status is invalid."));
        where << QStringLiteral("u.status = ?");
        binds << *status;
    }
    const QString condition = where.join(QStringLiteral(" AND "));
    // The count needs the same join as the page query, because the search condition can refer to
    // d.name. The left join keeps users without a department in the total.
    const qint64 total = m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM users u LEFT JOIN departments d ON d.id = u.department_id WHERE ") + condition, binds).toLongLong();
    QVariantList pageBinds = binds;
    // LIMIT and OFFSET are the last placeholders, so their values go last, into a copy made after
    // the count. Page 3 with 25 per page skips (3 - 1) * 25 = 50 rows.
    pageBinds << perPage << (page - 1) * perPage;
    QJsonArray items;
    // Ordering by id after the name gives people with equal names a fixed order, so they are
    // neither repeated nor skipped between pages.
    for (const QVariantMap &row : m_db.rows(Records::userSelect() + QStringLiteral(" WHERE ") + condition +
                                                QStringLiteral(" ORDER BY u.name COLLATE NOCASE, u.id LIMIT ? OFFSET ?"), pageBinds))
        items.append(m_records.userFromRow(row));
    return Response::json({{QStringLiteral("data"), items}, {QStringLiteral("meta"), json::meta(page, perPage, total)}});
}

Response DirectoryService::createUser(Request &request)
{
    requireAdmin(request);
    Validator v(request.input());
    UserFields f = readUserFields(v, m_db, true, std::nullopt);
    v.throwIfFailed();
    // Added after validation as one more column and value pair, so the marks below are counted
    // with it included.
    f.sets << QStringLiteral("created_at");
    f.binds << json::now();
    QStringList marks;
    for (qsizetype i = 0; i < f.sets.size(); ++i)
        marks << QStringLiteral("?");
    const qint64 id = m_db.insert(QStringLiteral("INSERT INTO users(%1) VALUES (%2)").arg(f.sets.join(QStringLiteral(", ")), marks.join(QStringLiteral(", "))), f.binds);
    return Response::data(m_records.user(id), 201);
}

Response DirectoryService::updateUser(Request &request)
{
    requireAdmin(request);
    const qint64 id = request.id(QStringLiteral("id"), QStringLiteral("User"));
    // An unknown id is answered with 404 before any field is validated.
    if (!m_db.row(QStringLiteral("SELECT id FROM users WHERE id = ?"), {id}))
        throw ApiError::notFound(QStringLiteral("User"));
    Validator v(request.input());
    UserFields f = readUserFields(v, m_db, false, id);
    // The value is found through the column's position in sets. Refusals go into the same
    // Validator, so they are raised together with the other field errors and before the update.
    if (id == request.user().id) {
        // An administrator cannot lock themself out.
        if (f.sets.contains(QStringLiteral("status")) && f.binds.at(f.sets.indexOf(QStringLiteral("status"))).toString() != QLatin1String("active"))
            v.fail(QStringLiteral("status"), QStringLiteral("You cannot deactivate your own account."));
        if (f.sets.contains(QStringLiteral("role")) && f.binds.at(f.sets.indexOf(QStringLiteral("role"))).toString() != QLatin1String("admin"))
            v.fail(QStringLiteral("role"), QStringLiteral("You cannot remove your own administrator role."));
    }
    v.throwIfFailed();
    // A body with none of the known fields would yield an UPDATE with an empty SET list, which is
    // invalid SQL. It is skipped and the user is returned unchanged.
    if (!f.sets.isEmpty()) {
        QStringList assignments;
        for (const QString &column : f.sets)
            assignments << column + QStringLiteral(" = ?");
        // The id fills the placeholder in WHERE, so it must come last. Being at the end, it does
        // not shift the positions used for the status lookup below.
        f.binds << id;
        m_db.exec(QStringLiteral("UPDATE users SET %1 WHERE id = ?").arg(assignments.join(QStringLiteral(", "))), f.binds);
    }
    // A deactivated account or a changed password ends the account's sessions.
    const bool deactivated = f.sets.contains(QStringLiteral("status")) &&
                             f.binds.at(f.sets.indexOf(QStringLiteral("status"))).toString() != QLatin1String("active");
    // Administrators who change their own password keep their tokens, so this request does not
    // sign them out.
    if (deactivated || (f.sets.contains(QStringLiteral("password_hash")) && id != request.user().id)) {
        m_db.exec(QStringLiteral("DELETE FROM tokens WHERE user_id = ?"), {id});
        RealtimeServer::tokensRevoked(id);
    }
    return Response::data(m_records.user(id));
}

Response DirectoryService::departments(Request &)
{
    QJsonArray items;
    // Counting in a subquery keeps departments without users in the list, with a count of 0.
    // Inactive users are counted as well.
    for (const QVariantMap &row : m_db.rows(QStringLiteral(
             "SELECT d.id, d.name, d.description, (SELECT COUNT(*) FROM users u WHERE u.department_id = d.id) AS users_count "
             "FROM departments d ORDER BY d.name COLLATE NOCASE")))
        items.append(m_records.department(row));
    return Response::data(items);
}

} // namespace veldra::devserver
