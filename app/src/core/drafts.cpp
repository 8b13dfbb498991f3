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
