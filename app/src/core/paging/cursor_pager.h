#pragma once

#include <QList>
#include <QSet>

#include <functional>
#include <limits>
#include <optional>

namespace veldra::paging {

// Walks back through a list that the service pages by "the records before this id", one page at a
// time, until the walk meets records already held, reaches the list's start, stops bringing
// anything new (a service that ignores the cursor answers with what is already held), or has
// gathered its bound. Knows records only by their id; the caller fetches and keeps the records.
class CursorPager {
public:
    struct Options {
        // What one request asks for; a page shorter than this is the list's start.
        int pageSize = 30;
        // The most records one walk gathers before it stops with more to fetch.
        int bound = std::numeric_limits<int>::max();
    };
    // What one page brought.
    struct Step {
        QList<qint64> fresh; // ids neither held nor gathered before, in the page's order
        bool metKnown = false;
        bool atStart = false;
    };
    enum class End {
        none,     // more to fetch: ask for the page before cursor()
        metKnown, // the walk joined what was held
        atStart,  // nothing older exists
        stalled,  // the page brought nothing new
        bound,    // the bound is reached; older records may remain
    };

    // `known` tells the ids held before the walk began.
    CursorPager(std::function<bool(qint64)> known, Options options);

    // Takes the ids of one page, in the order received.
    Step take(const QList<qint64> &ids);

    // The cursor for the next request: the lowest id met so far; none before the first page.
    std::optional<qint64> cursor() const { return m_cursor; }
    // How the walk ended, or none while it goes on.
    End end() const { return m_end; }
    bool done() const { return m_end != End::none; }
    // The fresh ids of every page so far.
    int gathered() const { return int(m_gathered.size()); }

private:
    std::function<bool(qint64)> m_known;
    Options m_options;
    QSet<qint64> m_gathered;
    std::optional<qint64> m_cursor;
    End m_end = End::none;
};

} // namespace veldra::paging
