/*
 * Shows a task's comments, followed by those still waiting in the outbox, and hands new ones to
 * the task's controller. Both setTask and the outbox's changed signal lead to rebuildList, which
 * compares keys of what should be shown with m_shown and replaces the tiles only when they differ.
 * The button and Ctrl+Enter both end in send(), which leaves the field as it is. The field is
 * emptied later by showWork, once the controller's count of posts rises above m_postsSeen.
 */
#include "features/tasks/task_comments.h"

#include "widgets/accessibility.h"

#include "core/format.h"
#include "core/graph/async.h"
#include "core/graph/bind.h"
#include "features/auth/kept_drafts.h"
#include "features/auth/kept_typing.h"
#include "features/auth/auth_controller.h"
#include "features/tasks/comment_outbox.h"
#include "features/tasks/task_controller.h"
#include "theme/app_theme.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/avatar.h"
#include "widgets/icons.h"
#include "widgets/pills.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QVBoxLayout>

namespace veldra {

namespace {

constexpr int kMaxLines = 4;

// The rounded box behind a comment: neutral, or amber with a border for a revision note.
class Bubble : public QWidget {
public:
    Bubble(bool revision, QWidget *parent) : QWidget(parent), m_revision(revision)
    {
        setObjectName(revision ? QStringLiteral("revisionBubble") : QStringLiteral("commentBubble"));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QPainterPath path;
        // The stroke is centred on the path, so a pen 1 wide reaches half a pixel to either side.
        // Insetting by 0.5 keeps the whole border inside the widget instead of clipping its outer
        // half.
        path.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 6, 6);
        p.fillPath(path, palette::color(m_revision ? palette::warningTint : palette::neutralTint));
        if (m_revision) {
            p.setPen(QPen(palette::color(palette::warning, 0.4), 1));
            p.drawPath(path);
        }
    }

private:
    bool m_revision;
};

// Builds one comment as an avatar beside a bubble. A comment without a user gets a "?" avatar and
// the name "User". waitingTile reworks the result: it relies on the object name "commentTime", on
// that label being a direct child of the bubble and on the bubble having a vertical box layout, so
// change the two together.
QWidget *commentTile(const TaskComment &c, QWidget *parent)
{
    auto *tile = new QWidget(parent);
    tile->setObjectName(QStringLiteral("commentTile"));
    auto *row = new QHBoxLayout(tile);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(12);
    AppAvatar *avatar = c.user ? AppAvatar::forUser(*c.user, 28, false, tile)
                               : new AppAvatar(QStringLiteral("?"), 28, std::nullopt, std::nullopt, tile);
    row->addWidget(avatar, 0, Qt::AlignTop);

    auto *bubble = new Bubble(c.isRevisionNote, tile);
    auto *col = new QVBoxLayout(bubble);
    col->setContentsMargins(12, 12, 12, 12);
    col->setSpacing(4);
    auto *head = new QHBoxLayout;
    head->setSpacing(0);
    auto *name = new QLabel(c.user ? c.user->name : QStringLiteral("User"), bubble);
    name->setTextFormat(Qt::PlainText);
    name->setObjectName(QStringLiteral("commentAuthor"));
    AppType::apply(name, TextRole::titleSmall);
    head->addWidget(name);
    if (c.isRevisionNote) {
        head->addSpacing(8);
        head->addWidget(StatusPill::warning(bubble));
    }
    head->addStretch(1);
    auto *when = new QLabel(Fmt::relative(c.createdAt), bubble);
    when->setObjectName(QStringLiteral("commentTime"));
    AppType::apply(when, TextRole::bodySmall);
    when->setFont(AppType::font(11));
    head->addWidget(when);
    col->addLayout(head);
    auto *text = new QLabel(c.comment, bubble);
    // Plain text keeps Qt from reading a comment such as "<b>done</b>" as markup; it appears
    // exactly as typed.
    text->setTextFormat(Qt::PlainText);
    text->setObjectName(QStringLiteral("commentText"));
    AppType::apply(text, TextRole::bodyMedium);
    text->setStyleSheet(QStringLiteral("color: %1;").arg(palette::color(palette::ink).name()));
    text->setWordWrap(true);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse);
    col->addWidget(text);
    row->addWidget(bubble, 1);
    a11y::setRole(tile, QAccessible::Grouping);
    tile->setAccessibleName(a11y::joined({name->text(), c.isRevisionNote ? QStringLiteral("Revision") : QString(),
                                          when->text(), c.comment}));
    return tile;
}

// What a tile shows, to tell whether the list changed.
QString tileKey(const TaskComment &c)
{
    // The separator keeps neighbouring parts from running together into the same key. The relative
    // time goes in as displayed, so an otherwise unchanged comment gets a new key once its wording
    // moves on, and the next rebuildList call refreshes it.
    return QStringList{c.user ? QString::number(c.user->id) + c.user->name + c.user->initials() : QString(),
                       c.comment, c.isRevisionNote ? QStringLiteral("r") : QString(), Fmt::relative(c.createdAt)}
        .join(QChar(0x1f));
}

// A comment waiting in the outbox: shown in place, as its author will see it sent, with what it
// waits for and a way to take it back.
QWidget *waitingTile(const store::OutboxItem &item, const std::shared_ptr<const User> &me, QWidget *parent,
                     std::function<void()> cancel)
{
    TaskComment c;
    c.comment = item.text;
    c.createdAt = item.written.toLocalTime();
    // Without a signed-in user the field stays unset and the tile falls back to commentTile's "?"
    // and "User".
    if (me)
        c.user = *me;
    QWidget *tile = commentTile(c, parent);
    tile->setObjectName(QStringLiteral("waitingComment"));
    auto *when = tile->findChild<QLabel *>(QStringLiteral("commentTime"));
    when->setText(QStringLiteral("Waiting for connection"));
    auto *bubble = when->parentWidget();
    auto *undo = new QPushButton(QStringLiteral("Cancel"), bubble);
    undo->setObjectName(QStringLiteral("cancelWaitingComment"));
    AppTheme::setVariant(undo, QStringLiteral("text"));
    // The tile is the connection's context, so the cancel callback is dropped together with the
    // tile.
    QObject::connect(undo, &QPushButton::clicked, tile, std::move(cancel));
    static_cast<QVBoxLayout *>(bubble->layout())->addWidget(undo, 0, Qt::AlignRight);
    // Replaces the name commentTile composed, which still holds the relative time instead of the
    // waiting text.
    tile->setAccessibleName(a11y::joined({c.user ? c.user->name : QString(), QStringLiteral("Waiting for connection"), c.comment}));
    return tile;
}

} // namespace

TaskComments::TaskComments(graph::ProviderContainer &graph, const Task &task, QWidget *parent)
    : SectionCard(QStringLiteral("Task Discussion"), QString(), parent), m_graph(graph), m_task(task)
{
    setObjectName(QStringLiteral("taskComments"));
    auto *body = bodyLayout();

    m_list = new QWidget(this);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    body->addWidget(m_list);

    // A divider with 24 in all.
    body->addSpacing(11);
    body->addWidget(new Divider(Qt::Horizontal, this));
    body->addSpacing(12);

    auto *row = new QHBoxLayout;
    row->setSpacing(8);
    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(QStringLiteral("commentField"));
    m_field->setPlaceholderText(QStringLiteral("Write a comment..."));
    m_field->setAccessibleName(QStringLiteral("Write a comment"));
    // Tab moves on to the next widget instead of typing a tab character, so the keyboard can leave
    // the field.
    m_field->setTabChangesFocus(true);
    m_field->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->installEventFilter(this);
    // Follows wrapping as well as new lines, since both change the document's size. fitField sets
    // a height only when it differs, which keeps this from feeding itself.
    connect(m_field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitField(); });
    row->addWidget(m_field, 1, Qt::AlignTop);

    m_send = new QPushButton(this);
    m_send->setObjectName(QStringLiteral("sendComment"));
    m_send->setToolTip(QStringLiteral("Send"));
    m_send->setAccessibleName(QStringLiteral("Send comment"));
    AppTheme::setVariant(m_send, QStringLiteral("filled"));
    m_send->setIcon(Icons::icon(QStringLiteral("round/send"), palette::color(palette::white)));
    m_send->setIconSize(QSize(18, 18));
    m_send->setCursor(Qt::PointingHandCursor);
    connect(m_send, &QPushButton::clicked, this, &TaskComments::send);
    row->addWidget(m_send, 0, Qt::AlignTop);
    body->addLayout(row);

    rebuildList();
    fitField();

    keepTypingAcrossSessions(m_graph, m_field, QStringLiteral("task-comment/%1").arg(task.id));
    keepDraftOnThisComputer(m_graph, m_field, QStringLiteral("task:%1").arg(task.id));
    // Fits the height once more, for any text the two calls above put into the field.
    fitField();

    // Read before the binding below, so posts counted before this widget existed don't empty its
    // field. With a count of 2 here, only a state that reports 3 or more clears it.
    m_postsSeen = m_graph.read(taskControllerProvider(task.id)).commentsPosted;
    const auto outbox = m_graph.read(outboxProvider);
    connect(outbox.get(), &store::Outbox::changed, this, [this] { rebuildList(); });
    // Refused once back: the text returns to the field, as a failed post leaves it.
    connect(outbox.get(), &store::Outbox::refused, this, [this](const store::OutboxItem &item, const QString &) {
        // Only an empty field takes the refused text back, so a comment being typed meanwhile is
        // not overwritten. Refusals for other tasks or other kinds of item are ignored.
        if (item.kind == kTaskCommentItem && item.target == m_task.id && m_field->toPlainText().trimmed().isEmpty())
            m_field->setPlainText(item.text);
    });
    graph::bind(m_graph, taskControllerProvider(task.id), this, [this](const TaskWorkState &s) { showWork(s); });
}

bool TaskComments::isSending() const { return m_graph.read(taskControllerProvider(m_task.id)).sendingComment; }

// Expects a newer version of the same task: the controller binding and the draft keys were made
// with the constructor's id and do not follow a different one.
void TaskComments::setTask(const Task &task)
{
    m_task = task;
    rebuildList();
}

void TaskComments::rebuildList()
{
    // Counts the posted comments only: with three posted and one waiting it says 3. It is set
    // before the early return, so it is refreshed on every call.
    setSubtitle(QStringLiteral("%1 comments").arg(m_task.comments.size()));
    QStringList keys;
    for (const TaskComment &c : std::as_const(m_task.comments))
        keys << tileKey(c);
    const auto outbox = m_graph.read(outboxProvider);
    const QList<store::OutboxItem> waiting = outbox->waitingFor(kTaskCommentItem, m_task.id);
    // The sequence number is enough for a key here, because it tells the waiting items apart.
    for (const store::OutboxItem &item : waiting)
        keys << QStringLiteral("waiting %1").arg(item.seq);
    // The count matters on the first call for a task without comments: the keys and m_shown are
    // both empty then, yet the empty state still has to be built.
    if (keys == m_shown && m_listLayout->count() > 0)
        return;
    m_shown = keys;

    clearLayout(m_listLayout);
    if (m_task.comments.isEmpty() && waiting.isEmpty()) {
        m_listLayout->addSpacing(16);
        m_listLayout->addWidget(new EmptyState(QStringLiteral("outlined/forum"), QStringLiteral("No comments yet"),
                                               QString(), m_list));
        m_listLayout->addSpacing(16);
        return;
    }
    for (const TaskComment &c : std::as_const(m_task.comments)) {
        m_listLayout->addWidget(commentTile(c, m_list));
        m_listLayout->addSpacing(12);
    }
    const auto me = m_graph.read(currentUserProvider);
    // The tiles' callbacks hold the outbox weakly, so a list left on screen doesn't keep it alive;
    // a click after it is gone does nothing.
    std::weak_ptr<store::Outbox> weak = outbox;
    for (const store::OutboxItem &item : waiting) {
        m_listLayout->addWidget(waitingTile(item, me, m_list, [weak, seq = item.seq] {
            if (auto o = weak.lock())
                o->cancel(seq);
        }));
        m_listLayout->addSpacing(12);
    }
}

// One line at first, growing with the text up to four lines, then it scrolls.
void TaskComments::fitField()
{
    int lines = 0;
    // Adds up the wrapped lines of each paragraph; one not laid out yet counts as a single line. A
    // paragraph wrapped over two lines and an empty one make 3, while six lines are cut to 4.
    for (QTextBlock b = m_field->document()->begin(); b.isValid(); b = b.next())
        lines += (b.layout() && b.layout()->lineCount() > 0) ? b.layout()->lineCount() : 1;
    lines = qBound(1, lines, kMaxLines);
    const QFontMetrics fm(m_field->font());
    // Room of 12 above and below, plus the document's own margin on both sides. With a margin of 4
    // that is 32, so three lines with a spacing of 16 give a height of 80.
    const int frame = 2 * 12 + 2 * int(m_field->document()->documentMargin());
    const int height = lines * fm.lineSpacing() + frame;
    if (m_field->height() != height)
        m_field->setFixedHeight(height);
}

bool TaskComments::eventFilter(QObject *watched, QEvent *event)
{
    // Enter adds a line break; Ctrl+Enter is the field's submit action.
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Return and the keypad's Enter are separate keys in Qt. Returning true consumes the
        // press, so the submit leaves no line break in the field.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && (key->modifiers() & Qt::ControlModifier)) {
            send();
            return true;
        }
    }
    return SectionCard::eventFilter(watched, event);
}

void TaskComments::showWork(const TaskWorkState &state)
{
    m_send->setEnabled(!state.sendingComment);
    // A post went through: the field empties for the next comment.
    if (state.commentsPosted > m_postsSeen) {
        // Remembering the count makes each rise clear the field once; later states with the same
        // count leave new typing alone.
        m_postsSeen = state.commentsPosted;
        m_field->clear();
    }
}

void TaskComments::send()
{
    // The text goes over untrimmed. postComment trims it and ignores an empty text or a second
    // send while one is running, which also covers Ctrl+Enter while the button is disabled.
    spawn(m_graph.controller(taskControllerProvider(m_task.id)).postComment(m_field->toPlainText()));
}

} // namespace veldra
