#pragma once

#include "core/graph/providers.h"
#include "core/service_status.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_repository.h"
#include "models/message.h"
#include "models/task.h"
#include "models/user.h"

#include <QPointer>
#include <QString>

#include <qcoro/qcorotask.h>

#include <memory>
#include <optional>

namespace veldra {

// The popup's groups, in the order they are shown.
enum class SearchGroup { tasks, conversations, people };

// A person found, with the direct conversation the viewer has with them, if any.
struct PersonHit {
    User user;
    std::optional<qint64> conversationId;
};

// What the top bar's search has found for the text typed last.
struct WorkspaceSearchState {
    static constexpr int kRowsPerGroup = 5;

    QString text;            // as typed; empty while nothing is searched (the popup is closed)
    quint64 serial = 0;      // one per search run
    qint64 meId = 0;
    bool fromDirectory = false; // people from the user list, else from conversation participants
    bool tasksLoading = false;
    bool peopleLoading = false;
    std::optional<QString> error; // the first failure of this search
    QList<Task> tasks;            // one page, in the service's order
    qint64 taskTotal = 0;         // matches the service counts
    QList<User> directory;        // the user list's first page, with fromDirectory
    QList<Conversation> conversations; // the loaded list, searched here
    bool conversationsExpanded = false;
    bool peopleExpanded = false;

    bool active() const { return !text.isEmpty(); }
    bool searching() const { return tasksLoading || peopleLoading; }
};

// The rows the popup shows for a state.
struct SearchResults {
    QList<Task> tasks;
    bool moreTasks = false;
    QList<Conversation> conversations;
    bool moreConversations = false;
    QList<PersonHit> people;
    bool morePeople = false;
    qint64 found = 0; // every match, shown or not


    bool isEmpty() const { return tasks.isEmpty() && conversations.isEmpty() && people.isEmpty(); }
};

// One selectable row of the popup: a result, or a group's "See all".
struct SearchEntry {
    enum class Kind { result, seeAll };
    Kind kind = Kind::result;
    SearchGroup group = SearchGroup::tasks;
    int index = 0; // into the group's list, for a result
    bool operator==(const SearchEntry &) const = default;
};

// What choosing an entry does.
struct SearchAction {
    enum class Kind { none, push, go, showBoard, expand };
    Kind kind = Kind::none;
    QString location; // push and go
    SearchGroup group = SearchGroup::tasks; // expand
    bool operator==(const SearchAction &) const = default;
};

namespace search {

// Nothing is asked for an empty or all-blank text.
bool isBlank(const QString &text);
// Conversations whose title for the viewer, or whose counterpart's name, holds the text
// (trimmed, any case), in the list's order.
QList<Conversation> matchConversations(const QList<Conversation> &all, const QString &text, qint64 meId);
// The viewer's direct conversation with a person.
std::optional<qint64> directConversationWith(const QList<Conversation> &all, qint64 personId, qint64 meId);
// Participants of the loaded conversations other than the viewer whose name holds the text
// (trimmed, any case), each once, in order of first appearance.
QList<PersonHit> matchParticipants(const QList<Conversation> &all, const QString &text, qint64 meId);
// The user list's people other than the viewer, in the service's order.
QList<PersonHit> directoryHits(const QList<User> &users, const QList<Conversation> &all, qint64 meId);
// Who gets people from the user list: those who may list users.
bool searchesDirectory(const User &user);

// Tasks whose title holds the text at a word's start, then those whose title holds it
// elsewhere, then the rest (found by their description); the service's order within each.
QList<Task> rankTasks(const QList<Task> &tasks, const QString &text);

SearchResults resultsFor(const WorkspaceSearchState &state);
// The selectable rows, group by group: results, then "See all" where more exist.
QList<SearchEntry> entriesFor(const SearchResults &results);
// Up and Down: from no selection Down takes the first row and Up the last; both wrap around.
int step(int current, int count, int delta);
SearchAction actionFor(const SearchResults &results, const SearchEntry &entry);

} // namespace search

// The one owner of the top bar's search: runs the requests, drops answers to an older text, and
// opens what the user chooses.
class WorkspaceSearchController : public graph::Controller<WorkspaceSearchState>,
                                  public std::enable_shared_from_this<WorkspaceSearchController> {
public:
    explicit WorkspaceSearchController(graph::ProviderContainer &graph);

    // Searches tasks (and people, for those who may list users) for the text as typed; the
    // loaded conversations are matched at once. A blank text closes everything and asks nothing.
    // Failures become the state's error; an answer for an earlier text changes nothing.
    void search(const QString &text);
    // Runs the last search again.
    void retry();
    // The service answers again: a search that failed for want of it runs again.
    void serviceBack();
    // Forgets the search (the field was emptied or closed); pending answers are dropped.
    void clear();
    // Opens the entry's target; true when the search is done with (a place was opened).
    bool open(const SearchEntry &entry);
    // The loaded conversations changed: they are matched again for the current text.
    void conversationsChanged(const QList<Conversation> &conversations);

private:
    QCoro::Task<> loadTasks(quint64 serial, QString text);
    QCoro::Task<> loadPeople(quint64 serial, QString text);
    void fail(const std::exception_ptr &error);

    QPointer<graph::ProviderContainer> m_graph;
    bool m_unanswered = false; // a request of the current search got no answer
};

// Per session, so nothing found for one user is shown to the next.
inline const graph::ControllerProvider<WorkspaceSearchController> workspaceSearchProvider{
    [](graph::Ref &ref) {
        auto controller = std::make_shared<WorkspaceSearchController>(ref.container());
        // Signed out (a screen still bound while the session is discarded), nothing is loaded:
        // the conversations would be asked for without a token.
        if (!ref.watch(currentUserProvider))
            return controller;
        std::weak_ptr<WorkspaceSearchController> weak = controller;
        ref.listen(conversationsProvider, [weak](const graph::AsyncValue<QList<Conversation>> &v) {
            if (auto c = weak.lock(); c && v.hasValue())
                c->conversationsChanged(*v.value());
        });
        ref.onDispose(whenServiceBack(*ref.read(apiClientProvider), [weak] {
            if (auto c = weak.lock())
                c->serviceBack();
        }));
        return controller;
    },
    {.name = "workspaceSearchProvider", .perSession = true}};

} // namespace veldra
