/*
 * Reads users and departments from JSON and derives what screens show of a person: online state,
 * initials and whether the account is active. User::fromJson goes through a memo that lives as
 * long as the reply's parse, with readUser doing the actual work on a miss.
 */
#include "models/user.h"

#include "core/clock.h"
#include "models/json_read.h"

#include <QRegularExpression>

namespace veldra {

namespace {

// The first n text units of s, widened so a surrogate pair is never cut in half.
QString leadingUnits(const QString &s, qsizetype n)
{
    // With n = 1 and a name starting with an emoji stored as two units, n becomes 2. The size test
    // comes first so that s.at(n) stays in range.
    if (n < s.size() && n > 0 && s.at(n - 1).isHighSurrogate() && s.at(n).isLowSurrogate())
        ++n;
    return s.left(n);
}

} // namespace

Department Department::fromJson(const json::Value &value)
{
    const json::Record record("department");
    const json::Object json(value);
    Department d;
    d.id = json::requiredInt(json, "id");
    d.name = json::requiredString(json, "name");
    d.description = json::optString(json, "description");
    d.usersCount = json::optInt(json, "users_count");
    return d;
}

namespace {

// The result is reused for equal text, so nothing here may depend on the clock or other outside
// state. That is why isOnline works from lastSeenAt later.
User readUser(const json::Value &value)
{
    const json::Record record("user");
    const json::Object json(value);
    User u;
    u.id = json::requiredInt(json, "id");
    u.name = json::requiredString(json, "name");
    u.email = json::optString(json, "email").value_or(QString());
    u.phone = json::optString(json, "phone");
    u.role = roleFromWire(json.value("role"));
    u.status = json::optString(json, "status").value_or(QStringLiteral("active"));
    u.departmentId = json::optInt(json, "department_id");
    if (const auto dept = json::objectOrNone(json, "department"))
        u.department = Department::fromJson(*dept);
    u.lastSeenAt = json::date(json.value("last_seen_at"));
    return u;
}

} // namespace

User User::fromJson(const json::Value &value)
{
    return json::readOnce(value, &readUser);
}

bool User::isOnline() const
{
    if (!lastSeenAt)
        return false;
    // Integer division truncates toward zero, so any future sighting gives 0 or less.
    const qint64 minutes = lastSeenAt->msecsTo(Clock::now()) / 60000;
    // 179999 ms gives 2 and counts as online; 180000 ms gives 3 and does not.
    return minutes < 3;
}

QString User::initials() const
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"),
                                           QRegularExpression::UseUnicodePropertiesOption);
    const QStringList pieces = name.trimmed().split(blanks, Qt::SkipEmptyParts);
    if (pieces.isEmpty())
        return QStringLiteral("?");
    // "Ana" gives "AN", while "Ana Maria Lopez" takes the first and last pieces and gives "AL".
    if (pieces.size() == 1)
        return leadingUnits(pieces.first(), 2).toUpper();
    return (leadingUnits(pieces.first(), 1) + leadingUnits(pieces.last(), 1)).toUpper();
}

bool User::isActive() const
{
    return status == QLatin1String("active");
}

} // namespace veldra
