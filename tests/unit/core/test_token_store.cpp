/*
 * Checks that TokenStore keeps a session usable in memory whatever the storage behind it does.
 * Most tests put it on a MemoryStore that can fail or delay on request, wait for the asynchronous
 * calls with test::await, and then compare the token in memory, the stored entries and the
 * captured log. The last test uses the real KeychainStore and starts this executable again with
 * --print-token, so the entry is read back by another process.
 */
#include "core/token_store.h"

#include "support/await.h"
#include "support/memory_store.h"

#include <QProcess>
#include <QTest>

#include <cstring>
#include <iostream>

using namespace veldra;

namespace {

// Shared by the message handler and the tests; init() empties it, so a test sees just its own
// messages.
QStringList logged;
// Records messages of every severity without their type. Tests that compare the whole list
// therefore also fail on an unexpected extra message.
void capture(QtMsgType, const QMessageLogContext &, const QString &msg) { logged << msg; }

// The item a TokenStore uses when it is constructed without a name. Tests use it to plant and
// inspect entries directly, past TokenStore.
const QString entryKey = QString::fromLatin1(TokenStore::key);

} // namespace

class TokenStoreTest : public QObject {
    Q_OBJECT
private slots:
    // QTest runs this before each test function and again before each data row, so rows do not see
    // one another's log.
    void init()
    {
        logged.clear();
        qInstallMessageHandler(capture);
    }
    // Passing nullptr brings back Qt's default handler, so messages between tests are not
    // collected.
    void cleanup() { qInstallMessageHandler(nullptr); }

    void loadReadsTheEntry_data()
    {
        QTest::addColumn<bool>("stored");
        QTest::addColumn<bool>("failReads");
        QTest::addColumn<QString>("expected");
        QTest::addColumn<QString>("logLine");
        QTest::newRow("no entry") << false << false << QString() << QString();
        QTest::newRow("entry") << true << false << "tok" << QString();
        // The entry exists here but cannot be read. The outcome must be the same as having no
        // entry, plus one log line, and not an exception from load().
        QTest::newRow("unreadable store") << true << true << QString()
                                          << "TokenStore.load failed, starting signed out: store locked";
    }
    // A null QString stands for "no token" on both sides through value_or. The result of load()
    // and the token kept in memory must agree.
    void loadReadsTheEntry()
    {
        QFETCH(bool, stored);
        QFETCH(bool, failReads);
        QFETCH(QString, expected);
        QFETCH(QString, logLine);
        auto store = std::make_shared<test::MemoryStore>();
        if (stored)
            store->entries.insert(entryKey, "tok");
        store->failReads = failReads;
        TokenStore tokens(store);
        const auto got = test::await(tokens.load());
        QCOMPARE(got.value_or(QString()), expected);
        QCOMPARE(tokens.token().value_or(QString()), expected);
        QCOMPARE(logged, logLine.isEmpty() ? QStringList() : QStringList{logLine});
    }

    // The read starts at once and the next load takes its answer; a save or clear in between
    // makes that answer stale, so the load reads again.
    void aPrefetchedReadIsTakenOnce_data()
    {
        QTest::addColumn<QString>("between");
        QTest::addColumn<QString>("expected");
        // Store reads counted after the first load: 1 when the prefetched answer is used, 2 when a
        // save or clear made it stale and load had to ask again.
        QTest::addColumn<int>("reads");
        QTest::newRow("nothing between") << QString() << "old" << 1;
        QTest::newRow("a save between") << "save" << "new" << 2;
        QTest::newRow("a clear between") << "clear" << QString() << 2;
    }
    void aPrefetchedReadIsTakenOnce()
    {
        QFETCH(QString, between);
        QFETCH(QString, expected);
        QFETCH(int, reads);
        auto store = std::make_shared<test::MemoryStore>();
        store->entries.insert(entryKey, "old");
        TokenStore tokens(store);
        tokens.prefetch();
        // The second call must join the read already under way; a count of 2 below would mean it
        // started another.
        tokens.prefetch();
        QCOMPARE(store->reads, 1);
        if (between == "save")
            test::await(tokens.save("new"));
        else if (between == "clear")
            test::await(tokens.clear());
        QCOMPARE(test::await(tokens.load()).value_or(QString()), expected);
        QCOMPARE(store->reads, reads);
        // Taken once: the next load asks the store again.
        store->entries.insert(entryKey, "later");
        QCOMPARE(test::await(tokens.load()).value_or(QString()), QStringLiteral("later"));
        QCOMPARE(store->reads, reads + 1);
    }

    // The failure belongs to the prefetch but surfaces in load(). It must be logged once, and
    // load() must not try the store a second time, hence one read.
    void aPrefetchThatFailsStartsSignedOut()
    {
        auto store = std::make_shared<test::MemoryStore>();
        store->entries.insert(entryKey, "tok");
        store->failReads = true;
        store->delayMs = 50;
        TokenStore tokens(store);
        tokens.prefetch();
        QVERIFY(!test::await(tokens.load()));
        QVERIFY(!tokens.token());
        QCOMPARE(logged, QStringList{"TokenStore.load failed, starting signed out: store locked"});
        QCOMPARE(store->reads, 1);
    }

    // Neither failure may escape through await. The saved token is still available in memory, and
    // clear() signs out there even though the store refuses to delete.
    void failedWritesKeepTheSessionInMemory()
    {
        auto store = std::make_shared<test::MemoryStore>();
        store->failWrites = true;
        store->failDeletes = true;
        TokenStore tokens(store);
        test::await(tokens.save("secret-token-value"));
        QCOMPARE(tokens.token(), std::optional<QString>("secret-token-value"));
        test::await(tokens.clear());
        QVERIFY(!tokens.token());
        QCOMPARE(logged, (QStringList{"TokenStore.save failed; continuing with an in-memory session: store is read-only",
                                      "TokenStore.clear failed: store is read-only"}));
        // Checked apart from the exact texts above, so the rule that a token never reaches the log
        // is still stated if the messages are reworded.
        for (const QString &line : logged)
            QVERIFY(!line.contains("secret-token-value"));
    }

    void saveAndClearChangeMemoryBeforeStorage()
    {
        auto store = std::make_shared<test::MemoryStore>();
        // The delay holds the write back long enough for the checks between the call and its
        // await: memory already has "t1" while the store has no entry yet.
        store->delayMs = 200;
        TokenStore tokens(store);
        auto saving = tokens.save("t1");
        QCOMPARE(tokens.token(), std::optional<QString>("t1"));
        QVERIFY(!store->entries.contains(entryKey));
        test::await(std::move(saving));
        QCOMPARE(store->entries.value(entryKey), QStringLiteral("t1"));
        // The same order for clearing: the token is gone from memory as soon as the call returns,
        // before the deletion is awaited.
        auto clearing = tokens.clear();
        QVERIFY(!tokens.token());
        test::await(std::move(clearing));
        QVERIFY(!store->entries.contains(entryKey));
    }

    // Another service's token is neither offered nor touched: each store reads and writes its own item.
    void itemsAreKeptApart()
    {
        auto store = std::make_shared<test::MemoryStore>();
        store->entries.insert(entryKey, "built-in-token");
        TokenStore other(store, QStringLiteral("veldra.token@https://work.example.com"));
        QVERIFY(!test::await(other.load()));
        test::await(other.save("work-token"));
        test::await(other.clear());
        // Comparing the whole map shows both halves at once: the other service's item was removed
        // again and the built-in one was left as it was.
        QCOMPARE(store->entries, (QMap<QString, QString>{{entryKey, "built-in-token"}}));

        // A refused address has no item: the session lives in memory and the store is never asked.
        store->failReads = store->failWrites = store->failDeletes = true;
        TokenStore none(store, QString());
        QVERIFY(!test::await(none.load()));
        test::await(none.save("t"));
        QCOMPARE(none.token(), std::optional<QString>("t"));
        test::await(none.clear());
        // All three store operations are set to fail, and a failure would have been logged, so an
        // empty log shows that none was attempted.
        QCOMPARE(logged, QStringList());
        QCOMPARE(store->entries.size(), 1);
    }

    // For real, against the session's Secret Service; a second process reads the entry back.
    void realSecureStoreRoundTrip()
    {
        // This test does not examine the log, so messages go to the default handler, where they
        // can be seen if the real keychain fails.
        qInstallMessageHandler(nullptr);
        // Setting the variable to 1 turns off the skip, so a run that is meant to cover the
        // keychain cannot pass by leaving this test out.
        const bool required = qEnvironmentVariableIntValue("VELDRA_REQUIRE_KEYCHAIN") == 1;
        if (qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") && !required)
            QSKIP("no session bus; ./test runs this inside its own D-Bus session and keyring");

        auto keychain = std::make_shared<KeychainStore>(QStringLiteral("veldra-test"));
        // The process id makes the value differ between runs, for example "tok-4242", so an entry
        // left by an earlier run is not mistaken for this one.
        const QString token = QStringLiteral("tok-%1").arg(QCoreApplication::applicationPid());
        test::await(keychain->write(entryKey, token));

        QProcess reader;
        reader.start(QCoreApplication::applicationFilePath(), {"--print-token"});
        QVERIFY(reader.waitForFinished(30000));
        QCOMPARE(reader.exitCode(), 0);
        QCOMPARE(QString::fromUtf8(reader.readAllStandardOutput()).trimmed(), token);

        // Reads the entry written directly above through TokenStore's default item, then clears
        // it, which also leaves the keychain without the test's entry.
        TokenStore tokens(keychain);
        QCOMPARE(test::await(tokens.load()), std::optional<QString>(token));
        test::await(tokens.clear());
        QVERIFY(!test::await(keychain->read(entryKey)));
    }
};

int main(int argc, char **argv)
{
    // The reading half of the round trip. Service name and entry key must match those the test
    // writes with, or the child finds nothing.
    if (argc > 1 && std::strcmp(argv[1], "--print-token") == 0) {
        QCoreApplication app(argc, argv);
        KeychainStore keychain(QStringLiteral("veldra-test"));
        try {
            const auto t = test::await(keychain.read(entryKey));
            std::cout << t.value_or(QString()).toStdString() << std::endl;
            // A missing entry also ends here, with an empty line and exit code 0, so the test
            // compares the output as well as the code. Exit code 1 is kept for a read that throws.
            return 0;
        } catch (const std::exception &e) {
            std::cerr << e.what() << std::endl;
            return 1;
        }
    }
    QCoreApplication app(argc, argv);
    TokenStoreTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "test_token_store.moc"
