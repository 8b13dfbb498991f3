/*
 * Builds the page for one task: a top bar, and below it a stack that shows a loading block, an
 * error with a retry, or the task itself. TaskDetailScreen binds to the task's provider; the first
 * task that arrives builds a Detail, and later ones go through Detail::setTask() to both columns,
 * which update their widgets in place. Attachments and history are first compared by text keys, so
 * a reload that changes nothing visible keeps their rows. Successful writes by the task's
 * controllers invalidate the same provider, so their results come back along this path.
 */
#include "features/tasks/task_detail_screen.h"

#include "core/format.h"
#include "core/graph/bind.h"
#include "core/navigation.h"
#include "core/permissions.h"
#include "features/auth/auth_controller.h"
#include "features/media/attachment_download.h"
#include "features/tasks/task_comments.h"
#include "features/tasks/task_form.h"
#include "features/tasks/task_repository.h"
#include "features/tasks/workflow_bar.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/avatar.h"
#include "widgets/icons.h"
#include "widgets/pills.h"
#include "widgets/primitives.h"

#include <QApplication>
#include <QBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QResizeEvent>
#include <QScrollArea>
#include <QShortcut>
#include <QStackedWidget>
#include <QToolButton>

#include <array>

namespace veldra {

namespace {

// Joins the parts of the keys that tell whether a list changed; a control character is unlikely to
// occur in names or notes.
constexpr QChar kSep(0x1f);

QString inkSheet() { return QStringLiteral("color: %1;").arg(palette::color(palette::ink).name()); }

// ---- status stepper ------------------------------------------------------------------------

enum class StepKind { done, current, returned, upcoming };

// Text form of a step's kind, published by Step::setKind() as the "kind" property.
QString kindName(StepKind k)
{
    switch (k) {
    case StepKind::done: return QStringLiteral("done");
    case StepKind::current: return QStringLiteral("current");
    case StepKind::returned: return QStringLiteral("returned");
    case StepKind::upcoming: return QStringLiteral("upcoming");
    }
    // Reached only by a value outside the enum, since the switch covers the four kinds.
    return {};
}

// Draws a step's state in 22 x 22 pixels: filled with a check when done, a plain ring when current
// or upcoming, and a red ring with an exclamation mark when returned.
class StepCircle : public QWidget {
public:
    explicit StepCircle(QWidget *parent) : QWidget(parent) { setFixedSize(22, 22); }
    void setKind(StepKind k)
    {
        m_kind = k;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        QColor ring = palette::color(palette::subtle);
        QString mark;
        QColor markColor;
        switch (m_kind) {
        case StepKind::done:
            ring = palette::color(palette::brand);
            mark = QStringLiteral("round/check");
            markColor = palette::color(palette::white);
            break;
        case StepKind::current: ring = palette::color(palette::brand); break;
        case StepKind::returned:
            ring = palette::color(palette::danger);
            mark = QStringLiteral("round/priority_high");
            markColor = ring;
            break;
        case StepKind::upcoming: break;
        }
        // Half of the 2 px pen falls outside the ellipse, so insetting by 1 keeps the ring within
        // the widget: 20 across plus 1 on either side is 22.
        const QRectF r = QRectF(rect()).adjusted(1, 1, -1, -1);
        p.setPen(QPen(ring, 2));
        p.setBrush(m_kind == StepKind::done ? QBrush(ring) : QBrush(palette::color(palette::white)));
        p.drawEllipse(r);
        // Current and upcoming steps have no mark. The 12 px icon sits in the middle of the
        // circle, as 5 + 12 + 5 = 22.
        if (!mark.isEmpty())
            p.drawPixmap(5, 5, Icons::pixmap(mark, 12, markColor));
    }

private:
    StepKind m_kind = StepKind::upcoming;
};

// One step: the circle above its label; "kind" and "label" are readable as properties.
class Step : public QWidget {
public:
    Step(const QString &label, QWidget *parent) : QWidget(parent), m_stepLabel(label)
    {
        setObjectName(QStringLiteral("stepperStep"));
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(4);
        m_circle = new StepCircle(this);
        col->addWidget(m_circle, 0, Qt::AlignHCenter);
        m_label = new QLabel(this);
        m_label->setAlignment(Qt::AlignHCenter);
        col->addWidget(m_label, 0, Qt::AlignHCenter);
        // A step keeps its natural size, so the lines between the steps take up the spare width.
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Sets circle, label and properties together so that they cannot disagree. A returned step
    // shows "Needs Revision" in place of its own label; m_stepLabel keeps the original, which
    // comes back with the next other kind.
    void setKind(StepKind k)
    {
        m_circle->setKind(k);
        const bool returned = k == StepKind::returned;
        m_label->setText(returned ? QStringLiteral("Needs Revision") : m_stepLabel);
        QRgb color = palette::brand;
        int weight = 500;
        // Bold marks the step the task stands on, whether it is current or returned; done and
        // upcoming steps stay at 500.
        if (k == StepKind::current || returned)
            weight = 700;
        if (returned)
            color = palette::danger;
        else if (k == StepKind::upcoming)
            color = palette::subtle;
        m_label->setFont(AppType::font(10.5, weight));
        m_label->setStyleSheet(QStringLiteral("color: %1;").arg(palette::color(color).name()));
        setProperty("kind", kindName(k));
        // Read back from the label, so it carries the replaced text for a returned step.
        setProperty("label", m_label->text());
    }

private:
    QString m_stepLabel;
    StepCircle *m_circle;
    QLabel *m_label;
};

// The 2 px line between two steps, level with the circles' centres.
class StepLine : public QWidget {
public:
    explicit StepLine(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("stepperLine"));
        // As high as a step's circle; with both aligned to the top of the row, the line painted at
        // y 10 and 2 px high lies in the middle (10 + 2 + 10).
        setFixedHeight(22);
        // The painted line leaves 6 px free at both ends, so at this width 4 px of it are still
        // visible.
        setMinimumWidth(16);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    void setDone(bool done)
    {
        m_done = done;
        setProperty("done", done);
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(QRect(6, 10, width() - 12, 2), palette::color(m_done ? palette::brand : palette::border));
    }

private:
    bool m_done = false;
};

// Shows the workflow as four steps joined by three lines. Revision is not a step of its own: it
// appears as the second step in its returned form.
class StatusStepper : public QWidget {
public:
    explicit StatusStepper(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("statusStepper"));
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(0);
        for (int i = 0; i < 4; ++i) {
            // A line goes in before every step but the first, so m_lines[i] ends up between steps
            // i and i + 1.
            if (i > 0) {
                m_lines[i - 1] = new StepLine(this);
                row->addWidget(m_lines[i - 1], 1, Qt::AlignTop);
            }
            m_steps[i] = new Step(taskStatusLabel(kSteps[i]), this);
            row->addWidget(m_steps[i], 0, Qt::AlignTop);
        }
    }

    void setStatus(TaskStatus status)
    {
        const bool revision = status == TaskStatus::revision;
        // Revision is not in kSteps, so the search below leaves this at 1 and the mark falls on
        // "in progress". With completed the position becomes 2: steps 0 and 1 are done, 2 is
        // current and 3 upcoming.
        int position = 1;
        for (int i = 0; i < 4; ++i)
            if (kSteps[i] == status)
                position = i;
        for (int i = 0; i < 4; ++i) {
            StepKind k = StepKind::upcoming;
            if (i < position)
                k = StepKind::done;
            else if (i == position)
                k = revision ? StepKind::returned : StepKind::current;
            m_steps[i]->setKind(k);
            // A line takes the state of the step on its left, so the line leading into the current
            // step is coloured and the one leaving it is not. The last step has no line after it.
            if (i < 3)
                m_lines[i]->setDone(k == StepKind::done);
        }
    }

private:
    // The order here is the order on screen, and the index is shared with m_steps. A further step
    // also needs the array sizes and the loop bounds changed.
    static constexpr std::array<TaskStatus, 4> kSteps{TaskStatus::assigned, TaskStatus::inProgress,
                                                      TaskStatus::completed, TaskStatus::approved};
    std::array<Step *, 4> m_steps{};
    std::array<StepLine *, 3> m_lines{};
};

// ---- main column ---------------------------------------------------------------------------

QString attachmentIcon(const TaskAttachment &a)
{
    // Goes by the start of the MIME type; a missing type counts as empty and gets the general file
    // icon.
    const QString type = a.fileType.value_or(QString());
    if (type.startsWith(QLatin1String("image/")))
        return QStringLiteral("outlined/image");
    if (type.startsWith(QLatin1String("audio/")))
        return QStringLiteral("round/mic_none");
    return QStringLiteral("outlined/insert_drive_file");
}

QString attachmentSubtitle(const TaskAttachment &a)
{
    // The size comes first; a duration and the uploader's name follow only when there are any,
    // each with its own dot, so no separator is left hanging.
    QString s = Fmt::fileSize(a.fileSize);
    if (a.durationSeconds)
        s += QStringLiteral(" · ") + Fmt::duration(a.durationSeconds);
    if (a.uploader)
        s += QStringLiteral(" · ") + a.uploader->name;
    return s;
}

// Builds one attachment's row. The indicator and the click handling get the same downloads object
// and URL, and must keep doing so for the indicator to refer to the file this row fetches.
QWidget *attachmentRow(const TaskAttachment &a, const std::shared_ptr<Downloads> &downloads, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("attachmentRow"));
    // Keeps the icon's name readable on the row, since a pixmap does not carry it.
    row->setProperty("icon", attachmentIcon(a));
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 8, 0, 8);
    h->setSpacing(16);
    auto *icon = new QLabel(row);
    icon->setPixmap(Icons::pixmap(attachmentIcon(a), 20, palette::color(palette::muted)));
    h->addWidget(icon, 0, Qt::AlignVCenter);
    auto *texts = new QVBoxLayout;
    texts->setSpacing(2);
    auto *title = new ElidedLabel(a.fileName.value_or(QStringLiteral("Attachment")), row);
    title->setObjectName(QStringLiteral("attachmentTitle"));
    AppType::apply(title, TextRole::bodyMedium);
    title->setStyleSheet(inkSheet());
    texts->addWidget(title);
    auto *subtitle = styledLabel(attachmentSubtitle(a), TextRole::bodySmall, row);
    subtitle->setObjectName(QStringLiteral("attachmentSubtitle"));
    texts->addWidget(subtitle);
    h->addLayout(texts, 1);
    h->addWidget(new media::DownloadIndicator(downloads, a.url, 18, palette::color(palette::muted), row), 0, Qt::AlignVCenter);
    media::makeDownloadable(row, downloads, {.url = a.url, .fileName = a.fileName, .mimeType = a.fileType, .size = a.fileSize});
    return row;
}

// The left or upper column: a card with stepper, pills, title, description and workflow bar, then
// the attachments and the discussion. The constructor makes the widgets mostly blank and ends with
// setTask(), so the first version and later ones are filled in by the same code.
class MainColumn : public QWidget {
public:
    MainColumn(graph::ProviderContainer &graph, const Task &task, QWidget *parent)
        : QWidget(parent), m_downloads(graph.read(downloadsProvider))
    {
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);

        auto *card = new AppCard(nullptr, 16, this);
        auto *c = card->contentLayout();
        m_stepper = new StatusStepper(card);
        c->addWidget(m_stepper);
        c->addSpacing(13);
        c->addWidget(new Divider(Qt::Horizontal, card));
        c->addSpacing(14);
        auto *pills = new QHBoxLayout;
        pills->setSpacing(8);
        m_priority = new StatusPill(QString(), QColor(), std::nullopt, QString(), false, false, card);
        m_priority->setObjectName(QStringLiteral("priorityPill"));
        pills->addWidget(m_priority);
        pills->addStretch(1);
        m_overdue = StatusPill::danger(QStringLiteral("Overdue"), card);
        m_overdue->setObjectName(QStringLiteral("overduePill"));
        pills->addWidget(m_overdue);
        c->addLayout(pills);
        c->addSpacing(12);
        m_title = styledLabel(QString(), TextRole::headlineSmall, card);
        m_title->setObjectName(QStringLiteral("taskTitle"));
        m_title->setWordWrap(true);
        m_title->setTextInteractionFlags(Qt::TextSelectableByMouse);
        c->addWidget(m_title);
        // Title and description are 12 apart through this box's top margin, so hiding the box
        // removes the gap along with the text.
        m_descriptionBox = new QWidget(card);
        auto *d = new QVBoxLayout(m_descriptionBox);
        d->setContentsMargins(0, 12, 0, 0);
        m_description = styledLabel(QString(), TextRole::bodyLarge, m_descriptionBox);
        m_description->setObjectName(QStringLiteral("taskDescription"));
        m_description->setWordWrap(true);
        m_description->setTextInteractionFlags(Qt::TextSelectableByMouse);
        d->addWidget(m_description);
        c->addWidget(m_descriptionBox);
        c->addSpacing(16);
        m_workflow = new WorkflowBar(graph, task, card);
        c->addWidget(m_workflow);
        col->addWidget(card);
        col->addSpacing(16);

        m_attachmentsBox = new QWidget(this);
        auto *a = new QVBoxLayout(m_attachmentsBox);
        // The space below the attachments belongs to their box for the same reason: a task without
        // any leaves no double gap above the discussion.
        a->setContentsMargins(0, 0, 0, 16);
        m_attachments = new SectionCard(QStringLiteral("Attachments"), QString(), m_attachmentsBox);
        m_attachments->setObjectName(QStringLiteral("attachmentsCard"));
        a->addWidget(m_attachments);
        col->addWidget(m_attachmentsBox);

        m_comments = new TaskComments(graph, task, this);
        col->addWidget(m_comments);
        col->addStretch(1);
        // The discussion already received this task in its own constructor; the second pass finds
        // its keys unchanged as long as the relative times read the same, and builds nothing.
        setTask(task);
    }

    void setTask(const Task &task)
    {
        m_stepper->setStatus(task.status);
        const QColor tone = QColor::fromRgba(taskPriorityColor(task.priority));
        m_priority->setLabel(taskPriorityLabel(task.priority));
        m_priority->setTone(tone);
        // The pill's background is its text tone at 12 % opacity, so one priority colour sets
        // both.
        m_priority->setBackground(palette::color(tone.rgba(), 0.12));
        m_overdue->setVisible(task.isOverdue);
        m_title->setText(task.title);
        // A missing description and an empty one are treated alike: the box is hidden.
        const QString description = task.description.value_or(QString());
        m_description->setText(description);
        m_descriptionBox->setVisible(!description.isEmpty());
        m_workflow->setTask(task);
        setAttachments(task.attachments);
        m_comments->setTask(task);
    }

private:
    void setAttachments(const QList<TaskAttachment> &list)
    {
        // One key per row, made of what the row shows plus its URL. The URL is not visible but is
        // handed to the download code when the row is built, so a changed one needs a new row even
        // under the same file name.
        QStringList keys;
        for (const TaskAttachment &a : list)
            keys << attachmentIcon(a) + kSep + a.fileName.value_or(QStringLiteral("Attachment")) + kSep
                        + attachmentSubtitle(a) + kSep + a.url;
        // Comes before the early return: on the first call an empty list equals the empty
        // m_attachmentKeys, and the box must still be hidden.
        m_attachmentsBox->setVisible(!list.isEmpty());
        if (keys == m_attachmentKeys)
            return;
        m_attachmentKeys = keys;
        // Replaces all rows at once; with unchanged keys this point is not reached, so the rows
        // and their download indicators stay.
        clearLayout(m_attachments->bodyLayout());
        for (const TaskAttachment &a : list)
            m_attachments->bodyLayout()->addWidget(attachmentRow(a, m_downloads, m_attachments));
    }

    StatusStepper *m_stepper;
    StatusPill *m_priority;
    StatusPill *m_overdue;
    QLabel *m_title;
    QWidget *m_descriptionBox;
    QLabel *m_description;
    WorkflowBar *m_workflow;
    QWidget *m_attachmentsBox;
    SectionCard *m_attachments;
    QStringList m_attachmentKeys;
    std::shared_ptr<Downloads> m_downloads;
    TaskComments *m_comments;
};

// ---- side column ---------------------------------------------------------------------------

// An avatar and a name, or "—" without a user.
class Person : public QWidget {
public:
    explicit Person(QWidget *parent) : QWidget(parent)
    {
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(8);
        m_avatar = new AppAvatar(QString(), 22, std::nullopt, std::nullopt, this);
        row->addWidget(m_avatar, 0, Qt::AlignVCenter);
        m_name = new ElidedLabel(this);
        m_name->setObjectName(QStringLiteral("personName"));
        AppType::apply(m_name, TextRole::bodyMedium);
        m_name->setStyleSheet(inkSheet());
        row->addWidget(m_name, 1);
    }
    void setUser(const std::optional<User> &user)
    {
        // Without a user the avatar is only hidden and keeps its last picture; it is set again
        // before it matters, as a later user passes through setUser() too.
        m_avatar->setVisible(bool(user));
        if (user)
            m_avatar->setUser(*user, false);
        m_name->setText(user ? user->name : QStringLiteral("—"));
    }
    QString text() const { return m_name->text(); }

private:
    AppAvatar *m_avatar;
    QLabel *m_name;
};

// Puts a label and a value widget side by side. The value may be created under another parent; the
// row becomes its owner here, so it is deleted with the row.
QWidget *metaRow(const QString &label, QWidget *value, QWidget *parent)
{
    auto *row = new QWidget(parent);
    row->setObjectName(QStringLiteral("metaRow"));
    auto *h = new QHBoxLayout(row);
    h->setContentsMargins(0, 7, 0, 7);
    h->setSpacing(0);
    auto *l = styledLabel(label, TextRole::bodySmall, row);
    // The same fixed width in every row lines the values up in one column.
    l->setFixedWidth(110);
    h->addWidget(l, 0, Qt::AlignTop);
    value->setParent(row);
    h->addWidget(value, 1, Qt::AlignTop);
    return row;
}

class HistoryDot : public QWidget {
public:
    HistoryDot(QColor color, QWidget *parent) : QWidget(parent), m_color(color) { setFixedSize(8, 8); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(m_color);
        p.drawEllipse(rect());
    }

private:
    QColor m_color;
};

// Names the change from old to new status. An event without an old status is the task's creation,
// so it reads "Created → " and then the new status's label.
QString historyChange(const TaskStatusEvent &e)
{
    const QString from = e.oldStatus ? taskStatusLabel(taskStatusFromWire(e.oldStatus)) : QStringLiteral("Created");
    return from + QStringLiteral(" → ") + taskStatusLabel(taskStatusFromWire(e.newStatus));
}

// A change without a user is credited to "System".
QString historyByline(const TaskStatusEvent &e)
{
    return (e.changedBy ? e.changedBy->name : QStringLiteral("System")) + QStringLiteral(" · ")
           + Fmt::relative(e.changedAt);
}

QWidget *historyTile(const TaskStatusEvent &e, QWidget *parent)
{
    auto *tile = new QWidget(parent);
    tile->setObjectName(QStringLiteral("historyTile"));
    auto *h = new QHBoxLayout(tile);
    h->setContentsMargins(0, 6, 0, 6);
    h->setSpacing(12);
    auto *dotBox = new QVBoxLayout;
    // Moves the dot down towards the middle of the first text line; the stretch after it holds it
    // there when the text wraps to several lines.
    dotBox->setContentsMargins(0, 3, 0, 0);
    dotBox->addWidget(new HistoryDot(QColor::fromRgba(taskStatusColor(taskStatusFromWire(e.newStatus))), tile));
    dotBox->addStretch(1);
    h->addLayout(dotBox);
    auto *col = new QVBoxLayout;
    col->setSpacing(2);
    auto *change = styledLabel(historyChange(e), TextRole::titleSmall, tile);
    change->setObjectName(QStringLiteral("historyChange"));
    change->setWordWrap(true);
    col->addWidget(change);
    auto *by = styledLabel(historyByline(e), TextRole::bodySmall, tile);
    by->setObjectName(QStringLiteral("historyByline"));
    by->setFont(AppType::font(11));
    by->setWordWrap(true);
    col->addWidget(by);
    // A missing note and an empty one both leave the label out, so no bare pair of quotation marks
    // appears.
    if (e.note && !e.note->isEmpty()) {
        auto *note = styledLabel(QStringLiteral("“") + *e.note + QStringLiteral("”"), TextRole::bodySmall, tile);
        note->setObjectName(QStringLiteral("historyNote"));
        QFont f = AppType::font(11);
        f.setItalic(true);
        note->setFont(f);
        note->setWordWrap(true);
        col->addWidget(note);
    }
    h->addLayout(col, 1);
    return tile;
}

// The right or lower column: a card with the people and dates, and the status history. It keeps
// its own copy of the task, because the edit button needs it long after setTask() has returned:
// for the permission check when the user changes, and for the form when it is clicked.
class SideColumn : public QWidget {
public:
    SideColumn(graph::ProviderContainer &graph, const Task &task, QWidget *parent)
        : QWidget(parent), m_graph(graph), m_task(task)
    {
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);

        auto *card = new AppCard(nullptr, 16, this);
        card->setObjectName(QStringLiteral("detailsCard"));
        auto *c = card->contentLayout();
        auto *head = new QHBoxLayout;
        head->setSpacing(8);
        head->addWidget(styledLabel(QStringLiteral("Details"), TextRole::titleMedium, card), 1);
        m_edit = new QToolButton(card);
        m_edit->setObjectName(QStringLiteral("editTask"));
        m_edit->setToolTip(QStringLiteral("Edit"));
        m_edit->setAccessibleName(QStringLiteral("Edit task"));
        m_edit->setIcon(Icons::icon(QStringLiteral("outlined/edit"), palette::color(palette::muted)));
        m_edit->setIconSize(QSize(18, 18));
        m_edit->setCursor(Qt::PointingHandCursor);
        // m_task is read at the click, so the form opens on the latest version set here, not on
        // the one the column was built with.
        QObject::connect(m_edit, &QToolButton::clicked, this, [this] {
            showTaskForm(m_graph, this, &m_task);
        });
        head->addWidget(m_edit);
        c->addLayout(head);
        c->addSpacing(8);
        m_assignee = new Person(card);
        c->addWidget(metaRow(QStringLiteral("Assignee"), m_assignee, card));
        m_creator = new Person(card);
        c->addWidget(metaRow(QStringLiteral("Created by"), m_creator, card));
        m_deadline = new QLabel(card);
        m_deadline->setObjectName(QStringLiteral("deadlineValue"));
        m_deadline->setFont(AppType::font(13, 600));
        c->addWidget(metaRow(QStringLiteral("Deadline"), m_deadline, card));
        m_created = styledLabel(QString(), TextRole::bodyMedium, card);
        m_created->setObjectName(QStringLiteral("createdValue"));
        m_created->setStyleSheet(inkSheet());
        c->addWidget(metaRow(QStringLiteral("Created"), m_created, card));
        col->addWidget(card);
        col->addSpacing(16);

        m_history = new SectionCard(QStringLiteral("Status History"), QString(), this);
        m_history->setObjectName(QStringLiteral("historyCard"));
        col->addWidget(m_history);
        col->addStretch(1);

        // A change of user may change who can edit, so the button is checked again without a new
        // task. By now m_edit exists and m_task is filled by the initialiser list, so showEdit()
        // can run as soon as bind() calls back.
        graph::bind(graph, currentUserProvider, this, [this](const std::shared_ptr<const User> &) { showEdit(); });
        setTask(task);
    }

    void setTask(const Task &task)
    {
        // Must be stored before showEdit(), which checks the permission against m_task and not
        // against the argument.
        m_task = task;
        showEdit();
        m_assignee->setUser(task.assignee);
        m_creator->setUser(task.creator);
        m_deadline->setText(Fmt::deadline(task.deadline));
        // An overdue deadline turns red; setting the colour on every call also brings it back to
        // normal once the task is no longer overdue.
        m_deadline->setStyleSheet(
            QStringLiteral("color: %1;").arg(palette::color(task.isOverdue ? palette::danger : palette::ink).name()));
        m_created->setText(Fmt::relative(task.createdAt));
        setHistory(task.statusHistory);
    }

private:
    void showEdit()
    {
        // With nobody signed in the button is hidden; otherwise the permission rule decides for
        // this user and this task.
        const auto user = m_graph.read(currentUserProvider);
        m_edit->setVisible(user && permissions::mayEditTask(*user, m_task));
    }

    void setHistory(const QList<TaskStatusEvent> &history)
    {
        QStringList keys;
        // Holds all that a tile shows. The raw new status is added beside its label because the
        // dot takes its colour from it. The byline contains a relative time, so tiles are renewed
        // when its wording has changed.
        for (const TaskStatusEvent &e : history)
            keys << historyChange(e) + kSep + historyByline(e) + kSep + e.newStatus + kSep + e.note.value_or(QString());
        // An empty history gives empty keys, the same as before the first call; the count check
        // lets that call through so that "No changes yet." is built.
        if (keys == m_historyKeys && m_history->bodyLayout()->count() > 0)
            return;
        m_historyKeys = keys;
        clearLayout(m_history->bodyLayout());
        if (history.isEmpty()) {
            auto *none = styledLabel(QStringLiteral("No changes yet."), TextRole::bodyMedium, m_history);
            none->setObjectName(QStringLiteral("noHistory"));
            m_history->bodyLayout()->addWidget(none);
            return;
        }
        for (const TaskStatusEvent &e : history)
            m_history->bodyLayout()->addWidget(historyTile(e, m_history));
    }

    graph::ProviderContainer &m_graph;
    Task m_task;
    QToolButton *m_edit;
    Person *m_assignee;
    Person *m_creator;
    QLabel *m_deadline;
    QLabel *m_created;
    SectionCard *m_history;
    QStringList m_historyKeys;
};

// ---- the two columns -----------------------------------------------------------------------

// Centred, at most 900 wide, padded 24, scrolling. The columns stand side by side when the width
// available to them is above 720; that width is taken without the scroll bar, which would
// otherwise flip the layout back and forth as it comes and goes.
class Detail : public QScrollArea {
public:
    Detail(graph::ProviderContainer &graph, const Task &task, QWidget *parent) : QScrollArea(parent)
    {
        setObjectName(QStringLiteral("taskDetail"));
        // Its controls are the stops, not the scrolled page.
        setFocusPolicy(Qt::NoFocus);
        setFrameShape(QFrame::NoFrame);
        setWidgetResizable(true);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // With the viewport and the content both unfilled, the canvas colour painted by the screen
        // shows between the cards.
        viewport()->setAutoFillBackground(false);
        auto *content = scrollContent(this);
        content->setAutoFillBackground(false);
        m_outer = new QVBoxLayout(content);
        m_outer->setContentsMargins(24, 24, 24, 24);
        m_columns = new QBoxLayout(QBoxLayout::TopToBottom);
        m_columns->setSpacing(16);
        m_main = new MainColumn(graph, task, content);
        m_side = new SideColumn(graph, task, content);
        m_columns->addWidget(m_main);
        m_columns->addWidget(m_side);
        m_outer->addLayout(m_columns);
        // Takes up the height left under short content, so the columns stay at the top instead of
        // spreading out.
        m_outer->addStretch(1);
        setWidget(content);
        // Gives the columns a first arrangement before any resize event arrives.
        arrange(width());
    }

    void setTask(const Task &task)
    {
        // Both columns get the same version in one go, so they do not show different states of the
        // task.
        m_main->setTask(task);
        m_side->setTask(task);
    }
    bool sideBySide() const { return m_sideBySide; }

protected:
    // Called for the viewport; the decision reads the area's own width.
    void resizeEvent(QResizeEvent *e) override
    {
        // Done before the base class handles the resize, so that it sizes the content for the new
        // direction and not the old one.
        arrange(width());
        QScrollArea::resizeEvent(e);
    }

private:
    // Sets the side margins and picks the direction. The margins follow the viewport: at 1000 wide
    // they are (1000 - 900) / 2 = 50, and from 948 down they stay at 24. The direction follows the
    // width passed in, which is the area's own and does not change when the scroll bar appears.
    void arrange(int width)
    {
        // Centred in what the scroll bar leaves.
        const int side = qMax(24, (viewport()->width() - TaskDetailScreen::kMaxContentWidth) / 2);
        // New margins invalidate the layout, so they are set only when they differ.
        if (m_outer->contentsMargins().left() != side)
            m_outer->setContentsMargins(side, 24, side, 24);
        // The 48 stands for the smallest margins, 24 on both sides. A width of 768 leaves 720,
        // which is not above the limit, so the columns are stacked; 769 leaves 721 and puts them
        // side by side.
        const int available = qMin(TaskDetailScreen::kMaxContentWidth, width - 48);
        const bool beside = available > TaskDetailScreen::kStackWidth;
        // m_sideBySide starts out false, so a first pass that wants stacked columns would look
        // finished already; m_arranged makes sure it still applies the settings below.
        if (beside == m_sideBySide && m_arranged)
            return;
        m_arranged = true;
        m_sideBySide = beside;
        m_columns->setDirection(beside ? QBoxLayout::LeftToRight : QBoxLayout::TopToBottom);
        // A stretch factor works along the layout's direction. Side by side it splits the width
        // 3:2; stacked it would share out height instead, so it goes back to 0.
        m_columns->setStretchFactor(m_main, beside ? 3 : 0);
        m_columns->setStretchFactor(m_side, beside ? 2 : 0);
        // Side by side, the shorter column keeps its own height at the top instead of being
        // stretched to match the longer one.
        m_columns->setAlignment(m_main, beside ? Qt::AlignTop : Qt::Alignment());
        m_columns->setAlignment(m_side, beside ? Qt::AlignTop : Qt::Alignment());
        // Widths follow the 3:2 split alone, not what the contents would like.
        const auto h = beside ? QSizePolicy::Ignored : QSizePolicy::Preferred;
        m_main->setSizePolicy(h, QSizePolicy::Preferred);
        m_side->setSizePolicy(h, QSizePolicy::Preferred);
    }

    QVBoxLayout *m_outer;
    QBoxLayout *m_columns;
    MainColumn *m_main;
    SideColumn *m_side;
    bool m_sideBySide = false;
    bool m_arranged = false;
};

// White, flat, with a 1 px bottom border.
class TopBar : public QWidget {
public:
    using QWidget::QWidget;

protected:
    // The border is the widget's last pixel row, painted over the fill, so the order of the two
    // calls matters.
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.fillRect(rect(), palette::color(palette::surface));
        p.fillRect(QRect(0, height() - 1, width(), 1), palette::color(palette::border));
    }
};

} // namespace

// Sets up the bar and the loading and error pages first and binds to the task last, because the
// bound callback switches between those pages and may need them at once.
TaskDetailScreen::TaskDetailScreen(graph::ProviderContainer &graph, qint64 taskId, QWidget *parent)
    : QWidget(parent), m_graph(graph), m_id(taskId)
{
    setObjectName(QStringLiteral("taskDetailScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto *bar = new TopBar(this);
    bar->setObjectName(QStringLiteral("topBar"));
    bar->setFixedHeight(56);
    auto *row = new QHBoxLayout(bar);
    // The bottom margin of 1 keeps the contents clear of the border that TopBar paints in its last
    // row.
    row->setContentsMargins(8, 0, 16, 1);
    row->setSpacing(8);
    auto *back = new QToolButton(bar);
    back->setObjectName(QStringLiteral("backButton"));
    back->setToolTip(QStringLiteral("Back (Alt+Left)"));
    back->setAccessibleName(QStringLiteral("Back"));
    // A tool button takes focus only by Tab unless told otherwise; this lets a click focus it too.
    back->setFocusPolicy(Qt::StrongFocus);
    m_back = back;
    // A shortcut on the screen works while its window is active, so the arrow itself does not need
    // the focus.
    auto *backKey = new QShortcut(QKeySequence(Qt::ALT | Qt::Key_Left), this);
    connect(backKey, &QShortcut::activated, this, &TaskDetailScreen::goBack);
    back->setIcon(Icons::icon(QStringLiteral("round/arrow_back"), palette::color(palette::ink)));
    back->setIconSize(QSize(22, 22));
    back->setCursor(Qt::PointingHandCursor);
    connect(back, &QToolButton::clicked, this, &TaskDetailScreen::goBack);
    row->addWidget(back);
    auto *title = styledLabel(QStringLiteral("#TASK-%1").arg(taskId), TextRole::titleMedium, bar);
    title->setObjectName(QStringLiteral("screenTitle"));
    row->addWidget(title, 1);
    layout->addWidget(bar);

    m_body = new QStackedWidget(this);
    auto *loadingPage = new QWidget(m_body);
    auto *lp = new QVBoxLayout(loadingPage);
    lp->setContentsMargins(0, 0, 0, 0);
    lp->addWidget(new LoadingBlock(400, loadingPage));
    lp->addStretch(1);
    m_body->addWidget(loadingPage);
    m_error = new ErrorBlock(QString(), true, m_body);
    m_body->addWidget(m_error);
    // Retry only invalidates the task's cell; the binding below then shows whatever state follows,
    // so nothing is switched here.
    connect(m_error, &ErrorBlock::retry, this, [this] { m_graph.invalidate(taskDetailProvider(m_id)); });
    layout->addWidget(m_body, 1);

    graph::bind(graph, taskDetailProvider(taskId), this, [this, loadingPage](const graph::AsyncValue<Task> &value) {
        // Loading and error merely change the visible page. A Detail that was built earlier stays
        // in the stack, so an unsent comment and the scroll position survive a reload.
        value.when([&] { m_body->setCurrentWidget(loadingPage); },
                   [&](const QString &error) {
                       m_error->setMessage(error);
                       m_body->setCurrentWidget(m_error);
                   },
                   [&](const Task &task) {
                       // Built once; later versions of the task update it in place.
                       if (!m_detail) {
                           m_detail = new Detail(m_graph, task, m_body);
                           m_body->addWidget(m_detail);
                       } else {
                           // Detail is local to this source file, so the member has a more general
                           // type. The cast holds because m_detail is given a Detail just above.
                           static_cast<Detail *>(m_detail)->setTask(task);
                       }
                       m_body->setCurrentWidget(m_detail);
                   });
    });
}

bool TaskDetailScreen::columnsSideBySide() const
{
    // False until the first task has arrived, since there are no columns before that.
    return m_detail && static_cast<Detail *>(m_detail)->sideBySide();
}

void TaskDetailScreen::goBack()
{
    const auto router = m_graph.read(routerProvider);
    // Returns to the page below when there is one; a task opened with nothing beneath it goes to
    // the task list, so the arrow leads somewhere in both cases.
    if (router->canPop())
        router->pop();
    else
        router->go(QStringLiteral("/tasks"));
}

// Moves the focus only when it lies outside this screen, so a control in here that already has it,
// such as the comment field, keeps it.
void TaskDetailScreen::showEvent(QShowEvent *e)
{
    QWidget::showEvent(e);
    // The card that opened the task is gone from view: the keyboard starts again at the back arrow.
    if (m_back && !isAncestorOf(QApplication::focusWidget()))
        m_back->setFocus(Qt::OtherFocusReason);
}

void TaskDetailScreen::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), palette::color(palette::canvas));
}

} // namespace veldra
