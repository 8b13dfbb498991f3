/*
 * Builds a modal dialog that creates a task, or edits one when it is given a task. Priority,
 * deadline and assignee are held in members that the controls update, while title and description
 * stay in their widgets until draft() gathers them all. A click on the submit button hands that
 * draft to the task form controller, and the result comes back as bound state, which showSave()
 * turns into button text, error messages or closing. If the user becomes null while the form is
 * open, changed input goes to the draft store, and the constructor takes it back for the same user
 * and task. The constructor's order matters: widgets first, then the starting draft, then the
 * restored one, then the assignable users.
 */
#include "features/tasks/task_form.h"

#include "widgets/accessibility.h"

#include "core/api_exception.h"
#include "core/clock.h"
#include "core/drafts.h"
#include "core/graph/async.h"
#include "core/graph/bind.h"
#include "features/auth/auth_controller.h"
#include "features/directory/directory_repository.h"
#include "features/tasks/task_controller.h"
#include "theme/app_theme.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/primitives.h"

#include <QBoxLayout>
#include <QCalendarWidget>
#include <QComboBox>
#include <QDialog>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalBlocker>
#include <QStackedWidget>

namespace veldra {

namespace {

// 365 days of 86400 seconds. Across a leap day the range ends one date earlier: from 1 March 2027
// it reaches 29 February 2028.
constexpr qint64 kYearSeconds = 31536000;
constexpr qint64 kThreeDaysSeconds = 259200;

QLabel *caption(const QString &text, QWidget *parent)
{
    return textLabel(text, AppType::font(12, 500), palette::color(palette::muted), parent);
}

// Starts hidden, so it takes no room in the layout until showSave() makes it visible.
QLabel *redText(const QString &objectName, QWidget *parent)
{
    auto *l = new QLabel(parent);
    // QLabel guesses the format by default, so a message that looks like HTML would be rendered as
    // markup instead of shown as it is.
    l->setTextFormat(Qt::PlainText);
    l->setObjectName(objectName);
    l->setFont(AppType::font(12, 400));
    l->setWordWrap(true);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, palette::color(palette::danger));
    l->setPalette(p);
    l->hide();
    return l;
}

// A caption above its control.
QVBoxLayout *labelled(const QString &text, QWidget *control, QWidget *parent)
{
    // The layout has no parent yet. The caller must add it to another layout, which then owns it.
    auto *l = new QVBoxLayout;
    l->setContentsMargins(0, 0, 0, 0);
    l->setSpacing(6);
    l->addWidget(caption(text, parent));
    l->addWidget(control);
    // A name the control already has is kept. Otherwise the caption doubles as the name for screen
    // readers, since a separate label is not tied to the control.
    if (control->accessibleName().isEmpty())
        control->setAccessibleName(text);
    return l;
}

// Day first and without padding: 5 March 2026 gives "5/3/2026".
QString dayText(const QDate &d) { return QStringLiteral("%1/%2/%3").arg(d.day()).arg(d.month()).arg(d.year()); }

// Keeps its own copy of the task, so the caller's may go away once the constructor returns, but
// holds the graph by reference, so the graph must outlive the dialog.
class TaskForm : public QDialog {
public:
    TaskForm(graph::ProviderContainer &graph, QWidget *parent, const Task *task)
        : QDialog(parent), m_graph(graph), m_task(task ? std::optional<Task>(*task) : std::nullopt)
    {
        setObjectName(QStringLiteral("taskFormDialog"));
        // The dialog frees itself once it is closed or accepted, so nobody may keep a plain
        // pointer to it beyond that.
        setAttribute(Qt::WA_DeleteOnClose);
        setModal(true);
        setFixedWidth(480);
        setWindowTitle(isEdit() ? QStringLiteral("Edit Task") : QStringLiteral("New Task"));
        // Set before the controls are built, because the priority box and the deadline button take
        // their first values from these members.
        if (m_task) {
            m_priority = m_task->priority;
            m_deadline = m_task->deadline;
            if (m_task->assignee)
                m_assigneeId = m_task->assignee->id;
        }

        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(22, 22, 22, 22);
        l->setSpacing(0);

        auto *heading = new QLabel(windowTitle(), this);
        heading->setObjectName(QStringLiteral("taskFormHeading"));
        AppType::apply(heading, TextRole::titleLarge);
        l->addWidget(heading);
        l->addSpacing(16);

        m_title = new QLineEdit(m_task ? m_task->title : QString(), this);
        m_title->setObjectName(QStringLiteral("taskTitle"));
        auto *titleBlock = labelled(QStringLiteral("Task title"), m_title, this);
        m_titleError = redText(QStringLiteral("taskTitleError"), this);
        // The text is fixed here; showSave() only switches its visibility.
        m_titleError->setText(TaskFormController::kTitleMissing);
        titleBlock->addWidget(m_titleError);
        l->addLayout(titleBlock);
        l->addSpacing(12);

        m_description = new QPlainTextEdit(m_task ? m_task->description.value_or(QString()) : QString(), this);
        m_description->setObjectName(QStringLiteral("taskDescription"));
        // Tab would otherwise insert a tab character and hold keyboard users in this field.
        m_description->setTabChangesFocus(true);
        // Room for three lines of text plus 26 pixels: a line spacing of 16 gives 74.
        m_description->setFixedHeight(QFontMetrics(m_description->font()).lineSpacing() * 3 + 26);
        l->addLayout(labelled(QStringLiteral("Description (optional)"), m_description, this));
        l->addSpacing(12);

        auto *row = new QHBoxLayout;
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(12);
        m_priorityBox = new QComboBox(this);
        m_priorityBox->setObjectName(QStringLiteral("taskPriority"));
        m_priorityBox->setMinimumHeight(42);
        for (TaskPriority p : kTaskPriorities)
            m_priorityBox->addItem(taskPriorityLabel(p), int(p));
        // Uses the enum value as a row number, so kTaskPriorities must list the priorities in the
        // order of their values, starting at 0.
        m_priorityBox->setCurrentIndex(int(m_priority));
        // Connected after the box is filled: the first item added to an empty combo box becomes
        // current, and that signal would replace the task's priority.
        connect(m_priorityBox, &QComboBox::currentIndexChanged, this, [this](int index) {
            const QVariant v = m_priorityBox->itemData(index);
            // With no current row the item data is invalid, and the priority falls back to medium.
            // restore() can cause this when a kept value matches no entry.
            m_priority = v.isValid() ? TaskPriority(v.toInt()) : TaskPriority::medium;
        });
        row->addLayout(labelled(QStringLiteral("Priority"), m_priorityBox, this), 1);

        m_deadlineField = new QPushButton(this);
        m_deadlineField->setObjectName(QStringLiteral("taskDeadline"));
        m_deadlineField->setMinimumHeight(42);
        m_deadlineField->setCursor(Qt::PointingHandCursor);
        m_deadlineField->setStyleSheet(
            QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; border-radius: 6px;"
                           " padding: 7px 10px; text-align: left; font-size: 13px; font-weight: 400; }"
                           "QPushButton:focus { border-color: %4; }")
                .arg(palette::color(palette::surface).name(), palette::color(palette::ink).name(),
                     palette::color(palette::border).name(), palette::color(palette::brand).name()));
        connect(m_deadlineField, &QPushButton::clicked, this, [this] { openDatePicker(); });
        row->addLayout(labelled(QStringLiteral("Deadline"), m_deadlineField, this), 1);
        l->addLayout(row);
        // Must follow labelled(), which names the button plainly "Deadline"; this call replaces
        // that name with one that includes the chosen day.
        showDeadline();
        l->addSpacing(12);

        // The assignee follows the assignable users: a thin bar while loading, its error, or the drop-down.
        m_assignee = new QStackedWidget(this);
        auto *usersLoading = new QProgressBar(m_assignee);
        usersLoading->setObjectName(QStringLiteral("usersLoading"));
        // An empty range makes the bar show continuous activity instead of a percentage.
        usersLoading->setRange(0, 0);
        usersLoading->setTextVisible(false);
        usersLoading->setFixedHeight(4);
        usersLoading->setStyleSheet(QStringLiteral("QProgressBar { background: %1; border: none; border-radius: 2px; }"
                                                     "QProgressBar::chunk { background: %2; border-radius: 2px; }")
                                          .arg(palette::color(palette::track).name(), palette::color(palette::brand).name()));
        auto *loadingPage = new QWidget(m_assignee);
        auto *lp = new QVBoxLayout(loadingPage);
        lp->setContentsMargins(0, 0, 0, 0);
        lp->addWidget(usersLoading, 0, Qt::AlignTop);
        m_usersError = new QLabel(m_assignee);
        m_usersError->setTextFormat(Qt::PlainText);
        m_usersError->setObjectName(QStringLiteral("usersError"));
        m_usersError->setWordWrap(true);
        AppType::apply(m_usersError, TextRole::bodyMedium);
        auto *assigneePage = new QWidget(m_assignee);
        m_assigneeBox = new QComboBox(assigneePage);
        m_assigneeBox->setObjectName(QStringLiteral("taskAssignee"));
        m_assigneeBox->setMinimumHeight(42);
        auto *ap = new QVBoxLayout(assigneePage);
        ap->setContentsMargins(0, 0, 0, 0);
        ap->addLayout(labelled(QStringLiteral("Assignee"), m_assigneeBox, assigneePage));
        // Having no current row leaves m_assigneeId alone, so an assignee who is not in the list
        // is still submitted.
        connect(m_assigneeBox, &QComboBox::currentIndexChanged, this, [this](int index) {
            const QVariant v = m_assigneeBox->itemData(index);
            if (v.isValid())
                m_assigneeId = v.toLongLong();
        });
        // The order of the pages is fixed by their use: index 0 is shown while loading, and
        // showUsers() selects index 2.
        m_assignee->addWidget(loadingPage);
        m_assignee->addWidget(m_usersError);
        m_assignee->addWidget(assigneePage);
        l->addWidget(m_assignee);

        // A widget rather than layout spacing, so that the gap can be hidden along with the error.
        m_errorGap = new QWidget(this);
        m_errorGap->setFixedHeight(12);
        m_errorGap->hide();
        l->addWidget(m_errorGap);
        m_error = redText(QStringLiteral("taskFormError"), this);
        l->addWidget(m_error);
        l->addSpacing(24);

        m_submit = addFormButtons(this, l, QStringLiteral("taskForm"));
        // The draft is read at the moment of the click. The outcome is not handled here but
        // arrives through the state bound below.
        connect(m_submit, &QPushButton::clicked, this, [this] { spawn(controller().submit(draft())); });

        graph::bind(m_graph, taskFormProvider(formKey()), this, [this](const TaskFormState &s) { showSave(s); });

        // What was typed survives a session that expires under the form: the same user finds it
        // here again after signing back in.
        m_initial = draft();
        // The starting draft is taken before this restore, so restored input still counts as
        // changed and is kept again if the session ends a second time. Without a user m_userId
        // stays 0, which turns keeping off.
        if (const auto user = m_graph.read(currentUserProvider)) {
            m_userId = user->id;
            if (const auto kept = m_graph.read(draftStoreProvider)->take(m_userId, draftKey()))
                restore(*kept);
        }
        graph::bind(m_graph, currentUserProvider, this, [this](const std::shared_ptr<const User> &user) {
            if (!user && m_userId)
                keepDraft();
        });

        // Bound after the restore, because showUsers() selects the row from m_assigneeId, which a
        // kept draft may have changed.
        graph::bind(m_graph, assignableUsersProvider, this, [this](const graph::AsyncValue<QList<User>> &users) {
            users.when([this] { m_assignee->setCurrentIndex(0); },
                       [this](const QString &error) {
                           m_usersError->setText(error);
                           m_assignee->setCurrentWidget(m_usersError);
                       },
                       [this](const QList<User> &all) { showUsers(all); });
        });
    }

private:
    bool isEdit() const { return m_task.has_value(); }

    // Rebuilds the list for each loaded result while preserving the choice in m_assigneeId,
    // whether or not that user is in it.
    void showUsers(const QList<User> &users)
    {
        // Without the blocker, adding the first user would make that row current and its signal
        // would overwrite m_assigneeId.
        const QSignalBlocker block(m_assigneeBox);
        m_assigneeBox->clear();
        int current = -1;
        for (const User &u : users) {
            // The count before adding is the row this user is about to get: with two entries
            // present, the match lands on row 2.
            if (m_assigneeId && u.id == *m_assigneeId)
                current = m_assigneeBox->count();
            m_assigneeBox->addItem(u.name + QStringLiteral(" · ") + roleLabel(u.role), u.id);
        }
        // A held assignee outside the loaded page is shown by name, without an entry of its own.
        QString held;
        // Only the task's original assignee has a known name here. Another id missing from the
        // list, for instance from a restored draft, leaves the box blank although the id is still
        // held.
        if (m_assigneeId && current < 0 && m_task && m_task->assignee && m_task->assignee->id == *m_assigneeId)
            held = m_task->assignee->name + QStringLiteral(" · ") + roleLabel(m_task->assignee->role);
        m_assigneeBox->setPlaceholderText(held);
        // With no match this sets -1, which undoes the automatic selection of the first row and
        // lets the placeholder show.
        m_assigneeBox->setCurrentIndex(current);
        m_assignee->setCurrentIndex(2);
    }

    // Has to be called after each change to m_deadline, since the button does not follow the
    // member by itself.
    void showDeadline()
    {
        m_deadlineField->setText(m_deadline ? dayText(m_deadline->date()) : QStringLiteral("None"));
        a11y::setName(m_deadlineField, a11y::joined({QStringLiteral("Deadline"), m_deadlineField->text()}));
    }

    // Creates a new popup on each call, which closes on a click outside it and then deletes
    // itself. Closing it without picking a day leaves the deadline as it was.
    void openDatePicker()
    {
        auto *popup = new QFrame(m_deadlineField, Qt::Popup);
        popup->setObjectName(QStringLiteral("deadlinePicker"));
        popup->setAttribute(Qt::WA_DeleteOnClose);
        popup->setFrameShape(QFrame::StyledPanel);
        auto *pl = new QVBoxLayout(popup);
        pl->setContentsMargins(4, 4, 4, 4);
        auto *calendar = new QCalendarWidget(popup);
        calendar->setObjectName(QStringLiteral("deadlineCalendar"));
        calendar->setVerticalHeaderFormat(QCalendarWidget::NoVerticalHeader);
        // Read once, so the range and the suggested day are based on the same moment.
        const QDateTime now = Clock::now();
        calendar->setDateRange(now.date(), now.addSecs(kYearSeconds).date());
        // A past deadline of an edited task opens on today, the first day that can be picked.
        const QDate shown = m_deadline ? m_deadline->date() : now.addSecs(kThreeDaysSeconds).date();
        calendar->setSelectedDate(shown);
        // Takes the page from the calendar's own selection rather than from the requested day,
        // because the date range may have moved it.
        calendar->setCurrentPage(calendar->selectedDate().year(), calendar->selectedDate().month());
        pl->addWidget(calendar);
        const auto pick = [this, popup](const QDate &day) {
            if (!day.isValid())
                return;
            // The deadline becomes local midnight at the start of the picked day. A time of day
            // held before, such as 17:30, is dropped even when the same day is picked.
            m_deadline = QDateTime(day, QTime(0, 0), Qt::LocalTime);
            showDeadline();
            popup->close();
        };
        // The popup is the context object, so the connection ends with it.
        connect(calendar, &QCalendarWidget::clicked, popup, pick);
        // Enter on a day picks it, as a click does.
        connect(calendar, &QCalendarWidget::activated, popup, pick);
        connect(calendar, &QCalendarWidget::activated, popup, pick);
        popup->adjustSize();
        // A popup is a window of its own and is placed in screen coordinates, here 4 pixels below
        // the button.
        popup->move(m_deadlineField->mapToGlobal(QPoint(0, m_deadlineField->height() + 4)));
        popup->show();
        calendar->setFocus(Qt::PopupFocusReason);
        calendar->setFocus();
    }

    // New tasks share the key 0, so no stored task may have that id. The key separates both the
    // form state and the drafts, for example "task-form/0" and "task-form/42".
    qint64 formKey() const { return m_task ? m_task->id : 0; }
    QString draftKey() const { return QStringLiteral("task-form/%1").arg(formKey()); }

    void keepDraft()
    {
        const TaskDraft d = draft();
        // An untouched form stores nothing, so reopening it shows the task's current values and
        // not an old copy of them.
        if (d.title == m_initial.title && d.description == m_initial.description && d.priority == m_initial.priority
            && d.deadline == m_initial.deadline && d.assigneeId == m_initial.assigneeId)
            return;
        QVariantMap fields{{QStringLiteral("title"), d.title},
                           {QStringLiteral("description"), d.description},
                           {QStringLiteral("priority"), int(d.priority)}};
        // Unset values are left out of the map, and restore() reads a missing deadline as none.
        if (d.deadline)
            fields.insert(QStringLiteral("deadline"), *d.deadline);
        if (d.assigneeId)
            fields.insert(QStringLiteral("assignee"), *d.assigneeId);
        m_graph.read(draftStoreProvider)->keep(m_userId, draftKey(), std::move(fields));
        // Cleared after the store call, which still needs the id. From then on the user binding no
        // longer calls keepDraft().
        m_userId = 0;
    }

    void restore(const QVariantMap &fields)
    {
        m_title->setText(fields.value(QStringLiteral("title")).toString());
        m_description->setPlainText(fields.value(QStringLiteral("description")).toString());
        // Looks the row up by stored value. The box's change signal then updates m_priority, so
        // this relies on the connection made earlier in the constructor.
        m_priorityBox->setCurrentIndex(m_priorityBox->findData(fields.value(QStringLiteral("priority"))));
        if (const QVariant d = fields.value(QStringLiteral("deadline")); d.isValid())
            m_deadline = d.toDateTime();
        else
            m_deadline.reset();
        showDeadline();
        // Sets only the member; the box catches up when showUsers() runs.
        if (const QVariant a = fields.value(QStringLiteral("assignee")); a.isValid())
            m_assigneeId = a.toLongLong();
    }
    TaskFormController &controller() { return m_graph.controller(taskFormProvider(formKey())); }

    // Text is passed on exactly as typed. A missing title is reported back through the form state,
    // not checked here.
    TaskDraft draft() const
    {
        return TaskDraft{.title = m_title->text(),
                         .description = m_description->toPlainText(),
                         .priority = m_priority,
                         .deadline = m_deadline,
                         .assigneeId = m_assigneeId};
    }

    void showSave(const TaskFormState &s)
    {
        // Accepting also schedules the dialog's deletion, so the remaining updates are skipped.
        if (s.saved) {
            accept();
            return;
        }
        // Disabled during a save so that a second click cannot submit the same draft again.
        m_submit->setEnabled(!s.saving);
        m_submit->setText(s.saving ? QStringLiteral("Saving...")
                                   : isEdit() ? QStringLiteral("Save") : QStringLiteral("Create"));
        m_titleError->setVisible(s.titleMissing);
        AppTheme::setError(m_title, s.titleMissing);
        // Compared before the label is updated, otherwise the texts would always match. An
        // unchanged error is not announced again, but one that returns after a state without an
        // error is, because that state empties the label.
        if (s.error && m_error->text() != *s.error)
            a11y::announce(m_error, *s.error);
        m_error->setText(s.error.value_or(QString()));
        m_error->setVisible(s.error.has_value());
        m_errorGap->setVisible(s.error.has_value());
    }

    graph::ProviderContainer &m_graph;
    std::optional<Task> m_task;

    TaskPriority m_priority = TaskPriority::medium;
    std::optional<QDateTime> m_deadline;
    // May hold a user who has no row in the box, so read the choice from here and not from the
    // box.
    std::optional<qint64> m_assigneeId;
    // The values before any restored draft was applied; keepDraft() compares against them to
    // detect changes.
    TaskDraft m_initial;
    qint64 m_userId = 0; // the signed-in user the form was opened for; 0 once its draft is kept

    QLineEdit *m_title;
    QLabel *m_titleError;
    QPlainTextEdit *m_description;
    QComboBox *m_priorityBox;
    QPushButton *m_deadlineField;
    QStackedWidget *m_assignee;
    QLabel *m_usersError;
    QComboBox *m_assigneeBox;
    QWidget *m_errorGap;
    QLabel *m_error;
    QPushButton *m_submit;
};

} // namespace

// Returns at once, without waiting for the user. A null task opens an empty form for a new one;
// otherwise the task only has to live for the duration of this call.
void showTaskForm(graph::ProviderContainer &graph, QWidget *parent, const Task *task)
{
    auto *dialog = new TaskForm(graph, parent, task);
    dialog->open();
}

} // namespace veldra
