/*
 * Fills the store with ready-made accounts, tasks, chats and notifications, in four sizes:
 * empty(), fixture(), demo() and large(). Each runs inside one transaction that ends with
 * commit(), and passes the ids returned by earlier inserts to later ones, so departments come
 * before users, and users before tasks and conversations. The small helpers above them write one
 * kind of record along with the rows that belong to it. Dates are counted back or forward from the
 * current time, so the data looks recent whenever it is created. large() writes much of its bulk
 * with direct inserts instead of the helpers.
 */
#include "seed.h"

#include "database.h"
#include "file_service.h"
#include "json_helpers.h"
#include "media.h"
#include "notification_service.h"
#include "passwords.h"
#include "task_service.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSet>

namespace veldra::devserver {
namespace {

// Timestamps here are whole seconds since the epoch, so these units can be added to or subtracted
// from json::now() directly.
constexpr qint64 kHour = 3600;
constexpr qint64 kDay = 86400;

} // namespace

// The first call fills m_hash and later calls return that same string, so a password changed on
// this Seeder after the first account was added would not reach the accounts that follow.
QString Seeder::passwordHash()
{
    // Every seeded account has the same, published demo password, so one derivation serves them
    // all and keeps start-up fast; accounts created or changed later get their own salt.
    if (m_hash.isEmpty())
        m_hash = passwords::hash(m_password);
    return m_hash;
}

// Returns the new row's id, which callers pass on as departmentId. Ids start above zero, which
// leaves 0 free to mean "no department" in the other helpers.
qint64 Seeder::department(const QString &name, const QString &description)
{
    return m_db.insert(QStringLiteral("INSERT INTO departments(name, description) VALUES (?, ?)"), {name, description});
}

// An empty phone and a departmentId of 0 are stored as NULL, not as an empty string or a zero that
// would point at no department. Accounts are dated 120 days back, which is earlier than the oldest
// task (about 90 days) or conversation (60 days) seeded below, so nobody acts before their account
// exists.
qint64 Seeder::user(const QString &name, const QString &email, const QString &role, qint64 departmentId,
                    const QString &phone, const QString &status)
{
    return m_db.insert(QStringLiteral("INSERT INTO users(name, email, phone, role, status, department_id, password_hash, created_at) "
                                      "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"),
                       {name, email, phone.isEmpty() ? QVariant() : QVariant(phone), role, status,
                        departmentId ? QVariant(departmentId) : QVariant(), passwordHash(), json::now() - 120 * kDay});
}

// Inserts a task in its final status, then replays the steps that lead there, so that the history,
// the stage times, the revision comment and the notifications agree with that status. Returns the
// task's id. A status other than the five handled here would be replayed as far as "completed"
// while the row keeps the given value.
qint64 Seeder::task(const TaskSpec &s)
{
    static const QStringList path = {QStringLiteral("assigned"), QStringLiteral("in_progress"), QStringLiteral("completed")};
    // The steps form a prefix of one path: assigned, in_progress, completed, and then either
    // approved or revision. An approved task thus has four steps, and one in progress has two.
    QStringList steps{QStringLiteral("assigned")};
    if (s.status != QLatin1String("assigned")) {
        steps << QStringLiteral("in_progress");
        if (s.status != QLatin1String("in_progress"))
            steps << QStringLiteral("completed");
        if (s.status == QLatin1String("approved"))
            steps << QStringLiteral("approved");
        if (s.status == QLatin1String("revision"))
            steps << QStringLiteral("revision");
    }
    const qint64 now = json::now();
    // The steps are spread evenly from creation towards an hour ago, with at least ten minutes for
    // each. Example: an approved task created 237 hours ago has a span of 236 hours and a step of
    // 59 hours, so its steps fall 0, 59, 118 and 177 hours after creation, and the approval is 60
    // hours old.
    const qint64 span = std::max<qint64>(steps.size() * 600, now - kHour - s.createdAt);
    const qint64 step = span / steps.size();
    // updated_at is the time of the last step, the same value the loop below reaches at its final
    // index. Empty description, zero deadline and zero department become NULL.
    const qint64 id = m_db.insert(
        QStringLiteral("INSERT INTO tasks(title, description, status, priority, deadline, department_id, creator_id, assignee_id, created_at, updated_at) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
        {s.title, s.description.isEmpty() ? QVariant() : QVariant(s.description), s.status, s.priority,
         s.deadline ? QVariant(s.deadline) : QVariant(), s.departmentId ? QVariant(s.departmentId) : QVariant(),
         s.creatorId, s.assigneeId, s.createdAt, s.createdAt + step * (steps.size() - 1)});
    // Stays null for the first step, since a new task has no earlier status; afterwards it holds
    // the status the next step starts from.
    QVariant previous;
    for (qsizetype i = 0; i < steps.size(); ++i) {
        const QString &to = steps.at(i);
        const qint64 at = s.createdAt + step * i;
        // The assignee starts and completes the work; the creator assigns, approves or sends it
        // back. This decides who is recorded as the actor and, further down, who has to be told.
        const bool byAssignee = to == QLatin1String("in_progress") || to == QLatin1String("completed");
        const qint64 actor = i == 0 ? s.creatorId : (byAssignee ? s.assigneeId : s.creatorId);
        const QVariant note = to == QLatin1String("revision") ? QVariant(s.revisionNote) : QVariant();
        TaskService::recordStatus(m_db, id, previous, to, note, actor, at);
        // Steps more than two days old produce notifications that are already read, so that only
        // recent events count as unread.
        const bool old = now - at > 2 * kDay;
        QString type, title;
        // A notification goes to the other party: the assignee by default, and the creator for the
        // two steps the assignee takes.
        qint64 to_user = s.assigneeId;
        if (to == QLatin1String("assigned")) { type = QStringLiteral("task_assigned"); title = QStringLiteral("New task assigned"); }
        else if (to == QLatin1String("in_progress")) { type = QStringLiteral("task_started"); title = QStringLiteral("Task started"); to_user = s.creatorId; }
        else if (to == QLatin1String("completed")) { type = QStringLiteral("task_completed"); title = QStringLiteral("Task completed"); to_user = s.creatorId; }
        else if (to == QLatin1String("approved")) { type = QStringLiteral("task_approved"); title = QStringLiteral("Task approved"); }
        else { type = QStringLiteral("task_revision"); title = QStringLiteral("Task returned for revision"); }
        // The insert above leaves the stage times unset, and each is filled when its step is
        // replayed. A task in revision therefore has started_at and completed_at but no
        // approved_at, because its path never goes through approval.
        if (to == QLatin1String("in_progress"))
            m_db.exec(QStringLiteral("UPDATE tasks SET started_at = ? WHERE id = ?"), {at, id});
        if (to == QLatin1String("completed"))
            m_db.exec(QStringLiteral("UPDATE tasks SET completed_at = ? WHERE id = ?"), {at, id});
        if (to == QLatin1String("approved"))
            m_db.exec(QStringLiteral("UPDATE tasks SET approved_at = ? WHERE id = ?"), {at, id});
        // The revision note is kept twice: in the status history through recordStatus, and as a
        // comment by the creator with is_revision_note set to 1, so it also appears in the task's
        // discussion.
        if (to == QLatin1String("revision"))
            m_db.insert(QStringLiteral("INSERT INTO task_comments(task_id, user_id, comment, is_revision_note, created_at) VALUES (?, ?, ?, 1, ?)"),
                        {id, actor, s.revisionNote, at});
        // Someone who assigns a task to themselves is not notified about their own steps.
        if (to_user != actor) {
            NotificationService::notify(m_db, to_user, type, title, QStringLiteral("\"%1\"").arg(s.title), QStringLiteral("task"), id, at);
            // last_insert_rowid() names the latest row inserted on this connection, so this update
            // has to follow notify() directly. Any insert placed between the two would make it
            // mark the wrong row, or none.
            if (old)
                m_db.exec(QStringLiteral("UPDATE notifications SET is_read = 1 WHERE id = last_insert_rowid()"));
        }
        previous = to;
    }
    return id;
}

// Creates the conversation and its participants but leaves last_message_at unset; message() moves
// it forward later. An empty name, as direct conversations pass, and a department of 0 are stored
// as NULL.
qint64 Seeder::conversation(const QString &type, const QString &name, qint64 departmentId, qint64 createdBy,
                            const QList<qint64> &participants, qint64 createdAt)
{
    const qint64 id = m_db.insert(QStringLiteral("INSERT INTO conversations(type, name, department_id, created_by, created_at) VALUES (?, ?, ?, ?, ?)"),
                                  {type, name.isEmpty() ? QVariant() : QVariant(name), departmentId ? QVariant(departmentId) : QVariant(), createdBy, createdAt});
    // OR IGNORE skips a row that would break a uniqueness constraint, so a list that names the
    // same person twice does not make the whole seeding fail.
    for (qint64 p : participants)
        m_db.exec(QStringLiteral("INSERT OR IGNORE INTO conversation_participants(conversation_id, user_id) VALUES (?, ?)"), {id, p});
    return id;
}

// Adds one message and returns its id, which callers need when they attach a file. An empty body
// becomes NULL, as for a voice message or a picture without a caption.
qint64 Seeder::message(qint64 conversationId, qint64 senderId, const QString &body, qint64 at, const QString &type)
{
    const qint64 id = m_db.insert(QStringLiteral("INSERT INTO messages(conversation_id, sender_id, body, type, created_at) VALUES (?, ?, ?, ?, ?)"),
                                  {conversationId, senderId, body.isEmpty() ? QVariant() : QVariant(body), type, at});
    // MAX keeps the latest time even when messages are added out of order, as happens when demo()
    // adds older showcase messages after the random ones. SQLite's two-argument MAX gives NULL if
    // either argument is NULL, so without COALESCE the first message would leave the column empty.
    m_db.exec(QStringLiteral("UPDATE conversations SET last_message_at = MAX(COALESCE(last_message_at, 0), ?) WHERE id = ?"), {at, conversationId});
    return id;
}

// Marks as read, for one user, the messages of a conversation up to and including the time until.
// It only sees rows that already exist, so call it after the messages are inserted. The user's own
// messages are left out, and rows already marked keep their first read time. Each message counts
// as read a minute after it was sent.
void Seeder::markReadUpTo(qint64 conversationId, qint64 userId, qint64 until)
{
    m_db.exec(QStringLiteral("INSERT OR IGNORE INTO message_reads(message_id, user_id, read_at) "
                             "SELECT id, ?, created_at + 60 FROM messages WHERE conversation_id = ? AND created_at <= ? AND sender_id <> ?"),
              {userId, conversationId, until, userId});
}

// The smallest usable store: one administrator without a department, who can sign in and create
// the rest.
void Seeder::empty()
{
    Database::Transaction transaction(m_db);
    user(QStringLiteral("Alex Morgan"), QStringLiteral("admin@orvanta.example"), QStringLiteral("admin"), 0);
    transaction.commit();
}

// A small, hand-written set without random choices, in which tasks cover the five statuses and
// people cover the three roles plus an inactive account. Only the clock changes from one run to
// the next. Code that relies on particular rows here will notice a change of order, since ids
// follow the order of insertion.
void Seeder::fixture()
{
    Database::Transaction transaction(m_db);
    const qint64 now = json::now();
    const qint64 eng = department(QStringLiteral("Engineering"), QStringLiteral("Builds the product"));
    const qint64 sales = department(QStringLiteral("Sales"), QStringLiteral("Sells the product"));
    const qint64 admin = user(QStringLiteral("Ada Admin"), QStringLiteral("admin@orvanta.example"), QStringLiteral("admin"), 0);
    const qint64 mona = user(QStringLiteral("Mona Manager"), QStringLiteral("mona@orvanta.example"), QStringLiteral("manager"), eng);
    const qint64 max = user(QStringLiteral("Max Manager"), QStringLiteral("max@orvanta.example"), QStringLiteral("manager"), sales);
    const qint64 sam = user(QStringLiteral("Sam Staff"), QStringLiteral("sam@orvanta.example"), QStringLiteral("staff"), eng, QStringLiteral("+1 555 0100"));
    const qint64 tia = user(QStringLiteral("Tia Staff"), QStringLiteral("tia@orvanta.example"), QStringLiteral("staff"), eng);
    const qint64 sid = user(QStringLiteral("Sid Seller"), QStringLiteral("sid@orvanta.example"), QStringLiteral("staff"), sales);
    user(QStringLiteral("Ina Inactive"), QStringLiteral("ina@orvanta.example"), QStringLiteral("staff"), eng, {}, QStringLiteral("inactive"));

    // The tasks are created an hour apart from here on, which gives them a definite order by
    // creation time. At ten days old, they also leave room for task() to spread their steps over
    // several days.
    const qint64 created = now - 10 * kDay;
    // The one task whose id is kept, because the comment further down refers to it. Its deadline
    // passed two days ago while it is still only assigned, so it is overdue.
    const qint64 t1 = task({QStringLiteral("Write release notes"), {}, QStringLiteral("assigned"), QStringLiteral("high"), now - 2 * kDay, eng, mona, sam, created, {}});
    task({QStringLiteral("Fix login bug"), QStringLiteral("Users cannot sign in with upper-case e-mail addresses"), QStringLiteral("in_progress"),
          QStringLiteral("urgent"), now + 3 * kDay, eng, mona, sam, created + kHour, {}});
    task({QStringLiteral("Review budget"), {}, QStringLiteral("completed"), QStringLiteral("medium"), now - kDay, eng, mona, tia, created + 2 * kHour, {}});
    task({QStringLiteral("Update pricing page"), {}, QStringLiteral("approved"), QStringLiteral("low"), now - 4 * kDay, sales, max, sid, created + 3 * kHour, {}});
    task({QStringLiteral("Prepare demo"), {}, QStringLiteral("revision"), QStringLiteral("high"), now - 5 * kDay, sales, max, sid, created + 4 * kHour,
          QStringLiteral("Add the third-quarter figures")});
    // The only task here with no deadline (0 is stored as NULL), and the only one given to a
    // manager by the administrator.
    task({QStringLiteral("Plan offsite"), {}, QStringLiteral("assigned"), QStringLiteral("medium"), 0, eng, admin, mona, created + 5 * kHour, {}});
    // An ordinary comment, with is_revision_note 0, in contrast to the one task() writes for the
    // task sent back for revision.
    m_db.insert(QStringLiteral("INSERT INTO task_comments(task_id, user_id, comment, is_revision_note, created_at) VALUES (?, ?, ?, 0, ?)"),
                {t1, mona, QStringLiteral("Please include the migration steps."), now - 3 * kDay});

    const qint64 general = conversation(QStringLiteral("channel"), QStringLiteral("general"), 0, admin, {admin, mona, sam}, now - 5 * kDay);
    const qint64 m1 = message(general, mona, QStringLiteral("Welcome to the team"), now - 3 * kHour);
    message(general, sam, QStringLiteral("Thanks!"), now - 2 * kHour);
    // Only the first message is marked as read. "Thanks!" stays unread for the administrator and
    // Mona, and the direct message below stays unread for Sam, so unread counts have known values:
    // one message for each of the three.
    for (qint64 reader : {admin, sam})
        m_db.exec(QStringLiteral("INSERT INTO message_reads(message_id, user_id, read_at) VALUES (?, ?, ?)"), {m1, reader, now - 2 * kHour});
    const qint64 direct = conversation(QStringLiteral("direct"), {}, 0, mona, {mona, sam}, now - 4 * kDay);
    message(direct, mona, QStringLiteral("Can you look at the login bug?"), now - kHour);
    transaction.commit();
}

// Builds a lively medium-sized store: 62 tasks, four channels and six direct conversations among
// 24 people. The order of the sections matters, because tasks and messages copy the files stored
// first, and the closing notifications look up tasks and conversations that must already be there.
void Seeder::demo()
{
    Database::Transaction transaction(m_db);
    // The fixed seed gives the same choices at each run, while the dates still follow the clock.
    // Adding, removing or moving a single random.bounded() call changes the choices made after it,
    // so expect different assignees, texts and deadlines after such an edit.
    QRandomGenerator random(20240611);
    const qint64 now = json::now();

    const qint64 eng = department(QStringLiteral("Engineering"), QStringLiteral("Product development, infrastructure and quality"));
    const qint64 design = department(QStringLiteral("Design"), QStringLiteral("Product, brand and research"));
    const qint64 marketing = department(QStringLiteral("Marketing"), QStringLiteral("Campaigns, content and events"));
    const qint64 ops = department(QStringLiteral("Operations"), QStringLiteral("Finance, people and facilities"));

    const qint64 admin = user(QStringLiteral("Alex Morgan"), QStringLiteral("admin@orvanta.example"), QStringLiteral("admin"), ops, QStringLiteral("+1 555 0100"));
    const qint64 priya = user(QStringLiteral("Priya Shah"), QStringLiteral("priya@orvanta.example"), QStringLiteral("manager"), eng, QStringLiteral("+1 555 0110"));
    const qint64 marco = user(QStringLiteral("Marco Rossi"), QStringLiteral("marco@orvanta.example"), QStringLiteral("manager"), design, QStringLiteral("+1 555 0120"));
    const qint64 hannah = user(QStringLiteral("Hannah Lee"), QStringLiteral("hannah@orvanta.example"), QStringLiteral("manager"), marketing, QStringLiteral("+1 555 0130"));

    // login serves both as the part of the address before the @ and as the key in byLogin, so the
    // lookups by name below must match it exactly.
    struct Person { const char *name; const char *login; qint64 dept; bool active; };
    const Person people[] = {
        {"Sam Carter", "sam", eng, true}, {"Nina Patel", "nina", eng, true}, {"Omar Haddad", "omar", eng, true},
        {"Lena Fischer", "lena", eng, true}, {"Diego Alvarez", "diego", eng, true}, {"Yuki Tanaka", "yuki", eng, true},
        {"Chloe Martin", "chloe", design, true}, {"Ravi Kumar", "ravi", design, true}, {"Emma Wilson", "emma", design, true},
        {"Jonas Berg", "jonas", design, true}, {"Sofia Costa", "sofia", design, true},
        {"Liam O'Brien", "liam", marketing, true}, {"Ava Thompson", "ava", marketing, true}, {"Noah Kim", "noah", marketing, true},
        {"Mia Johnson", "mia", marketing, true}, {"Ethan Brown", "ethan", marketing, false},
        {"Olivia Green", "olivia", ops, true}, {"Lucas Meyer", "lucas", ops, true}, {"Zara Ahmed", "zara", ops, true},
        {"Ben Walker", "ben", ops, true},
    };
    // staffOf and everyoneActive receive active people only. Since assignees and channel members
    // are drawn from these lists, the one inactive account gets no task and joins no conversation.
    QHash<qint64, QList<qint64>> staffOf;
    QList<qint64> everyoneActive{admin, priya, marco, hannah};
    QHash<QString, qint64> byLogin;
    // Counted up once per person, so the twenty staff numbers end in 0200 to 0219 and do not meet
    // those of the managers above.
    int phone = 200;
    for (const Person &p : people) {
        const qint64 id = user(QString::fromUtf8(p.name), QStringLiteral("%1@orvanta.example").arg(QLatin1String(p.login)), QStringLiteral("staff"), p.dept,
                               QStringLiteral("+1 555 0%1").arg(phone++), p.active ? QStringLiteral("active") : QStringLiteral("inactive"));
        byLogin.insert(QLatin1String(p.login), id);
        if (p.active) {
            staffOf[p.dept].append(id);
            everyoneActive.append(id);
        }
    }
    // Operations has no manager of its own; the administrator takes that place.
    const QHash<qint64, qint64> managerOf{{eng, priya}, {design, marco}, {marketing, hannah}, {ops, admin}};
    // Recently seen people show as online.
    for (qint64 id : {admin, priya, byLogin.value(QStringLiteral("sam")), byLogin.value(QStringLiteral("chloe"))})
        m_db.exec(QStringLiteral("UPDATE users SET last_seen_at = ? WHERE id = ?"), {now - 60, id});
    // COALESCE keeps the time just written for the four people shown as online, so this loop has
    // to come second. The others were last seen between ten minutes and 71 hours and ten minutes
    // ago.
    for (qint64 id : everyoneActive)
        m_db.exec(QStringLiteral("UPDATE users SET last_seen_at = COALESCE(last_seen_at, ?) WHERE id = ?"), {now - qint64(random.bounded(3 * 24)) * kHour - 600, id});

    // Attachment files, served by the service itself.
    const QList<QPair<QColor, QColor>> palettes = {{QColor(0x1E, 0x40, 0xAF), QColor(0x60, 0xA5, 0xFA)}, {QColor(0x10, 0xB9, 0x81), QColor(0xA7, 0xF3, 0xD0)},
                                                   {QColor(0xF5, 0x9E, 0x0B), QColor(0xFD, 0xE6, 0x8A)}, {QColor(0x7C, 0x3A, 0xED), QColor(0xF0, 0xAB, 0xFC)}};
    // Six pictures share four palettes, so pictures 4 and 5 reuse the colours of 0 and 1; the last
    // argument to media::png still differs for each of them.
    QStringList images;
    for (int i = 0; i < 6; ++i) {
        const auto &pal = palettes.at(i % palettes.size());
        images << FileService::store(m_db, "image/png", media::png(320, 200, pal.first, pal.second, 100 + i));
    }
    // voices is filled in the same order as voiceLengths, so one index gives both the file and its
    // length: voices.at(1) goes with 5. Keep the two in step, because the length is stored as
    // duration_seconds beside the file.
    const QList<int> voiceLengths = {3, 5, 8};
    QStringList voices;
    for (int i = 0; i < voiceLengths.size(); ++i)
        voices << FileService::store(m_db, "audio/wav", media::wav(voiceLengths.at(i), 330 + 60 * i));
    const QByteArray notes = "Orvanta planning notes\n\n- Q3 goals agreed\n- Hiring: two engineers, one designer\n- Offsite in October\n";
    const QString notesFile = FileService::store(m_db, "text/plain; charset=utf-8", notes);
    const QByteArray csv = "month,signups,revenue\nJanuary,120,8400\nFebruary,146,9900\nMarch,171,11800\n";
    const QString csvFile = FileService::store(m_db, "text/csv; charset=utf-8", csv);

    // The row refers to the name FileService::copy returns, not to the shared original, so
    // attachments made from the same picture do not share one stored name. Callers measure the
    // original and pass its size in.
    auto attach = [&](qint64 taskId, const QString &fileName, const QString &stored, const QString &type, qint64 size, QVariant duration, qint64 uploader, qint64 at) {
        m_db.insert(QStringLiteral("INSERT INTO task_attachments(task_id, file_name, stored_name, file_type, file_size, duration_seconds, uploader_id, created_at) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?)"), {taskId, fileName, FileService::copy(m_db, stored), type, size, duration, uploader, at});
    };
    // Reads the size recorded in the files table under the stored name. An unknown name would give
    // 0, so the file has to be stored first.
    auto fileSize = [&](const QString &stored) {
        return m_db.scalar(QStringLiteral("SELECT size FROM files WHERE name = ?"), {stored}).toLongLong();
    };

    // One list per department, in the order of departments below, with ten titles each. The task
    // loop indexes them with i % 4 and a literal 10, so a shorter list would be read past its end.
    const QList<QStringList> titles = {
        {"Migrate the build to the new CI runners", "Fix the crash when exporting reports", "Add rate limits to the public API",
         "Write the onboarding guide for new engineers", "Upgrade the database to the new major version", "Profile the slow dashboard queries",
         "Review the access rules for admin pages", "Automate the nightly backups check", "Remove the deprecated sync endpoint",
         "Set up alerts for failed payments"},
        {"Refresh the icon set", "Design the empty states for the task board", "Run usability sessions for the chat redesign",
         "Create the brand colour guidelines", "Prototype the new sign-in screen", "Audit contrast in the dark theme",
         "Prepare the design review for Q3", "Update the illustration library", "Sketch the mobile notifications panel",
         "Design the onboarding illustrations"},
        {"Plan the autumn product campaign", "Write the launch blog post", "Book the booth for the trade fair",
         "Refresh the newsletter template", "Analyse the spring campaign results", "Record the product demo video",
         "Update the website case studies", "Prepare the social media calendar", "Brief the agency on the new ads",
         "Plan the webinar series"},
        {"Close the books for last month", "Renew the office lease", "Organise the team offsite", "Collect the equipment requests",
         "Update the travel policy", "Run the quarterly payroll check", "Order the new laptops", "Plan the summer party",
         "Review the insurance contracts", "Prepare the board meeting pack"},
    };
    const QStringList descriptions = {
        "Keep the scope small and ship it in steps.", "See the notes from last week's meeting for the details.",
        "Coordinate with the other departments before starting.", "Customers have asked for this several times.",
        "", "Please attach the results when done.",
    };
    const QStringList commentPool = {
        "I started looking into this today.", "Can we push the deadline by two days?", "Looks good to me.",
        "I attached a first draft.", "Who should review this once it is done?", "Blocked until the vendor answers.",
        "Great work, thanks!", "Let's discuss it in the stand-up.", "I updated the description with the latest numbers.",
    };
    const QStringList revisionNotes = {
        "Please add the missing figures for March.", "The layout breaks on small screens; please fix it.",
        "Add tests for the error cases.", "The summary needs a clearer conclusion.",
    };
    const QStringList statuses = {"assigned", "in_progress", "completed", "approved", "revision"};
    const QStringList priorities = {"low", "medium", "high", "urgent"};
    const QList<qint64> departments = {eng, design, marketing, ops};

    int imageIndex = 0;
    // Statuses in which Sam already has an engineering task.
    QSet<QString> samStatuses;
    for (int i = 0; i < 62; ++i) {
        // Tasks go round the four departments in turn. i % 4 also picks the list of titles, which
        // is why both follow the same order.
        const qint64 dept = departments.at(i % 4);
        const QList<qint64> &staff = staffOf.value(dept);
        TaskSpec s;
        // The title moves on once per round of four departments, so the first 40 tasks have
        // different titles. Task 40 comes back to the first engineering title, and the suffix
        // added below tells the two apart.
        s.title = titles.at(i % 4).at((i / 4) % 10);
        if (i >= 40)
            s.title += QStringLiteral(" (follow-up)");
        s.description = descriptions.at(random.bounded(descriptions.size()));
        // Multiplying by 3 makes five tasks in a row take five different statuses: tasks 0 to 4
        // get indexes 0, 3, 1, 4 and 2. i / 5 then shifts the start of the next group, so task 5
        // begins at index 1.
        s.status = statuses.at((i * 3 + i / 5) % statuses.size());
        // i / 4 shifts the priority after each round of departments. Without it i % 4 would fix
        // both, and a department would have one priority throughout. With it, engineering tasks 0,
        // 4, 8 and 12 get low, medium, high and urgent.
        s.priority = priorities.at((i + i / 4) % priorities.size());
        s.departmentId = dept;
        // Every ninth task comes from the administrator, such as task 9 in Design; the others come
        // from the department's manager. In Operations that is the administrator in either case.
        s.creatorId = (i % 9 == 0 && dept != ops) ? admin : managerOf.value(dept);
        // Drawn even when one of the two rules below replaces the result, so those rules do not
        // disturb the random choices that follow.
        s.assigneeId = staff.at(random.bounded(staff.size()));
        // The staff account the README names gets one task in every status, so its board shows the flow.
        if (dept == eng && !samStatuses.contains(s.status)) {
            // Takes the first engineering task met in each status. With the formula above these
            // are tasks 0, 4, 12, 16 and 20; task 8 is "assigned" again and keeps its drawn
            // assignee.
            s.assigneeId = byLogin.value(QStringLiteral("sam"));
            samStatuses.insert(s.status);
        }
        if (i == 7)
            s.assigneeId = priya; // a manager with work of their own
        // Between 3 days and 42 days and 19 hours ago. The minimum of three days keeps the
        // attachment times below, up to three hours after creation, in the past.
        s.createdAt = now - (3 + qint64(random.bounded(40))) * kDay - qint64(random.bounded(20)) * kHour;
        // Out of six equally likely values, one gives no deadline, two give a past one (1 to 10
        // days ago) and three a future one (1 to 21 days ahead).
        const int deadlineKind = random.bounded(6);
        if (deadlineKind == 0)
            s.deadline = 0;
        else if (deadlineKind <= 2)
            s.deadline = now - (1 + qint64(random.bounded(10))) * kDay; // past: overdue unless done
        else
            s.deadline = now + (1 + qint64(random.bounded(21))) * kDay;
        // Moves the deadline back to the start of its local day. One day ahead of Tuesday 15:00 is
        // Wednesday 15:00, which becomes Wednesday 00:00 and is still in the future. 0 has to be
        // skipped, since it means "no deadline" and would otherwise turn into a date around 1970
        // wherever local time differs from UTC.
        if (s.deadline) // deadlines fall on local midnight, as the app picks them
            s.deadline = QDateTime::fromSecsSinceEpoch(s.deadline).date().startOfDay().toSecsSinceEpoch();
        // Set for each task, though task() uses it only when the status is "revision".
        s.revisionNote = revisionNotes.at(random.bounded(revisionNotes.size()));
        const qint64 id = task(s);

        const int comments = random.bounded(4);
        for (int c = 0; c < comments; ++c) {
            const qint64 author = (c % 2 == 0) ? s.assigneeId : s.creatorId;
            // Spreads the comments between creation and now without reaching either end. With
            // three comments on a task ten days old, they fall on days 2, 4 and 6. The assignee
            // writes the first, and the two then take turns.
            const qint64 at = s.createdAt + (now - s.createdAt) * (c + 1) / (comments + 2);
            m_db.insert(QStringLiteral("INSERT INTO task_comments(task_id, user_id, comment, is_revision_note, created_at) VALUES (?, ?, ?, 0, ?)"),
                        {id, author, commentPool.at(random.bounded(commentPool.size())), at});
        }
        // i % 4 == 1 is also the index of Design, so screenshots appear on design tasks only. The
        // three attachment rules are independent of each other: task 17 meets them all and gets a
        // screenshot, an eight-second voice note and the CSV file.
        if (i % 4 == 1) {
            const QString stored = images.at(imageIndex++ % images.size());
            attach(id, QStringLiteral("screenshot-%1.png").arg(i), stored, QStringLiteral("image/png"), fileSize(stored), QVariant(), s.assigneeId, s.createdAt + kHour);
        }
        if (i % 7 == 3) {
            // i is reused to choose the recording, so task 3 gets the three-second one and task 10
            // the five-second one.
            const int v = i % voiceLengths.size();
            const QString stored = voices.at(v);
            attach(id, QStringLiteral("voice-note-%1.wav").arg(i), stored, QStringLiteral("audio/wav"), fileSize(stored), voiceLengths.at(v), s.creatorId, s.createdAt + 2 * kHour);
        }
        if (i % 5 == 2) {
            // Even tasks get the notes and odd ones the figures: task 2 the text file, task 7 the
            // CSV. The type on the attachment leaves out the charset that was given when the file
            // was stored.
            const bool text = i % 2 == 0;
            const QString stored = text ? notesFile : csvFile;
            attach(id, text ? QStringLiteral("planning-notes.txt") : QStringLiteral("q1-figures.csv"), stored, text ? QStringLiteral("text/plain") : QStringLiteral("text/csv"), fileSize(stored), QVariant(), s.creatorId, s.createdAt + 3 * kHour);
        }
    }

    // Chat: channels per department and for everyone, and a few direct conversations.
    const QStringList chatter = {
        "Good morning, everyone!", "Has anyone seen the latest build numbers?", "The review is moved to 3 pm.",
        "Thanks for the quick fix!", "I'll be out of office on Friday.", "Can someone take a look at my pull request?",
        "Lunch at the usual place?", "The client loved the demo.", "Reminder: timesheets are due today.",
        "I pushed the new version to staging.", "Let's keep the meeting short today.", "Does anyone have the slides from yesterday?",
        "Nice work on the launch, team.", "I'm on it.", "Sounds good to me.", "Could we move this to next week?",
    };
    struct Channel { QString name; qint64 dept; QList<qint64> members; };
    // "general" comes first on purpose: it gets the lowest conversation id, and the closing loop
    // picks the channel with the lowest id for each person. A dept of 0 marks it as belonging to
    // no department.
    QList<Channel> channels{{QStringLiteral("general"), 0, everyoneActive}};
    // Operations gets no channel of its own; its people meet in "general".
    for (qint64 dept : {eng, design, marketing}) {
        QList<qint64> members = staffOf.value(dept);
        // The administrator is added to each department channel, and does not appear in staffOf,
        // so nobody is listed twice.
        members << managerOf.value(dept) << admin;
        const QString name = m_db.scalar(QStringLiteral("SELECT lower(name) FROM departments WHERE id = ?"), {dept}).toString();
        channels.append({name, dept, members});
    }
    // Channels are appended first and direct conversations after them. The position of the
    // showcase conversation below depends on this order.
    QList<QPair<qint64, QList<qint64>>> conversations;
    for (const Channel &c : channels)
        conversations.append({conversation(QStringLiteral("channel"), c.name, c.dept, admin, c.members, now - 60 * kDay), c.members});
    // The pair of the administrator and Priya must stay first, since the showcase is taken from
    // the first direct conversation and its messages name these two as senders. The first person
    // of each pair is recorded as the creator.
    const QList<QPair<qint64, qint64>> directs = {{admin, priya}, {admin, marco}, {priya, byLogin.value(QStringLiteral("sam"))},
                                                  {byLogin.value(QStringLiteral("sam")), byLogin.value(QStringLiteral("nina"))},
                                                  {marco, byLogin.value(QStringLiteral("chloe"))}, {hannah, byLogin.value(QStringLiteral("liam"))}};
    for (const auto &[a, b] : directs)
        conversations.append({conversation(QStringLiteral("direct"), {}, 0, a, {a, b}, now - 30 * kDay), {a, b}});

    // The first direct conversation (the administrator and Priya) shows every kind of message
    // in its latest hours, on both sides: pictures, a voice note and a file.
    const qint64 showcase = conversations.at(channels.size()).first;
    auto showcaseMessages = [&](qint64 conversationId) {
        // Writes the message first, because the attachment row needs its id, and then attaches a
        // fresh copy of the stored file.
        const auto withFile = [&](qint64 sender, const QString &body, qint64 at, const QString &type, const QString &name,
                                  const QString &stored, const QString &mime, QVariant duration) {
            const qint64 msg = message(conversationId, sender, body, at, type);
            m_db.insert(QStringLiteral("INSERT INTO message_attachments(message_id, file_name, stored_name, file_type, file_size, duration_seconds) "
                                       "VALUES (?, ?, ?, ?, ?, ?)"),
                        {msg, name, FileService::copy(m_db, stored), mime, fileSize(stored), duration});
        };
        // The messages are placed at fixed distances from three hours ago; the last, 3000 seconds
        // later, is 2 hours and 10 minutes old, so none lies in the future.
        const qint64 base = now - 3 * kHour;
        message(conversationId, priya, QStringLiteral("Morning! The new dashboard mock-ups are ready."), base);
        withFile(priya, QStringLiteral("Here is the overview screen"), base + 120, QStringLiteral("image"), QStringLiteral("dashboard-overview.png"),
                 images.at(0), QStringLiteral("image/png"), QVariant());
        withFile(admin, {}, base + 600, QStringLiteral("image"), QStringLiteral("team-board.png"), images.at(3), QStringLiteral("image/png"), QVariant());
        message(conversationId, admin, QStringLiteral("Looks great. I sketched the board view on top of it."), base + 660);
        withFile(priya, {}, base + 1500, QStringLiteral("voice"), QStringLiteral("voice-message.wav"), voices.at(1),
                 QStringLiteral("audio/wav"), voiceLengths.at(1));
        withFile(admin, QStringLiteral("Notes from the planning session"), base + 2400, QStringLiteral("file"), QStringLiteral("planning-notes.txt"),
                 notesFile, QStringLiteral("text/plain"), QVariant());
        message(conversationId, priya, QStringLiteral("Thanks, I'll go through them before the review."), base + 3000);
    };

    // Counts voice messages across all conversations, so the recordings take turns instead of
    // starting over with the shortest in each conversation.
    int voice = 0;
    for (const auto &[conversationId, members] : conversations) {
        // Groups get 14 to 19 messages, conversations between two people 6 to 10.
        const int count = members.size() > 2 ? 14 + random.bounded(6) : 6 + random.bounded(5);
        qint64 at = now - 6 * kDay;
        // Divides six days, less twenty minutes, among the messages. Each step below is at least
        // half of this gap and shorter than the whole, so the last message stays more than twenty
        // minutes in the past. With ten messages the gap is 51720 seconds, and steps run from
        // 25860 to 51719.
        const qint64 gap = (6 * kDay - 20 * 60) / count;
        for (int m = 0; m < count; ++m) {
            // The time always moves forward, so within this loop the order of ids is also the
            // order of time.
            at += gap / 2 + qint64(random.bounded(int(gap / 2)));
            const qint64 sender = members.at(random.bounded(members.size()));
            // One message in 14 on average is a picture, one a voice message and one a file; the
            // remaining eleven values give plain text.
            const int kind = random.bounded(14);
            if (kind == 0) {
                const qint64 msg = message(conversationId, sender, QStringLiteral("Here is the latest mock-up"), at, QStringLiteral("image"));
                const QString stored = images.at(random.bounded(images.size()));
                m_db.insert(QStringLiteral("INSERT INTO message_attachments(message_id, file_name, stored_name, file_type, file_size) VALUES (?, ?, ?, 'image/png', ?)"),
                            {msg, QStringLiteral("mockup.png"), FileService::copy(m_db, stored), fileSize(stored)});
            } else if (kind == 1) {
                const int v = voice++ % voiceLengths.size();
                const QString stored = voices.at(v);
                const qint64 msg = message(conversationId, sender, {}, at, QStringLiteral("voice"));
                m_db.insert(QStringLiteral("INSERT INTO message_attachments(message_id, file_name, stored_name, file_type, file_size, duration_seconds) VALUES (?, ?, ?, 'audio/wav', ?, ?)"),
                            {msg, QStringLiteral("voice-message.wav"), FileService::copy(m_db, stored), fileSize(stored), voiceLengths.at(v)});
            } else if (kind == 2) {
                const qint64 msg = message(conversationId, sender, QStringLiteral("Notes from the planning session"), at, QStringLiteral("file"));
                m_db.insert(QStringLiteral("INSERT INTO message_attachments(message_id, file_name, stored_name, file_type, file_size) VALUES (?, ?, ?, 'text/plain', ?)"),
                            {msg, QStringLiteral("planning-notes.txt"), FileService::copy(m_db, notesFile), fileSize(notesFile)});
            } else {
                message(conversationId, sender, chatter.at(random.bounded(chatter.size())), at);
            }
        }
        // Has to run before the read marks and the lookup of the last message, as both work only
        // on messages already in the store.
        if (conversationId == showcase)
            showcaseMessages(conversationId);
        // Everyone has read all but the last day; some have read everything.
        for (qint64 member : members)
            markReadUpTo(conversationId, member, random.bounded(3) == 0 ? now : now - kDay);
        // The newest message of each conversation notifies who has not read it.
        const auto last = m_db.row(QStringLiteral("SELECT id, sender_id, body, created_at FROM messages WHERE conversation_id = ? ORDER BY id DESC LIMIT 1"), {conversationId});
        // The last message is the one with the highest id. If it is over a day old, the marks
        // above already cover its readers and nobody is notified.
        if (last) {
            const QString sender = m_db.scalar(QStringLiteral("SELECT name FROM users WHERE id = ?"), {last->value(QStringLiteral("sender_id"))}).toString();
            for (qint64 member : members) {
                // Own messages never get a read mark from markReadUpTo(), so without this check
                // the sender would look like someone who has not read the message and would be
                // notified about it.
                if (member == last->value(QStringLiteral("sender_id")).toLongLong())
                    continue;
                if (m_db.row(QStringLiteral("SELECT 1 FROM message_reads WHERE message_id = ? AND user_id = ?"), {last->value(QStringLiteral("id")), member}))
                    continue;
                // Carries the message's own time, so the notification sorts beside the message and
                // not at the moment of seeding. A message without text gives an empty body.
                NotificationService::notify(m_db, member, QStringLiteral("new_message"), QStringLiteral("New message from %1").arg(sender),
                                            last->value(QStringLiteral("body")).toString(), QStringLiteral("conversation"), conversationId,
                                            last->value(QStringLiteral("created_at")).toLongLong());
            }
        }
    }

    // A few fresh, unread notifications for every manager and the admin, minutes old, so the
    // notifications panel shows a "Today" group beside the older ones.
    for (qint64 who : everyoneActive) {
        // Takes the latest task the person created or was given. The loop runs over all active
        // accounts, staff included; someone with no task simply gets no task notification.
        const auto task = m_db.row(QStringLiteral("SELECT id, title FROM tasks WHERE creator_id = ? OR assignee_id = ? ORDER BY id DESC LIMIT 1"), {who, who});
        // The lowest id among the person's channels is "general", which was created first and has
        // all active people as members.
        const auto chat = m_db.row(QStringLiteral("SELECT c.id, c.name FROM conversations c JOIN conversation_participants p ON p.conversation_id = c.id "
                                                  "WHERE p.user_id = ? AND c.type <> 'direct' ORDER BY c.id LIMIT 1"), {who});
        if (task) {
            NotificationService::notify(m_db, who, QStringLiteral("task_comment"), QStringLiteral("New comment on a task"),
                                        QStringLiteral("\"%1\"").arg(task->value(QStringLiteral("title")).toString()), QStringLiteral("task"),
                                        task->value(QStringLiteral("id")).toLongLong(), now - 25 * 60);
        }
        if (chat) {
            NotificationService::notify(m_db, who, QStringLiteral("new_message"), QStringLiteral("New message in #%1").arg(chat->value(QStringLiteral("name")).toString()),
                                        QStringLiteral("The review is moved to 3 pm."), QStringLiteral("conversation"),
                                        chat->value(QStringLiteral("id")).toLongLong(), now - 4 * 60);
        }
    }
    transaction.commit();
}


// Builds a store at company size: 1,000 people, 10,000 tasks, a thread of 5,000 messages, 299
// further conversations and 2,000 notifications. Nothing is drawn at random; choices follow from
// the loop counters, so two runs differ only in their dates.
void Seeder::large()
{
    // One transaction and the store's cached statements keep this to a few seconds.
    Database::Transaction transaction(m_db);
    const qint64 now = json::now();

    const QStringList departments = {QStringLiteral("Engineering"), QStringLiteral("Design"), QStringLiteral("Marketing"),
                                     QStringLiteral("Operations"), QStringLiteral("Sales")};
    // The position in this list is what links a department to its manager, so deptIds and managers
    // must keep the same order and length.
    QList<qint64> deptIds;
    for (const QString &d : departments)
        deptIds << department(d, d + QStringLiteral(" at company size"));

    const qint64 admin = user(QStringLiteral("Alex Morgan"), QStringLiteral("admin@orvanta.example"), QStringLiteral("admin"), deptIds.at(3));
    QList<qint64> managers;
    const char *const managerNames[] = {"Priya Shah", "Marco Rossi", "Hannah Lee", "Grace Okafor", "Tomas Novak"};
    const char *const managerLogins[] = {"priya", "marco", "hannah", "grace", "tomas"};
    for (int i = 0; i < 5; ++i)
        managers << user(QString::fromLatin1(managerNames[i]), QStringLiteral("%1@orvanta.example").arg(QLatin1String(managerLogins[i])),
                         QStringLiteral("manager"), deptIds.at(i));
    const qint64 sam = user(QStringLiteral("Sam Carter"), QStringLiteral("sam@orvanta.example"), QStringLiteral("staff"), deptIds.at(0));
    const QStringList first = {QStringLiteral("Nina"), QStringLiteral("Omar"), QStringLiteral("Lena"), QStringLiteral("Diego"), QStringLiteral("Yuki"),
                               QStringLiteral("Chloe"), QStringLiteral("Ravi"), QStringLiteral("Emma"), QStringLiteral("Jonas"), QStringLiteral("Sofia"),
                               QStringLiteral("Liam"), QStringLiteral("Ava"), QStringLiteral("Noah"), QStringLiteral("Mia"), QStringLiteral("Olivia"),
                               QStringLiteral("Lucas"), QStringLiteral("Zara"), QStringLiteral("Ben"), QStringLiteral("Iris"), QStringLiteral("Felix")};
    const QStringList last = {QStringLiteral("Patel"), QStringLiteral("Haddad"), QStringLiteral("Fischer"), QStringLiteral("Alvarez"), QStringLiteral("Tanaka"),
                              QStringLiteral("Martin"), QStringLiteral("Kumar"), QStringLiteral("Wilson"), QStringLiteral("Berg"), QStringLiteral("Costa"),
                              QStringLiteral("Brien"), QStringLiteral("Thompson"), QStringLiteral("Kim"), QStringLiteral("Johnson"), QStringLiteral("Green"),
                              QStringLiteral("Meyer"), QStringLiteral("Ahmed"), QStringLiteral("Walker"), QStringLiteral("Novak"), QStringLiteral("Okafor")};
    // Staff up to 1,000 people in all; the first 40 (Sam among them) carry the tasks.
    QList<qint64> staff{sam};
    QHash<qint64, qint64> deptOf{{sam, deptIds.at(0)}};
    // Counts the administrator, the five managers and the staff so far, and stops at 1,000. Sam is
    // already in the list, so 993 people are added and staff ends with 994 entries.
    for (int n = 0; 1 + int(managers.size()) + int(staff.size()) < 1000; ++n) {
        // The last name changes after each round of first names, giving 20 times 20 = 400
        // different names. Person 400 is called the same as person 0, but the number in the
        // address still tells them apart.
        const QString name = first.at(n % first.size()) + QLatin1Char(' ') + last.at((n / first.size()) % last.size());
        const qint64 dept = deptIds.at(n % deptIds.size());
        const qint64 id = user(name, QStringLiteral("staff%1@orvanta.example").arg(n + 1, 4, 10, QLatin1Char('0')), QStringLiteral("staff"), dept);
        staff << id;
        deptOf.insert(id, dept);
    }
    m_db.exec(QStringLiteral("UPDATE users SET last_seen_at = ? WHERE id IN (?, ?)"), {now - 60, admin, sam});

    // Tasks: every status, 40 assignees, deadlines from two months past to four months ahead.
    static const QStringList statuses = {QStringLiteral("assigned"), QStringLiteral("in_progress"), QStringLiteral("completed"),
                                         QStringLiteral("revision"), QStringLiteral("approved")};
    static const QStringList priorities = {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("urgent")};
    static const QStringList subjects = {QStringLiteral("release notes"), QStringLiteral("login flow"), QStringLiteral("quarterly budget"),
                                         QStringLiteral("pricing page"), QStringLiteral("onboarding guide"), QStringLiteral("supplier contract"),
                                         QStringLiteral("brand refresh"), QStringLiteral("support backlog"), QStringLiteral("hiring plan"),
                                         QStringLiteral("office move")};
    static const QStringList verbs = {QStringLiteral("Review"), QStringLiteral("Prepare"), QStringLiteral("Update"), QStringLiteral("Fix"),
                                      QStringLiteral("Plan"), QStringLiteral("Draft")};
    for (int i = 0; i < 10000; ++i) {
        // Each of the first 40 staff members gets 250 tasks, and the task takes its department
        // from the assignee, so the manager found below is the assignee's own.
        const qint64 assignee = staff.at(i % 40);
        const qint64 dept = deptOf.value(assignee);
        const qint64 creator = managers.at(deptIds.indexOf(dept));
        // i / 5 matters here: i % 40 already fixes i % 5, so without the shift a person would have
        // all 250 tasks in one status. With it, Sam's tasks 0, 40, 80, 120 and 160 get indexes 0,
        // 3, 1, 4 and 2.
        const QString status = statuses.at((i * 7 + i / 5) % statuses.size());
        // From 90 to 11 days ago. Subtracting i seconds keeps tasks that fall on the same day from
        // sharing one creation time.
        const qint64 created = now - (90 - (i % 80)) * kDay - i;
        // Every eleventh task has no deadline. The others range from 60 days back to 119 days
        // ahead, plus some hours: task 100 is due in 40 days and 4 hours.
        const qint64 deadline = i % 11 == 0 ? 0 : now + (qint64(i % 180) - 60) * kDay + (i % 24) * kHour;
        // Verb and subject repeat after 60 tasks, so the number makes the title unique: i = 7
        // gives "Prepare login flow #8".
        const QString title = QStringLiteral("%1 %2 #%3").arg(verbs.at(i % verbs.size()), subjects.at((i / 6) % subjects.size())).arg(i + 1);
        // Written directly and not through task(), so these tasks get a status history but no step
        // notifications, stage times or revision comments.
        const qint64 id = m_db.insert(
            QStringLiteral("INSERT INTO tasks(title, description, status, priority, deadline, department_id, creator_id, assignee_id, created_at, updated_at) "
                           "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?)"),
            {title, i % 3 == 0 ? QVariant() : QVariant(QStringLiteral("Part of the %1 work stream").arg(subjects.at(i % subjects.size()))),
             status, priorities.at((i / 3) % priorities.size()), deadline ? QVariant(deadline) : QVariant(), dept, creator, assignee,
             created, created + kHour});
        // The path that leads to the status, one step an hour.
        QStringList steps{QStringLiteral("assigned")};
        // Follows the same path as task(): approved and revision both pass through "completed"
        // first.
        if (status != QLatin1String("assigned")) {
            steps << QStringLiteral("in_progress");
            if (status != QLatin1String("in_progress"))
                steps << QStringLiteral("completed");
            if (status == QLatin1String("approved") || status == QLatin1String("revision"))
                steps << status;
        }
        QVariant previous;
        for (qsizetype s = 0; s < steps.size(); ++s) {
            const bool byAssignee = steps.at(s) == QLatin1String("in_progress") || steps.at(s) == QLatin1String("completed");
            const QVariant note = steps.at(s) == QLatin1String("revision") ? QVariant(QStringLiteral("Please add the missing figures")) : QVariant();
            // Even the longest path ends three hours after creation, well before now, as the
            // youngest task is 11 days old.
            TaskService::recordStatus(m_db, id, previous, steps.at(s), note, s == 0 || !byAssignee ? creator : assignee, created + s * kHour);
            previous = steps.at(s);
        }
    }

    // Attachment files for the long thread: a picture and a file every few hundred messages.
    const QString picture = FileService::store(m_db, "image/png", media::png(320, 200, QColor(0x1E, 0x40, 0xAF), QColor(0x60, 0xA5, 0xFA), 7));
    const QString sheet = FileService::store(m_db, "text/csv; charset=utf-8", "week,done\n1,12\n2,17\n3,21\n");
    // The sizes are read once here, since the copies made in the loop below come from these same
    // two files.
    const qint64 pictureSize = m_db.scalar(QStringLiteral("SELECT size FROM files WHERE name = ?"), {picture}).toLongLong();
    const qint64 sheetSize = m_db.scalar(QStringLiteral("SELECT size FROM files WHERE name = ?"), {sheet}).toLongLong();

    // The long thread, oldest first, two minutes apart and ending an hour ago.
    static const QStringList lines = {QStringLiteral("Morning! Any news on the build?"), QStringLiteral("Still running, I will tell you."),
                                      QStringLiteral("The figures look right to me."), QStringLiteral("Can you check the second table?"),
                                      QStringLiteral("Done, pushed a fix."), QStringLiteral("Thanks, looks good now.")};
    const qint64 thread = conversation(QStringLiteral("direct"), {}, 0, admin, {admin, sam}, now - 30 * kDay);
    // 5000 steps of 120 seconds are just under seven days. The last message, number 4999, is
    // therefore 62 minutes old, and the first is still far younger than the conversation itself.
    const qint64 threadStart = now - kHour - 5000 * 120;
    for (int i = 0; i < 5000; ++i) {
        const qint64 at = threadStart + qint64(i) * 120;
        const qint64 sender = i % 2 ? sam : admin;
        // Pictures fall on even numbers (150, 450 and so on) and files on odd ones (399, 799 and
        // so on), so no message has both. For the same reason the pictures come from the
        // administrator and the files from Sam.
        const bool withPicture = i % 300 == 150;
        const bool withFile = i % 400 == 399;
        const QString type = withPicture ? QStringLiteral("image") : withFile ? QStringLiteral("file") : QStringLiteral("text");
        const QString body = withPicture || withFile ? QString() : QStringLiteral("%1 (%2)").arg(lines.at(i % lines.size())).arg(i + 1);
        // Skips message(), which would also update the conversation for each of the 5,000 rows;
        // the time of the last message is set once after the loop instead.
        const qint64 msg = m_db.insert(QStringLiteral("INSERT INTO messages(conversation_id, sender_id, body, type, created_at) VALUES (?, ?, ?, ?, ?)"),
                                       {thread, sender, body.isEmpty() ? QVariant() : QVariant(body), type, at});
        if (withPicture)
            m_db.insert(QStringLiteral("INSERT INTO message_attachments(message_id, file_name, stored_name, file_type, file_size) VALUES (?, ?, ?, 'image/png', ?)"),
                        {msg, QStringLiteral("chart-%1.png").arg(i + 1), FileService::copy(m_db, picture), pictureSize});
        if (withFile)
            m_db.insert(QStringLiteral("INSERT INTO message_attachments(message_id, file_name, stored_name, file_type, file_size) VALUES (?, ?, ?, 'text/csv', ?)"),
                        {msg, QStringLiteral("progress-%1.csv").arg(i + 1), FileService::copy(m_db, sheet), sheetSize});
    }
    // 4999 is the index of the last message, so this has to change together with the loop's limit.
    m_db.exec(QStringLiteral("UPDATE conversations SET last_message_at = ? WHERE id = ?"), {threadStart + 4999 * 120, thread});
    // Messages 4991 to 4999 stay unread for the administrator. Sam sent the odd ones, so five
    // count as unread, while Sam himself has read everything.
    markReadUpTo(thread, admin, threadStart + 4990 * 120);
    markReadUpTo(thread, sam, now);

    // 299 more conversations with the administrator: a channel per ten, the rest direct.
    for (int c = 0; c < 299; ++c) {
        // c = 0, 10, 20 up to 290 give 30 channels; the other 269 are direct conversations.
        const bool channel = c % 10 == 0;
        // The 1 skips Sam at index 0, who already shares the long thread with the administrator. c
        // * 3 stays below the number of remaining staff, so no person is picked twice and no pair
        // gets two direct conversations.
        const qint64 other = staff.at(1 + (c * 3) % (staff.size() - 1));
        QList<qint64> members{admin, other};
        if (channel)
            for (int k = 1; k <= 8; ++k)
                members << staff.at((c * 7 + k * 13) % staff.size());
        // Later conversations are created later, yet their messages below are older. Even for c =
        // 298 the conversation is about 47 days old and its messages about 37, so no message comes
        // before its conversation.
        const qint64 created = now - 60 * kDay + c * kHour;
        const qint64 id = conversation(channel ? QStringLiteral("channel") : QStringLiteral("direct"),
                                       channel ? QStringLiteral("team-%1").arg(c / 10 + 1) : QString(), 0, admin, members, created);
        // One to three messages, a minute apart. The other person writes first, so each
        // conversation holds at least one message that the administrator did not send.
        const int count = 1 + c % 3;
        for (int m = 0; m < count; ++m)
            message(id, m % 2 ? admin : other, QStringLiteral("Note %1 in conversation %2").arg(m + 1).arg(c + 1),
                    now - 2 * kHour - qint64(c) * 3 * kHour - (count - m) * 60);
        // Every fourth conversation (c = 0, 4, 8 and so on) stays unread for the administrator, 75
        // in total.
        if (c % 4)
            markReadUpTo(id, admin, now);
    }

    // 2,000 notifications for the administrator, newest first every twenty minutes: the first
    // few unread, then one unread in every 97 reaching far down the list.
    static const QStringList types = {QStringLiteral("task_assigned"), QStringLiteral("task_completed"), QStringLiteral("task_comment"),
                                      QStringLiteral("new_message"), QStringLiteral("task_approved")};
    for (int n = 0; n < 2000; ++n) {
        const QString type = types.at(n % types.size());
        const bool aboutMessage = type == QLatin1String("new_message");
        // Task ids are not collected above, so this relies on the 10,000 tasks having the ids 1 to
        // 10000, as in a table that was empty before. The step of 37 spreads the references over
        // the tasks: n = 1 points at task 38.
        const qint64 ref = aboutMessage ? thread : qint64(1 + (n * 37) % 10000);
        const QString key = aboutMessage ? QStringLiteral("conversation_id") : QStringLiteral("task_id");
        // Repeats the reference as JSON under a key that depends on its kind, for example
        // {"task_id":38}.
        const QByteArray data = QJsonDocument(QJsonObject{{key, ref}}).toJson(QJsonDocument::Compact);
        // Gives 33 unread in total: the 12 newest, and 21 more at n = 50, 147 and so on up to
        // 1990.
        const bool unread = n < 12 || n % 97 == 50;
        // Inserted directly so that is_read and data can be set in the same statement. n = 0 is
        // the newest, five minutes old and titled "Update 2000"; the numbers fall as the entries
        // get older, back to nearly 28 days ago.
        m_db.insert(QStringLiteral("INSERT INTO notifications(user_id, type, title, body, reference_type, reference_id, data, is_read, created_at) "
                                   "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)"),
                    {admin, type, QStringLiteral("Update %1").arg(2000 - n), QStringLiteral("Notification number %1").arg(2000 - n),
                     aboutMessage ? QStringLiteral("conversation") : QStringLiteral("task"), ref, QString::fromUtf8(data), unread ? 0 : 1,
                     now - 300 - qint64(n) * 20 * 60});
    }
    transaction.commit();
}

} // namespace veldra::devserver
