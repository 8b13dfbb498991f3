// Walking back through pages by "before this id": where a walk stops, what it counts as new and
// which cursor it asks with next.

#include "core/paging/cursor_pager.h"

#include <QTest>

using namespace veldra;
using paging::CursorPager;

// Specializes a Qt template, so it stands at global scope and ahead of the first use of End as a
// column type.
Q_DECLARE_METATYPE(CursorPager::End)

namespace {

using Ids = QList<qint64>;
using Pages = QList<Ids>;

// Both ends count and ids ascend: range(20, 24) is five ids, one full page for walk(). A from
// above to gives an empty list.
Ids range(qint64 from, qint64 to)
{
    Ids out;
    for (qint64 id = from; id <= to; ++id)
        out << id;
    return out;
}

} // namespace

class TestCursorPager : public QObject {
    Q_OBJECT
private slots:
    // Pages of 5 over a walk whose bound is 12, with ids 1..3 held before it began.
    void walk_data()
    {
        QTest::addColumn<Pages>("pages");
        QTest::addColumn<Ids>("fresh");
        QTest::addColumn<CursorPager::End>("end");
        QTest::addColumn<int>("pagesTaken");
        QTest::addColumn<qint64>("cursor");

        QTest::newRow("goes on while pages are new") << Pages{range(20, 24), range(15, 19)} << (range(20, 24) + range(15, 19))
                                                      << CursorPager::End::none << 2 << qint64(15);
        // Id 3 is held, so the page 3..7 adds only 4..7. The cursor still drops to 3, because it
        // follows the whole page and not just its new ids.
        QTest::newRow("overlap with what is held stops it") << Pages{range(8, 12), range(3, 7)} << (range(8, 12) + range(4, 7))
                                                            << CursorPager::End::metKnown << 2 << qint64(3);
        QTest::newRow("a short page is the start") << Pages{range(20, 24), Ids{18, 19}} << (range(20, 24) + Ids{18, 19})
                                                   << CursorPager::End::atStart << 2 << qint64(18);
        // An empty page has no lowest id, so the cursor stays at 20 from the page before.
        QTest::newRow("an empty page is the start") << Pages{range(20, 24), Ids{}} << range(20, 24)
                                                    << CursorPager::End::atStart << 2 << qint64(20);
        // The first page has five entries but four distinct ids and still counts as full. Id 21
        // comes again on the second page and is not fresh there either.
        QTest::newRow("duplicates count once") << Pages{Ids{24, 24, 23, 22, 21}, Ids{21, 20, 19, 18, 17}}
                                               << Ids{24, 23, 22, 21, 20, 19, 18, 17} << CursorPager::End::none << 2 << qint64(17);
        // The repeated page brings nothing new and leaves the cursor at 20, so asking again would
        // loop. The third page is never taken.
        QTest::newRow("a service that ignores the cursor") << Pages{range(20, 24), range(20, 24), range(15, 19)} << range(20, 24)
                                                           << CursorPager::End::stalled << 2 << qint64(20);
        // Two pages give 10 ids, under the bound of 12; the third makes 15 and is kept whole. The
        // bound is checked between pages and cuts none.
        QTest::newRow("the bound stops it with more to fetch") << Pages{range(40, 44), range(35, 39), range(30, 34), range(25, 29)}
                                                               << (range(40, 44) + range(35, 39) + range(30, 34)) << CursorPager::End::bound << 3 << qint64(30);
        // The service sorts by time, its cursor counts by id: the lowest id, wherever it stands.
        QTest::newRow("the cursor is the lowest id") << Pages{Ids{21, 19, 24, 22, 23}} << Ids{21, 19, 24, 22, 23}
                                                     << CursorPager::End::none << 1 << qint64(19);
    }
    void walk()
    {
        QFETCH(Pages, pages);
        QFETCH(Ids, fresh);
        QFETCH(CursorPager::End, end);
        QFETCH(int, pagesTaken);
        QFETCH(qint64, cursor);

        CursorPager pager([](qint64 id) { return id >= 1 && id <= 3; }, {.pageSize = 5, .bound = 12});
        QCOMPARE(pager.cursor(), std::nullopt);
        Ids got;
        int taken = 0;
        for (const Ids &page : pages) {
            // Asked before each take, so taken counts the pages the walk really used.
            if (pager.done())
                break;
            got += pager.take(page).fresh;
            ++taken;
        }
        QCOMPARE(got, fresh);
        QCOMPARE(pager.end(), end);
        QCOMPARE(taken, pagesTaken);
        QCOMPARE(pager.cursor(), std::optional<qint64>(cursor));
        QCOMPARE(pager.gathered(), int(fresh.size()));
        // A finished walk takes nothing more.
        if (pager.done())
            QVERIFY(pager.take(range(100, 104)).fresh.isEmpty());
    }

    void step_saysWhatThePageWas()
    {
        // Two ids against a page size of 3 make a short page, and 7 is held, so one step can
        // report both reasons at once.
        CursorPager pager([](qint64 id) { return id == 7; }, {.pageSize = 3});
        const auto step = pager.take(Ids{6, 7});
        QVERIFY(step.metKnown);
        QVERIFY(step.atStart);
        QCOMPARE(step.fresh, Ids{6});
    }
};

QTEST_GUILESS_MAIN(TestCursorPager)
#include "test_cursor_pager.moc"
