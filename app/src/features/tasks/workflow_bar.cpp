/*
 * Draws one button for each move the current user may make on a task, or a closing line when there
 * is none, and hands a click to the task's controller. A change of user or task runs rebuild(),
 * which replaces the widgets only if the offered actions or the line differ. A change of
 * controller state runs showWork(), which sets the enabled state and shows a new refusal.
 * Returning for revision first waits in a coroutine for the reason dialog, and the bar may be gone
 * before that coroutine resumes.
 */
#include "features/tasks/workflow_bar.h"

#include "widgets/accessibility.h"

#include "core/graph/async.h"
#include "core/permissions.h"
#include "features/auth/auth_controller.h"
#include "features/tasks/task_controller.h"
#include "theme/app_theme.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/flow_layout.h"
#include "widgets/icons.h"
#include "widgets/snack_bar.h"

#include "core/graph/bind.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <coroutine>

namespace veldra {

namespace {

enum class Style { filled, success, outlined };

struct ActionLook {
    QString label;
    QString icon;
    Style style;
};

// returnForRevision leaves the switch and shares the final return, so each path yields a look.
// Without a default label a compiler can warn when an action is added but has no case.
ActionLook lookOf(TaskAction action)
{
    switch (action) {
    case TaskAction::start: return {QStringLiteral("Start Task"), QStringLiteral("round/play_arrow"), Style::filled};
    case TaskAction::complete: return {QStringLiteral("Mark Completed"), QStringLiteral("round/check"), Style::filled};
    case TaskAction::approve: return {QStringLiteral("Approve"), QStringLiteral("round/verified"), Style::success};
    case TaskAction::returnForRevision: break;
    }
    return {QStringLiteral("Return for Revision"), QStringLiteral("round/replay"), Style::outlined};
}

QString successSheet()
{
    // darker() divides the brightness by its factor over 100: a value of 216 becomes 200 at 108
    // and 183 at 118. The disabled rule takes the channels one by one because it needs the same
    // colour at half opacity.
    const QColor c = palette::color(palette::success);
    return QStringLiteral("QPushButton { background: %1; color: #ffffff; border: none; }"
                          "QPushButton:hover { background: %2; }"
                          "QPushButton:pressed { background: %3; }"
                          "QPushButton:disabled { background: rgba(%4, %5, %6, 0.5); color: #ffffff; }")
        .arg(c.name(), c.darker(108).name(), c.darker(118).name())
        .arg(c.red())
        .arg(c.green())
        .arg(c.blue());
}

// Waits for a dialog to finish; a dialog destroyed first counts as dismissed. Resumes from the
// event loop so the coroutine never runs inside the dialog's own signal or teardown. The
// callbacks share their state rather than point into the awaiter, which may be gone by then.
struct DialogDone {
    QPointer<QDialog> dialog;
    // Starts as Rejected, so a dialog that is gone before the wait begins reads as dismissed.
    std::shared_ptr<int> result = std::make_shared<int>(QDialog::Rejected);

    bool await_ready() const { return !dialog; }
    void await_suspend(std::coroutine_handle<> h)
    {
        // A dialog that is closed and then deleted emits both finished and destroyed. The flag
        // lets the first one win: resuming the same handle twice is undefined, and an accepted
        // result must not be overwritten by the Rejected that destroyed brings.
        auto fired = std::make_shared<bool>(false);
        auto out = result;
        auto resume = [out, h, fired](int r) {
            if (*fired)
                return;
            *fired = true;
            *out = r;
            QTimer::singleShot(0, [h] { h.resume(); });
        };
        QObject::connect(dialog, &QDialog::finished, [resume](int r) { resume(r); });
        QObject::connect(dialog, &QObject::destroyed, [resume] { resume(QDialog::Rejected); });
    }
    int await_resume() const { return *result; }
};

} // namespace

WorkflowBar::WorkflowBar(graph::ProviderContainer &graph, const Task &task, QWidget *parent)
    : QWidget(parent), m_graph(graph), m_task(task)
{
    setObjectName(QStringLiteral("workflowBar"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_buttonsHost = new QWidget(this);
    m_flow = new FlowLayout(m_buttonsHost, 8, 8);
    m_flow->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_buttonsHost);
    m_line = new QLabel(this);
    m_line->setTextFormat(Qt::PlainText);
    AppType::apply(m_line, TextRole::bodySmall);
    m_line->setWordWrap(true);
    layout->addWidget(m_line);

    // Refusals from before this bar existed are not its to show.
    m_refusalSeen = m_graph.read(taskControllerProvider(task.id)).refusal.value_or(Notice{}).serial;
    // The refusal mark above has to be set before the controller is bound, because showWork()
    // compares with it: if serial 7 already stands, only 8 or higher is shown.
    graph::bind(graph, currentUserProvider, this, [this](const std::shared_ptr<const User> &) { rebuild(); });
    graph::bind(graph, taskControllerProvider(task.id), this, [this](const TaskWorkState &s) { showWork(s); });
}

// The controller binding stays on the id given to the constructor, so the new value must be the
// same task in a newer state.
void WorkflowBar::setTask(const Task &task)
{
    m_task = task;
    rebuild();
}

// Read from the controller each time instead of kept here, so replacing the task value or the
// buttons cannot lose a running move.
bool WorkflowBar::isBusy() const { return m_graph.read(taskControllerProvider(m_task.id)).busy(); }

// Visibility is asked relative to the bar, so the answer holds even while the bar's window is
// hidden.
QString WorkflowBar::line() const { return m_line->isVisibleTo(this) ? m_line->text() : QString(); }

void WorkflowBar::rebuild()
{
    const auto user = m_graph.read(currentUserProvider);
    const QList<TaskAction> offered = user ? permissions::actionsFor(*user, m_task) : QList<TaskAction>{};
    QString line;
    // The status only picks the closing line; buttons follow the relation and the service.
    if (user && offered.isEmpty())
        line = m_task.status == TaskStatus::approved ? QStringLiteral("This task has been approved and completed.")
                                                     : QStringLiteral("No action is needed from you right now.");
    setVisible(bool(user));

    // The key for what is on screen: one wire word per button, then the line, which may be empty.
    // It has at least one entry even without a user, so m_shown is empty only before the first
    // build, and other changes to the task leave the buttons alone.
    QStringList shown;
    for (TaskAction a : offered)
        shown << taskActionWire(a);
    shown << line;
    if (shown == m_shown) {
        enableButtons();
        return;
    }
    // False on the first build only, which keeps the initial line from being announced.
    const bool replacing = !m_shown.isEmpty();
    m_shown = shown;

    // The keyboard's place survives the new buttons: the first of them, or the next stop after the bar.
    QWidget *held = window()->focusWidget();
    const bool hadFocus = held && m_buttonsHost->isAncestorOf(held);
    if (hadFocus) {
        // Starts at the last button to pass over the old row, then walks to the first visible,
        // enabled tab stop outside the button host, giving up after a full circle. This has to
        // happen before the buttons are deleted, or the keyboard's place would be left to Qt.
        QWidget *next = m_buttons.isEmpty() ? held : m_buttons.last();
        do
            next = next->nextInFocusChain();
        while (next != held && (m_buttonsHost->isAncestorOf(next) || !(next->focusPolicy() & Qt::TabFocus)
                                || !next->isVisibleTo(window()) || !next->isEnabled()));
        next->setFocus(Qt::OtherFocusReason);
    }
    for (QPushButton *b : std::as_const(m_buttons))
        delete b;
    m_buttons.clear();
    for (TaskAction a : offered) {
        const ActionLook look = lookOf(a);
        auto *button = new QPushButton(look.label, m_buttonsHost);
        button->setIconSize(QSize(18, 18));
        button->setCursor(Qt::PointingHandCursor);
        switch (look.style) {
        case Style::filled:
            AppTheme::setVariant(button, QStringLiteral("filled"));
            button->setIcon(Icons::icon(look.icon, palette::color(palette::white)));
            break;
        case Style::success:
            AppTheme::setVariant(button, QStringLiteral("filled"));
            button->setStyleSheet(successSheet());
            button->setIcon(Icons::icon(look.icon, palette::color(palette::white)));
            break;
        case Style::outlined:
            AppTheme::setVariant(button, QStringLiteral("outlined"));
            button->setIcon(Icons::icon(look.icon, palette::color(palette::ink)));
            break;
        }
        // Returning needs a reason, so it goes through the dialog first; the other actions go
        // straight to the controller. Both read the task id when they need it, not when the button
        // is built.
        if (a == TaskAction::returnForRevision)
            connect(button, &QPushButton::clicked, this, [this] { spawn(returnForRevision()); });
        else
            connect(button, &QPushButton::clicked, this,
                    [this, a] { spawn(m_graph.controller(taskControllerProvider(m_task.id)).act(a)); });
        m_flow->addWidget(button);
        m_buttons << button;
    }
    m_buttonsHost->setVisible(!m_buttons.isEmpty());
    m_line->setText(line);
    m_line->setVisible(!line.isEmpty());
    // Comes before focus is given, since a disabled widget does not accept it. While a move runs,
    // focus therefore stays where the walk above put it.
    enableButtons();
    if (hadFocus && !m_buttons.isEmpty())
        m_buttons.first()->setFocus(Qt::OtherFocusReason);
    // The new state is said where it is shown.
    if (replacing && !line.isEmpty())
        a11y::announce(m_line, line);
}

void WorkflowBar::showWork(const TaskWorkState &state)
{
    enableButtons();
    // The same refusal can still be in the state when something else changes; the rising serial
    // keeps it from being shown twice.
    if (state.refusal && state.refusal->serial > m_refusalSeen) {
        m_refusalSeen = state.refusal->serial;
        SnackBar::show(this, state.refusal->text);
    }
}

void WorkflowBar::enableButtons()
{
    const bool busy = isBusy();
    for (QPushButton *b : std::as_const(m_buttons))
        b->setEnabled(!busy);
}

QCoro::Task<> WorkflowBar::returnForRevision()
{
    // The dialog belongs to the window, so the bar can be destroyed while it is open. No member
    // may be touched after the wait until this pointer has been checked.
    QPointer<WorkflowBar> self = this;
    const std::optional<QString> note = co_await askNote(this);
    if (!self || !note)
        co_return;
    // The controller drops a blank reason and trims the rest.
    co_await m_graph.controller(taskControllerProvider(m_task.id)).act(TaskAction::returnForRevision, *note);
}

QCoro::Task<std::optional<QString>> WorkflowBar::askNote(QWidget *parent)
{
    auto *dialog = new QDialog(parent ? parent->window() : nullptr);
    dialog->setObjectName(QStringLiteral("reasonDialog"));
    dialog->setWindowTitle(QStringLiteral("Reason for returning"));
    dialog->setMinimumWidth(400);
    auto *layout = new QVBoxLayout(dialog);
    layout->setContentsMargins(24, 24, 24, 20);
    layout->setSpacing(0);
    auto *title = new QLabel(QStringLiteral("Reason for returning"), dialog);
    title->setFont(AppType::font(20, 600));
    title->setStyleSheet(QStringLiteral("color: %1;").arg(palette::color(palette::ink).name()));
    layout->addWidget(title);
    layout->addSpacing(16);

    auto *field = new QPlainTextEdit(dialog);
    field->setObjectName(QStringLiteral("reasonField"));
    field->setPlaceholderText(QStringLiteral("Explain what needs to be fixed..."));
    field->setAccessibleName(QStringLiteral("Reason for returning"));
    // Tab moves on to the buttons instead of typing a tab character into the reason.
    field->setTabChangesFocus(true);
    // With a line spacing of 16 and a document margin of 4, the height below is 48 + 24 + 8 = 80
    // pixels.
    const QFontMetrics fm(field->font());
    // Three lines of text inside the field's 11 px padding and border.
    field->setFixedHeight(3 * fm.lineSpacing() + 2 * 12 + 2 * field->document()->documentMargin());
    layout->addWidget(field);
    layout->addSpacing(24);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(8);
    actions->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), dialog);
    AppTheme::setVariant(cancel, QStringLiteral("text"));
    auto *confirm = new QPushButton(QStringLiteral("Return"), dialog);
    AppTheme::setVariant(confirm, QStringLiteral("filled"));
    // Push buttons in a dialog are auto-default unless told otherwise; with both switched off,
    // Enter does not pick one of them.
    confirm->setAutoDefault(false);
    cancel->setAutoDefault(false);
    actions->addWidget(cancel);
    actions->addWidget(confirm);
    layout->addLayout(actions);
    QObject::connect(cancel, &QPushButton::clicked, dialog, &QDialog::reject);
    QObject::connect(confirm, &QPushButton::clicked, dialog, &QDialog::accept);

    QPointer<QPlainTextEdit> text = field;
    // open() returns at once, unlike exec(), so the waiting is done by the co_await further down.
    dialog->open();
    field->setFocus();
    // The text is read when the dialog finishes, before it is deleted.
    auto typed = std::make_shared<std::optional<QString>>();
    QObject::connect(dialog, &QDialog::finished, dialog, [typed, text](int r) {
        if (r == QDialog::Accepted && text)
            *typed = text->toPlainText();
    });
    // Closing only hides a dialog here; it goes once its answer is read.
    QObject::connect(dialog, &QDialog::finished, dialog, &QObject::deleteLater);
    // Its finished handler is connected after the one that stores the text, and it resumes a turn
    // later, so the answer is in place by then. The shared holder outlives the dialog.
    DialogDone done{dialog};
    co_await done;
    // Accepting an empty field gives an empty string, not an empty optional, so the caller can
    // tell it from a cancel.
    co_return std::optional<QString>(*typed);
}

} // namespace veldra
