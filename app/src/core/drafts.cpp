/*
 * Holds form fields in a map tagged with one user id; storing or taking under a different id
 * empties the map first.
 */
#include "core/drafts.h"

namespace veldra {

void DraftStore::keep(qint64 userId, const QString &form, QVariantMap fields)
{
    if (userId != m_userId) {
        m_drafts.clear();
        m_userId = userId;
    }
    m_drafts.insert(form, std::move(fields));
}

void DraftStore::keepText(qint64 userId, const QString &form, const QString &text)
{
    const QString key = QStringLiteral("text");
    // The id is checked before reading because keep() clears another user's drafts only
    // afterwards. A kept "a" and a new "b" become "a", newline, "b".
    const QString kept = userId == m_userId ? m_drafts.value(form).value(key).toString() : QString();
    keep(userId, form, {{key, kept.isEmpty() ? text : kept + QLatin1Char('\n') + text}});
}

std::optional<QVariantMap> DraftStore::take(qint64 userId, const QString &form)
{
    if (userId != m_userId) {
        m_drafts.clear();
        return std::nullopt;
    }
    const auto it = m_drafts.find(form);
    if (it == m_drafts.end())
        return std::nullopt;
    QVariantMap fields = std::move(it.value());
    m_drafts.erase(it);
    return fields;
}

} // namespace veldra
