/*
 * Turns a user into an editable draft, checks the typed fields for the form's mode, and builds the
 * request bodies for saving a user or switching an account's status.
 */
#include "features/directory/user_draft.h"

namespace veldra {

UserDraft UserDraft::of(const User &user)
{
    // A missing phone becomes empty text, the same value a blank field gives, so the draft has one
    // form for "none".
    return UserDraft{user.name, user.email, user.phone.value_or(QString()), user.role, user.departmentId, QString()};
}

JsonFields UserDraft::toBody(UserFormMode mode) const
{
    JsonFields body;
    body.fields = {{QStringLiteral("name"), name.trimmed()},
                   {QStringLiteral("email"), email.trimmed()},
                   {QStringLiteral("phone"), phone.trimmed()},
                   {QStringLiteral("role"), roleWire(role)},
                   {QStringLiteral("department_id"), departmentId ? QJsonValue(*departmentId) : QJsonValue(QJsonValue::Null)}};
    // The draft holds the password once, so the confirmation repeats it.
    if (mode == UserFormMode::invite || !password.isEmpty()) {
        body.fields.append({QStringLiteral("password"), password});
        body.fields.append({QStringLiteral("password_confirmation"), password});
    }
    return body;
}

UserDraftErrors validateUserDraft(const UserDraft &draft, UserFormMode mode)
{
    UserDraftErrors errors;
    if (draft.name.trimmed().isEmpty())
        errors.name = QStringLiteral("Enter a name");
    if (draft.email.isEmpty() || !draft.email.contains(QLatin1Char('@')))
        errors.email = QStringLiteral("Enter a valid email address");
    // On an invite, 7 characters give the error and 8 pass; spaces count, because the password is
    // sent untrimmed.
    if (mode == UserFormMode::invite && draft.password.size() < 8)
        errors.password = QStringLiteral("At least 8 characters");
    return errors;
}

JsonFields statusToggleBody(const User &user)
{
    JsonFields body;
    body.fields = {{QStringLiteral("status"), user.isActive() ? QStringLiteral("inactive") : QStringLiteral("active")}};
    return body;
}

QString userSaveFailureText(const ApiException &e)
{
    return e.firstError().value_or(e.message());
}

} // namespace veldra
