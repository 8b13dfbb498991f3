/*
 * Writes records to an encrypted SQLite file and reads them back through LocalStore, or looks at
 * the file itself: its bytes, its permissions and its tables. Writes and removals are issued
 * without waiting, and awaiting a later read() or flush() shows their effect, so the store has to
 * keep the order of the calls. Inner blocks end a store's life before its file is damaged, edited
 * or reopened. Where a failure is expected, CopyLog collects the store's log lines so that a test
 * can check it was reported once.
 */
#include "core/store/local_store.h"

#include "support/await.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QTest>

#include <sys/stat.h>

using namespace veldra;
using namespace veldra::store;

namespace {

// Counts the local copy's log lines, from whichever thread they come.
class CopyLog {
public:
    // The object is published before the handler is installed, since another thread may log as
    // soon as the handler is in place.
    CopyLog()
    {
        s_self = this;
        m_previous = qInstallMessageHandler(&CopyLog::handle);
    }
    // Puts the earlier handler back before clearing the pointer. The tests declare the log before
    // the store it watches, so the store is destroyed first and its closing lines are still
    // counted.
    ~CopyLog()
    {
        qInstallMessageHandler(m_previous);
        s_self = nullptr;
    }
    QStringList lines() const
    {
        // Returns a copy made under the lock, because a store may be adding lines from its own
        // thread.
        QMutexLocker lock(&m_mutex);
        return m_lines;
    }

private:
    // Qt takes a plain function as handler, so this is static and finds its object through s_self,
    // which allows one CopyLog at a time.
    static void handle(QtMsgType type, const QMessageLogContext &context, const QString &text)
    {
        // Matching lines are kept and not passed on; the rest go to the earlier handler, so QTest
        // still sees them.
        if (s_self && text.startsWith(QLatin1String("Local copy"))) {
            QMutexLocker lock(&s_self->m_mutex);
            s_self->m_lines << text;
            return;
        }
        if (s_self && s_self->m_previous)
            s_self->m_previous(type, context, text);
    }
    static inline CopyLog *s_self = nullptr;
    QtMessageHandler m_previous = nullptr;
    mutable QMutex m_mutex;
    QStringList m_lines;
};

// Searches subfolders and every file it can open, not just the database, so text left in a journal
// beside it would be found too.
QByteArray allBytesUnder(const QString &dir)
{
    QByteArray all;
    QDirIterator it(dir, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        QFile f(it.next());
        if (f.open(QIODevice::ReadOnly))
            all += f.readAll();
    }
    return all;
}

// Changes the file behind the store's back, as another program (or a later version) would.
void rawExec(const QString &path, const QString &sql)
{
    {
        // The connection has its own name to stay apart from others. The inner block destroys the
        // query and the database handle first, since Qt warns when a connection is removed while
        // still in use.
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("raw"));
        db.setDatabaseName(path);
        QVERIFY(db.open());
        QSqlQuery q(db);
        QVERIFY2(q.exec(sql), qPrintable(q.lastError().text()));
    }
    QSqlDatabase::removeDatabase(QStringLiteral("raw"));
}

} // namespace

// There is no secure store here: each test makes its key with newKey() and holds it itself, so it
// can reopen a file with the same key or a different one.
class LocalStoreTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // The "copy" folder is not made by init(), so the store has to create it along with the file.
    QString path() const { return dir->filePath(QStringLiteral("copy/user.db")); }

private slots:
    void init() { dir = std::make_unique<QTemporaryDir>(); }
    void cleanup() { dir.reset(); }

    void recordsSurviveAReopen()
    {
        const QByteArray key = LocalStore::newKey();
        const QList<std::pair<QString, QString>> names{{"user", "me"},          {"board", "default"}, {"conversations", "list"},
                                                       {"thread", "42"},        {"notifications", "1"}, {"dashboard", "summary"},
                                                       {"draft", "conversation:4"}, {"outbox", "7"}};
        {
            LocalStore s(path(), key);
            // Each value is built from its own name, such as "board/default é ✓", so a record
            // returned under the wrong name would show.
            for (const auto &[kind, id] : names)
                s.write(kind, id, (kind + '/' + id + QStringLiteral(" é ✓")).toUtf8());
            // A second write to the same name replaces the first, which is why "thread" is
            // compared differently below.
            s.write("thread", "42", "replaced");
            test::await(s.flush());
        }
        LocalStore s(path(), key);
        for (const auto &[kind, id] : names) {
            const auto r = test::await(s.read(kind, id));
            QVERIFY2(r, qPrintable(kind));
            QCOMPARE(r->value, kind == "thread" ? QByteArray("replaced") : (kind + '/' + id + QStringLiteral(" é ✓")).toUtf8());
            QVERIFY(r->updated.isValid());
        }
        QVERIFY(!test::await(s.read("thread", "43")));
        QVERIFY(!test::await(s.read("board", "42"))); // a name is its kind and id together
        s.remove("thread", "42");
        // The removal was not awaited; a read issued after it must already miss the record.
        QVERIFY(!test::await(s.read("thread", "42")));
    }

    // Encrypted at rest and readable by its owner alone.
    void theFileHoldsNoPlainText()
    {
        const QByteArray secret = "Quarterly numbers are in the blue folder, ask Priya";
        {
            LocalStore s(path(), LocalStore::newKey());
            for (int i = 0; i < 5; ++i)
                s.write("thread", QString::number(i), R"({"body":")" + secret + R"("})");
            test::await(s.flush());
            // The bytes are searched while the store is open and again after it closes, as closing
            // may change what is on disk. The check for emptiness keeps the search from passing
            // just because no file was found.
            const QByteArray bytes = allBytesUnder(dir->path());
            QVERIFY(!bytes.isEmpty());
            QVERIFY(!bytes.contains(secret));
            QVERIFY(!bytes.contains("blue folder"));
        }
        QVERIFY(!allBytesUnder(dir->path()).contains("blue folder"));
        struct stat file {}, folder {};
        QCOMPARE(::stat(QFile::encodeName(path()).constData(), &file), 0);
        QCOMPARE(::stat(QFile::encodeName(QFileInfo(path()).absolutePath()).constData(), &folder), 0);
        // The mask drops the file type bits: a regular file's mode 0100600 becomes 0600, read and
        // write for the owner alone.
        QCOMPARE(file.st_mode & 0777, 0600u);
        QCOMPARE(folder.st_mode & 0777, 0700u);
    }

    // A file the store cannot use is dropped with one line and made anew, never a crash.
    void anUnusableFileIsMadeAnew_data()
    {
        QTest::addColumn<QString>("damage");
        QTest::newRow("garbage") << "garbage";
        QTest::newRow("truncated") << "truncated";
        QTest::newRow("another version") << "version";
        QTest::newRow("another key") << "key";
    }
    void anUnusableFileIsMadeAnew()
    {
        QFETCH(QString, damage);
        QByteArray key = LocalStore::newKey();
        {
            LocalStore s(path(), key);
            // 200 records of 2000 bytes make 400,000 bytes of values, so cutting the file to a
            // third loses real content.
            for (int i = 0; i < 200; ++i)
                s.write("thread", QString::number(i), QByteArray(2000, char('a' + i % 26)));
            test::await(s.flush());
        }
        if (damage == "garbage") {
            QFile f(path());
            QVERIFY(f.open(QIODevice::ReadWrite));
            // ReadWrite does not truncate, so only the first 8192 bytes, SQLite's header among
            // them, are overwritten.
            f.write(QByteArray(8192, '\x5a'));
        } else if (damage == "truncated") {
            QFile f(path());
            QVERIFY(f.resize(f.size() / 3));
        } else if (damage == "version") {
            rawExec(path(), "UPDATE meta SET value = 2 WHERE name = 'version'");
        } else {
            // Here the file stays intact and only the key differs.
            key = LocalStore::newKey();
        }
        CopyLog log;
        {
            LocalStore s(path(), key);
            // This was the last record written; finding nothing shows the old contents are gone.
            QVERIFY(!test::await(s.read("thread", "199")));
            s.write("thread", "1", "after");
            QCOMPARE(test::await(s.read("thread", "1"))->value, QByteArray("after"));
        }
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith("Local copy discarded"), qPrintable(log.lines().first()));
        // Made anew, it opens cleanly the next time.
        LocalStore again(path(), key);
        QCOMPARE(test::await(again.read("thread", "1"))->value, QByteArray("after"));
        // Still one line: the second opening found nothing to discard.
        QCOMPARE(log.lines().size(), 1);
    }

    // A record moved to another name, as someone editing the file might, does not open there.
    void aRecordOpensOnlyUnderItsOwnName()
    {
        const QByteArray key = LocalStore::newKey();
        {
            LocalStore s(path(), key);
            s.write("thread", "1", "for one");
            s.write("thread", "2", "for two");
            test::await(s.flush());
        }
        // Nonce and sealed value are copied together, so record 2 holds a pair that is valid under
        // the same key. Only the name differs, and that alone must keep it from opening.
        rawExec(path(), "UPDATE records SET nonce = (SELECT nonce FROM records WHERE id = '1'), "
                        "sealed = (SELECT sealed FROM records WHERE id = '1') WHERE id = '2'");
        CopyLog log;
        LocalStore s(path(), key);
        QCOMPARE(test::await(s.read("thread", "1"))->value, QByteArray("for one"));
        QVERIFY(!test::await(s.read("thread", "2")));
        QCOMPARE(log.lines().size(), 1);
        // The record that did not open is no longer listed either.
        QVERIFY(test::await(s.ids("thread")) == QStringList{"1"});
    }

    // A full disk: writes fail with one line, what was kept stays readable, and writes work
    // again once there is room.
    void aFullDiskFailsWritesWithOneLine()
    {
        CopyLog log;
        // The page limit stands in for a full disk. With SQLite's default page of 4096 bytes, 12
        // pages are 49,152 bytes, less than the 90,000 the loop writes.
        LocalStore s(path(), LocalStore::newKey(), StoreOptions{.maxPageCount = 12});
        s.write("user", "me", "kept");
        for (int i = 0; i < 30; ++i)
            s.write("thread", QString::number(i), QByteArray(3000, 'x'));
        QCOMPARE(test::await(s.read("user", "me"))->value, QByteArray("kept"));
        QCOMPARE(log.lines().size(), 1);
        QVERIFY2(log.lines().first().startsWith("Local copy: a write failed"), qPrintable(log.lines().first()));
        // Some of these ids may never have been stored; removing them must not log a further line.
        for (int i = 0; i < 30; ++i)
            s.remove("thread", QString::number(i));
        s.write("user", "me", "room again");
        QCOMPARE(test::await(s.read("user", "me"))->value, QByteArray("room again"));
        QCOMPARE(log.lines().size(), 1);
    }

    // Bounded: the records least recently written or opened go first.
    void theCopyStaysWithinItsBound()
    {
        // Six records of this size fit, a seventh does not.
        LocalStore s(path(), LocalStore::newKey(), StoreOptions{.maxBytes = 40000});
        // Six values take 36,000 of the 40,000 bytes; a seventh would make 42,000.
        for (int i = 0; i < 6; ++i)
            s.write("thread", QString::number(i), QByteArray(6000, 'x'));
        s.touch("thread", "0"); // opened again: kept over the others
        s.write("thread", "6", QByteArray(6000, 'x'));
        s.write("thread", "7", QByteArray(6000, 'x'));
        // Newest first. After the touch the order is 0, 5, 4, 3, 2, 1; writing 6 pushes out 1, and
        // writing 7 pushes out 2.
        QCOMPARE(test::await(s.ids("thread")), (QStringList{"7", "6", "0", "5", "4", "3"}));
        s.keepNewest("thread", 2);
        QCOMPARE(test::await(s.ids("thread")), (QStringList{"7", "6"}));
    }

    void destroyLeavesNothing()
    {
        LocalStore s(path(), LocalStore::newKey());
        s.write("user", "me", "x");
        test::await(s.destroy());
        QVERIFY(!QFile::exists(path()));
        // A destroyed store stays usable as an object but keeps nothing: the write is dropped,
        // flush() still finishes, and no file comes back.
        s.write("user", "me", "after");
        test::await(s.flush());
        QVERIFY(!QFile::exists(path()));
        QVERIFY(!test::await(s.read("user", "me")));
    }
};

QTEST_GUILESS_MAIN(LocalStoreTest)
#include "test_local_store.moc"
