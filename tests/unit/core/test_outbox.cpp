/*
 * Drives an Outbox over a LocalCopy kept in a temporary directory, with a fake service behind the
 * two sender callbacks. A test queues items, puts outcomes into script, awaits replay() and then
 * compares what the service recorded with what still waits. run() stands for quitting and starting
 * again: it flushes, drops both objects and opens the same directory for the same account, so
 * whatever is seen afterwards came from storage. The last test checks the duplicate rule alone, as
 * a plain function of its arguments.
 */
#include "core/api_exception.h"
#include "core/store/outbox.h"

#include "support/await.h"
#include "support/memory_store.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace veldra;
using namespace veldra::store;

// The waiting writes: kept through a restart, sent in order and once, refusals handed back.
class OutboxTest : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    // Outlives run(), so a reopened copy meets the same secrets within a test; init() makes a new
    // store for the next one, while dir stays the same for the whole class.
    std::shared_ptr<test::MemoryStore> secrets;
    std::shared_ptr<LocalCopy> copy;
    // Shares ownership of copy through its constructor argument, hence released first wherever
    // both are dropped.
    std::unique_ptr<Outbox> outbox;

    // What the fake service does with the next sends: "ok", "away" or "refused"; then "ok".
    QStringList script;
    QStringList sent;     // the texts the service took
    QStringList received; // what it holds, for the duplicate rule

    // Serves as first start and as restart. The account number 5 must stay the same between calls,
    // or the reopened copy would belong to someone else.
    void run()
    {
        // On the first call from init() there is neither outbox nor copy, so this test also guards
        // the copy pointer. Later the flush puts pending writes on disk before the objects go.
        if (outbox)
            test::await(copy->current()->flush());
        // Dropped before copy is reassigned, so that the old LocalCopy is not kept alive by the
        // outbox while the new one opens the same directory.
        outbox.reset();
        copy = std::make_shared<LocalCopy>(secrets, QStringLiteral("https://work.orvanta.example"), dir.path(), CopyPolicy{});
        QVERIFY(test::await(copy->openFor(5)));
        outbox = std::make_unique<Outbox>(copy);
        // Senders are callbacks and cannot come back from storage, so each new Outbox gets them
        // again, before load() brings in the items of that kind.
        outbox->setSender(QStringLiteral("task-comment"),
                          OutboxSender{.send = [this](OutboxItem item) { return send(item); },
                                       .alreadyThere = [this](OutboxItem item) { return there(item); }});
        test::await(outbox->load());
    }
    QCoro::Task<> send(OutboxItem item)
    {
        // One entry is used up per send and an empty script means "ok": with {"away"} the first
        // send fails and a second one would succeed.
        const QString what = script.isEmpty() ? QStringLiteral("ok") : script.takeFirst();
        // Thrown without a status, unlike the 422 below. That difference decides whether the item
        // keeps waiting or is handed back.
        if (what == "away")
            throw ApiException(QStringLiteral("Cannot reach the Veldra server. Check your connection."));
        if (what == "refused")
            throw ApiException(QStringLiteral("The comment is too long."), 422);
        if (what == "lost") { // the service takes it, its answer never comes back
            received << item.text;
            throw ApiException(QStringLiteral("Something went wrong (network)."));
        }
        received << item.text;
        sent << item.text;
        co_return;
    }
    // Compares by text alone, so a test needs distinct texts for items that are not meant to be
    // taken for each other.
    QCoro::Task<bool> there(OutboxItem item)
    {
        co_return received.contains(item.text);
    }
    QStringList texts() const
    {
        QStringList out;
        for (const OutboxItem &i : outbox->items())
            out << i.text;
        return out;
    }

private slots:
    void init()
    {
        secrets = std::make_shared<test::MemoryStore>();
        script.clear();
        sent.clear();
        received.clear();
        outbox.reset();
        run();
    }
    void cleanup()
    {
        outbox.reset();
        copy.reset();
    }

    void sentInOrderExactlyOnceThroughARestart()
    {
        // The third item shares target 7 with the first, so the order checked below is the order
        // of adding, not grouped by target.
        outbox->add("task-comment", 7, "first", false);
        outbox->add("task-comment", 8, "second", false);
        outbox->add("task-comment", 7, "third", false);
        script = {"away"};
        // The script holds one failure only. Had the replay gone on past "first", "second" would
        // have met an empty script and appeared in sent.
        test::await(outbox->replay());
        QVERIFY(sent.isEmpty()); // the first waits, and the rest behind it
        QCOMPARE(texts(), (QStringList{"first", "second", "third"}));

        run(); // quit and start again
        QCOMPARE(texts(), (QStringList{"first", "second", "third"}));
        QCOMPARE(outbox->waitingFor("task-comment", 7).size(), 2);
        outbox->add("task-comment", 9, "fourth", false);
        test::await(outbox->replay());
        QCOMPARE(sent, (QStringList{"first", "second", "third", "fourth"}));
        QVERIFY(outbox->items().isEmpty());
        // A further replay, a restart and another replay: the count stays 4 only if the removal of
        // sent items was itself stored.
        test::await(outbox->replay());
        run();
        test::await(outbox->replay());
        QCOMPARE(sent.size(), 4);
        QVERIFY(outbox->items().isEmpty());
    }

    // The answer lost after the service took it: the next replay finds it there and sends nothing.
    void aSendWhoseAnswerWasLostIsNotSentTwice()
    {
        outbox->add("task-comment", 7, "once only", false);
        // "lost" adds the text to received but not to sent, and throws without a status, so the
        // outbox cannot tell whether the item arrived.
        script = {"lost"};
        test::await(outbox->replay());
        QCOMPARE(received, QStringList{"once only"});
        QVERIFY(outbox->items().first().mayHaveArrived);
        run();
        // Created after run(), which replaced the outbox; a spy on the old object would see
        // nothing.
        QSignalSpy delivered(outbox.get(), &Outbox::delivered);
        test::await(outbox->replay());
        // The script is empty by now, so a second send would succeed and leave the text in
        // received twice.
        QCOMPARE(received, QStringList{"once only"});
        QCOMPARE(delivered.size(), 1);
        QVERIFY(outbox->items().isEmpty());
    }

    void aRefusedItemGoesBackAndTheRestGoOn()
    {
        outbox->add("task-comment", 7, "refused one", false);
        outbox->add("task-comment", 7, "fine one", false);
        script = {"refused"};
        QSignalSpy refused(outbox.get(), &Outbox::refused);
        // The 422 takes the first item out of the queue and the same replay goes on to the second,
        // where "away" would have stopped it.
        test::await(outbox->replay());
        QCOMPARE(refused.size(), 1);
        QCOMPARE(refused.first().at(0).value<OutboxItem>().text, QStringLiteral("refused one"));
        QCOMPARE(refused.first().at(1).toString(), QStringLiteral("The comment is too long."));
        QCOMPARE(sent, QStringList{"fine one"});
        run();
        QVERIFY(outbox->items().isEmpty());
    }

    // What an item carries besides its text comes back after a restart: the paths of its files,
    // and an item that is nothing but its kind and target (a read mark).
    void filesAndBareItemsSurviveARestart()
    {
        const QStringList files{"/home/sam/Pictures/plan.png", "/home/sam/q3 report.pdf"};
        // The text is empty on purpose: the paths alone have to bring this item back.
        outbox->add("chat-message", 3, "", false, files);
        outbox->add("chat-read", 3, "", false);
        run();
        QCOMPARE(outbox->items().size(), 2);
        QCOMPARE(outbox->items().at(0).files, files);
        QCOMPARE(outbox->items().at(1).kind, QStringLiteral("chat-read"));
        QVERIFY(outbox->items().at(1).files.isEmpty());
    }

    void aCancelledItemIsGoneForGood()
    {
        const OutboxItem item = outbox->add("task-comment", 7, "never mind", false);
        outbox->add("task-comment", 7, "keep this", false);
        // Both items have the same kind and target, so only the sequence number tells them apart.
        outbox->cancel(item.seq);
        run();
        QCOMPARE(texts(), QStringList{"keep this"});
        test::await(outbox->replay());
        QCOMPARE(sent, QStringList{"keep this"});
    }

    // Each row changes one thing against the item built below. Offsets of 20 and -240 seconds
    // count as the same message, 301 and -3600 do not.
    void theDuplicateRule_data()
    {
        QTest::addColumn<qint64>("sender");
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("offsetSecs");
        QTest::addColumn<bool>("same");
        QTest::newRow("same sender, text and minute") << qint64(5) << "On my way" << 20 << true;
        QTest::newRow("written a little before (clocks differ)") << qint64(5) << "On my way" << -240 << true;
        QTest::newRow("trimmed alike") << qint64(5) << "  On my way \n" << 0 << true;
        QTest::newRow("another sender") << qint64(6) << "On my way" << 0 << false;
        QTest::newRow("another text") << qint64(5) << "On my way!" << 0 << false;
        QTest::newRow("beyond the window") << qint64(5) << "On my way" << 301 << false;
        QTest::newRow("long before") << qint64(5) << "On my way" << -3600 << false;
    }
    void theDuplicateRule()
    {
        QFETCH(qint64, sender);
        QFETCH(QString, text);
        QFETCH(int, offsetSecs);
        QFETCH(bool, same);
        OutboxItem item;
        item.text = QStringLiteral("On my way");
        item.written = QDateTime(QDate(2027, 1, 5), QTime(9, 0), Qt::UTC);
        // The item's time is in UTC and the other is passed as local time, so the rule has to
        // compare instants and not clock readings. The 5 is the expected sender, which the row
        // with 6 fails.
        QCOMPARE(isTheSame(item, 5, sender, text, item.written.addSecs(offsetSecs).toLocalTime()), same);
    }
};

QTEST_GUILESS_MAIN(OutboxTest)
#include "test_outbox.moc"
