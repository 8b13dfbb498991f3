// The company-sized workspace end to end: the window reaches the last task of a column, the
// last of 300 conversations, and counts the unread notifications truly.

#include "app/app.h"
#include "features/chat/chat_screen.h"
#include "features/notifications/notifications_controller.h"
#include "features/tasks/task_repository.h"
#include "features/tasks/tasks_screen.h"
#include "widgets/pills.h"

#include "support/app_fixture.h"
#include "support/await.h"

#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSet>
#include <QTest>

using namespace veldra;

// Runs the whole window against a development server started with the large data set. Qt Test
// calls init and cleanup around each test, so every one gets a fresh app, signed in as the admin,
// and scroll positions or loaded pages never leak into the next.
class LargeWorkspaceTest : public test::AppFixture {
    Q_OBJECT

private slots:
    void init()
    {
        startApp(QSize(1600, 900), std::make_unique<test::DevServer>(QStringList{}, QStringLiteral("large")));
        signIn(QStringLiteral("admin@orvanta.example"));
    }
    void cleanup() { stopApp(); }

    void aColumnScrollsToItsLastTask()
    {
        auto *screen = app->findChild<TasksScreen *>();
        QVERIFY(screen);
        // The columns are looked up only once the board is the body on show.
        QVERIFY(test::waitFor([&] { return screen->currentBody() == screen->board(); }));
        // What the service holds for the status, asked directly.
        auto repository = harness->graph->read(taskRepositoryProvider);
        // The first page is asked for its total and its page count; the second request then
        // fetches the last page, whose final entry is the task the column has to reach.
        const Paginated<Task> first = test::await(repository->listStatus(TaskStatus::revision, false, QString(), 1));
        const Paginated<Task> last = test::await(repository->listStatus(TaskStatus::revision, false, QString(), first.lastPage));
        QVERIFY(first.total > 1000);
        const qint64 lastId = last.data.last().id;

        QWidget *column = screen->column(3);
        // Ties index 3 to the status queried above: if the columns are reordered, the test stops
        // here instead of scrolling the wrong one.
        QCOMPARE(column->objectName(), QStringLiteral("column-revision"));
        auto *count = column->findChild<QLabel *>(QStringLiteral("columnCount"));
        QVERIFY(test::waitFor([&] { return count->text() == QString::number(first.total); }));
        QScrollBar *bar = column->findChild<QScrollArea *>()->verticalScrollBar();
        // Counts cards that are not hidden within the column, including those scrolled out of
        // sight. Hidden cards are left out.
        const auto shown = [&] {
            QList<QWidget *> out;
            for (QWidget *card : column->findChildren<QWidget *>(QStringLiteral("taskCard")))
                if (card->isVisibleTo(column))
                    out << card;
            return out;
        };
        auto hasLast = [&] {
            for (QWidget *card : shown())
                if (card->property("taskId").toLongLong() == lastId)
                    return true;
            return false;
        };
        QVERIFY(test::waitFor([&] {
            // Repeated on every poll because the maximum grows as more tasks come in; a single
            // jump would stop at the end of what was loaded then.
            bar->setValue(bar->maximum());
            return hasLast();
        }, 120000));
        QCOMPARE(count->text(), QString::number(first.total));
        // Two thousand tasks, a few dozen cards.
        QVERIFY2(shown().size() < 60, qPrintable(QString::number(shown().size())));
    }

    void theBellCountsWhatTheServiceCounts()
    {
        QVERIFY(test::waitFor([&] { return !harness->graph->read(notificationsControllerProvider).loading; }));
        // One copy serves all the checks below, so they compare figures from the same moment.
        const NotificationsState state = harness->graph->read(notificationsControllerProvider);
        QCOMPARE(state.items.size(), 40);
        QVERIFY(state.more);
        // Unread ones lie far down the list; the bell counts them all.
        QVERIFY(state.unreadTotal() > state.unread());
        auto *badge = app->findChild<CountBadge *>(QStringLiteral("bellBadge"));
        QVERIFY(badge);
        // The strict inequality above gives this its worth: a badge that counted just the loaded
        // items would show a smaller number.
        QCOMPARE(badge->text(), QString::number(state.unreadTotal()));
    }

    void theConversationListReachesItsLast()
    {
        router().go(QStringLiteral("/chats"));
        ChatScreen *chats = nullptr;
        // The screen may not exist right after the route change, so it is looked up on each poll
        // and kept once found.
        QVERIFY(test::waitFor([&] { return (chats = app->findChild<ChatScreen *>()) && chats->isVisible(); }));
        auto *list = chats->findChild<QScrollArea *>(QStringLiteral("conversationList"));
        QVERIFY(test::waitFor([&] { return chats->currentList() == list; }));
        QCOMPARE(chats->findChild<QLabel *>(QStringLiteral("chatCount"))->text(), QStringLiteral("ALL CHATS 300"));
        // Scrolled half a screen at a time to the end, every conversation passes through the
        // view, which never holds a row for each.
        QSet<qint64> seen;
        auto *foot = chats->findChild<QWidget *>(QStringLiteral("conversationListFoot"));
        QVERIFY(test::waitFor([&] {
            QScrollBar *bar = list->verticalScrollBar();
            const QList<QWidget *> rows = chats->findChildren<QWidget *>(QStringLiteral("conversationRow"));
            // The row's corner is mapped into viewport coordinates. With a viewport 600 high, a
            // row starting at 590 counts and one starting at 600 does not.
            for (QWidget *w : rows)
                if (w->isVisible() && QRect(w->mapTo(list->viewport(), QPoint(0, 0)), w->size()).intersects(list->viewport()->rect()))
                    seen.insert(w->property("conversationId").toLongLong());
            // The bottom of the bar alone may just be the end of the pages loaded so far; the foot
            // must be hidden as well.
            const bool atEnd = bar->value() == bar->maximum() && !foot->isVisible();
            if (seen.size() == 300)
                return true;
            // Later pages bring channels too, which go above: once all is in, another pass.
            bar->setValue(atEnd ? 0 : bar->value() + bar->pageStep() / 2);
            return false;
        }, 60000));
        // Counts every row widget, hidden ones too, so fewer than 150 for 300 conversations means
        // rows are reused or dropped.
        QVERIFY(chats->findChildren<QWidget *>(QStringLiteral("conversationRow")).size() < 150);
    }
};

QTEST_MAIN(LargeWorkspaceTest)
#include "test_large_workspace.moc"
