/*
 * Runs LocalCopy against a temporary directory and an in-memory secure store, so a test can look
 * at both places where the copy leaves traces: the files on disk and the entry that holds the key.
 * The usual path is to open the copy for a user number, write through the store that comes back,
 * and flush before checking. A second call of copy() stands for the next run of the program, since
 * the new object shares only the directory, the secrets and the origin with the first.
 */
#include "core/store/local_copy.h"

#include "support/await.h"
#include "support/memory_store.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

using namespace veldra;
using namespace veldra::store;

// Whose copy is kept, its key in the secure store, and the settings that turn it off.
class LocalCopyTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> dir;
    // Held by the test as well as by each LocalCopy, so the entries outlive the object that wrote
    // them and can be inspected, cleared or made to fail.
    std::shared_ptr<test::MemoryStore> secrets;
    const QString origin = QStringLiteral("https://work.orvanta.example");

    // The default policy leaves the copy turned on; tests that need it off pass their own.
    std::unique_ptr<LocalCopy> copy(CopyPolicy policy = {})
    {
        return std::make_unique<LocalCopy>(secrets, origin, dir->path(), policy);
    }
    // Lists the top level only, so settings folders that a test makes inside the directory do not
    // count as copies.
    QStringList files() const { return QDir(dir->path()).entryList(QDir::Files); }

private slots:
    void init()
    {
        dir = std::make_unique<QTemporaryDir>();
        secrets = std::make_shared<test::MemoryStore>();
    }
    void cleanup() { dir.reset(); }

    void aUsersCopyOpensAgainOnTheNextRun()
    {
        {
            // The block closes this copy and its store before the same file is opened again below.
            auto c = copy();
            auto s = test::await(c->openFor(7));
            QVERIFY(s);
            s->write("user", "me", "seven");
            test::await(s->flush());
        }
        QVERIFY(secrets->entries.contains("veldra.store@" + origin));
        QVERIFY(!secrets->entries.value("veldra.store@" + origin).contains("seven"));
        auto c = copy();
        // Asked before openFor(), so the answer 7 can only come from what the earlier object left
        // behind.
        QCOMPARE(test::await(c->keptUser()), std::optional<qint64>(7));
        auto s = test::await(c->openFor(7));
        QCOMPARE(test::await(s->read("user", "me"))->value, QByteArray("seven"));
    }

    // Nothing of one user is ever shown to another.
    void anotherUserReplacesTheCopy()
    {
        auto c = copy();
        auto a = test::await(c->openFor(7));
        a->write("user", "me", "seven");
        test::await(a->flush());
        // Taken before the switch to user 8, because the path differs by user and this file must
        // be gone afterwards.
        const QString first = c->pathFor(7);
        auto b = test::await(c->openFor(8));
        QVERIFY(b);
        QVERIFY(!QFile::exists(first));
        QVERIFY(!test::await(b->read("user", "me")));
        QCOMPARE(files(), QStringList{QFileInfo(c->pathFor(8)).fileName()});
        QCOMPARE(test::await(copy()->keptUser()), std::optional<qint64>(8));
    }

    void forgetDeletesTheFileAndTheKey()
    {
        auto c = copy();
        auto s = test::await(c->openFor(7));
        s->write("user", "me", "seven");
        test::await(s->flush());
        test::await(c->forget());
        QVERIFY(files().isEmpty());
        QVERIFY(!secrets->entries.contains(c->keyItem()));
        QCOMPARE(test::await(copy()->keptUser()), std::nullopt);
    }

    // A file whose key is gone cannot be read: it is replaced, not shown.
    void aFileWithoutItsKeyIsReplaced()
    {
        {
            auto c = copy();
            auto s = test::await(c->openFor(7));
            s->write("user", "me", "seven");
            test::await(s->flush());
        }
        // The file of user 7 stays on disk; only its key is lost.
        secrets->entries.clear();
        auto c = copy();
        QCOMPARE(test::await(c->keptUser()), std::nullopt);
        auto s = test::await(c->openFor(7));
        QVERIFY(s);
        QVERIFY(!test::await(s->read("user", "me")));
    }

    // A key that cannot be kept means no copy at all.
    void noKeyNoCopy()
    {
        // Set before the copy is opened, so the new key is refused when it is first stored. The
        // result is a null store and no file.
        secrets->failWrites = true;
        auto c = copy();
        QVERIFY(!test::await(c->openFor(7)));
        QVERIFY(files().isEmpty());
    }

    // The column that is false names who turned it off: "by the system" is false, true.
    void turnedOffWritesNothingAndDeletesWhatWasThere_data()
    {
        QTest::addColumn<bool>("system");
        QTest::addColumn<bool>("user");
        QTest::newRow("by the system") << false << true;
        QTest::newRow("by the user") << true << false;
    }
    void turnedOffWritesNothingAndDeletesWhatWasThere()
    {
        QFETCH(bool, system);
        QFETCH(bool, user);
        {
            // Opened first with the default policy, so there is a file and a key to delete.
            auto c = copy();
            test::await(c->openFor(7))->write("user", "me", "seven");
            test::await(c->current()->flush());
        }
        QVERIFY(!files().isEmpty());
        auto c = copy(CopyPolicy{.systemAllows = system, .userWants = user});
        QVERIFY(!c->keeps());
        // This call is awaited before the files are checked, so the deletion must be done by the
        // time it answers.
        QCOMPARE(test::await(c->keptUser()), std::nullopt);
        QVERIFY(files().isEmpty());
        QVERIFY(!secrets->entries.contains(c->keyItem()));
        QVERIFY(!test::await(c->openFor(7)));
        QVERIFY(files().isEmpty());
        QVERIFY(secrets->entries.isEmpty());
    }

    void theUserTurningItOffDeletesTheOpenCopy()
    {
        // Points the user's settings into the temporary directory before anything reads or writes
        // them; otherwise setUserWants() would change the real settings of whoever runs the test.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir->filePath("config"));
        auto c = copy();
        test::await(c->openFor(7))->write("user", "me", "seven");
        test::await(c->current()->flush());
        test::await(c->setUserWants(false));
        QVERIFY(files().isEmpty());
        QVERIFY(!c->current());
        QVERIFY(!CopyPolicy::read().userWants);
        test::await(c->setUserWants(true));
        QVERIFY(CopyPolicy::read().userWants);
        // The same object can open a copy again once the user wants it, without being rebuilt.
        QVERIFY(test::await(c->openFor(7)));
    }

    // The system's settings file, in the form a company would write it.
    void theSystemsSettingsFileCanForbidIt()
    {
        const QString etc = dir->filePath("etc");
        QDir().mkpath(etc + "/Orvanta");
        QFile conf(etc + "/Orvanta/Veldra.conf");
        QVERIFY(conf.open(QIODevice::WriteOnly));
        conf.write("[storage]\noffline=false\n");
        conf.close();
        QSettings::setPath(QSettings::NativeFormat, QSettings::SystemScope, etc);
        // The user's side is redirected too, so a setting on the machine cannot decide the result.
        // With nothing written there, userWants reads as true, and keeps() is still false because
        // the system's refusal is enough.
        QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, dir->filePath("config"));
        const CopyPolicy p = CopyPolicy::read();
        QVERIFY(!p.systemAllows);
        QVERIFY(p.userWants);
        QVERIFY(!p.keeps());
    }
};

QTEST_GUILESS_MAIN(LocalCopyTest)
#include "test_local_copy.moc"
