/*
 * Drives the running app through its chat screens and compares three views of one conversation:
 * the widgets, the thread state read from the provider graph, and the answers of the chat
 * repository. Both tests sign in, find a conversation by its title, take its id from the row and
 * wait until the pane for that id has loaded. Waits are polled because the screens fill in
 * asynchronously, and a failed QVERIFY leaves the test at once.
 */
#include "app/app.h"
#include "app/app_router.h"
#include "core/graph/async.h"
#include "features/auth/login_screen.h"
#include "features/chat/chat_repository.h"
#include "features/chat/chat_screen.h"
#include "features/chat/message_thread_controller.h"
#include "features/chat/thread_pane.h"

#include "support/app_fixture.h"
#include "support/await.h"
#include "support/dev_server.h"
#include "support/harness.h"
#include "support/sign_in.h"

#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>

using namespace veldra;

// Chat end to end: the app's own screens against the reference service.
class ChatFlowTest : public test::AppFixture {
    Q_OBJECT


    QWidget *rowTitled(const QString &title)
    {
        for (auto *row : app->findChildren<QWidget *>("conversationRow")) {
            auto *label = row->findChild<QLabel *>("conversationTitle");
            if (row->isVisible() && label && label->text() == title)
                return row;
        }
        // Null means "not there yet" as well as "absent", so callers poll this while the list
        // loads.
        return nullptr;
    }

private slots:
    // Qt Test runs init before and cleanup after each test, so neither test inherits the other's
    // session or open thread.
    void init() { startApp({1280, 720}); }
    void cleanup() { stopApp(); }

    void sendAMessageAndSeeItStored()
    {
        signIn(QStringLiteral("admin@orvanta.example"));
        router().go(QStringLiteral("/chats"));
        QWidget *row = nullptr;
        QVERIFY(test::waitFor([&] { return (row = rowTitled(QStringLiteral("Priya Shah"))) != nullptr; }));
        QTest::mouseClick(row, Qt::LeftButton);
        const qint64 id = row->property("conversationId").toLongLong();
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/chats?c=%1").arg(id); }));

        auto *chat = app->findChild<ChatScreen *>();
        QVERIFY(chat);
        // The route can change before the pane does; matching the id avoids taking a null pane or
        // one for another conversation.
        QVERIFY(test::waitFor([&] { return chat->threadPane() && chat->threadPane()->conversationId() == id; }));
        ThreadPane *pane = chat->threadPane();
        QVERIFY(test::waitFor([&] { return !harness->graph->read(messageThreadProvider(id)).loading; }));
        QVERIFY(!harness->graph->read(messageThreadProvider(id)).error);

        // The demo thread shows every kind of attachment, pictures fetched from the service.
        QVERIFY(!pane->findChildren<QWidget *>("voiceNote").isEmpty());
        QVERIFY(!pane->findChildren<QWidget *>("fileCard").isEmpty());
        const auto images = pane->findChildren<QWidget *>("messageImage");
        // Needed before the wait below: all_of is true for an empty range.
        QVERIFY(!images.isEmpty());
        QVERIFY(test::waitFor([&] {
            return std::all_of(images.begin(), images.end(), [](QWidget *w) { return w->property("state") == "loaded"; });
        }));

        // The millisecond stamp keeps an earlier message from matching this text.
        const QString text = QStringLiteral("End-to-end hello %1").arg(QDateTime::currentMSecsSinceEpoch());
        QTest::keyClicks(pane->field(), text);
        QTest::keyClick(pane->field(), Qt::Key_Return);
        // Checked without waiting: the field must already be empty when the key press returns.
        QVERIFY(pane->field()->toPlainText().isEmpty());
        QVERIFY(test::waitFor([&] {
            const auto state = harness->graph->read(messageThreadProvider(id));
            return !state.sending && !state.messages.isEmpty() && state.messages.last().body == text;
        }));
        const Message shown = harness->graph->read(messageThreadProvider(id)).messages.last();
        QVERIFY(shown.id > 0);
        QVERIFY(!shown.pending);

        // Stored: a fresh read of the thread has it, from the viewer.
        const auto stored = test::await(harness->graph->read(chatRepositoryProvider)->messages(id));
        QVERIFY(!stored.isEmpty());
        QCOMPARE(stored.last().id, shown.id);
        QCOMPARE(stored.last().body, text);
        QCOMPARE(stored.last().senderId, harness->graph->read(currentUserProvider)->id);

        // Signing out with the thread open ends quietly: nothing of the thread asks the service
        // again without a token (which would read as an expired session).
        spawn(harness->graph->controller(authControllerProvider).logout());
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/login"); }));
        // Something that must not happen gives no condition to poll, so a fixed pause lets late
        // requests surface.
        QTest::qWait(300);
        const AuthState after = harness->graph->read(authControllerProvider);
        QCOMPARE(int(after.kind), int(AuthState::Kind::unauthenticated));
        QCOMPARE(after.message, std::nullopt);
    }

    // A thread longer than its first page is reached back to its first message by scrolling up;
    // nothing shows twice and the top says where the conversation begins.
    void scrollBackToTheFirstMessage()
    {
        signIn(QStringLiteral("admin@orvanta.example"));
        router().go(QStringLiteral("/chats"));
        QWidget *row = nullptr;
        QVERIFY(test::waitFor([&] { return (row = rowTitled(QStringLiteral("Priya Shah"))) != nullptr; }));
        const qint64 id = row->property("conversationId").toLongLong();
        auto repository = harness->graph->read(chatRepositoryProvider);
        // Each send is awaited before the next, so the lines are stored in loop order.
        for (int i = 1; i <= 70; ++i)
            test::await(repository->send(id, QStringLiteral("History line %1").arg(i)));
        // Everything the service holds, by its own pages.
        QList<qint64> held;
        std::optional<qint64> before;
        for (;;) {
            const auto page = test::await(repository->messages(id, before));
            QList<qint64> ids;
            for (const Message &m : page)
                ids << m.id;
            // Pages arrive newest first, so each goes in front. If the limit were 50 and the ids 1
            // to 120, the pages would be 71-120, 21-70 and 1-20, and the short third page would
            // end the loop.
            held = ids + held;
            // A total that is an exact multiple of the limit ends on an empty page, which leaves
            // here before min_element could be dereferenced on nothing.
            if (page.size() < ChatRepository::kMessagesLimit)
                break;
            before = *std::min_element(ids.cbegin(), ids.cend());
        }
        QVERIFY(held.size() > 70);

        QTest::mouseClick(row, Qt::LeftButton);
        auto *chat = app->findChild<ChatScreen *>();
        QVERIFY(test::waitFor([&] { return chat->threadPane() && chat->threadPane()->conversationId() == id; }));
        ThreadPane *pane = chat->threadPane();
        // Reads afresh on each call, so the waits below see current state and not a snapshot.
        auto state = [&] { return harness->graph->read(messageThreadProvider(id)); };
        QVERIFY(test::waitFor([&] { return !state().loading; }));
        QCOMPARE(state().messages.size(), ChatRepository::kMessagesLimit);
        QScrollBar *bar = pane->messageList()->verticalScrollBar();
        // The cap of 20 turns history that never ends into a failure below instead of a hang.
        for (int step = 0; step < 20 && state().history != ThreadHistory::beginning; ++step) {
            bar->setValue(0);
            // A value above 0 shows that older rows pushed the view down. The next setValue(0)
            // needs that, since a scroll bar signals only real changes. The last page may leave
            // the bar at 0, hence the alternative.
            QVERIFY(test::waitFor([&] { return state().history != ThreadHistory::loading && bar->value() > 0; })
                    || state().history == ThreadHistory::beginning);
        }
        QCOMPARE(state().history, ThreadHistory::beginning);
        QList<qint64> shown;
        for (const Message &m : state().messages)
            shown << m.id;
        // Comparing whole lists catches gaps, duplicates and wrong order together.
        QCOMPARE(shown, held);
        auto *top = pane->historyRow()->findChild<QLabel *>("threadHistoryText");
        QVERIFY(test::waitFor([&] { return top->isVisible(); }));
        QCOMPARE(top->text(), QStringLiteral("This is the beginning of the conversation"));
    }
};

QTEST_MAIN(ChatFlowTest)
#include "test_chat_flow.moc"
