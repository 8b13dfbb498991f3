#include "features/auth/kept_drafts.h"

#include "support/await.h"
#include "support/harness.h"
#include "support/scripted_server.h"

#include <QPlainTextEdit>
#include <QTest>

using namespace veldra;

// What is typed in a conversation's or a task's field stays on this computer until it is sent or
// cleared, across restarts.
class KeptDraftsTest : public QObject {
    Q_OBJECT

    std::unique_ptr<test::ScriptedServer> server;
    std::unique_ptr<test::Harness> harness;

    // A run of the app for user 5 with its copy open.
    void start(const test::Harness *previous = nullptr)
    {
        harness = previous ? std::make_unique<test::Harness>(server->baseUrl(), *previous)
                           : std::make_unique<test::Harness>(server->baseUrl());
        QVERIFY(test::await(harness->graph->read(localCopyProvider)->openFor(5)));
    }
    void restart()
    {
        test::await(harness->graph->read(localCopyProvider)->current()->flush());
        auto previous = std::move(harness);
        start(previous.get());
    }
    std::unique_ptr<QPlainTextEdit> field(const QString &key, const QString &text = QString())
    {
        auto f = std::make_unique<QPlainTextEdit>(text);
        keepDraftOnThisComputer(*harness->graph, f.get(), key);
        return f;
    }

private slots:
    void init() { server = std::make_unique<test::ScriptedServer>(); }
    void cleanup()
    {
        harness.reset();
        server.reset();
    }

    void aDraftComesBackAfterARestart()
    {
        start();
        {
            auto f = field("conversation:4");
            QTest::keyClicks(f.get(), "half a thought");
            auto other = field("task:7");
            QTest::keyClicks(other.get(), "for the task");
        } // closed at once: what was typed is kept all the same
        restart();
        auto again = field("conversation:4");
        QVERIFY(test::waitFor([&] { return again->toPlainText() == QStringLiteral("half a thought"); }));
        QCOMPARE(again->textCursor().position(), again->toPlainText().size());
        auto task = field("task:7");
        QVERIFY(test::waitFor([&] { return task->toPlainText() == QStringLiteral("for the task"); }));
        auto fresh = field("conversation:5");
        QTest::qWait(100);
        QVERIFY(fresh->toPlainText().isEmpty());
    }

    // Sent (the field emptied) or cleared: no draft is left.
    void anEmptiedFieldLeavesNoDraft()
    {
        start();
        {
            auto f = field("task:7");
            QTest::keyClicks(f.get(), "to be sent");
            QTest::qWait(400);
            f->clear();
        }
        restart();
        auto again = field("task:7");
        QTest::qWait(100);
        QVERIFY(again->toPlainText().isEmpty());
        QVERIFY(!test::await(harness->graph->read(localCopyProvider)->current()->read("draft", "task:7")));
    }

    // A field that already holds text (typing kept from a session that ended) keeps it.
    void textAlreadyInTheFieldStays()
    {
        start();
        {
            auto f = field("task:7");
            QTest::keyClicks(f.get(), "older draft");
        }
        restart();
        auto again = field("task:7", "typed before the session ended");
        QTest::qWait(100);
        QCOMPARE(again->toPlainText(), QStringLiteral("typed before the session ended"));
    }
};

QTEST_MAIN(KeptDraftsTest)
#include "test_kept_drafts.moc"
