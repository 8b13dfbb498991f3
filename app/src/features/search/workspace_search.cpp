/*
 * Turns the typed text into the popup's rows and carries out the row that is chosen. The functions
 * in the search namespace keep no state: resultsFor() ranks, matches and caps what a
 * WorkspaceSearchState holds, entriesFor() flattens that into selectable rows, and actionFor()
 * maps a row to what it does. The controller owns the state. search() publishes a fresh one with
 * the loaded conversations already in it, then two coroutines add tasks and directory people as
 * answers arrive. The state's serial ties each answer to its search, so a late one is dropped.
 */
#include "features/search/workspace_search.h"

#include "core/graph/async.h"
#include "core/graph/async_value.h"
#include "core/navigation.h"
#include "core/permissions.h"
#include "features/auth/auth_controller.h"
#include "features/search/search_repository.h"
#include "features/tasks/task_repository.h"

#include <QSet>

namespace veldra {

namespace search {

namespace {

// An empty needle is contained in every string, so callers return early on one instead of matching
// everything.
bool holds(const QString &haystack, const QString &needle)
{
    return haystack.contains(needle, Qt::CaseInsensitive);
}

// Sets more only when rows are held back: 7 matches give 5 rows and true, while exactly 5, or an
// expanded group, give the whole list and false.
template <class T>
QList<T> firstRows(const QList<T> &all, bool expanded, bool &more)
{
    more = !expanded && all.size() > WorkspaceSearchState::kRowsPerGroup;
    return more ? all.first(WorkspaceSearchState::kRowsPerGroup) : all;
}

} // namespace

bool isBlank(const QString &text) { return text.trimmed().isEmpty(); }

QList<Conversation> matchConversations(const QList<Conversation> &all, const QString &text, qint64 meId)
{
    const QString needle = text.trimmed();
    QList<Conversation> out;
    if (needle.isEmpty())
        return out;
    for (const Conversation &c : all) {
        // A direct conversation can match through the other person's name even when its title does
        // not hold the text.
        const auto other = c.isDirect() ? c.otherParticipant(meId) : std::nullopt;
        if (holds(c.titleFor(meId), needle) || (other && holds(other->name, needle)))
            out << c;
    }
    return out;
}

// The first match in list order wins. The list is scanned anew for every person found.
std::optional<qint64> directConversationWith(const QList<Conversation> &all, qint64 personId, qint64 meId)
{
    for (const Conversation &c : all) {
        if (!c.isDirect())
            continue;
        const auto other = c.otherParticipant(meId);
        if (other && other->id == personId)
            return c.id;
    }
    return std::nullopt;
}

QList<PersonHit> matchParticipants(const QList<Conversation> &all, const QString &text, qint64 meId)
{
    const QString needle = text.trimmed();
    QList<PersonHit> out;
    if (needle.isEmpty())
        return out;
    // Starting with the viewer's id keeps them out of the hits by the same test that drops
    // duplicates.
    QSet<qint64> seen{meId};
    for (const Conversation &c : all) {
        for (const User &u : c.participants) {
            if (seen.contains(u.id))
                continue;
            if (holds(u.name, needle)) {
                seen.insert(u.id);
                out << PersonHit{u, directConversationWith(all, u.id, meId)};
            }
        }
    }
    return out;
}

QList<PersonHit> directoryHits(const QList<User> &users, const QList<Conversation> &all, qint64 meId)
{
    QList<PersonHit> out;
    for (const User &u : users)
        if (u.id != meId)
            out << PersonHit{u, directConversationWith(all, u.id, meId)};
    return out;
}

bool searchesDirectory(const User &user) { return permissions::mayListUsers(user); }

QList<Task> rankTasks(const QList<Task> &tasks, const QString &text)
{
    const QString needle = text.trimmed();
    if (needle.isEmpty())
        return tasks;
    // 0: at a word's start in the title, 1: elsewhere in the title, 2: not in the title.
    auto rank = [&needle](const QString &title) {
        int best = 2;
        // Every occurrence is tried, since a later one may rank better: "port" in "Report port" is
        // first found at 2, after a letter (rank 1), then at 7, after a space, which returns 0.
        for (qsizetype at = title.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
             at = title.indexOf(needle, at + 1, Qt::CaseInsensitive)) {
            if (at == 0 || !title.at(at - 1).isLetterOrNumber())
                return 0;
            best = 1;
        }
        return best;
    };
    // Appending to one list per rank keeps the incoming order within each, and the ranks 0 to 2
    // are the indexes.
    QList<QList<Task>> bands(3);
    for (const Task &t : tasks)
        bands[rank(t.title)] << t;
    return bands[0] + bands[1] + bands[2];
}

SearchResults resultsFor(const WorkspaceSearchState &state)
{
    SearchResults r;
    if (!state.active())
        return r;
    const QList<Task> ranked = rankTasks(state.tasks, state.text);
    r.tasks = ranked.size() > WorkspaceSearchState::kRowsPerGroup ? ranked.first(WorkspaceSearchState::kRowsPerGroup)
                                                                  : ranked;
    // Compared with the service's total, not the fetched page: with 43 matches and 20 fetched, 5
    // are shown and more is true.
    r.moreTasks = state.taskTotal > r.tasks.size();
    const QList<Conversation> conversations = matchConversations(state.conversations, state.text, state.meId);
    r.conversations = firstRows(conversations, state.conversationsExpanded, r.moreConversations);
    const QList<PersonHit> people = state.fromDirectory
                                        ? directoryHits(state.directory, state.conversations, state.meId)
                                        : matchParticipants(state.conversations, state.text, state.meId);
    r.people = firstRows(people, state.peopleExpanded, r.morePeople);
    // Uses the lists from before the cap, so 43 tasks, 7 conversations and 2 people count as 52
    // however few rows are shown.
    r.found = qMax<qint64>(state.taskTotal, state.tasks.size()) + conversations.size() + people.size();
    return r;
}

// Indexes point into the capped lists of the same results. Five tasks with more behind them and
// two conversations give 8 entries: tasks 0 to 4, "See all", conversations 0 and 1.
QList<SearchEntry> entriesFor(const SearchResults &results)
{
    QList<SearchEntry> out;
    auto group = [&out](SearchGroup g, qsizetype rows, bool more) {
        for (int i = 0; i < rows; ++i)
            out << SearchEntry{SearchEntry::Kind::result, g, i};
        if (more)
            out << SearchEntry{SearchEntry::Kind::seeAll, g, 0};
    };
    group(SearchGroup::tasks, results.tasks.size(), results.moreTasks);
    group(SearchGroup::conversations, results.conversations.size(), results.moreConversations);
    group(SearchGroup::people, results.people.size(), results.morePeople);
    return out;
}

int step(int current, int count, int delta)
{
    if (count <= 0)
        return -1;
    // Also covers a selection left beyond the end after the rows shrank.
    if (current < 0 || current >= count)
        return delta > 0 ? 0 : count - 1;
    // The remainder of a negative number is negative in C++, hence the added count: from 0 with
    // delta -1 and 4 rows, -1 becomes 3.
    return ((current + delta) % count + count) % count;
}

SearchAction actionFor(const SearchResults &results, const SearchEntry &entry)
{
    using Kind = SearchAction::Kind;
    if (entry.kind == SearchEntry::Kind::seeAll) {
        if (entry.group == SearchGroup::tasks)
            return {Kind::showBoard, QStringLiteral("/tasks")};
        return {Kind::expand, QString(), entry.group};
    }
    // An index past the end of its list falls through to the default action, kind none, which
    // open() answers by leaving the search as it is.
    switch (entry.group) {
    case SearchGroup::tasks:
        if (entry.index < results.tasks.size())
            return {Kind::push, QStringLiteral("/tasks/%1").arg(results.tasks.at(entry.index).id)};
        break;
    case SearchGroup::conversations:
        if (entry.index < results.conversations.size())
            return {Kind::go, QStringLiteral("/chats?c=%1").arg(results.conversations.at(entry.index).id)};
        break;
    case SearchGroup::people:
        if (entry.index < results.people.size()) {
            const PersonHit &hit = results.people.at(entry.index);
            if (hit.conversationId)
                return {Kind::go, QStringLiteral("/chats?c=%1").arg(*hit.conversationId)};
        }
        break;
    }
    return {};
}

} // namespace search

WorkspaceSearchController::WorkspaceSearchController(graph::ProviderContainer &graph)
    : graph::Controller<WorkspaceSearchState>(WorkspaceSearchState{}), m_graph(&graph)
{
}

void WorkspaceSearchController::search(const QString &text)
{
    if (search::isBlank(text) || !m_graph) {
        clear();
        return;
    }
    const auto me = m_graph->read(currentUserProvider);
    m_unanswered = false;
    // Built from scratch, so the earlier search's results, error and expanded groups do not carry
    // over.
    WorkspaceSearchState s;
    s.text = text;
    s.serial = state().serial + 1;
    s.meId = me ? me->id : 0;
    s.fromDirectory = me && search::searchesDirectory(*me);
    s.tasksLoading = true;
    s.peopleLoading = s.fromDirectory;
    const auto loaded = m_graph->read(conversationsProvider);
    // If the conversations are not loaded yet the list stays empty until conversationsChanged()
    // delivers it.
    if (loaded.hasValue())
        s.conversations = *loaded.value();
    // Must come before the loaders are spawned: they drop their answer when the published serial
    // is not the one they were given.
    setState(s);
    spawn(loadTasks(s.serial, text));
    if (s.fromDirectory)
        spawn(loadPeople(s.serial, text));
}

void WorkspaceSearchController::serviceBack()
{
    // The exchange is evaluated last, so the flag is used up only when a failed search is really
    // run again.
    if (state().active() && state().error && std::exchange(m_unanswered, false))
        search(state().text);
}

void WorkspaceSearchController::retry()
{
    if (state().active())
        search(state().text);
}

void WorkspaceSearchController::clear()
{
    // The serial counts on instead of restarting at 0, because a repeated number would let an old
    // answer pass the loaders' check.
    WorkspaceSearchState s;
    // A new serial: answers still on their way belong to a search nobody shows.
    s.serial = state().serial + 1;
    setState(s);
}

// The text is taken by value because a reference could dangle once the coroutine is suspended.
QCoro::Task<> WorkspaceSearchController::loadTasks(quint64 serial, QString text)
{
    // Holds the controller alive across the await, which requires it to be owned by a shared_ptr.
    const auto self = shared_from_this();
    const auto repo = m_graph->read(searchRepositoryProvider);
    try {
        const Paginated<Task> page = co_await repo->tasks(text);
        if (state().serial != serial)
            co_return;
        // Copied after the await, so whatever loadPeople() or conversationsChanged() published
        // meanwhile is kept.
        WorkspaceSearchState s = state();
        s.tasks = page.data;
        // Never lower than the number of rows received, even if the service reports a smaller
        // total.
        s.taskTotal = qMax<qint64>(page.total, page.data.size());
        s.tasksLoading = false;
        setState(s);
    } catch (...) {
        // A failure of a replaced search is dropped too, so its error never shows against newer
        // text.
        if (state().serial != serial)
            co_return;
        WorkspaceSearchState s = state();
        s.tasksLoading = false;
        setState(s);
        fail(std::current_exception());
    }
}

// Runs alongside loadTasks() under the same serial. Either may finish first, as each changes only
// its own fields on the current state.
QCoro::Task<> WorkspaceSearchController::loadPeople(quint64 serial, QString text)
{
    const auto self = shared_from_this();
    const auto repo = m_graph->read(searchRepositoryProvider);
    try {
        const Paginated<User> page = co_await repo->people(text);
        if (state().serial != serial)
            co_return;
        WorkspaceSearchState s = state();
        s.directory = page.data;
        s.peopleLoading = false;
        setState(s);
    } catch (...) {
        if (state().serial != serial)
            co_return;
        WorkspaceSearchState s = state();
        s.peopleLoading = false;
        setState(s);
        fail(std::current_exception());
    }
}

void WorkspaceSearchController::fail(const std::exception_ptr &error)
{
    // Recorded before the early return: if the first failure was an answered one and the second
    // got no answer, the first error stays but serviceBack() can still rerun the search.
    m_unanswered = m_unanswered || isUnansweredFailure(error);
    if (state().error)
        return;
    WorkspaceSearchState s = state();
    s.error = graph::errorText(error);
    setState(s);
}

bool WorkspaceSearchController::open(const SearchEntry &entry)
{
    if (!m_graph || !state().active())
        return false;
    // The results are worked out again from the current state, so the entry's index is read
    // against the lists as they are now.
    const SearchAction action = search::actionFor(search::resultsFor(state()), entry);
    using Kind = SearchAction::Kind;
    switch (action.kind) {
    case Kind::none:
        return false;
    case Kind::expand: {
        // The search stays active with the group's rows uncapped, and its "See all" entry goes
        // away because nothing is held back any more.
        WorkspaceSearchState s = state();
        (action.group == SearchGroup::people ? s.peopleExpanded : s.conversationsExpanded) = true;
        setState(s);
        return false;
    }
    case Kind::showBoard:
        // The board's field follows its filter, so it shows the text.
        m_graph->set(taskFilterProvider, m_graph->read(taskFilterProvider).copyWith(std::nullopt, state().text));
        m_graph->read(routerProvider)->go(action.location);
        break;
    case Kind::push:
        m_graph->read(routerProvider)->push(action.location);
        break;
    case Kind::go:
        m_graph->read(routerProvider)->go(action.location);
        break;
    }
    // Comes last because the board's filter above still needs the state's text, which this
    // empties.
    clear();
    return true;
}

void WorkspaceSearchController::conversationsChanged(const QList<Conversation> &conversations)
{
    if (!state().active())
        return;
    // The serial is kept, so requests under way still land, and the tasks and expanded groups stay
    // as they were.
    WorkspaceSearchState s = state();
    s.conversations = conversations;
    setState(s);
}

} // namespace veldra
