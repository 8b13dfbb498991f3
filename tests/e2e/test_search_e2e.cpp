/*
 * Types into the top bar's search field, waits for the popup to list matching rows, then opens one
 * by keyboard or by mouse. The results are recognised by their accessible names, and the id behind
 * the chosen row is compared with the router's location and the screen that opens. Lookups are
 * repeated inside waits because the popup and the screens appear some time after the input that
 * causes them.
 */
#include "features/auth/auth_controller.h"
#include "features/chat/chat_repository.h"
#include "features/chat/chat_screen.h"
#include "features/chat/thread_pane.h"
#include "features/search/search_field.h"
#include "features/search/search_popup.h"
#include "features/tasks/task_detail_screen.h"

#include "support/app_fixture.h"
#include "support/await.h"

#include <QApplication>
#include <QTest>

using namespace veldra;

// The top bar's search against the reference service, through the app's window.
class SearchE2eTest : public test::AppFixture {
    Q_OBJECT

    WorkspaceSearchField *field()
    {
        WorkspaceSearchField *f = nullptr;
        test::waitFor([&] { return (f = app->findChild<WorkspaceSearchField *>("workspaceSearch")) && f->isVisible(); });
        return f;
    }
    // Waits for a row whose accessible name starts with the prefix.
    SearchRow *rowStarting(WorkspaceSearchField *f, const QString &prefix)
    {
        // Stays null if no row matches in time. The popup and its rows are fetched anew on each
        // poll, since the results can change between polls.
        SearchRow *found = nullptr;
        test::waitFor([&] {
            if (!f->popup() || !f->popup()->isVisible())
                return false;
            for (SearchRow *r : f->popup()->rows())
                if (r->accessibleName().startsWith(prefix))
                    return (found = r) != nullptr;
            return false;
        });
        return found;
    }

private slots:
    void init()
    {
        startApp({1280, 800});
        // A widget only reports keyboard focus while its window is active, and the shortcut test
        // waits for exactly that.
        QApplication::setActiveWindow(app.get());
    }
    void cleanup() { stopApp(); }

    void managerFindsATaskByAWordOfItsTitleAndOpensIt()
    {
        signIn(QStringLiteral("priya@orvanta.example"));
        WorkspaceSearchField *f = field();
        QVERIFY(f);
        // Sent to the window and not to the field, so the shortcut itself has to move the focus.
        QTest::keyClick(app.get(), Qt::Key_K, Qt::ControlModifier);
        QVERIFY(test::waitFor([&] { return f->hasFocus(); }));
        QTest::keyClicks(f, QStringLiteral("onboarding"));
        SearchRow *row = rowStarting(f, QStringLiteral("#TASK-"));
        QVERIFY2(row, "a task row for the word");
        QVERIFY(row->accessibleName().contains(QStringLiteral("onboarding"), Qt::CaseInsensitive));
        // The name's first word is the task's label: "#TASK-42" without its six leading characters
        // gives 42. Text that is not a number gives 0, which the next check rejects.
        const qint64 id = row->accessibleName().section(QLatin1Char(' '), 0, 0).mid(6).toLongLong();
        QVERIFY(id > 0);
        // Down to the first row, Enter: the task's detail is pushed.
        QTest::keyClick(f, Qt::Key_Down);
        QCOMPARE(f->popup()->selectedEntry()->group, SearchGroup::tasks);
        QTest::keyClick(f, Qt::Key_Return);
        // The id was read from the first task row, so this also shows that Down selected that same
        // row.
        QVERIFY(test::waitFor([&] { return router().location() == QStringLiteral("/tasks/%1").arg(id); }));
        QVERIFY(test::waitFor([&] {
            auto *detail = app->findChild<TaskDetailScreen *>();
            return detail && detail->isVisible();
        }));
    }

    void staffFindsAColleagueAndLandsInTheDirectConversation()
    {
        signIn(QStringLiteral("sam@orvanta.example"));
        WorkspaceSearchField *f = field();
        QVERIFY(f);
        f->setFocus();
        QTest::keyClicks(f, QStringLiteral("Nina"));
        SearchRow *person = nullptr;
        // The helper already waits for the name; the outer wait tries again if the row found is
        // not in the people group.
        QVERIFY(test::waitFor([&] {
            person = rowStarting(f, QStringLiteral("Nina Patel, Staff"));
            return person && person->entry().group == SearchGroup::people;
        }));
        QVERIFY(person->accessibleName().endsWith(QStringLiteral("Message")));
        QTest::mouseClick(person, Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return router().location().startsWith(QStringLiteral("/chats?c=")); }));
        // The part after the equals sign is the conversation id: "/chats?c=7" gives 7.
        const qint64 id = router().location().section(QLatin1Char('='), 1).toLongLong();
        auto *chat = app->findChild<ChatScreen *>();
        QVERIFY(test::waitFor([&] { return (chat = app->findChild<ChatScreen *>()) && chat->threadPane(); }));
        QCOMPARE(chat->threadPane()->conversationId(), id);
        // It is the direct conversation with Nina.
        const auto conversations = harness->graph->read(conversationsProvider);
        QVERIFY(conversations.hasValue());
        const auto it = std::find_if(conversations.value()->begin(), conversations.value()->end(),
                                     [id](const Conversation &c) { return c.id == id; });
        // Checked before the iterator is used, since an unknown id would leave it at the end.
        QVERIFY(it != conversations.value()->end());
        QVERIFY(it->isDirect());
        // The signed-in user's own id is passed so that the other side of the conversation is
        // returned.
        QCOMPARE(it->otherParticipant(harness->graph->read(currentUserProvider)->id)->name, QStringLiteral("Nina Patel"));
        QVERIFY(f->text().isEmpty());
    }
};

QTEST_MAIN(SearchE2eTest)
#include "test_search_e2e.moc"
