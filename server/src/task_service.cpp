/*
 * Serves the task endpoints: a handler checks who is asking and what was sent, writes through
 * m_db, and answers with a record that m_records builds for the caller. Handlers that take a task
 * id load the row through visibleTask before looking at rights or input, so a hidden task gives
 * 404 rather than 403 or 422. Input errors are gathered in a Validator and thrown together, and
 * nothing is written before throwIfFailed. Status changes follow the moves that moveFor lists, and
 * recordStatus logs them. Notifications go out after the write and skip the person who acted.
 */
#include "task_service.h"

#include "database.h"
#include "json_helpers.h"
#include "notification_service.h"
#include "records.h"
#include "task_rules.h"

namespace veldra::devserver {
namespace {

// The values create and update accept. The ranks for sorting by priority are written out
// separately in list(), so a value added here also needs a WHEN there; otherwise it falls into
// ELSE 3 and ties with "urgent".
const QStringList kPriorities = {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("urgent")};

// One step of the workflow: the statuses it may leave, the status it leads to and who may take it.
// transition() works from this alone, apart from the note and the notification texts, which depend
// on the action name.
struct Move {
    QStringList from;
    QString to;
    bool byAssignee; // otherwise by a reviewer
    // Column that receives the time of the move, or empty for a move that has none. It is pasted
    // into the SQL text, so it must stay a literal from moveFor and never come from a request.
    QString stampColumn;
};

// Maps the last part of the URL to a move; nullopt, for an unknown word, becomes a 404 in
// transition(). The path is assigned, in_progress, completed, then approved, or from completed to
// revision and back to in_progress. No move lists "approved" as a source, so an approved task
// stays approved.
std::optional<Move> moveFor(const QString &action)
{
    // Starting is also the way out of "revision", so a second start overwrites started_at with the
    // later time.
    if (action == QLatin1String("start"))
        return Move{{QStringLiteral("assigned"), QStringLiteral("revision")}, QStringLiteral("in_progress"), true, QStringLiteral("started_at")};
    if (action == QLatin1String("complete"))
        return Move{{QStringLiteral("in_progress")}, QStringLiteral("completed"), true, QStringLiteral("completed_at")};
    if (action == QLatin1String("approve"))
        return Move{{QStringLiteral("completed")}, QStringLiteral("approved"), false, QStringLiteral("approved_at")};
    // Returning stamps no column: completed_at keeps the time of the earlier completion until the
    // next "complete" replaces it.
    if (action == QLatin1String("return"))
        return Move{{QStringLiteral("completed")}, QStringLiteral("revision"), false, QString()};
    return std::nullopt;
}

QString userName(Database &db, const QVariant &id)
{
    return db.scalar(QStringLiteral("SELECT name FROM users WHERE id = ?"), {id}).toString();
}

} // namespace

// The router checks only that the caller is signed in; roles and visibility are up to the
// handlers. The lambdas capture this, so the service must live as long as the router can call
// them.
void TaskService::registerRoutes(Router &router)
{
    router.add("GET", QStringLiteral("/api/v1/tasks"), Access::SignedIn, [this](Request &r) { return list(r); });
    router.add("POST", QStringLiteral("/api/v1/tasks"), Access::SignedIn, [this](Request &r) { return create(r); });
    router.add("GET", QStringLiteral("/api/v1/tasks/{id}"), Access::SignedIn, [this](Request &r) { return show(r); });
    router.add("PATCH", QStringLiteral("/api/v1/tasks/{id}"), Access::SignedIn, [this](Request &r) { return update(r); });
    // "comments" would also fit the {action} pattern below. Taken there it would end in a 404,
    // since moveFor knows no such action.
    router.add("POST", QStringLiteral("/api/v1/tasks/{id}/comments"), Access::SignedIn, [this](Request &r) { return comment(r); });
    router.add("POST", QStringLiteral("/api/v1/tasks/{id}/{action}"), Access::SignedIn, [this](Request &r) { return transition(r); });
}

// Adds a history row and nothing else; the caller changes the task itself. A null oldStatus marks
// the creation of the task. The time is passed in so that the history row and the task row carry
// the same value.
void TaskService::recordStatus(Database &db, qint64 taskId, const QVariant &oldStatus, const QString &newStatus,
                               const QVariant &note, const QVariant &actorId, qint64 at)
{
    db.insert(QStringLiteral("INSERT INTO task_status_history(task_id, old_status, new_status, note, changed_by, changed_at) VALUES (?, ?, ?, ?, ?, ?)"),
              {taskId, oldStatus, newStatus, note, actorId, at});
}

// Loads the task named in the path, as it stands before the handler writes. update() and
// transition() rely on that: they compare the new assignee, or log the old status, from this copy.
QVariantMap TaskService::visibleTask(const Request &request)
{
    // The tests expect 404 for an id such as "abc" or one too long for 64 bits, the same answer as
    // for a missing task.
    const qint64 id = request.id(QStringLiteral("id"), QStringLiteral("Task"));
    const auto row = m_db.row(QStringLiteral("SELECT * FROM tasks WHERE id = ?"), {id});
    // A task the user may not see is answered like one that does not exist.
    if (!row || !task_rules::canSee(*row, request.user()))
        throw ApiError::notFound(QStringLiteral("Task"));
    return *row;
}

// Builds the WHERE clause piece by piece. Placeholders are positional, so each condition must add
// its values to binds at the same point where its text joins the list.
Response TaskService::list(Request &request)
{
    const Actor &actor = request.user();
    const auto [page, perPage] = request.paging(15);
    const QString sort = request.queryText(QStringLiteral("sort")).value_or(QStringLiteral("created_at"));
    // Without a direction, deadlines run soonest first and the other sorts run downwards, so the
    // default list starts with the newest task and a title sort starts at the end of the alphabet.
    const QString direction = request.queryText(QStringLiteral("direction")).value_or(
        sort == QLatin1String("deadline") ? QStringLiteral("asc") : QStringLiteral("desc"));
    // The sort word is checked here and afterwards only selects one of the fixed ORDER BY texts;
    // it never enters the SQL itself.
    static const QStringList sorts = {QStringLiteral("deadline"), QStringLiteral("created_at"), QStringLiteral("priority"), QStringLiteral("title")};
    if (!sorts.contains(sort))
        throw ApiError::invalid(QStringLiteral("sort"), QStringLiteral("The selected sort is invalid."));
    if (direction != QLatin1String("asc") && direction != QLatin1String("desc"))
        throw ApiError::invalid(QStringLiteral("direction"), QStringLiteral("The selected direction is invalid."));

    QVariantList binds;
    // Comes first and applies whatever filters follow, so a filter can only narrow what the caller
    // may see. It also puts its own values into binds ahead of the others.
    QStringList where{task_rules::visibilitySql(actor, binds)};
    const QString overdue = request.queryText(QStringLiteral("overdue")).value_or(QString());
    // Only "1" and "true" switch the filter on. Other values, such as "0", are ignored rather than
    // refused.
    if (overdue == QLatin1String("1") || overdue == QLatin1String("true"))
        where << task_rules::overdueSql(binds, json::now());
    const QString search = request.queryText(QStringLiteral("search")).value_or(QString());
    if (!search.isEmpty()) {
        where << QStringLiteral("(t.title LIKE ? ESCAPE '\\' OR t.description LIKE ? ESCAPE '\\')");
        // Bound twice, once for the title and once for the description. The pattern and the ESCAPE
        // clause work together so that a typed "%" is looked for as a plain character.
        binds << likePattern(search) << likePattern(search);
    }
    // The value is not checked against the known statuses; an unknown one simply matches no row
    // and gives an empty page.
    if (const auto status = request.queryText(QStringLiteral("status")); status && !status->isEmpty()) {
        where << QStringLiteral("t.status = ?");
        binds << *status;
    }
    // Presence is tested first, so the fallback 0 does not turn a missing parameter into a filter.
    // The accepted range starts at 1.
    if (request.queryText(QStringLiteral("department_id"))) {
        where << QStringLiteral("t.department_id = ?");
        binds << request.queryInt(QStringLiteral("department_id"), 0, 1, std::numeric_limits<qint64>::max());
    }
    if (request.queryText(QStringLiteral("assignee_id"))) {
        where << QStringLiteral("t.assignee_id = ?");
        binds << request.queryInt(QStringLiteral("assignee_id"), 0, 1, std::numeric_limits<qint64>::max());
    }
    const QString condition = where.join(QStringLiteral(" AND "));
    const QString dir = direction == QLatin1String("asc") ? QStringLiteral("ASC") : QStringLiteral("DESC");
    // Each order ends in t.id, so rows with equal keys keep a fixed order and do not jump between
    // pages. "t.deadline IS NULL" is 0 or 1 and carries no direction, which puts tasks without a
    // deadline last both ways. Priorities are ranked by number because as text "high" would come
    // before "low".
    QString order;
    if (sort == QLatin1String("deadline"))
        order = QStringLiteral("t.deadline IS NULL, t.deadline %1, t.id").arg(dir);
    else if (sort == QLatin1String("priority"))
        order = QStringLiteral("CASE t.priority WHEN 'low' THEN 0 WHEN 'medium' THEN 1 WHEN 'high' THEN 2 ELSE 3 END %1, t.id").arg(dir);
    else if (sort == QLatin1String("title"))
        order = QStringLiteral("t.title COLLATE NOCASE %1, t.id").arg(dir);
    else
        order = QStringLiteral("t.created_at %1, t.id %1").arg(dir);

    // Counts with the same condition and values as the page query, but before LIMIT and OFFSET
    // values exist, so the total covers all pages.
    const qint64 total = m_db.scalar(QStringLiteral("SELECT COUNT(*) FROM tasks t WHERE ") + condition, binds).toLongLong();
    QVariantList pageBinds = binds;
    // Page 2 with 4 per page gives LIMIT 4 OFFSET 4. A page past the end yields no rows, while the
    // total stays right.
    pageBinds << perPage << (page - 1) * perPage;
    QJsonArray items;
    // Looks unused but has to stay in scope while the rows are turned into items: within one
    // listing each person is read once, and the next reply reads them again.
    const Records::OneReply reply(m_records);
    for (const QVariantMap &row : m_db.rows(QStringLiteral("SELECT t.* FROM tasks t WHERE %1 ORDER BY %2 LIMIT ? OFFSET ?").arg(condition, order), pageBinds))
        items.append(m_records.taskFromRow(row, actor));
    return Response::json({{QStringLiteral("data"), items}, {QStringLiteral("meta"), json::meta(page, perPage, total)}});
}

// Visibility is the only condition: whoever may see a task gets its full record.
Response TaskService::show(Request &request)
{
    return Response::data(m_records.taskFromRow(visibleTask(request), request.user()));
}

// Staff are refused before their input is read. For the others all field errors are collected
// first, so a body without title and assignee reports both at once.
Response TaskService::create(Request &request)
{
    const Actor &actor = request.user();
    if (actor.isStaff())
        throw ApiError::forbidden(QStringLiteral("Only managers and administrators can create tasks."));
    Validator v(request.input());
    const QString title = v.requiredText(QStringLiteral("title"));
    const auto description = v.optText(QStringLiteral("description"), 10000);
    const QString priority = v.optChoice(QStringLiteral("priority"), kPriorities).value_or(QStringLiteral("medium"));
    const auto deadline = v.optDateTime(QStringLiteral("deadline"));
    // The app sends "assigned_to"; "assignee_id" is taken as the same field.
    const QString assigneeKey = v.present(QStringLiteral("assigned_to")) || !v.present(QStringLiteral("assignee_id"))
                                    ? QStringLiteral("assigned_to") : QStringLiteral("assignee_id");
    // Errors are filed under the key the client used. With neither key sent that is "assigned_to",
    // and if both are sent "assigned_to" wins.
    const auto assigneeId = v.requiredInt(assigneeKey);
    std::optional<QVariantMap> assignee;
    // Skipped when requiredInt gave no number, so one bad value does not also produce a "does not
    // exist" error.
    if (assigneeId) {
        assignee = m_db.row(QStringLiteral("SELECT id, status, department_id FROM users WHERE id = ?"), {*assigneeId});
        if (!assignee)
            v.fail(assigneeKey, QStringLiteral("The selected assignee does not exist."));
        else if (assignee->value(QStringLiteral("status")).toString() != QLatin1String("active"))
            v.fail(assigneeKey, QStringLiteral("The selected assignee is not active."));
    }
    std::optional<qint64> departmentId = v.optInt(QStringLiteral("department_id"));
    if (departmentId && !m_db.row(QStringLiteral("SELECT id FROM departments WHERE id = ?"), {*departmentId}))
        v.fail(QStringLiteral("department_id"), QStringLiteral("The selected department does not exist."));
    // Below this line assigneeId and assignee both hold a value, because each way of lacking one
    // has been reported as an error. The dereferences that follow depend on it.
    v.throwIfFailed();

    if (actor.isManager()) {
        // A manager files tasks under their own department.
        if (departmentId && departmentId != actor.departmentId)
            throw ApiError::forbidden(QStringLiteral("Managers can only create tasks for their own department."));
        // Also covers the request that named no department: the manager's own is filled in.
        departmentId = actor.departmentId;
    } else if (!departmentId && !assignee->value(QStringLiteral("department_id")).isNull()) {
        // Without a department in the request the task takes that of its assignee, so a task an
        // admin gives to someone in department 1 lands in department 1. If the assignee has none,
        // the column stays null.
        departmentId = assignee->value(QStringLiteral("department_id")).toLongLong();
    }

    // One reading of the clock for created_at, updated_at and the first history row, so the three
    // agree.
    const qint64 now = json::now();
    const qint64 id = m_db.insert(
        QStringLiteral("INSERT INTO tasks(title, description, status, priority, deadline, department_id, creator_id, assignee_id, created_at, updated_at) "
                       "VALUES (?, ?, 'assigned', ?, ?, ?, ?, ?, ?, ?)"),
        {title, orNull(description), priority, deadline ? QVariant(deadline->toSecsSinceEpoch()) : QVariant(),
         orNull(departmentId), actor.id, *assigneeId, now, now});
    // The null old status makes this the first entry of the history; it needs the id that the
    // insert returned.
    recordStatus(m_db, id, QVariant(), QStringLiteral("assigned"), QVariant(), actor.id, now);
    // Someone who assigns a task to themselves gets no notification.
    if (*assigneeId != actor.id)
        NotificationService::notify(m_db, *assigneeId, QStringLiteral("task_assigned"), QStringLiteral("New task assigned"),
                                    QStringLiteral("%1 assigned you \"%2\".").arg(userName(m_db, actor.id), title), QStringLiteral("task"), id);
    return Response::data(m_records.task(id, actor), 201);
}

// Changes only the fields present in the body. Each block adds one "column = ?" to sets and one
// value to binds, and the two lists must stay in step. Values added for a field that failed are
// never written, since throwIfFailed comes before the UPDATE.
Response TaskService::update(Request &request)
{
    const Actor &actor = request.user();
    const QVariantMap task = visibleTask(request);
    // The task is known to be visible here, so the refusal can be a 403 without giving away
    // anything new.
    if (!task_rules::canEdit(task, actor))
        throw ApiError::forbidden(QStringLiteral("You cannot edit this task."));
    const qint64 id = task.value(QStringLiteral("id")).toLongLong();

    Validator v(request.input());
    QStringList sets;
    QVariantList binds;
    if (v.present(QStringLiteral("title"))) {
        const QString title = v.requiredText(QStringLiteral("title"));
        sets << QStringLiteral("title = ?");
        binds << title;
    }
    if (v.present(QStringLiteral("description"))) {
        const auto description = v.optText(QStringLiteral("description"), 10000);
        sets << QStringLiteral("description = ?");
        // An empty or null description clears the column to NULL.
        binds << (description && !description->isEmpty() ? QVariant(*description) : QVariant());
    }
    if (v.present(QStringLiteral("priority"))) {
        const auto priority = v.optChoice(QStringLiteral("priority"), kPriorities);
        // A priority that is present but null passes optChoice without an error, yet the task
        // needs one. The hasError test keeps a wrong word from getting two messages.
        if (!priority && !v.hasError(QStringLiteral("priority")))
            v.fail(QStringLiteral("priority"), QStringLiteral("The priority field is required."));
        sets << QStringLiteral("priority = ?");
        // The empty fallback only keeps the lists in step; a missing priority has failed by now,
        // so it is not stored.
        binds << priority.value_or(QString());
    }
    if (v.present(QStringLiteral("deadline"))) {
        const auto deadline = v.optDateTime(QStringLiteral("deadline"));
        sets << QStringLiteral("deadline = ?");
        // A null deadline in the body removes the deadline.
        binds << (deadline ? QVariant(deadline->toSecsSinceEpoch()) : QVariant());
    }
    std::optional<qint64> newAssignee;
    // The first key that yields a number wins and the other is skipped, so "assignee_id = ?"
    // enters the statement at most once.
    for (const QString key : {QStringLiteral("assigned_to"), QStringLiteral("assignee_id")}) {
        if (!v.present(key) || newAssignee)
            continue;
        newAssignee = v.requiredInt(key);
        if (newAssignee) {
            const auto user = m_db.row(QStringLiteral("SELECT status FROM users WHERE id = ?"), {*newAssignee});
            if (!user)
                v.fail(key, QStringLiteral("The selected assignee does not exist."));
            else if (user->value(QStringLiteral("status")).toString() != QLatin1String("active"))
                v.fail(key, QStringLiteral("The selected assignee is not active."));
            sets << QStringLiteral("assignee_id = ?");
            binds << *newAssignee;
        }
    }
    if (v.present(QStringLiteral("department_id"))) {
        const auto departmentId = v.optInt(QStringLiteral("department_id"));
        if (departmentId && !m_db.row(QStringLiteral("SELECT id FROM departments WHERE id = ?"), {*departmentId}))
            v.fail(QStringLiteral("department_id"), QStringLiteral("The selected department does not exist."));
        // Anyone but an admin may only repeat their own department; sending null to clear it is
        // refused too. This throws at once, ahead of errors collected for other fields, while an
        // unknown department still ends as a 422.
        if (!actor.isAdmin() && departmentId != actor.departmentId && !v.hasError(QStringLiteral("department_id")))
            throw ApiError::forbidden(QStringLiteral("Only administrators can move a task to another department."));
        sets << QStringLiteral("department_id = ?");
        binds << orNull(departmentId);
    }
    v.throwIfFailed();

    // A body with no known field writes nothing and leaves updated_at alone; the answer is the
    // unchanged record.
    if (!sets.isEmpty()) {
        sets << QStringLiteral("updated_at = ?");
        // The last two values match "updated_at = ?" and the id in WHERE, so they have to be added
        // after all field values.
        binds << json::now() << id;
        m_db.exec(QStringLiteral("UPDATE tasks SET %1 WHERE id = ?").arg(sets.join(QStringLiteral(", "))), binds);
    }
    const QVariant oldAssignee = task.value(QStringLiteral("assignee_id"));
    // task still holds the row from before the UPDATE, so this compares the old assignee with the
    // new one. Sending the same assignee again notifies nobody.
    if (newAssignee && (oldAssignee.isNull() || oldAssignee.toLongLong() != *newAssignee) && *newAssignee != actor.id) {
        // Read again because the same request may have changed the title.
        const QString title = m_db.scalar(QStringLiteral("SELECT title FROM tasks WHERE id = ?"), {id}).toString();
        NotificationService::notify(m_db, *newAssignee, QStringLiteral("task_assigned"), QStringLiteral("New task assigned"),
                                    QStringLiteral("%1 assigned you \"%2\".").arg(userName(m_db, actor.id), title), QStringLiteral("task"), id);
    }
    return Response::data(m_records.task(id, actor));
}

// The checks run in a fixed order that decides the status code: unknown action or hidden task 404,
// wrong person 403, bad note or wrong current status 422.
Response TaskService::transition(Request &request)
{
    const Actor &actor = request.user();
    const QString action = request.params.value(QStringLiteral("action"));
    const auto move = moveFor(action);
    if (!move)
        throw ApiError(404, QStringLiteral("Not found."));
    const QVariantMap task = visibleTask(request);
    const qint64 id = task.value(QStringLiteral("id")).toLongLong();
    const QString status = task.value(QStringLiteral("status")).toString();

    // The move decides which relation counts. Being allowed to review does not let a person start
    // or complete a task given to someone else.
    const bool permitted = move->byAssignee ? task_rules::isAssignee(task, actor) : task_rules::isReviewer(task, actor);
    if (!permitted)
        throw ApiError::forbidden(move->byAssignee ? QStringLiteral("Only the assignee can do this.")
                                                   : QStringLiteral("Only a reviewer of this task can do this."));
    Validator v(request.input());
    std::optional<QString> note;
    if (action == QLatin1String("return")) {
        note = v.optText(QStringLiteral("note"), 5000);
        // Returning a task must say why. The hasError test leaves a note of the wrong type with
        // its one message.
        if (!v.hasError(QStringLiteral("note")) && (!note || note->isEmpty()))
            v.fail(QStringLiteral("note"), QStringLiteral("The note field is required."));
    } else {
        note = v.optText(QStringLiteral("note"), 5000);
        // An optional note left empty is stored as NULL in the history, not as empty text.
        if (note && note->isEmpty())
            note.reset();
    }
    // Reported together with a missing note, so returning an approved task without one lists both
    // fields.
    if (!move->from.contains(status))
        v.fail(QStringLiteral("status"), QStringLiteral("A task in status %1 cannot move to %2.").arg(status, move->to));
    v.throwIfFailed();

    const qint64 now = json::now();
    // For "complete" this grows to "UPDATE tasks SET status = ?, updated_at = ?, completed_at = ?
    // WHERE id = ?" with the values completed, now, now, id. For "return" the third pair is left
    // out. The two stampColumn tests must agree or the values shift.
    QString sql = QStringLiteral("UPDATE tasks SET status = ?, updated_at = ?");
    if (!move->stampColumn.isEmpty())
        sql += QStringLiteral(", %1 = ?").arg(move->stampColumn);
    sql += QStringLiteral(" WHERE id = ?");
    QVariantList binds{move->to, now};
    if (!move->stampColumn.isEmpty())
        binds << now;
    binds << id;
    m_db.exec(sql, binds);
    recordStatus(m_db, id, status, move->to, orNull(note), actor.id, now);
    // The reason also becomes a comment, marked as a revision note, so it shows in the discussion.
    // The note is certain to be there, as its absence was thrown above.
    if (action == QLatin1String("return"))
        m_db.insert(QStringLiteral("INSERT INTO task_comments(task_id, user_id, comment, is_revision_note, created_at) VALUES (?, ?, ?, 1, ?)"),
                    {id, actor.id, *note, now});

    const QString title = task.value(QStringLiteral("title")).toString();
    const QString who = userName(m_db, actor.id);
    struct Notice { QString type, title, body; QVariant to; };
    Notice notice;
    // Starting and completing are reported to the creator, approving and returning to the
    // assignee.
    if (action == QLatin1String("start"))
        notice = {QStringLiteral("task_started"), QStringLiteral("Task started"), QStringLiteral("%1 started \"%2\".").arg(who, title), task.value(QStringLiteral("creator_id"))};
    else if (action == QLatin1String("complete"))
        notice = {QStringLiteral("task_completed"), QStringLiteral("Task completed"), QStringLiteral("%1 completed \"%2\" and it awaits your review.").arg(who, title), task.value(QStringLiteral("creator_id"))};
    else if (action == QLatin1String("approve"))
        notice = {QStringLiteral("task_approved"), QStringLiteral("Task approved"), QStringLiteral("%1 approved \"%2\".").arg(who, title), task.value(QStringLiteral("assignee_id"))};
    else
        notice = {QStringLiteral("task_revision"), QStringLiteral("Task returned for revision"), QStringLiteral("%1 returned \"%2\": %3").arg(who, title, *note), task.value(QStringLiteral("assignee_id"))};
    // Skips a task without such a person and the case where that person is the one acting, for
    // instance a creator who works on their own task.
    if (!notice.to.isNull() && notice.to.toLongLong() != actor.id)
        NotificationService::notify(m_db, notice.to.toLongLong(), notice.type, notice.title, notice.body, QStringLiteral("task"), id, now);
    return Response::data(m_records.task(id, actor));
}

// Seeing the task is enough to comment on it, whatever its status.
Response TaskService::comment(Request &request)
{
    const Actor &actor = request.user();
    const QVariantMap task = visibleTask(request);
    const qint64 id = task.value(QStringLiteral("id")).toLongLong();
    Validator v(request.input());
    const QString text = v.requiredText(QStringLiteral("comment"), 5000);
    v.throwIfFailed();
    const qint64 now = json::now();
    const qint64 commentId = m_db.insert(
        QStringLiteral("INSERT INTO task_comments(task_id, user_id, comment, is_revision_note, created_at) VALUES (?, ?, ?, 0, ?)"),
        {id, actor.id, text, now});
    // Creator and assignee can be the same person; the set makes sure they are told once.
    QSet<qint64> told;
    for (const QString key : {QStringLiteral("creator_id"), QStringLiteral("assignee_id")}) {
        const QVariant to = task.value(key);
        if (to.isNull() || to.toLongLong() == actor.id || told.contains(to.toLongLong()))
            continue;
        told.insert(to.toLongLong());
        NotificationService::notify(m_db, to.toLongLong(), QStringLiteral("task_comment"), QStringLiteral("New comment"),
                                    QStringLiteral("%1 commented on \"%2\".").arg(userName(m_db, actor.id), task.value(QStringLiteral("title")).toString()),
                                    QStringLiteral("task"), id, now);
    }
    // Answers with the new comment alone, not with the whole task.
    return Response::data(m_records.comment(commentId), 201);
}

} // namespace veldra::devserver
