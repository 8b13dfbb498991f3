/*
 * Exercises the provider graph by declaring small providers at namespace scope and reading,
 * watching, setting and discarding them through a ProviderContainer that is local to each test.
 * Values live in the container, so tests don't share them, but the counters, logs and switches the
 * providers touch are globals. Those that init does not reset are set by the tests that rely on
 * them. Asynchronous providers suspend on the gate's signal, so a computation must already be
 * waiting when open() emits. The assertions then check computed values, how often computations ran
 * and what listeners were told.
 */
#include "core/graph/async.h"
#include "core/graph/bind.h"
#include "core/graph/providers.h"

#include "support/await.h"

#include <QTest>
#include <QTimer>

#include <qcoro/qcorosignal.h>

using namespace veldra;
using namespace veldra::graph;

namespace {

// Lets a test decide when (and with what) each asynchronous computation finishes.
class Gate : public QObject {
    Q_OBJECT
signals:
    // The argument becomes the result of the co_await on this signal. A negative number has a
    // meaning in slowProvider alone, which turns it into an exception; bottomFetchProvider simply
    // adds what it gets.
    void opened(int value);
};

// Replaced before each test. The provider lambdas read this pointer when they compute, not when
// they are declared, so they pick up the current test's gate.
Gate *gate = nullptr;
// Signal awaiters resume from the event loop, so each opening lets it run.
void open(int value)
{
    // Reaches the coroutines suspended at this moment. One that starts waiting later misses the
    // value and needs another opening.
    emit gate->opened(value);
    // More than one pass, so that events posted while an earlier pass runs are handled before the
    // test goes on to its checks.
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// Shared by five providers (doubled, item, thread, configured and bottom), so an exact count means
// something only while a test computes a single one of them or adds them up.
int computations = 0;
int disposals = 0;

// The start value 1 is behind the expected numbers below: 2 for the doubled cell, 107 for the slow
// one after open(7). Being per session, it falls back to 1 on discardSession().
const StateProvider<int> counterProvider{[](Ref &) { return 1; }, {.name = "counter", .perSession = true}};
const Provider<int> doubledProvider{[](Ref &ref) {
    ++computations;
    // Registered anew by each computation, so it runs when a recomputation replaces the value as
    // well as when the cell goes.
    ref.onDispose([] { ++disposals; });
    return ref.watch(counterProvider) * 2;
}};

// The Ref is a by-value parameter, which the coroutine frame keeps across the suspension. The
// result encodes both inputs: counter 2 and gate value 5 give 205, so a test can tell which
// computation produced an answer.
const FutureProvider<int> slowProvider{[](Ref ref) -> QCoro::Task<int> {
    const int base = ref.watch(counterProvider);
    // Takes one emission and then runs to the end. The counter was read before this point, so a
    // computation that was superseded while waiting still carries its old base.
    const int v = co_await qCoro(gate, &Gate::opened);
    if (v < 0)
        throw std::runtime_error("gate failed");
    co_return base * 100 + v;
}};

// There is no co_await here, so the body runs to its end without the event loop, and tests can
// read the finished value straight after the first read.
const FutureProvider<QString> itemProvider{[](Ref ref) -> QCoro::Task<QString> {
    ++computations;
    co_return QStringLiteral("item %1").arg(ref.arg());
}, {.name = "item", .perSession = true}};

const Provider<QString> threadProvider{[](Ref &ref) {
    ++computations;
    ref.onDispose([] { ++disposals; });
    return QStringLiteral("thread %1").arg(ref.arg());
}, {.name = "thread", .autoDispose = true}};

struct Counter : Controller<int> {
    Counter() : Controller<int>(0) {}
    void bump() { setState(state() + 1); }
};
const ControllerProvider<Counter> counterControllerProvider{[](Ref &) { return std::make_shared<Counter>(); },
                                                            {.name = "counterController", .perSession = true}};

// The event is added while the provider is still being built, so the first read already finds a
// value.
const StreamProvider<bool> flagProvider{[](Ref &ref, StreamSink<bool> sink) {
    sink.add(false);
    ref.onDispose([] { ++disposals; });
}};

bool configured = false;
const Provider<int> configuredProvider{[](Ref &) {
    // Counted before the throw, so failed attempts show in the total too.
    ++computations;
    if (!configured)
        throw std::logic_error("not configured");
    return 42;
}};

// The diamond: b and c both follow a, d combines them.
QList<std::pair<int, int>> pairsSeen;
int fetchesStarted = 0;
const StateProvider<int> topProvider{[](Ref &) { return 1; }};
// The two sides scale by different factors so that a pair betrays its inputs: top value 2 must
// give {20, 200}, while {20, 100} would mix a new left with an old right.
const Provider<int> leftProvider{[](Ref &ref) { return ref.watch(topProvider) * 10; }};
const Provider<int> rightProvider{[](Ref &ref) { return ref.watch(topProvider) * 100; }};
const Provider<int> bottomProvider{[](Ref &ref) {
    ++computations;
    const int b = ref.watch(leftProvider);
    const int c = ref.watch(rightProvider);
    pairsSeen << std::pair{b, c};
    return b + c;
}};
const FutureProvider<int> bottomFetchProvider{[](Ref ref) -> QCoro::Task<int> {
    // Counts starts, not completions, so a fetch that was begun and then superseded would still
    // show up.
    ++fetchesStarted;
    const int b = ref.watch(leftProvider);
    const int c = ref.watch(rightProvider);
    pairsSeen << std::pair{b, c};
    const int extra = co_await qCoro(gate, &Gate::opened);
    co_return b + c + extra;
}};

// Fail while `serviceDown`, with an error a retry may mend (runtime_error) or one it may not
// (logic_error); `fine` never fails.
bool serviceDown = true;
QList<QString> fetched;
const FutureProvider<int> flakyProvider{[](Ref) -> QCoro::Task<int> {
    fetched << QStringLiteral("flaky");
    if (serviceDown)
        throw std::runtime_error("unreachable");
    co_return 1;
}};
const FutureProvider<int> refusedProvider{[](Ref) -> QCoro::Task<int> {
    fetched << QStringLiteral("refused");
    throw std::logic_error("not allowed");
    // Not reached, but the co_return makes the lambda a coroutine. Without it the throw would
    // leave the call itself instead of being stored in the returned task.
    co_return 0;
}};
const FutureProvider<int> fineProvider{[](Ref) -> QCoro::Task<int> {
    fetched << QStringLiteral("fine");
    co_return 2;
}};

// Ticks 1, 2, 3... until its cell goes.
bool tickerClosed = false;
// A copy of the sink that outlives its cell, so a test can try to add an event after the stream
// has closed.
std::optional<StreamSink<int>> lastSink;
const StreamProvider<int> tickerProvider{[](Ref &ref, StreamSink<int> sink) {
    lastSink = sink;
    // The timer has no parent; the dispose callback below is its owner. Deleting it also drops the
    // connection, so no tick can follow.
    auto *timer = new QTimer;
    // Held by pointer because the connected lambda is not mutable, and its captured copies are
    // const inside it.
    auto n = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [sink, n] { sink.add(++*n); });
    timer->start(5);
    ref.onDispose([timer] {
        tickerClosed = true;
        delete timer;
    });
}, {.name = "ticker", .autoDispose = true}};

} // namespace

// Qt Test calls init before and cleanup after each test function, and for each row of a
// data-driven one. Containers are locals of the tests, so they are destroyed before cleanup
// deletes the gate.
class GraphTest : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        computations = 0;
        disposals = 0;
        gate = new Gate;
    }
    void cleanup() { delete gate; }

    void plainCellRecomputesWhenWatchedStateChanges()
    {
        ProviderContainer c;
        QCOMPARE(c.read(doubledProvider), 2);
        QList<int> seen;
        // Listening does not report the value already there: seen ends up holding just the 10 that
        // follows the change, not the 2 read before.
        c.listen(doubledProvider, [&](int v) { seen << v; });
        c.set(counterProvider, 5);
        QCOMPARE(c.read(doubledProvider), 10);
        QCOMPARE(seen, QList<int>{10});
        QCOMPARE(computations, 2);
        QCOMPARE(disposals, 1); // the old value's cleanup ran
    }

    void unwatchedCellRecomputesLazily()
    {
        ProviderContainer c;
        QCOMPARE(c.read(doubledProvider), 2);
        c.set(counterProvider, 3);
        // Two changes without a listener only leave the cell stale. The value 3 is never computed
        // with; the next read goes straight to 4 * 2 = 8.
        c.set(counterProvider, 4);
        QCOMPARE(computations, 1);
        QCOMPARE(c.read(doubledProvider), 8);
        QCOMPARE(computations, 2);
    }

    void asyncCellGoesLoadingThenData()
    {
        ProviderContainer c;
        // This read starts the computation and so must come before open(); the gate value would
        // otherwise find nobody waiting.
        QVERIFY(c.read(slowProvider).isLoading());
        open(7);
        const auto v = c.read(slowProvider);
        QVERIFY(!v.isLoading());
        QCOMPARE(*v.value(), 107);
    }

    void asyncErrorKeepsTextAndPreviousData()
    {
        ProviderContainer c;
        c.listen(slowProvider, [](const AsyncValue<int> &) {});
        open(1);
        // The listener makes the cell load again right away, so the second computation is already
        // waiting when -1 arrives. The earlier 1 * 100 + 1 = 101 then stays readable beside the
        // error.
        c.invalidate(slowProvider);
        open(-1);
        const auto v = c.read(slowProvider);
        QVERIFY(v.hasError());
        QCOMPARE(v.errorText(), QStringLiteral("gate failed"));
        QCOMPARE(*v.value(), 101);
    }

    // Only the failed cells whose error the caller names load again; data and other errors stay.
    void retryFailed_reloadsTheChosenFailuresOnly()
    {
        ProviderContainer c;
        serviceDown = true;
        fetched.clear();
        for (const FutureProvider<int> *p : {&flakyProvider, &refusedProvider, &fineProvider})
            c.listen(*p, [](const AsyncValue<int> &) {});
        // Waits for all three starts and for the flaky failure to land, since retryFailed can pick
        // up only errors that are already stored.
        QVERIFY(test::waitFor([&] { return fetched.size() == 3 && c.read(flakyProvider).hasError(); }));
        serviceDown = false;
        fetched.clear();
        // An exception_ptr can't be inspected directly, so the predicate rethrows it and answers
        // by type: true for the flaky runtime_error, false for the refused logic_error.
        c.retryFailed([](const std::exception_ptr &e) {
            try {
                std::rethrow_exception(e);
            } catch (const std::runtime_error &) {
                return true;
            } catch (...) {
                return false;
            }
        });
        QVERIFY(test::waitFor([&] { return c.read(flakyProvider).hasValue(); }));
        QCOMPARE(*c.read(flakyProvider).value(), 1);
        QCOMPARE(fetched, QList<QString>{QStringLiteral("flaky")});
        QVERIFY(c.read(refusedProvider).hasError());
        QCOMPARE(*c.read(fineProvider).value(), 2);
    }

    void invalidationRefreshesWhileDependencyChangeShowsLoading()
    {
        ProviderContainer c;
        QList<QString> faces;
        c.listen(slowProvider, [&](const AsyncValue<int> &v) {
            faces << v.when([] { return QStringLiteral("loading"); },
                            [](const QString &e) { return QStringLiteral("error ") + e; },
                            [](int d) { return QString::number(d); });
        });
        open(1);
        c.invalidate(slowProvider); // a retry: previous data stays on screen
        open(2);
        c.set(counterProvider, 2); // a new input: loading shows
        open(3);
        // The second 101 is the refresh being announced with its old data still shown. The changed
        // counter drops that data, hence "loading" before 2 * 100 + 3 = 203.
        QCOMPARE(faces, (QList<QString>{"101", "101", "102", "loading", "203"}));

        // A new input that fails, then a retry: the data kept from the old input is not a
        // refresh of the new one, so loading shows until the new input's answer.
        faces.clear();
        c.set(counterProvider, 3);
        open(-1);
        c.invalidate(slowProvider);
        QVERIFY(!c.read(slowProvider).isRefreshing());
        open(4);
        c.invalidate(slowProvider);
        open(5);
        QCOMPARE(faces, (QList<QString>{"loading", "error gate failed", "loading", "304", "304", "305"}));
    }

    // Listening starts a computation with base 1, and the set starts another with base 2. The
    // single opening wakes both; 105 from the first must not appear, before or after 205.
    void supersededResultIsDropped()
    {
        ProviderContainer c;
        QList<int> data;
        c.listen(slowProvider, [&](const AsyncValue<int> &v) {
            if (!v.isLoading())
                data << *v.value();
        });
        // Two computations wait on the gate; only the latest may land.
        c.set(counterProvider, 2);
        open(5);
        QCOMPARE(data, QList<int>{205});
        QCOMPARE(*c.read(slowProvider).value(), 205);
    }

    void familyKeepsOneInstancePerArgument()
    {
        ProviderContainer c;
        c.read(itemProvider(3));
        c.read(itemProvider(4));
        c.read(itemProvider(3));
        QCOMPARE(computations, 2);
        QCOMPARE(*c.read(itemProvider(4)).value(), QStringLiteral("item 4"));
        c.invalidate(itemProvider(3));
        c.read(itemProvider(4));
        QCOMPARE(computations, 2); // nothing reads 3 again yet
        c.read(itemProvider(3));
        QCOMPARE(computations, 3);
    }

    void autoDisposeDropsInstanceWhenLastListenerGoes()
    {
        ProviderContainer c;
        auto *owner = new QObject;
        QString got;
        // Unlike listen, bind hands over the current value at once, which is why got is filled
        // without any change having happened.
        bind(c, threadProvider(9), owner, [&](const QString &v) { got = v; });
        QCOMPARE(got, QStringLiteral("thread 9"));
        QVERIFY(c.exists(threadProvider(9)));
        // The binding ends with its owner. The cell may go a little later, so the next check polls
        // instead of testing at once.
        delete owner;
        QVERIFY(test::waitFor([&] { return !c.exists(threadProvider(9)); }));
        QCOMPARE(disposals, 1);
        c.read(threadProvider(9)); // opened again: a fresh instance
        QCOMPARE(computations, 2);
    }

    void controllerCellNotifiesOnEveryState()
    {
        ProviderContainer c;
        QList<int> seen;
        c.listen(counterControllerProvider, [&](int s) { seen << s; });
        c.controller(counterControllerProvider).bump();
        c.controller(counterControllerProvider).bump();
        QCOMPARE(seen, (QList<int>{1, 2}));
        QCOMPARE(c.read(counterControllerProvider), 2);
    }

    void streamCellShowsLatestEvent()
    {
        ProviderContainer c;
        const auto v = c.read(flagProvider);
        QVERIFY(v.hasValue());
        QCOMPARE(*v.value(), false);
    }

    void sessionDiscardDropsEveryPerSessionValue()
    {
        ProviderContainer c;
        c.set(counterProvider, 9);
        c.read(itemProvider(1));
        c.controller(counterControllerProvider).bump();
        // Attached after the bump, so the one entry expected is the 0 that comes from the discard.
        QList<int> seen;
        c.listen(counterControllerProvider, [&](int s) { seen << s; });
        c.discardSession();
        QVERIFY(!c.exists(itemProvider(1)));
        QCOMPARE(c.read(counterProvider), 1);
        QCOMPARE(c.read(counterControllerProvider), 0); // a fresh controller, listener told
        QCOMPARE(seen, QList<int>{0});
        QCOMPARE(c.read(doubledProvider), 2); // dependents of discarded cells recompute too
    }

    void discardedAsyncCellWaitsForItsNextRead()
    {
        ProviderContainer c;
        c.read(itemProvider(2));
        QList<bool> loading;
        c.listen(itemProvider(2), [&](const AsyncValue<QString> &v) { loading << v.isLoading(); });
        // Set back to zero so that the count covers just what happens after the discard. Even with
        // a listener attached, it must take a read to compute again.
        computations = 0;
        c.discardSession();
        QCOMPARE(loading, QList<bool>{true}); // told, with nothing of the old value
        QVERIFY(!c.read(itemProvider(2)).hasValue() || computations == 1);
        QCOMPARE(computations, 1); // computed again only when read
    }

    void diamondRecomputesBottomOnceFromConsistentInputs_data()
    {
        QTest::addColumn<bool>("sidesWatched");
        QTest::newRow("only the bottom watched") << false;
        QTest::newRow("every cell watched") << true;
    }
    void diamondRecomputesBottomOnceFromConsistentInputs()
    {
        QFETCH(bool, sidesWatched);
        ProviderContainer c;
        pairsSeen.clear();
        QList<int> bottoms;
        c.listen(bottomProvider, [&](int v) { bottoms << v; });
        if (sidesWatched) {
            // A side's listener reading the bottom must not see it half updated either.
            c.listen(leftProvider, [&](int) { bottoms << c.read(bottomProvider); });
            c.listen(rightProvider, [&](int) { bottoms << c.read(bottomProvider); });
        }
        c.set(topProvider, 2);
        c.set(topProvider, 3);
        QCOMPARE(computations, 3);
        QCOMPARE(pairsSeen, (QList<std::pair<int, int>>{{10, 100}, {20, 200}, {30, 300}}));
        // 220 is 20 + 200 and 330 is 30 + 300; a half-updated sum such as 30 + 200 = 230 fails.
        // With the sides watched, the same sum may be recorded more than once, so the list is not
        // compared whole.
        for (int v : bottoms)
            QVERIFY2(v == 220 || v == 330, qPrintable(QString::number(v)));
        QCOMPARE(bottoms.last(), 330);
    }

    void asyncDiamondStartsOneFetchPerChange()
    {
        ProviderContainer c;
        pairsSeen.clear();
        fetchesStarted = 0;
        QList<int> data;
        c.listen(bottomFetchProvider, [&](const AsyncValue<int> &v) {
            if (v.kind() == AsyncValue<int>::Kind::data)
                data << *v.value();
        });
        open(1);
        c.set(topProvider, 2);
        // One start from listening and one from the change, although two of its inputs changed.
        // The count is taken before the gate opens, so it does not depend on the fetch finishing.
        QCOMPARE(fetchesStarted, 2);
        open(2);
        QCOMPARE(pairsSeen, (QList<std::pair<int, int>>{{10, 100}, {20, 200}}));
        QCOMPARE(data, (QList<int>{111, 222}));
    }

    void settingAnEqualValueNotifiesNobody()
    {
        ProviderContainer c;
        int told = 0;
        c.listen(counterProvider, [&](int) { ++told; });
        c.listen(doubledProvider, [&](int) { ++told; });
        c.set(counterProvider, 1);
        QCOMPARE(told, 0);
        QCOMPARE(computations, 1);
        c.set(counterProvider, 4);
        // One call for each of the two listeners; the equal value set before added neither a call
        // nor a computation.
        QCOMPARE(told, 2);
        QCOMPARE(computations, 2);
    }

    void streamDeliversEachValueAndClosesWhenDisposed()
    {
        ProviderContainer c;
        tickerClosed = false;
        auto *owner = new QObject;
        QList<int> seen;
        bind(c, tickerProvider, owner, [&](const AsyncValue<int> &v) {
            if (v.hasValue())
                seen << *v.value();
        });
        QVERIFY(test::waitFor([&] { return seen.size() >= 3; }));
        // Only the first three are compared, as further ticks may arrive before the wait returns.
        QCOMPARE(seen.mid(0, 3), (QList<int>{1, 2, 3}));
        QVERIFY(!tickerClosed);
        delete owner;
        QVERIFY(test::waitFor([&] { return tickerClosed; }));
        QVERIFY(!c.exists(tickerProvider));
        QVERIFY(!lastSink->open());
        lastSink->add(99); // a late event from a closed stream goes nowhere
        lastSink.reset();
    }

    void throwingListenerIsReportedAndTheOthersStillRun()
    {
        QStringList lines;
        setUncaughtHandler([&](const QString &e, const QString &stack) { lines << uncaughtLine(e, stack); });
        ProviderContainer c;
        QList<int> first, last;
        c.listen(counterProvider, [&](int v) { first << v; });
        c.listen(counterProvider, [](int) { throw std::runtime_error("listener failed"); });
        c.listen(counterProvider, [&](int v) { last << v; });
        // Keeps the doubled cell watched, so the exception thrown by a counter listener must not
        // stop the change from reaching dependents either.
        c.listen(doubledProvider, [](int) {});
        c.set(counterProvider, 3);
        QCOMPARE(first, QList<int>{3});
        QCOMPARE(last, QList<int>{3});
        QCOMPARE(c.read(doubledProvider), 6);
        QCOMPARE(lines.size(), 1);
        QVERIFY(lines.first().startsWith(QStringLiteral("Uncaught: listener failed\n")));
        // The handler refers to the local list of lines, so the printing one goes back in while
        // that list still exists.
        setUncaughtHandler(printUncaught);
    }

    void failedComputationIsTriedAgainOnTheNextRead()
    {
        ProviderContainer c;
        configured = false;
        QVERIFY_THROWS_EXCEPTION(std::logic_error, c.read(configuredProvider));
        QVERIFY_THROWS_EXCEPTION(std::logic_error, c.read(configuredProvider));
        configured = true;
        QCOMPARE(c.read(configuredProvider), 42);
        // Two failed attempts and one success: a failure is not remembered as the cell's value.
        QCOMPARE(computations, 3);
    }

    void awaitTimeOutLeavesTheAbandonedTaskHarmless()
    {
        auto waiting = []() -> QCoro::Task<int> { co_return co_await qCoro(gate, &Gate::opened); };
        // The gate stays shut for the 50 ms allowed, so await gives up with a runtime_error while
        // the coroutine is still suspended on the signal.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, test::await(waiting(), 50));
        // The abandoned task finishes after its waiter has returned; nothing of the waiter is touched.
        open(4);
        auto quick = []() -> QCoro::Task<int> { co_return 7; };
        QCOMPARE(test::await(quick()), 7);
    }

    void spawnedFailureReachesUncaughtHandler()
    {
        QString line;
        setUncaughtHandler([&](const QString &e, const QString &stack) { line = uncaughtLine(e, stack); });
        // The lambda is a temporary, gone once it has been called. It has no captures, so the
        // suspended coroutine needs nothing from it when it resumes.
        spawn([]() -> QCoro::Task<> {
            co_await qCoro(gate, &Gate::opened);
            throw std::runtime_error("boom");
        }());
        open(0);
        QVERIFY(line.startsWith(QStringLiteral("Uncaught: boom\n")));
        QVERIFY(line.size() > QStringLiteral("Uncaught: boom\n").size()); // the stack follows
    }
};

// Supplies an application object without a GUI, which the event loop behind the timers and resumed
// coroutines needs.
QTEST_GUILESS_MAIN(GraphTest)
#include "test_graph.moc"
