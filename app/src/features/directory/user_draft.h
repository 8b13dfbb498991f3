#pragma once

#include "core/api_client.h"
#include "core/api_exception.h"
#include "models/user.h"

#include <QString>

#include <optional>

namespace veldra {

// Invitations need an initial password; edits change it only when one is given.
enum class UserFormMode { invite, edit };

// What the user form holds, as typed; the writer below turns it into the request body.
struct UserDraft {
    QString name;
    QString email;
    QString phone;
    UserRole role = UserRole::staff;
    std::optional<qint64> departmentId;
    QString password;

    // The draft an edit starts from; the password always starts empty.
    static UserDraft of(const User &user);

    // "name", "email", "phone" (empty text when blank), "role", "department_id" (null for none),
    // then "password" and "password_confirmation" when inviting or when a new password is given.
    // Texts are trimmed, the password is sent as typed.
    JsonFields toBody(UserFormMode mode) const;
};

// The field checks of the form, each field's message or none.
struct UserDraftErrors {
    std::optional<QString> name;
    std::optional<QString> email;
    std::optional<QString> password;
    bool any() const { return name || email || password; }
};
UserDraftErrors validateUserDraft(const UserDraft &draft, UserFormMode mode);

// {"status": "inactive"} for an active account, {"status": "active"} for any other.
JsonFields statusToggleBody(const User &user);

// What a failed save says: the first message of the first field with messages, else the message.
QString userSaveFailureText(const ApiException &e);

} // namespace veldra
