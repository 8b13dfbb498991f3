/*
 * Types into a real search field in a shown window and checks what the popup lists, which route a
 * key or click leads to and what a screen reader is told. init() fills a scripted search service,
 * start() builds the window over that service's graph, and cleanup() takes both down again, so a
 * test sets any delay or failure it needs from the beginning before it calls start(). Results
 * arrive asynchronously, so checks on them poll through test::waitFor, while the effects of a key
 * or a focus change are mostly compared at once.
 */
#include "features/search/search_field.h"
#include "features/search/search_popup.h"
#include "features/tasks/tasks_screen.h"
#include "widgets/accessibility.h"
#include "widgets/primitives.h"

#include "support/await.h"
#include "support/search_service.h"

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

using namespace veldra;
using test::SearchService;

// The top bar's search field and its popup, driven by keys as a user does.
class SearchPopupTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SearchService> service;
    // Owns the two widgets below as its children; the raw pointers are good from start() until
    // cleanup() resets the window.
    std::unique_ptr<QWidget> window;
    QLineEdit *other = nullptr;
    WorkspaceSearchField *field = nullptr;

    void start()
    {
        a11y::install();
        service->start();
        window = std::make_unique<QWidget>();
        auto *column = new QVBoxLayout(window.get());
        other = new QLineEdit(window.get());
        field = new WorkspaceSearchField(*service->harness->graph, window.get());
        // A second place for the focus, so that tests can move it out of the field by Tab or by
        // setFocus().
        column->addWidget(other);
        column->addWidget(field);
        column->addStretch(1);
        window->resize(900, 640);
        window->show();
        // A widget has the keyboard focus only while its window is active, so the activation is
        // waited for before the field is given the focus.
        QApplication::setActiveWindow(window.get());
        QVERIFY(QTest::qWaitForWindowActive(window.get()));
        field->setFocus();
    }
    SearchPopup *shownPopup()
    {
        // The field may have no popup yet, hence the null check ahead of isVisible(). When the
        // wait runs out the result is null, which callers check before they use it.
        return test::waitFor([&] { return field->popup() && field->popup()->isVisible(); }) ? field->popup() : nullptr;
    }
    QStringList visibleTexts(const char *objectName)
    {
        QStringList out;
        // isVisibleTo() leaves out labels hidden within the popup, whether or not the popup itself
        // is on screen. The popup is used unchecked here and in rowNames(), so both are called
        // after shownPopup().
        for (auto *l : field->popup()->findChildren<QLabel *>(objectName))
            if (l->isVisibleTo(field->popup()))
                out << l->text();
        return out;
    }
    QStringList rowNames()
    {
        QStringList out;
        for (SearchRow *row : field->popup()->rows())
            out << row->accessibleName();
        return out;
    }

    // What the field last said to a screen reader: the notification shown under it.
    QString spoken()
    {
        // Of the field's direct children, the visible one with the Notification role counts. While
        // there is none the result is an empty string, so a wait on spoken() simply goes on.
        for (QWidget *child : field->findChildren<QWidget *>(Qt::FindDirectChildrenOnly)) {
            QAccessibleInterface *i = QAccessible::queryAccessibleInterface(child);
            if (i && i->role() == QAccessible::Notification && child->isVisible())
                return child->accessibleName();
        }
        return {};
    }

private slots:
    void init()
    {
        service = std::make_unique<SearchService>();
        // All six titles contain "release", one more than the popup lists. That search gives nine
        // rows: tasks at 0 to 4, "See all" at 5, the two conversations at 6 and 7, the person at
        // 8. "budget" matches task 6 alone, and "zzz" matches nothing.
        service->tasks = {{1, "Release notes"}, {2, "Release party"}, {3, "Pre-release checks"},
                          {4, "Release train"}, {5, "Release retro"}, {6, "Released budget"}};
        service->people = {{8, "Nina Release"}};
        service->conversations = {
            SearchService::conversation(3, "channel", "Release Crew", {SearchService::user(1, "Me Myself")}),
            SearchService::conversation(4, "direct", "", {SearchService::user(1, "Me Myself"), SearchService::user(8, "Nina Release")})};
    }
    void cleanup()
    {
        // The field was built on the service's graph, so the window goes before the service.
        window.reset();
        service.reset();
    }

    void typing_groupsRows_keysMoveAndOpen_focusStaysInField()
    {
        start();
        QTest::keyClicks(field, QStringLiteral("release"));
        SearchPopup *popup = shownPopup();
        QVERIFY(popup);
        // The popup can show conversations before the tasks have come in, so the end of the search
        // is awaited before the rows are counted.
        QVERIFY(test::waitFor([&] { return !service->harness->graph->read(workspaceSearchProvider).searching(); }));
        QVERIFY(test::waitFor([&] { return popup->rows().size() == 9; }));
        // One request for the whole word: the field waits for a pause in typing.
        QCOMPARE(service->requests("/tasks").size(), 1);
        QCOMPARE(SearchService::queryValue(service->requests("/tasks").first(), "search"), QStringLiteral("release"));

        // The headings also fix the order of the groups, which the row indexes below rely on.
        QCOMPARE(visibleTexts("searchGroup").join(", "), QStringLiteral("Tasks, Conversations, People"));
        const QStringList names = rowNames();
        QCOMPARE(names.first(), QStringLiteral("#TASK-1 Release notes, In Progress, Sam Carter"));
        QCOMPARE(names.at(5), QStringLiteral("See all"));
        QCOMPARE(names.at(6), QStringLiteral("#release-crew, Channel"));
        QCOMPARE(names.at(7), QStringLiteral("Nina Release, Direct message"));
        QCOMPARE(names.at(8), QStringLiteral("Nina Release, Staff, Message"));

        // The popup never holds the keyboard.
        QVERIFY(field->hasFocus());
        QCOMPARE(popup->focusPolicy(), Qt::NoFocus);
        const QList<SearchRow *> rows = popup->rows();
        QVERIFY(std::all_of(rows.begin(), rows.end(), [](SearchRow *r) { return r->focusPolicy() == Qt::NoFocus; }));

        // The selection starts at none, so the two Downs go to 0 and then 1. The two Ups go to 0
        // and round to 8, and the next two Downs to 0 and 1 again, which is why Return opens task
        // 2.
        QTest::keyClick(field, Qt::Key_Down);
        QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(popup->selectedIndex(), 1);
        SearchRow *second = popup->rows().at(1);
        QVERIFY(second->isSelected());
        // The selection has to be seen through the accessibility interface too, because the focus
        // stays in the field and does not move to the row.
        QAccessibleInterface *a11y = QAccessible::queryAccessibleInterface(second);
        QVERIFY(a11y);
        QCOMPARE(a11y->role(), QAccessible::ListItem);
        QVERIFY(a11y->state().selected);
        QCOMPARE(a11y->text(QAccessible::Name), QStringLiteral("#TASK-2 Release party, In Progress, Sam Carter"));
        QTest::keyClick(field, Qt::Key_Up);
        QTest::keyClick(field, Qt::Key_Up);
        QCOMPARE(popup->selectedIndex(), 8); // wrapped to the last row
        QVERIFY(!second->isSelected());
        QTest::keyClick(field, Qt::Key_Down); // wraps to the first
        QTest::keyClick(field, Qt::Key_Down);
        QVERIFY(field->hasFocus());

        QTest::keyClick(field, Qt::Key_Return);
        // No wait here: Return changes the route, empties the field and hides the popup before
        // keyClick() returns.
        QCOMPARE(service->harness->router().location(), QStringLiteral("/tasks/2"));
        QVERIFY(field->text().isEmpty());
        QVERIFY(!popup->isVisible());
    }

    void seeAllTasks_opensTheBoardWithItsSearchFilled()
    {
        start();
        TasksScreen board(*service->harness->graph); // already built: its field follows
        QTest::keyClicks(field, QStringLiteral("release"));
        SearchPopup *popup = shownPopup();
        QVERIFY(popup);
        QVERIFY(test::waitFor([&] { return popup->rows().size() == 9; }));
        // The first Down selects row 0, so six of them reach row 5, the "See all" after the five
        // tasks.
        for (int i = 0; i < 6; ++i)
            QTest::keyClick(field, Qt::Key_Down);
        QCOMPARE(popup->selectedEntry(), std::optional(SearchEntry{SearchEntry::Kind::seeAll, SearchGroup::tasks, 0}));
        QTest::keyClick(field, Qt::Key_Return);
        // The route carries no search text. The board built earlier and the one built below get it
        // although the graph is all that either was given.
        QCOMPARE(service->harness->router().location(), QStringLiteral("/tasks"));
        QCOMPARE(board.searchField()->text(), QStringLiteral("release"));
        TasksScreen fresh(*service->harness->graph);
        QCOMPARE(fresh.searchField()->text(), QStringLiteral("release"));
        QVERIFY(field->text().isEmpty());
    }

    void people_openTheDirectConversation()
    {
        start();
        QTest::keyClicks(field, QStringLiteral("nina"));
        SearchPopup *popup = shownPopup();
        QVERIFY(popup);
        // Waits for the person's own row, as the direct conversation with the same name can be
        // listed before it.
        QVERIFY(test::waitFor([&] { return rowNames().contains(QStringLiteral("Nina Release, Staff, Message")); }));
        // People are the last group and one person matches, so the last row is that person.
        SearchRow *person = popup->rows().last();
        QCOMPARE(person->entry().group, SearchGroup::people);
        QTest::mouseClick(person, Qt::LeftButton);
        // The 4 is the id of the direct conversation whose members include user 8, not the id of
        // the person clicked.
        QCOMPARE(service->harness->router().location(), QStringLiteral("/chats?c=4"));
    }

    void searching_thenNoResults()
    {
        // Holds the replies back for half a second, long enough for the spinner to be seen while
        // the request is under way.
        service->delayFor = [](const QString &) { return 500; };
        start();
        QTest::keyClicks(field, QStringLiteral("zzz"));
        QVERIFY(test::waitFor([&] { return field->spinner()->isVisible(); }));
        SearchPopup *popup = shownPopup();
        QVERIFY(popup);
        // Read without a wait: with nothing matched, the popup has to come up with its outcome
        // already in it.
        QCOMPARE(popup->messageText(), QStringLiteral("No results for \u201Czzz\u201D"));
        QVERIFY(!field->spinner()->isVisible());
        QVERIFY(!popup->retryButton()->isVisible());
    }

    void failure_showsTheErrorWithTryAgain()
    {
        // Set before any typing, so that the first search for tasks already fails.
        service->failTasks = true;
        start();
        QTest::keyClicks(field, QStringLiteral("release"));
        SearchPopup *popup = shownPopup();
        QVERIFY(popup);
        QVERIFY(test::waitFor([&] { return popup->messageText() == QLatin1String("Server Error"); }));
        QVERIFY(popup->retryButton()->isVisible());
        // The service is mended before the click, so the retry has to send a new request to fill
        // the rows and clear the message.
        service->failTasks = false;
        QTest::mouseClick(popup->retryButton(), Qt::LeftButton);
        QVERIFY(test::waitFor([&] { return popup->rows().size() == 9 && popup->messageText().isEmpty(); }));
        // The click on the button must not take the focus from the field, or the popup would
        // close.
        QVERIFY(field->hasFocus());
    }

    // Enter within the pause after typing: the rows shown are for the text before; the text as
    // it stands is searched at once and its own first result opened, never an older one.
    void enterBeforeThePause_opensTheFirstResultOfTheCurrentText()
    {
        start();
        QTest::keyClicks(field, QStringLiteral("release"));
        SearchPopup *popup = shownPopup();
        QVERIFY(popup);
        QVERIFY(test::waitFor([&] { return popup->rows().size() == 9; }));
        // With the old text selected, the first key typed replaces it and the field goes from
        // "release" to "budget".
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("budget"));
        QTest::keyClick(field, Qt::Key_Return);
        // Task 6 is the one match for "budget". Had Return opened the first of the rows still
        // shown for "release", the route would be /tasks/1.
        QVERIFY(test::waitFor([&] { return service->harness->router().location() == QLatin1String("/tasks/6"); }));
        QCOMPARE(SearchService::queryValue(service->requests("/tasks").last(), "search"), QStringLiteral("budget"));
        QVERIFY(field->text().isEmpty());

        // A text that finds nothing opens nothing and says so.
        QTest::keyClicks(field, QStringLiteral("release"));
        // The popup found earlier is used again: it was hidden when the text was emptied, and the
        // same object comes back with the new rows.
        QVERIFY(test::waitFor([&] { return popup->isVisible() && popup->rows().size() == 9; }));
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("zzz"));
        QTest::keyClick(field, Qt::Key_Return);
        QVERIFY(test::waitFor([&] { return popup->messageText() == QStringLiteral("No results for \u201Czzz\u201D"); }));
        // The route left by the first part of the test still stands, which shows that nothing was
        // opened.
        QCOMPARE(service->harness->router().location(), QStringLiteral("/tasks/6"));
        QCOMPARE(field->text(), QStringLiteral("zzz"));

        // Enter while the tasks are still coming: the conversation matched at once is not
        // taken for the first result; the first task is, once it is in.
        service->delayFor = [](const QString &) { return 300; };
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("release"));
        QVERIFY(test::waitFor([&] { return service->harness->graph->read(workspaceSearchProvider).searching(); }));
        QTest::keyClick(field, Qt::Key_Return);
        // Waits for the first move away from /tasks/6, whatever it is, and then compares it
        // exactly. Opening the conversation first would give a /chats route and fail the
        // comparison.
        QVERIFY(test::waitFor([&] { return service->harness->router().location() != QLatin1String("/tasks/6"); }));
        QCOMPARE(service->harness->router().location(), QStringLiteral("/tasks/1"));
    }

    // The popup never covers what has the focus: it goes when the field loses it, by Tab or
    // otherwise, and comes back with the focus.
    void focusLeavingTheField_closesThePopup()
    {
        start();
        QTest::keyClicks(field, QStringLiteral("release"));
        SearchPopup *popup = shownPopup();
        QVERIFY(popup);
        QTest::keyClick(field, Qt::Key_Tab);
        QVERIFY(other->hasFocus());
        // Checked with no wait, so the popup has to close along with the focus change itself.
        QVERIFY(!popup->isVisible());
        field->setFocus(Qt::TabFocusReason);
        QVERIFY(test::waitFor([&] { return popup->isVisible(); }));
        other->setFocus(Qt::OtherFocusReason);
        QVERIFY(!popup->isVisible());

        // Results that come in after the focus left wait for it too.
        service->delayFor = [](const QString &) { return 300; };
        field->setFocus(Qt::TabFocusReason);
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("notes"));
        // The focus may leave only once the request is under way, or the results would not be
        // arriving after it left.
        QVERIFY(test::waitFor([&] { return service->harness->graph->read(workspaceSearchProvider).searching(); }));
        other->setFocus(Qt::TabFocusReason);
        QVERIFY(test::waitFor([&] { return !service->harness->graph->read(workspaceSearchProvider).searching(); }));
        // That something does not appear cannot be waited for, so the event loop gets a short
        // while in which a late popup would show.
        QTest::qWait(50);
        QVERIFY(!popup->isVisible());
    }

    // A screen reader hears each search's outcome, the focus staying in the field.
    void outcome_isSaid()
    {
        start();
        QTest::keyClicks(field, QStringLiteral("release"));
        QVERIFY(shownPopup());
        // Nine is both the number of rows, "See all" included, and the number of matches: six
        // tasks, two conversations and one person.
        QVERIFY(test::waitFor([&] { return spoken() == QLatin1String("9 results"); }));
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("zzz"));
        QVERIFY(test::waitFor([&] { return spoken() == QStringLiteral("No results for \u201Czzz\u201D"); }));
        // The text searched next has succeeded before in this test; it must be asked for again for
        // the failure to be heard.
        service->failTasks = true;
        field->selectAll();
        QTest::keyClicks(field, QStringLiteral("release"));
        QVERIFY(test::waitFor([&] { return spoken() == QLatin1String("Server Error"); }));
        QVERIFY(field->hasFocus());
        QCOMPARE(field->accessibleName(), QStringLiteral("Search workspace"));
    }

    void escapeEmptiesAndCloses_ctrlKFocuses()
    {
        start();
        QTest::keyClicks(field, QStringLiteral("release"));
        SearchPopup *popup = shownPopup();
        QVERIFY(popup);
        QTest::keyClick(field, Qt::Key_Escape);
        QVERIFY(field->text().isEmpty());
        QVERIFY(!popup->isVisible());
        // Emptying the field has to end the search in the shared state as well, not just hide its
        // popup.
        QVERIFY(!service->harness->graph->read(workspaceSearchProvider).active());

        other->setFocus();
        QVERIFY(test::waitFor([&] { return other->hasFocus(); }));
        // Sent to the other field, so the shortcut has to work from elsewhere in the window.
        QTest::keyClick(other, Qt::Key_K, Qt::ControlModifier);
        QVERIFY(test::waitFor([&] { return field->hasFocus(); }));
        // In the field itself Ctrl+K keeps the text (no delete-to-end) and selects it.
        QTest::keyClicks(field, QStringLiteral("notes"));
        // From position 0 a delete-to-end would remove the whole text, so the comparison below
        // would show it.
        field->setCursorPosition(0);
        QTest::keyClick(field, Qt::Key_K, Qt::ControlModifier);
        QCOMPARE(field->text(), QStringLiteral("notes"));
        QCOMPARE(field->selectedText(), QStringLiteral("notes"));
    }
};

QTEST_MAIN(SearchPopupTest)
#include "test_search_popup.moc"
