#pragma once

#include "models/enums.h"

#include <QDateTime>
#include "models/json_read.h"
#include <QString>

#include <optional>

namespace veldra {

// An organisational unit.
struct Department {
    qint64 id = 0;
    QString name;
    std::optional<QString> description;
    std::optional<qint64> usersCount;

    // Throws JsonTypeError when an entry has the wrong kind.
    static Department fromJson(const json::Value &json);
};

// A member of the organisation, as /me, the directory and embedded records carry it.
struct User {
    qint64 id = 0;
    QString name;
    QString email;
    std::optional<QString> phone;
    UserRole role = UserRole::staff;
    QString status = QStringLiteral("active");
    std::optional<qint64> departmentId;
    std::optional<Department> department;
    std::optional<QDateTime> lastSeenAt; // local time

    // Throws JsonTypeError when an entry has the wrong kind.
    static User fromJson(const json::Value &json);

    // Seen less than three whole minutes before Clock::now(); a future sighting counts too.
    bool isOnline() const;
    // Up to two upper-cased letters for avatars; "?" for a blank name.
    QString initials() const;
    bool isActive() const;
};

} // namespace veldra
