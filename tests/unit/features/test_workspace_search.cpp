/*
 * Checks workspace search on two levels: pure functions fed with hand-built states, and the
 * controller talking to a scripted service. In the pure part a WorkspaceSearchState goes through
 * resultsFor() to ranked and capped results, entriesFor() lays these out as rows, and actionFor()
 * turns a row into a navigation. In the controller part a test creates a SearchService, fills it,
 * starts it, searches and waits for settled() before it reads the state. The service pointer is
 * shared by the helpers and emptied after each test, so controller() and state() need a service to
 * be set first.
 */
#include "features/search/search_repository.h"
#include "features/search/workspace_search.h"
#include "features/tasks/task_repository.h"

#include "support/await.h"
#include "support/search_service.h"

#include <QTest>

using namespace veldra;
using test::SearchService;

// These types are columns of test tables, whose cells are stored as QVariant, so each needs a
// metatype declared outside the anonymous namespace.
Q_DECLARE_METATYPE(SearchEntry)
Q_DECLARE_METATYPE(SearchAction)
Q_DECLARE_METATYPE(UserRole)

namespace {

// The address is made from the first word of the name in lower case, so "Nina Patel" gets "nina"
// before the @. The domain is the same for everybody and contains an "n", which matters to the
// participant test.
User person(qint64 id, const QString &name, UserRole role = UserRole::staff)
{
    User u;
    u.id = id;
    u.name = name;
    u.email = name.section(QLatin1Char(' '), 0, 0).toLower() + QStringLiteral("@orvanta.example");
    u.role = role;
    return u;
}

Conversation conversation(qint64 id, ConversationType type, const QString &name, QList<User> participants)
{
    Conversation c;
    c.id = id;
    c.type = type;
    // An empty name leaves the field at its default, which is how the tests build a direct
    // conversation without a title of its own.
    if (!name.isEmpty())
        c.name = name;
    c.participants = std::move(participants);
    return c;
}

// The titles read "Task 3" and the like and do not hold the texts searched for. Tests that use
// them show that tasks are taken as the service returned them, without being matched again.
Task task(qint64 id)
{
    Task t;
    t.id = id;
    t.title = QStringLiteral("Task %1").arg(id);
    return t;
}

const User kMe = person(1, QStringLiteral("Me Myself"));

// The entries as a line: "t0 t1 t+ c0 p0" (group letter, row index or "+" for "See all").
QString spell(const QList<SearchEntry> &entries)
{
    QStringList out;
    for (const SearchEntry &e : entries) {
        // Whatever is neither a task nor a conversation is spelled "p". The index is left out for
        // a "See all" row, where it has no meaning.
        const char g = e.group == SearchGroup::tasks ? 't' : e.group == SearchGroup::conversations ? 'c' : 'p';
        out << QString(QLatin1Char(g)) + (e.kind == SearchEntry::Kind::seeAll ? QStringLiteral("+") : QString::number(e.index));
    }
    return out.join(QLatin1Char(' '));
}

// Gives the tasks in the order the state holds them, which is the service's order and not the
// ranked order of resultsFor().
QStringList taskTitles(const WorkspaceSearchState &s)
{
    QStringList out;
    for (const Task &t : s.tasks)
        out << t.title;
    return out;
}

} // namespace

class WorkspaceSearchTest : public QObject {
    Q_OBJECT

    std::unique_ptr<SearchService> service;

    WorkspaceSearchController &controller() { return service->harness->graph->controller(workspaceSearchProvider); }
    // Reads the graph anew on each call, so a condition polled by waitFor() sees the current state
    // and not a snapshot.
    WorkspaceSearchState state() { return service->harness->graph->read(workspaceSearchProvider); }
    // Waits until a text is held and no request is running. A failed search counts as settled too,
    // so the error has to be checked separately. After a blank text or clear() it cannot succeed,
    // because the state is not active then.
    bool settled()
    {
        return test::waitFor([&] { return state().active() && !state().searching(); });
    }

private slots:
    // Qt Test calls this after each test function and each table row, so no server, data or
    // recorded request carries over to the next one.
    void cleanup() { service.reset(); }

    // ---- pure parts ----------------------------------------------------------------------

    void entries_groupsInOrderCappedAtFive_data()
    {
        QTest::addColumn<int>("tasks");
        QTest::addColumn<int>("taskTotal");
        QTest::addColumn<int>("channels");
        QTest::addColumn<bool>("conversationsExpanded");
        QTest::addColumn<QString>("expected");
        QTest::newRow("tasks only, all shown") << 3 << 3 << 0 << false << "t0 t1 t2";
        // Five tasks are held but the service counts 12, and it is this total that brings the "t+"
        // row. With a total of 5, as in the next row, there is none.
        QTest::newRow("a full page of more") << 5 << 12 << 0 << false << "t0 t1 t2 t3 t4 t+";
        QTest::newRow("exactly five, no see all") << 5 << 5 << 5 << false << "t0 t1 t2 t3 t4 c0 c1 c2 c3 c4";
        QTest::newRow("seven conversations capped") << 1 << 1 << 7 << false << "t0 c0 c1 c2 c3 c4 c+";
        // Expanding lifts the cap of five and also removes the "c+" row, since nothing is left to
        // unfold.
        QTest::newRow("seven conversations expanded") << 0 << 0 << 7 << true << "c0 c1 c2 c3 c4 c5 c6";
        QTest::newRow("nothing") << 0 << 0 << 0 << false << "";
    }
    void entries_groupsInOrderCappedAtFive()
    {
        QFETCH(int, tasks);
        QFETCH(int, taskTotal);
        QFETCH(int, channels);
        QFETCH(bool, conversationsExpanded);
        QFETCH(QString, expected);
        WorkspaceSearchState s;
        s.text = QStringLiteral("plan");
        s.meId = kMe.id;
        for (int i = 0; i < tasks; ++i)
            s.tasks << task(i + 1);
        s.taskTotal = taskTotal;
        for (int i = 0; i < channels; ++i)
            s.conversations << conversation(i + 1, ConversationType::channel, QStringLiteral("Planning %1").arg(i), {kMe});
        // Does not hold "plan", so it must stay out of every result. In the "nothing" row it is
        // the only conversation, and listing it would give "c0" instead of an empty line.
        s.conversations << conversation(99, ConversationType::channel, QStringLiteral("random"), {kMe});
        s.conversationsExpanded = conversationsExpanded;
        const SearchResults r = search::resultsFor(s);
        QCOMPARE(spell(search::entriesFor(r)), expected);
        QCOMPARE(r.isEmpty(), expected.isEmpty());
    }

    // The page comes in the service's order (by deadline); the popup shows the best five.
    void rankTasks_titleWordStartThenTitleThenDescription_data()
    {
        QTest::addColumn<QStringList>("titles"); // "title|description"
        QTest::addColumn<QString>("text");
        QTest::addColumn<QStringList>("shown");
        // Each description holds "lease" only inside "Please", the weakest kind of match. There
        // are five of them, enough to fill the popup on their own.
        const QStringList pleases{"Call the bank|Please call", "Order chairs|Please order", "Fix the door|Please fix",
                                  "Book a room|Please book", "Pay invoices|Please pay"};
        // The lease task comes sixth from the service, so capping before ranking would lose it.
        // Ranked first, it takes the first place and pushes out "Pay invoices"; the other four
        // keep the service's order.
        QTest::newRow("word start beats a description")
            << (pleases + QStringList{"Renew the office lease|Due in May"}) << "lease"
            << QStringList{"Renew the office lease", "Call the bank", "Order chairs", "Fix the door", "Book a room"};
        // "Release notes" and "Old release" both have the text at the start of a word and keep
        // their order from the service. "Prerelease checks" has it inside a word, "Audit" only in
        // its description. "Budget" has it nowhere, yet is kept at the end because the service
        // returned it.
        QTest::newRow("word start, then inside a word, then descriptions")
            << QStringList{"Audit|release lease", "Prerelease checks|", "Release notes|", "Budget|", "Old release|"} << "release"
            << QStringList{"Release notes", "Old release", "Prerelease checks", "Audit", "Budget"};
        QTest::newRow("any case, text as typed with spaces trimmed")
            << QStringList{"xLEASE|", "LEASE terms|"} << " lease "
            << QStringList{"LEASE terms", "xLEASE"};
    }
    void rankTasks_titleWordStartThenTitleThenDescription()
    {
        QFETCH(QStringList, titles);
        QFETCH(QString, text);
        QFETCH(QStringList, shown);
        WorkspaceSearchState s;
        s.text = text;
        s.meId = kMe.id;
        for (int i = 0; i < titles.size(); ++i) {
            Task t = task(i + 1);
            t.title = titles[i].section(QLatin1Char('|'), 0, 0);
            // Takes everything after the first bar, so "Budget|" gives an empty description.
            t.description = titles[i].section(QLatin1Char('|'), 1);
            s.tasks << t;
        }
        s.taskTotal = s.tasks.size();
        QStringList out;
        for (const Task &t : search::resultsFor(s).tasks)
            out << t.title;
        QCOMPARE(out, shown);
    }

    // One conversation fills two groups: the untitled direct conversation is found through its
    // counterpart, and that same person is listed as well, linked to conversation 5.
    void entries_peopleLastAfterConversations()
    {
        WorkspaceSearchState s;
        s.text = QStringLiteral("nina");
        s.meId = kMe.id;
        s.tasks << task(3);
        s.taskTotal = 1;
        s.conversations << conversation(5, ConversationType::direct, QString(), {kMe, person(8, QStringLiteral("Nina Patel"))});
        QCOMPARE(spell(search::entriesFor(search::resultsFor(s))), QStringLiteral("t0 c0 p0"));
        // value(0) gives a default hit when the list is empty, so a missing person fails the
        // comparison instead of reading out of range.
        QCOMPARE(search::resultsFor(s).people.value(0).conversationId, std::optional<qint64>(5));
    }

    void matchConversations_titleAndCounterpart_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<qint64>>("expected");
        QTest::newRow("channel name, any case") << "ENGIN" << QList<qint64>{1};
        // The channel has this person as a participant too, but a channel is matched by its title
        // alone, so id 1 is not expected.
        QTest::newRow("counterpart of a named direct conversation") << "nina" << QList<qint64>{2, 3};
        QTest::newRow("title of the named direct conversation") << "sync" << QList<qint64>{3};
        QTest::newRow("blanks around are dropped") << "  patel " << QList<qint64>{2, 3};
        // The viewer takes part in all three conversations; matching the own name would list every
        // one of them.
        QTest::newRow("the viewer's own name matches nothing") << "myself" << QList<qint64>{};
        // An empty text is contained in any title, so a blank one has to be turned away before
        // matching, or everything would be found.
        QTest::newRow("blank") << "   " << QList<qint64>{};
    }
    void matchConversations_titleAndCounterpart()
    {
        QFETCH(QString, text);
        QFETCH(QList<qint64>, expected);
        const User nina = person(8, QStringLiteral("Nina Patel"));
        const QList<Conversation> all{conversation(1, ConversationType::channel, QStringLiteral("Engineering"), {kMe, nina}),
                                      conversation(2, ConversationType::direct, QString(), {kMe, nina}),
                                      conversation(3, ConversationType::direct, QStringLiteral("Weekly sync"), {kMe, nina})};
        QList<qint64> ids;
        for (const Conversation &c : search::matchConversations(all, text, kMe.id))
            ids << c.id;
        QCOMPARE(ids, expected);
    }

    void matchParticipants_onceEachWithoutTheViewer()
    {
        const User nina = person(8, QStringLiteral("Nina Patel"));
        const User omar = person(9, QStringLiteral("Omar Haddad"));
        const User nils = person(10, QStringLiteral("Nils Nash"));
        const QList<Conversation> all{
            conversation(1, ConversationType::channel, QStringLiteral("general"), {kMe, omar, nina, nils}),
            conversation(2, ConversationType::direct, QString(), {nina, kMe}),
            conversation(3, ConversationType::channel, QStringLiteral("design"), {nina, kMe})};
        // A single "n" shows that addresses are not searched: Omar Haddad has no "n" in his name
        // but has one in his address, and must not be among the hits.
        const QList<PersonHit> hits = search::matchParticipants(all, QStringLiteral("n"), kMe.id);
        QList<qint64> ids;
        for (const PersonHit &h : hits)
            ids << h.user.id;
        // Names only (every address shares the domain), in order of first appearance.
        QCOMPARE(ids, (QList<qint64>{8, 10}));
        // Nina is first met in a channel, but the hit carries the direct conversation that comes
        // later in the list. Nils shares only a channel with the viewer, so he has no conversation
        // to open.
        QCOMPARE(hits.at(0).conversationId, std::optional<qint64>(2));
        QCOMPARE(hits.at(1).conversationId, std::nullopt);
        QCOMPARE(search::matchParticipants(all, QStringLiteral("haddad"), kMe.id).size(), 1);
    }

    // The role decides where people come from: admins and managers search the user directory,
    // while staff get the participants of their own conversations.
    void searchesDirectory_byRole_data()
    {
        QTest::addColumn<UserRole>("role");
        QTest::addColumn<bool>("directory");
        QTest::newRow("admin") << UserRole::admin << true;
        QTest::newRow("manager") << UserRole::manager << true;
        QTest::newRow("staff") << UserRole::staff << false;
    }
    void searchesDirectory_byRole()
    {
        QFETCH(UserRole, role);
        QFETCH(bool, directory);
        QCOMPARE(search::searchesDirectory(person(2, QStringLiteral("Who"), role)), directory);
    }

    // A current row of -1 means nothing is selected, and it is also the result when there are no
    // rows.
    void step_wrapsAround_data()
    {
        QTest::addColumn<int>("current");
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("delta");
        QTest::addColumn<int>("expected");
        QTest::newRow("down from none takes the first") << -1 << 4 << 1 << 0;
        // Adding the delta to -1 would give -2, and wrapping that by 4 would land on row 2, so
        // having no selection is a case of its own.
        QTest::newRow("up from none takes the last") << -1 << 4 << -1 << 3;
        QTest::newRow("down") << 1 << 4 << 1 << 2;
        QTest::newRow("down from the last wraps") << 3 << 4 << 1 << 0;
        QTest::newRow("up from the first wraps") << 0 << 4 << -1 << 3;
        QTest::newRow("no rows, no selection") << 0 << 0 << 1 << -1;
        // A selection beyond the end starts over at the first row. Plain wrapping would give (6 +
        // 1) % 4 = 3 instead.
        QTest::newRow("a row that went away") << 6 << 4 << 1 << 0;
    }
    void step_wrapsAround()
    {
        QFETCH(int, current);
        QFETCH(int, count);
        QFETCH(int, delta);
        QFETCH(int, expected);
        QCOMPARE(search::step(current, count, delta), expected);
    }

    void actionFor_eachKindOfRow_data()
    {
        QTest::addColumn<SearchEntry>("entry");
        QTest::addColumn<SearchAction>("expected");
        using K = SearchAction::Kind;
        const auto result = [](SearchGroup g, int i) { return SearchEntry{SearchEntry::Kind::result, g, i}; };
        const auto all = [](SearchGroup g) { return SearchEntry{SearchEntry::Kind::seeAll, g, 0}; };
        // The index counts within the results and is not an id: row 1 is the second task held,
        // whose id is 12.
        QTest::newRow("task pushes its detail") << result(SearchGroup::tasks, 1) << SearchAction{K::push, "/tasks/12"};
        QTest::newRow("conversation") << result(SearchGroup::conversations, 0) << SearchAction{K::go, "/chats?c=4"};
        // The link uses the conversation of the hit, 6, and not the id of the person, 8.
        QTest::newRow("person with a direct conversation") << result(SearchGroup::people, 0) << SearchAction{K::go, "/chats?c=6"};
        // A default SearchAction stands for doing nothing; a row index past the end of its group
        // gives the same.
        QTest::newRow("person without one does nothing") << result(SearchGroup::people, 1) << SearchAction{};
        QTest::newRow("see all tasks: the board") << all(SearchGroup::tasks) << SearchAction{K::showBoard, "/tasks"};
        // People have no page of their own to go to, so the popup unfolds the group in place: the
        // path stays empty and the action names the group.
        QTest::newRow("see all people expands") << all(SearchGroup::people) << SearchAction{K::expand, QString(), SearchGroup::people};
        QTest::newRow("a row that is not there") << result(SearchGroup::tasks, 5) << SearchAction{};
    }
    void actionFor_eachKindOfRow()
    {
        QFETCH(SearchEntry, entry);
        QFETCH(SearchAction, expected);
        SearchResults r;
        r.tasks = {task(11), task(12)};
        r.conversations = {conversation(4, ConversationType::channel, QStringLiteral("general"), {})};
        r.people = {PersonHit{person(8, QStringLiteral("Nina")), 6}, PersonHit{person(9, QStringLiteral("Omar")), std::nullopt}};
        QCOMPARE(search::actionFor(r, entry), expected);
    }

    // The text is sent as typed, with its leading space, although local matching trims it. Sorting
    // by deadline is why the results have to be ranked again before five are shown.
    void queries_boardKeysWithTwentyPerPage()
    {
        const Query q = SearchRepository::tasksQuery(QStringLiteral(" rel"));
        QCOMPARE(q, (Query{{"search", " rel"}, {"sort", "deadline"}, {"direction", "asc"}, {"page", "1"}, {"per_page", "20"}}));
        const Query people = SearchRepository::peopleQuery(QStringLiteral("ni"));
        QCOMPARE(people, (Query{{"search", "ni"}, {"page", "1"}, {"per_page", "25"}}));
    }

    // ---- the controller against a scripted service ---------------------------------------

    void search_blankText_sendsNothing_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("empty") << "";
        QTest::newRow("spaces") << "   ";
        QTest::newRow("tab and newline") << "\t\n";
    }
    void search_blankText_sendsNothing()
    {
        QFETCH(QString, text);
        service = std::make_unique<SearchService>();
        service->tasks = {{1, "Write release notes"}};
        service->start();
        // A real search comes first, so that the blank text has results to remove and the later
        // checks do not pass merely because nothing was ever loaded.
        controller().search(QStringLiteral("notes"));
        QVERIFY(settled());
        // Forgets the requests of the first search, so that whatever is recorded below can only
        // come from the blank text.
        service->server->clearRequests();
        controller().search(text);
        QVERIFY(!state().active());
        QVERIFY(state().tasks.isEmpty());
        // Gives a request sent by mistake time to reach the server; without the wait the lists
        // would be empty either way.
        QTest::qWait(50);
        QVERIFY(service->requests("/tasks").isEmpty());
        QVERIFY(service->requests("/users").isEmpty());
    }

    void search_managerAsksTasksAndPeople_staffTakesParticipants()
    {
        for (const QString role : {QStringLiteral("manager"), QStringLiteral("staff")}) {
            // Replaces the service of the previous role by hand, because cleanup() does not run
            // between the turns of this loop.
            service = std::make_unique<SearchService>();
            service->role = role;
            service->tasks = {{4, "Nina's onboarding"}, {5, "Budget"}};
            service->people = {{8, "Nina Patel"}, {9, "Nino Rota"}, {1, "Me Myself"}};
            service->conversations = {SearchService::conversation(
                3, "channel", "general", {SearchService::user(1, "Me Myself"), SearchService::user(10, "Nina Simone")})};
            service->start();
            // Reading the provider starts loading the conversations. They have to be there before
            // the search, since the people shown to staff are taken from their participants.
            service->harness->graph->read(conversationsProvider);
            QVERIFY(test::waitFor([&] { return service->harness->graph->read(conversationsProvider).hasValue(); }));
            controller().search(QStringLiteral("Nin"));
            QVERIFY(settled());
            QCOMPARE(service->requests("/tasks").size(), 1);
            QCOMPARE(service->requests("/tasks").first().query,
                     (Query{{"search", "Nin"}, {"sort", "deadline"}, {"direction", "asc"}, {"page", "1"}, {"per_page", "20"}}));
            QCOMPARE(taskTitles(state()), QStringList{"Nina's onboarding"});
            const SearchResults r = search::resultsFor(state());
            QStringList names;
            for (const PersonHit &p : r.people)
                names << p.user.name;
            if (role == QLatin1String("manager")) {
                QCOMPARE(service->requests("/users").size(), 1);
                QCOMPARE(SearchService::queryValue(service->requests("/users").first(), "search"), QStringLiteral("Nin"));
                // Nina Simone takes part in a conversation and matches the text, yet is absent
                // here: for a manager the directory takes the place of the participants and is not
                // merged with them.
                QCOMPARE(names, (QStringList{"Nina Patel", "Nino Rota"}));
            } else {
                QVERIFY2(service->requests("/users").isEmpty(), "staff never lists users");
                QCOMPARE(names, QStringList{"Nina Simone"});
            }
            QCOMPARE(r.conversations.size(), 0); // "general" does not hold the text
        }
    }

    void search_answerToAnOlderText_isDropped()
    {
        service = std::make_unique<SearchService>();
        service->tasks = {{1, "Release notes"}, {2, "Release party"}, {3, "Relocate desks"}};
        // The shorter text answers long after the longer one.
        service->delayFor = [](const QString &text) { return text == QLatin1String("rel") ? 600 : 0; };
        service->start();
        controller().search(QStringLiteral("rel"));
        // Sent without waiting for the first search, so two requests are under way and the answer
        // to the older text comes last.
        controller().search(QStringLiteral("release p"));
        QVERIFY(settled());
        QCOMPARE(taskTitles(state()), QStringList{"Release party"});
        // The old answer arrives and changes nothing.
        QVERIFY(test::waitFor([&] { return service->requests("/tasks").size() == 2; }));
        // Longer than the 600 ms delay, so the answer to "rel" has come in by the time the state
        // is compared again.
        QTest::qWait(900);
        QCOMPARE(state().text, QStringLiteral("release p"));
        QCOMPARE(taskTitles(state()), QStringList{"Release party"});
        // "rel" fits all three tasks, so a total of 3 here would mean that the old answer had been
        // let in.
        QCOMPARE(state().taskTotal, 1);

        // Emptied while an answer is on its way: it never reopens the results.
        controller().search(QStringLiteral("rel"));
        controller().clear();
        QTest::qWait(900);
        QVERIFY(!state().active());
        QVERIFY(state().tasks.isEmpty());
    }

    void search_failure_isTheStateErrorAndRetryRecovers()
    {
        service = std::make_unique<SearchService>();
        service->tasks = {{1, "Release notes"}};
        service->failTasks = true;
        service->start();
        controller().search(QStringLiteral("notes"));
        QVERIFY(settled());
        QCOMPARE(state().error, std::optional<QString>(QStringLiteral("Server Error")));
        service->failTasks = false;
        controller().retry();
        // Checked before any waiting: retry() drops the old error at once and not only when the
        // new answer arrives.
        QVERIFY(!state().error);
        QVERIFY(settled());
        QVERIFY(!state().error);
        QCOMPARE(taskTitles(state()), QStringList{"Release notes"});
    }

    // A search that could not reach the service runs again by itself once the service answers.
    void search_outOfReach_runsAgainWhenTheServiceIsBack()
    {
        service = std::make_unique<SearchService>();
        service->tasks = {{1, "Release notes"}};
        service->start();
        // The service is started first and then cut off, so the search fails for want of a
        // connection and not through an error reply.
        service->server->suspend();
        controller().search(QStringLiteral("notes"));
        QVERIFY(settled());
        QCOMPARE(state().error, std::optional<QString>(QStringLiteral("Cannot reach the Veldra server. Check your connection.")));
        QVERIFY(service->server->resume());
        // settled() would not do here: it is already true while the error is held and would return
        // at once. Waiting for the error to go shows that the search ran again without a call to
        // retry().
        QVERIFY(test::waitFor([&] { return !state().error && !state().searching(); }));
        QCOMPARE(taskTitles(state()), QStringList{"Release notes"});
        QCOMPARE(state().text, QStringLiteral("notes"));
    }

    void open_placesAndSeeAll()
    {
        service = std::make_unique<SearchService>();
        for (int i = 1; i <= 7; ++i)
            service->tasks.append({i, QStringLiteral("Plan item %1").arg(i)});
        service->start();
        auto &graph = *service->harness->graph;
        auto &router = service->harness->router();

        controller().search(QStringLiteral("plan "));
        QVERIFY(settled());
        // The whole page is kept; five are shown.
        QCOMPARE(state().tasks.size(), 7);
        QCOMPARE(search::resultsFor(state()).tasks.size(), 5);
        QCOMPARE(state().taskTotal, 7);
        // Row 2 is the third task, whose id is 3. All seven titles match equally well, so ranking
        // leaves the service's order as it is.
        QVERIFY(controller().open({SearchEntry::Kind::result, SearchGroup::tasks, 2}));
        QCOMPARE(router.location(), QStringLiteral("/tasks/3"));
        // Opening a row ends the search, which is why the text has to be searched again before
        // "See all" can be tried.
        QVERIFY(!state().active());

        // "See all": the board, its filter holding the text as typed.
        controller().search(QStringLiteral("plan "));
        QVERIFY(settled());
        QVERIFY(controller().open({SearchEntry::Kind::seeAll, SearchGroup::tasks, 0}));
        QCOMPARE(router.location(), QStringLiteral("/tasks"));
        // The filter receives the trailing space as well, so the board searches for the same text
        // as the popup did.
        QCOMPARE(graph.read(taskFilterProvider).search, QStringLiteral("plan "));
    }
};

// The controller tests rely on timers and a server, which need an event loop; a core application
// provides one without a GUI.
QTEST_GUILESS_MAIN(WorkspaceSearchTest)
#include "test_workspace_search.moc"
