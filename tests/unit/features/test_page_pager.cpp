// Merging numbered pages by id, and the count that says "+" while it may be short.

#include "core/paging/page_pager.h"

#include <QSet>
#include <QTest>

using namespace veldra;

namespace {

// The text tells which version of a record survived a merge: seeds are written as "old" and pages
// as "new", so a test can see an update that leaves the ids unchanged.
struct Rec {
    qint64 id;
    QString text;
};

using Ids = QList<qint64>;

// The number of ids, the last page and the total are independent, so a table row can describe a
// service whose numbers do not add up, such as three records under a total of 4.
Paginated<Rec> page(const Ids &ids, qint64 current, qint64 last, qint64 total, const QString &text = QStringLiteral("new"))
{
    Paginated<Rec> p;
    for (qint64 id : ids)
        p.data.append({id, text});
    p.currentPage = current;
    p.lastPage = last;
    p.total = total;
    return p;
}

Ids idsOf(const PagePager<Rec> &pager)
{
    Ids out;
    for (const Rec &r : pager.items())
        out << r.id;
    return out;
}

// One step of a table: a page arrives, or fails.
struct Step {
    // A failing step is written {{}, true}. Its page is empty, so it adds nothing to the set of
    // ids that the text check at the end expects as "new".
    Paginated<Rec> page;
    bool fails = false;
};

} // namespace

// Test table cells are stored as QVariant, so the step list needs a metatype. The macro
// specialises a Qt template and has to stand outside the anonymous namespace.
Q_DECLARE_METATYPE(QList<Step>)

class PagePagerTest : public QObject {
    Q_OBJECT

private slots:
    // The count column is what the pager reports, not how many records it holds: once a page has
    // come it is the service's total, before that the number of seeds.
    void mergesPagesById_data()
    {
        QTest::addColumn<Ids>("known");
        QTest::addColumn<QList<Step>>("steps");
        QTest::addColumn<Ids>("expected");
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("short_");
        QTest::addColumn<bool>("more");

        QTest::newRow("two pages in turn") << Ids{} << QList<Step>{{page({1, 2}, 1, 2, 4)}, {page({3, 4}, 2, 2, 4)}}
                                           << Ids{1, 2, 3, 4} << qint64(4) << false << false;
        // A record put in front between the requests pushes one back onto the next page.
        QTest::newRow("overlap") << Ids{} << QList<Step>{{page({1, 2}, 1, 3, 5)}, {page({2, 3}, 2, 3, 5)}}
                                 << Ids{1, 2, 3} << qint64(5) << false << true;
        // Ids 1, 1, 2 leave two records, yet the count stays at the service's 4. Page 1 of 2 means
        // there is more to ask for.
        QTest::newRow("duplicates within a page") << Ids{} << QList<Step>{{page({1, 1, 2}, 1, 2, 4)}}
                                                  << Ids{1, 2} << qint64(4) << false << true;
        // What another list showed first stays first, updated where it stands.
        QTest::newRow("seeded by the first list") << Ids{5, 7} << QList<Step>{{page({5, 7, 9}, 1, 2, 6)}}
                                                  << Ids{5, 7, 9} << qint64(6) << false << true;
        // Without a page there is no total to rely on, so the count falls back to the two seeds
        // and is marked as short.
        QTest::newRow("seeded, nothing loaded") << Ids{5, 7} << QList<Step>{} << Ids{5, 7} << qint64(2) << true << true;
        // A service that repeats the same page ends the list instead of loading for ever.
        QTest::newRow("repeating service") << Ids{} << QList<Step>{{page({1, 2}, 1, 9, 18)}, {page({1, 2}, 2, 9, 18)}}
                                           << Ids{1, 2} << qint64(18) << false << false;
        // hasMore() stays true after a failure, because page 2 is still to be had; that next()
        // holds back until the error is cleared is a separate matter.
        QTest::newRow("failed page keeps what was held") << Ids{} << QList<Step>{{page({1, 2}, 1, 2, 4)}, {{}, true}}
                                                         << Ids{1, 2} << qint64(4) << false << true;
        // Reaching the last page ends the list even though three records are held and 4 were
        // announced; the total is reported as the service gave it.
        QTest::newRow("fewer than said") << Ids{} << QList<Step>{{page({1, 2}, 1, 2, 4)}, {page({3}, 2, 2, 4)}}
                                         << Ids{1, 2, 3} << qint64(4) << false << false;
    }
    // Seeds the pager, plays the steps in order and then compares the final state. A failing step
    // has to be the last of its row: next() gives nothing after a failure until clearError(),
    // which this loop does not call.
    void mergesPagesById()
    {
        QFETCH(Ids, known);
        QFETCH(QList<Step>, steps);
        QFETCH(Ids, expected);
        QFETCH(qint64, count);
        QFETCH(bool, short_);
        QFETCH(bool, more);
        PagePager<Rec> pager([](const Rec &r) { return r.id; });
        QList<Rec> seed;
        for (qint64 id : known)
            seed.append({id, QStringLiteral("old")});
        pager.reset(seed);
        // Mirrors the page number the pager should ask for. It goes up with each request and is
        // taken back after a failure, since a failed page does not count as loaded.
        qint64 asked = 0;
        for (const Step &step : steps) {
            const auto next = pager.next();
            QVERIFY(next);
            QCOMPARE(*next, ++asked);
            QVERIFY(pager.loading());
            QVERIFY(!pager.next()); // one page at a time
            // Both calls pass the current generation, so both must return true, meaning the answer
            // was taken.
            if (step.fails)
                QVERIFY(pager.fail(pager.generation(), QStringLiteral("Down.")));
            else
                QVERIFY(pager.accept(pager.generation(), step.page));
            if (step.fails)
                --asked;
        }
        QCOMPARE(idsOf(pager), expected);
        QCOMPARE(pager.count(), count);
        QCOMPARE(pager.countIsShort(), short_);
        // With seeds 5 and 7 and a page of 5, 7, 9, all three must read "new"; with seeds alone,
        // both must still read "old".
        QCOMPARE(pager.hasMore(), more);
        // A record a page brought is held in the page's version, the rest as they were.
        QSet<qint64> paged;
        for (const Step &step : steps)
            for (const Rec &r : step.page.data)
                paged.insert(r.id);
        for (const Rec &r : pager.items())
            QCOMPARE(r.text, paged.contains(r.id) ? QStringLiteral("new") : QStringLiteral("old"));
    }

    void aFailedPageIsAskedForAgainOnlyAfterRetry()
    {
        PagePager<Rec> pager([](const Rec &r) { return r.id; });
        pager.reset();
        QCOMPARE(*pager.next(), 1);
        QVERIFY(pager.accept(pager.generation(), page({1, 2}, 1, 3, 6)));
        QCOMPARE(*pager.next(), 2);
        QVERIFY(pager.fail(pager.generation(), QStringLiteral("Something broke.")));
        QCOMPARE(pager.error(), QStringLiteral("Something broke."));
        // The held error blocks further requests, so a view that keeps asking for more does not
        // hammer a broken service. After clearError() the same page 2 is asked for, not page 3.
        QVERIFY(!pager.next());
        pager.clearError();
        QCOMPARE(*pager.next(), 2);
        QVERIFY(pager.accept(pager.generation(), page({3, 4}, 2, 3, 6)));
        QVERIFY(pager.error().isEmpty());
        QCOMPARE(idsOf(pager), (Ids{1, 2, 3, 4}));
    }

    void aPageOfAnOlderGenerationIsDropped()
    {
        PagePager<Rec> pager([](const Rec &r) { return r.id; });
        pager.reset();
        QVERIFY(pager.next());
        // Has to be read before reset(), which starts a new generation. Read afterwards it would
        // match, and the late answers below would be accepted.
        const qint64 before = pager.generation();
        pager.reset({{9, QStringLiteral("fresh")}}); // the filter changed meanwhile
        QVERIFY(!pager.accept(before, page({1, 2}, 1, 1, 2)));
        QVERIFY(!pager.fail(before, QStringLiteral("late")));
        QCOMPARE(idsOf(pager), (Ids{9}));
        // reset() also ends the loading state of the request it abandoned; otherwise the new list
        // could not ask for its first page.
        QVERIFY(!pager.loading());
        QVERIFY(pager.error().isEmpty());
    }

    void anArrivalGoesFirstAndRaisesTheTotal()
    {
        PagePager<Rec> pager([](const Rec &r) { return r.id; });
        pager.reset();
        pager.next();
        pager.accept(pager.generation(), page({1, 2}, 1, 2, 4));
        pager.upsertFront({0, QStringLiteral("arrived")});
        // Id 2 is already held, so it is replaced where it stands instead of moving to the front,
        // and the total does not grow.
        pager.upsertFront({2, QStringLiteral("edited")});
        QCOMPARE(idsOf(pager), (Ids{0, 1, 2}));
        QCOMPARE(pager.items().at(2).text, QStringLiteral("edited"));
        // The page said 4, and only the unknown id 0 adds one; the edit of id 2 leaves it at 5.
        QCOMPARE(pager.count(), 5);
        // The next page's copy of a record already held is not shown twice.
        pager.next();
        pager.accept(pager.generation(), page({2, 3}, 2, 2, 5));
        QCOMPARE(idsOf(pager), (Ids{0, 1, 2, 3}));
    }

    void countSaysPlusWhileShort_data()
    {
        QTest::addColumn<qint64>("count");
        QTest::addColumn<bool>("more");
        QTest::addColumn<QString>("text");
        QTest::newRow("complete") << qint64(12) << false << "12";
        QTest::newRow("more may exist") << qint64(40) << true << "40+";
        // A zero keeps its "+" as well, so an empty first page is not shown as a final "0".
        QTest::newRow("none yet, more may exist") << qint64(0) << true << "0+";
    }
    void countSaysPlusWhileShort()
    {
        QFETCH(qint64, count);
        QFETCH(bool, more);
        QFETCH(QString, text);
        QCOMPARE(countWithMore(count, more), text);
    }
};

// No GUI is needed, so a core application runs the tests. The .moc include after it is required
// because a class with Q_OBJECT is defined in a .cpp file.
QTEST_GUILESS_MAIN(PagePagerTest)
#include "test_page_pager.moc"
