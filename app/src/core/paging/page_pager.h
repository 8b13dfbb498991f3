#pragma once

#include "models/paginated.h"

#include <QHash>
#include <QList>
#include <QString>

#include <functional>
#include <optional>

namespace veldra {

// A count that may be short: "40", or "40+" while more may lie in pages not yet loaded.
inline QString countWithMore(qint64 count, bool more)
{
    return QString::number(count) + (more ? QStringLiteral("+") : QString());
}

// The numbered pages of one list, merged as they arrive. It knows records only by id: a record
// already held is updated where it stands (pages overlap when the list shifts between requests),
// a new one goes at the end. Which page to ask for next, whether one is on its way, and the
// list's true size once the service has said it.
template <class T>
class PagePager {
public:
    using IdOf = std::function<qint64(const T &)>;

    explicit PagePager(IdOf idOf) : m_idOf(std::move(idOf)) {}

    // Starts over with the records known so far (none, or those another list already showed),
    // and a new generation, so that a page asked for before is dropped when it comes.
    void reset(const QList<T> &known = {})
    {
        m_items.clear();
        m_index.clear();
        m_loaded = 0;
        m_lastPage.reset();
        m_total.reset();
        m_loading = false;
        m_error.clear();
        ++m_generation;
        merge(known);
    }
    // Marks the list complete: nothing is to be asked for.
    void setComplete(qint64 total)
    {
        m_lastPage = m_loaded;
        m_total = total;
    }

    const QList<T> &items() const { return m_items; }
    bool loading() const { return m_loading; }
    const QString &error() const { return m_error; }
    bool hasMore() const { return !m_lastPage || m_loaded < *m_lastPage; }
    qint64 loadedPages() const { return m_loaded; }
    // The service's total, once a page has given it.
    std::optional<qint64> total() const { return m_total; }
    // The true size when known, else what is held (short while more may exist).
    qint64 count() const { return m_total.value_or(m_items.size()); }
    bool countIsShort() const { return !m_total && hasMore(); }
    qint64 generation() const { return m_generation; }

    // The page to ask for now, and the pager marked as waiting for it; none while a page is on
    // its way, after a failure (until retry) or when every page is in.
    std::optional<qint64> next()
    {
        if (m_loading || !m_error.isEmpty() || !hasMore())
            return std::nullopt;
        m_loading = true;
        return m_loaded + 1;
    }
    // After a failure: the same page may be asked for again.
    void clearError() { m_error.clear(); }

    // A page's answer for the given generation; false when it belongs to an older one and was
    // dropped. A page that brings nothing new ends the list, whatever its figures say, so a
    // service that repeats itself cannot keep the list loading for ever.
    bool accept(qint64 generation, const Paginated<T> &page)
    {
        if (generation != m_generation)
            return false;
        m_loading = false;
        m_error.clear();
        const qsizetype before = m_items.size();
        merge(page.data);
        ++m_loaded;
        m_total = page.total;
        m_lastPage = page.lastPage;
        if (m_items.size() == before && m_loaded > 1)
            m_lastPage = m_loaded;
        if (!hasMore())
            m_total = std::max<qint64>(page.total, m_items.size());
        return true;
    }
    bool fail(qint64 generation, const QString &error)
    {
        if (generation != m_generation)
            return false;
        m_loading = false;
        m_error = error.isEmpty() ? QStringLiteral("Something went wrong.") : error;
        return true;
    }

    // Records changed elsewhere (an arrival, an edit): updated where held, else put first.
    void upsertFront(const T &item)
    {
        const qint64 id = m_idOf(item);
        if (auto it = m_index.constFind(id); it != m_index.cend()) {
            m_items[*it] = item;
            return;
        }
        m_items.prepend(item);
        reindex();
        if (m_total)
            ++*m_total;
    }

private:
    void merge(const QList<T> &incoming)
    {
        for (const T &item : incoming) {
            const qint64 id = m_idOf(item);
            if (auto it = m_index.constFind(id); it != m_index.cend()) {
                m_items[*it] = item;
            } else {
                m_index.insert(id, m_items.size());
                m_items.append(item);
            }
        }
    }
    void reindex()
    {
        m_index.clear();
        for (qsizetype i = 0; i < m_items.size(); ++i)
            m_index.insert(m_idOf(m_items[i]), i);
    }

    IdOf m_idOf;
    QList<T> m_items;
    QHash<qint64, qsizetype> m_index;
    qint64 m_loaded = 0;
    std::optional<qint64> m_lastPage;
    std::optional<qint64> m_total;
    bool m_loading = false;
    QString m_error;
    qint64 m_generation = 0;
};

} // namespace veldra
