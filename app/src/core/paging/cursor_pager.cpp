#include "core/paging/cursor_pager.h"

namespace veldra::paging {

CursorPager::CursorPager(std::function<bool(qint64)> known, Options options)
    : m_known(std::move(known)), m_options(options)
{
}

CursorPager::Step CursorPager::take(const QList<qint64> &ids)
{
    Step step;
    if (done())
        return step;
    for (qint64 id : ids) {
        if (m_known && m_known(id)) {
            step.metKnown = true;
            continue;
        }
        if (m_gathered.contains(id))
            continue;
        m_gathered.insert(id);
        step.fresh.append(id);
    }
    // The lowest id, not the page's first: the service's order is by time, its cursor by id.
    for (qint64 id : ids)
        m_cursor = m_cursor ? std::min(*m_cursor, id) : id;
    step.atStart = ids.size() < m_options.pageSize;

    if (step.metKnown)
        m_end = End::metKnown;
    else if (step.atStart)
        m_end = End::atStart;
    else if (step.fresh.isEmpty())
        m_end = End::stalled;
    else if (gathered() >= m_options.bound)
        m_end = End::bound;
    return step;
}

} // namespace veldra::paging
