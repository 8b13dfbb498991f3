#include "features/tasks/tasks_screen.h"

#include "widgets/accessibility.h"

#include "core/api_exception.h"
#include "core/clock.h"
#include "core/graph/async.h"
#include "core/paging/page_pager.h"
#include "core/format.h"
#include "core/graph/bind.h"
#include "core/navigation.h"
#include "core/permissions.h"
#include "features/auth/auth_controller.h"
#include "features/tasks/task_form.h"
#include "features/tasks/task_repository.h"
#include "theme/app_theme.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/avatar.h"
#include "widgets/clamped_label.h"
#include "widgets/icons.h"
#include "widgets/page_header.h"
#include "widgets/pills.h"
#include "widgets/primitives.h"

#include <QBoxLayout>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QShortcut>
#include <QStackedWidget>
#include <QTextLayout>
#include <QTimer>
#include <QToolButton>
#include <QKeyEvent>
#include <QApplication>
#include <QPointer>
#include <QScopedValueRollback>

#include <algorithm>
#include <cmath>

namespace veldra {

namespace {

constexpr int kColumnWidth = 300;
constexpr int kColumnGap = 16;
constexpr int kCardGap = 12;
constexpr int kBoardTop = 4;
constexpr int kBoardSide = 28;
constexpr int kBoardBottom = 24;
// A column's header row and the gap under it, with room to spare.
constexpr int kColumnHeading = 40;
// A column's own pages.
constexpr qsizetype kTasksPerPage = 100;
// From this many tasks a column makes cards only around what is in view.
constexpr qsizetype kWindowFrom = 200;

QLabel *figureLabel(const QString &text, QWidget *parent)
{
    return textLabel(text, AppType::font(11, 400), palette::color(palette::subtle), parent);
}

// The deadline as said aloud: "10 days overdue", "Due Tomorrow".
QString spokenDeadline(const Task &task)
{
    if (!task.deadline)
        return {};
    const QString shown = Fmt::deadline(task.deadline);
    if (shown.endsWith(QLatin1String("d overdue"))) {
        const qint64 days = shown.left(shown.size() - 9).toLongLong();
        return a11y::counted(days, QStringLiteral("day"), QStringLiteral("days")) + QStringLiteral(" overdue");
    }
    return QStringLiteral("Due ") + shown;
}

// What a sighted reader takes in at a glance, in the card's reading order.
QString spokenCard(const Task &task)
{
    const qint64 comments = task.commentsCount.value_or(0);
    const qint64 files = task.attachmentsCount.value_or(0);
    return a11y::joined({task.title, taskPriorityLabel(task.priority), QStringLiteral("#TASK-%1").arg(task.id),
                         task.assignee ? task.assignee->name : QStringLiteral("Unassigned"), spokenDeadline(task),
                         comments > 0 ? a11y::counted(comments, QStringLiteral("comment"), QStringLiteral("comments")) : QString(),
                         files > 0 ? a11y::counted(files, QStringLiteral("attachment"), QStringLiteral("attachments")) : QString()});
}

// Moves the focus from a card by an arrow: up and down within its column, left and right to the
// neighbouring column's card at the same height (or its last). False when there is nowhere to go.
bool moveFromCard(QWidget *card, int key);

// One task's card; a click opens the task.
class TaskCard : public AppCard {
public:
    TaskCard(const Task &task, std::function<void(qint64)> open, QWidget *parent = nullptr) : AppCard(nullptr, 14, parent)
    {
        setObjectName(QStringLiteral("taskCard"));
        setProperty("taskId", task.id);
        a11y::setRole(this, QAccessible::ListItem);
        setClickable(true);
        setAccessibleName(spokenCard(task));
        setAccessibleDescription(task.description.value_or(QString()));
        const qint64 id = task.id;
        connect(this, &AppCard::clicked, this, [open = std::move(open), id] { open(id); });

        auto *l = contentLayout();

        auto *top = new QHBoxLayout;
        top->setContentsMargins(0, 0, 0, 0);
        const QColor tone = QColor::fromRgba(taskPriorityColor(task.priority));
        top->addWidget(new StatusPill(taskPriorityLabel(task.priority), tone, palette::color(tone.rgba(), 0.12),
                                      QString(), false, true, this));
        top->addStretch(1);
        auto *ref = new QLabel(QStringLiteral("#TASK-%1").arg(task.id), this);
        ref->setTextFormat(Qt::PlainText);
        AppType::apply(ref, TextRole::bodySmall);
        ref->setFont(AppType::font(11, 400));
        top->addWidget(ref);
        l->addLayout(top);

        l->addSpacing(8);
        auto *title = new ClampedLabel(task.title, AppType::font(TextRole::titleSmall),
                                       AppType::color(TextRole::titleSmall), 2, 1.3, this);
        title->setObjectName(QStringLiteral("cardTitle"));
        l->addWidget(title);

        if (task.description && !task.description->isEmpty()) {
            l->addSpacing(4);
            auto *description = new ClampedLabel(*task.description, AppType::font(11.5, 400),
                                                 AppType::color(TextRole::bodySmall), 2,
                                                 AppType::lineHeight(TextRole::bodySmall), this);
            description->setObjectName(QStringLiteral("cardDescription"));
            l->addWidget(description);
        }

        l->addSpacing(12);
        auto *people = new QHBoxLayout;
        people->setContentsMargins(0, 0, 0, 0);
        people->setSpacing(0);
        if (task.assignee) {
            people->addWidget(AppAvatar::forUser(*task.assignee, 22, false, this));
            people->addSpacing(8);
        }
        auto *name = new ClampedLabel(task.assignee ? task.assignee->name : QStringLiteral("Unassigned"),
                                      AppType::font(11.5, 400), AppType::color(TextRole::bodySmall), 1, 0, this);
        name->setObjectName(QStringLiteral("cardAssignee"));
        people->addWidget(name, 1, Qt::AlignVCenter);
        if (task.deadline) {
            people->addSpacing(8);
            const bool overdue = task.isOverdue;
            people->addWidget(new StatusPill(Fmt::deadline(task.deadline),
                                             palette::color(overdue ? palette::danger : palette::muted),
                                             palette::color(overdue ? palette::dangerTint : palette::neutralTint),
                                             QStringLiteral("round/schedule"), false, true, this));
        }
        l->addLayout(people);

        const qint64 comments = task.commentsCount.value_or(0);
        const qint64 files = task.attachmentsCount.value_or(0);
        if (comments > 0 || files > 0) {
            l->addSpacing(8);
            auto *figures = new QHBoxLayout;
            figures->setContentsMargins(0, 0, 0, 0);
            figures->setSpacing(0);
            const QColor subtle = palette::color(palette::subtle);
            if (comments > 0) {
                figures->addWidget(iconLabel(QStringLiteral("outlined/comment"), 13, subtle, this));
                figures->addSpacing(3);
                auto *c = figureLabel(QString::number(comments), this);
                c->setObjectName(QStringLiteral("commentsCount"));
                figures->addWidget(c);
                figures->addSpacing(12);
            }
            if (files > 0) {
                figures->addWidget(iconLabel(QStringLiteral("round/attach_file"), 13, subtle, this));
                figures->addSpacing(3);
                auto *a = figureLabel(QString::number(files), this);
                a->setObjectName(QStringLiteral("attachmentsCount"));
                figures->addWidget(a);
            }
            figures->addStretch(1);
            l->addLayout(figures);
        }
    }

protected:
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->modifiers() == Qt::NoModifier && moveFromCard(this, e->key()))
            return;
        AppCard::keyPressEvent(e);
    }
};

// Everything a card draws, so a column can tell whether its cards need building again.
QString cardSignature(const Task &t)
{
    QStringList parts{QString::number(t.id),
                      t.title,
                      t.description.value_or(QString()),
                      QString::number(int(t.priority)),
                      t.assignee ? QString::number(t.assignee->id) + QLatin1Char(':') + t.assignee->name
                                 : QString(),
                      t.deadline ? Fmt::deadline(t.deadline) : QString(),
                      QString::number(t.isOverdue),
                      QString::number(t.commentsCount.value_or(0)),
                      QString::number(t.attachmentsCount.value_or(0))};
    return parts.join(QChar(0x1f));
}

// One status column: header with the count, then the cards (or "None") in their own vertical scroll.
class Column : public QWidget {
public:
    Column(TaskStatus status, std::function<void(qint64)> open, QWidget *parent = nullptr)
        : QWidget(parent), m_open(std::move(open))
    {
        setObjectName(QStringLiteral("column-") + taskStatusWire(status));
        setFixedWidth(kColumnWidth);
        m_label = taskStatusLabel(status);
        a11y::setRole(this, QAccessible::List);
        auto *l = new QVBoxLayout(this);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);

        auto *header = new QHBoxLayout;
        header->setContentsMargins(0, 0, 0, 0);
        header->setSpacing(0);
        auto *dot = new QWidget(this);
        dot->setFixedSize(8, 8);
        dot->setStyleSheet(QStringLiteral("background: %1; border-radius: 4px;")
                               .arg(QColor::fromRgba(taskStatusColor(status)).name()));
        header->addWidget(dot, 0, Qt::AlignVCenter);
        header->addSpacing(8);
        auto *title = new QLabel(taskStatusLabel(status), this);
        title->setObjectName(QStringLiteral("columnTitle"));
        AppType::apply(title, TextRole::titleSmall);
        header->addWidget(title);
        header->addSpacing(8);
        m_count = new QLabel(QStringLiteral("0"), this);
        m_count->setObjectName(QStringLiteral("columnCount"));
        AppType::apply(m_count, TextRole::bodySmall);
        m_count->setFont(AppType::font(12, 700));
        QPalette p = m_count->palette();
        p.setColor(QPalette::WindowText, palette::color(palette::subtle));
        m_count->setPalette(p);
        header->addWidget(m_count);
        header->addStretch(1);
        l->addLayout(header);
        l->addSpacing(12);

        m_scroll = new QScrollArea(this);
        // The cards are the stops; the list around them is not one.
        m_scroll->setFocusPolicy(Qt::NoFocus);
        m_scroll->setWidgetResizable(true);
        m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        m_scroll->setFrameShape(QFrame::NoFrame);
        l->addWidget(m_scroll, 1);
        // No cards and no "None" yet: the board shows its columns only once it has a list.

        // The foot: a spinner while further tasks load, "Try again" when they could not.
        const PageFoot pageFoot = makePageFoot(this, {.row = QStringLiteral("columnFoot"), .spinner = QStringLiteral("columnSpinner"),
                                                      .spinnerAccessibleName = QStringLiteral("Loading more tasks"),
                                                      .retry = QStringLiteral("columnRetry")},
                                               QMargins(0, 8, 0, 0));
        m_foot = pageFoot.row;
        m_spinner = pageFoot.spinner;
        m_retry = pageFoot.retry;
        connect(m_retry, &QPushButton::clicked, this, [this] {
            if (m_onRetry)
                m_onRetry();
        });
        m_spinner->hide();
        m_retry->hide();
        l->addWidget(m_foot);

        auto *bar = m_scroll->verticalScrollBar();
        connect(bar, &QScrollBar::valueChanged, this, [this] {
            placeWindow();
            checkNearEnd();
        });
        connect(bar, &QScrollBar::rangeChanged, this, [this] { checkNearEnd(); });
    }

    // Called when the user comes within a screen of the column's end, and when the end is in
    // view after its cards change.
    void setOnNearEnd(std::function<void()> fn) { m_onNearEnd = std::move(fn); }
    void setOnRetry(std::function<void()> fn) { m_onRetry = std::move(fn); }

    void setFoot(bool loading, bool failed)
    {
        m_spinner->setVisible(loading);
        m_retry->setVisible(failed && !loading);
        m_foot->setVisible(loading || failed);
    }
    QWidget *foot() const { return m_foot; }
    QPushButton *retryButton() const { return m_retry; }

    // The count in the header: the service's total for the column, or what is loaded followed
    // by "+" while more may exist.
    void setCount(qint64 count, bool more)
    {
        m_count->setText(countWithMore(count, more));
        const QString tasks = more ? QStringLiteral("%1 or more tasks").arg(count)
                                   : a11y::counted(count, QStringLiteral("task"), QStringLiteral("tasks"));
        a11y::setName(this, a11y::joined({m_label, tasks}));
    }

protected:
    void resizeEvent(QResizeEvent *e) override
    {
        QWidget::resizeEvent(e);
        // A taller column shows more of a long list.
        if (m_windowed)
            QTimer::singleShot(0, this, [this] { placeWindow(); });
    }

public:
    void checkNearEnd()
    {
        // Cards left for after the first paint are not the end either.
        if (!m_onNearEnd || !m_built || !isVisible() || !m_pending.isEmpty())
            return;
        // From the cards' own height, not the scroll bar's range: that lags behind a rebuild,
        // and a range not yet grown would read as the end.
        QWidget *content = m_scroll->widget();
        if (!content || (!content->layout() && !m_windowed))
            return;
        const int height = m_windowed ? content->height()
                           : content->layout()->hasHeightForWidth() ? content->layout()->totalHeightForWidth(m_scroll->viewport()->width())
                                                                    : content->layout()->totalSizeHint().height();
        const int view = m_scroll->viewport()->height();
        if (height - (m_scroll->verticalScrollBar()->value() + view) <= view)
            m_onNearEnd();
    }

    // Builds the cards again only when something a card shows has changed. With `room`, the
    // height the column shows (none for a column out of sight), the cards below it wait for
    // buildPending; without it every card is built at once.
    void setTasks(const QList<Task> &tasks, std::optional<int> room)
    {
        QStringList signature;
        for (const Task &t : tasks)
            signature << cardSignature(t);
        if (m_built && signature == m_signature)
            return;
        if (tasks.size() > kWindowFrom) {
            m_signature = signature;
            setWindowed(tasks);
            return;
        }
        if (m_windowed) {
            // Back to one card per task; the canvas and its cards go with the rebuild.
            m_windowed = false;
            m_built = false;
            m_live.clear();
            m_all.clear();
            m_tops.clear();
        }
        // Further pages add to the end: only the new cards are built.
        if (m_built && !m_signature.isEmpty() && signature.size() > m_signature.size()
            && std::equal(m_signature.cbegin(), m_signature.cend(), signature.cbegin())) {
            const QList<Task> added = tasks.mid(m_signature.size());
            m_signature = signature;
            appendCards(added);
            return;
        }
        m_signature = signature;
        setCards(tasks, room);
    }


private:
    void setCards(const QList<Task> &tasks, std::optional<int> room)
    {
        m_built = true;
        m_pending.clear();
        const int keep = m_scroll->verticalScrollBar()->value();
        // A card that had the focus keeps it across the rebuild.
        qint64 focused = 0;
        if (QWidget *f = QApplication::focusWidget(); f && m_scroll->widget() && m_scroll->widget()->isAncestorOf(f))
            focused = f->property("taskId").toLongLong();
        auto *content = scrollContent(m_scroll);
        content->setObjectName(QStringLiteral("columnCards"));
        auto *l = new QVBoxLayout(content);
        l->setContentsMargins(0, 0, 0, 0);
        l->setSpacing(0);
        if (tasks.isEmpty()) {
            auto *none = new QLabel(QStringLiteral("None"), content);
            none->setObjectName(QStringLiteral("noneBox"));
            none->setAlignment(Qt::AlignCenter);
            none->setFixedHeight(90);
            none->setFont(AppType::font(TextRole::bodySmall));
            none->setStyleSheet(QStringLiteral("#noneBox { background: %1; border: 1px solid %2; border-radius: 8px; color: %3; }")
                                    .arg(palette::color(palette::neutralTint).name(), palette::color(palette::border).name(),
                                         palette::color(palette::subtle).name()));
            l->addWidget(none);
        }
        // Cards out of sight cost most of the board's first paint; they follow once it is out.
        // Everything is built at once where the column is scrolled or holds the focus.
        const bool all = !room || keep > 0 || focused;
        int filled = 0;
        qsizetype at = 0;
        for (; at < tasks.size() && (all || filled < *room); ++at) {
            QWidget *card = insertCard(l, l->count(), tasks[at]);
            if (!all)
                filled += (card->hasHeightForWidth() ? card->heightForWidth(kColumnWidth) : card->sizeHint().height()) + kCardGap;
        }
        m_pending = tasks.mid(at);
        l->addStretch(1);
        m_scroll->setWidget(content); // deletes the previous cards
        m_scroll->verticalScrollBar()->setValue(keep);
        m_count->setText(QString::number(tasks.size()));
        a11y::setName(this, a11y::joined({m_label, a11y::counted(tasks.size(), QStringLiteral("task"), QStringLiteral("tasks"))}));
        if (focused) {
            for (QWidget *card : cards())
                if (card->property("taskId").toLongLong() == focused)
                    card->setFocus(Qt::OtherFocusReason);
        }
    }

    void appendCards(const QList<Task> &added)
    {
        if (!m_pending.isEmpty()) {
            m_pending += added;
            return;
        }
        QWidget *content = m_scroll->widget();
        auto *l = static_cast<QVBoxLayout *>(content->layout());
        int index = l->count() - 1; // before the stretch that ends the list
        for (const Task &t : added) {
            insertCard(l, index, t)->show();
            index += 2;
        }
    }

public:
    bool hasPending() const { return !m_pending.isEmpty(); }
    // The cards setTasks left for later.
    void buildPending()
    {
        if (m_pending.isEmpty())
            return;
        QWidget *content = m_scroll->widget();
        auto *l = static_cast<QVBoxLayout *>(content->layout());
        // In before the stretch that ends the list.
        int index = l->count() - 1;
        for (const Task &t : std::as_const(m_pending)) {
            insertCard(l, index, t)->show();
            index += 2;
        }
        m_pending.clear();
    }

    bool windowed() const { return m_windowed; }
    // In a long column: the card `steps` away from `card` in the column's order, made and scrolled
    // into view if need be; none past either end.
    QWidget *step(QWidget *card, int steps)
    {
        const qint64 id = card->property("taskId").toLongLong();
        const auto at = m_indexOf.constFind(id);
        if (at == m_indexOf.cend())
            return nullptr;
        const qsizetype to = *at + steps;
        if (to < 0 || to >= m_all.size())
            return nullptr;
        revealSpan(m_scroll, m_tops[to], m_tops[to + 1] - kCardGap);
        placeWindow();
        return m_live.value(m_all[to].id);
    }

    QList<QWidget *> cards() const
    {
        if (m_windowed) {
            // The cards made, in the column's order.
            QList<QWidget *> out;
            for (const Task &t : m_all)
                if (QWidget *w = m_live.value(t.id))
                    out << w;
            return out;
        }
        QList<QWidget *> out;
        if (QWidget *content = m_scroll->widget())
            for (QWidget *w : content->findChildren<QWidget *>(QStringLiteral("taskCard"), Qt::FindDirectChildrenOnly))
                out << w;
        return out;
    }
    void reveal(QWidget *card) { m_scroll->ensureWidgetVisible(card, 0, 12); }

    // Told when the cards made change, so that the board puts them in its Tab chain.
    void setOnCardsChanged(std::function<void()> fn) { m_onCardsChanged = std::move(fn); }

private:
    // A long column makes cards only for what is in view and a screen on either side, placed by
    // hand on a canvas as tall as every card together; the rest are heights, measured once a
    // card has been made and guessed until then.
    void setWindowed(const QList<Task> &tasks)
    {
        const int keep = m_scroll->verticalScrollBar()->value();
        if (!m_windowed) {
            m_windowed = true;
            m_built = true;
            m_pending.clear();
            qint64 focused = 0;
            if (QWidget *f = QApplication::focusWidget(); f && m_scroll->widget() && m_scroll->widget()->isAncestorOf(f))
                focused = f->property("taskId").toLongLong();
            m_live.clear();
            m_all.clear();
            m_tops.clear();
            auto *canvas = new QWidget;
            canvas->setObjectName(QStringLiteral("columnCards"));
            m_scroll->setWidget(canvas); // deletes the previous cards
            m_all = tasks;
            layoutHeights();
            m_scroll->verticalScrollBar()->setValue(keep);
            placeWindow();
            if (QWidget *card = m_live.value(focused))
                card->setFocus(Qt::OtherFocusReason);
        } else {
            // Cards of tasks that changed are made again.
            QHash<qint64, QString> before;
            for (const Task &t : std::as_const(m_all))
                before.insert(t.id, cardSignature(t));
            QWidget *focus = QApplication::focusWidget();
            for (const Task &t : tasks) {
                const auto it = before.constFind(t.id);
                if (it == before.cend() || *it == cardSignature(t))
                    continue;
                QWidget *card = m_live.value(t.id);
                // The card with the focus keeps it; it shows the change when it is made again.
                if (card && card != focus && !card->isAncestorOf(focus)) {
                    m_live.remove(t.id);
                    m_heightOf.remove(t.id);
                    card->hide();
                    card->deleteLater();
                }
            }
            m_all = tasks;
            layoutHeights();
            placeWindow();
        }
        m_count->setText(QString::number(tasks.size()));
    }

    void layoutHeights()
    {
        m_indexOf.clear();
        m_tops.resize(m_all.size() + 1);
        qint64 measured = 0;
        for (int h : std::as_const(m_heightOf))
            measured += h;
        const int guess = m_heightOf.isEmpty() ? 110 : int(measured / m_heightOf.size());
        int y = 0;
        for (qsizetype i = 0; i < m_all.size(); ++i) {
            m_indexOf.insert(m_all[i].id, i);
            m_tops[i] = y;
            y += m_heightOf.value(m_all[i].id, guess) + kCardGap;
        }
        m_tops[m_all.size()] = y;
        if (QWidget *canvas = m_scroll->widget())
            canvas->setFixedSize(cardWidth(), y);
    }

    // A long list always has its scroll bar; the cards take the width beside it.
    int cardWidth() const { return kColumnWidth - m_scroll->verticalScrollBar()->sizeHint().width(); }

    void placeWindow()
    {
        // Not before the heights are laid out (the canvas going in moves the scroll bar first).
        if (!m_windowed || m_placing || m_tops.size() != m_all.size() + 1)
            return;
        QScopedValueRollback<bool> placing(m_placing, true);
        QWidget *canvas = m_scroll->widget();
        QScrollBar *bar = m_scroll->verticalScrollBar();
        const int view = qMax(1, m_scroll->viewport()->height());
        bool made = false;
        for (int pass = 0; pass < 2; ++pass) {
            const int from = bar->value() - view;
            const int to = bar->value() + 2 * view;
            const qsizetype first = qMax<qsizetype>(0, std::upper_bound(m_tops.cbegin(), m_tops.cend() - 1, from) - m_tops.cbegin() - 1);
            QHash<qint64, QWidget *> wanted;
            bool grew = false;
            // What the first card in view had above it, to keep it where the reader sees it.
            const qsizetype anchor = qMax<qsizetype>(0, std::upper_bound(m_tops.cbegin(), m_tops.cend() - 1, bar->value()) - m_tops.cbegin() - 1);
            const int anchorTop = m_all.isEmpty() ? 0 : m_tops[anchor];
            for (qsizetype i = first; i < m_all.size() && m_tops[i] < to; ++i) {
                const Task &t = m_all[i];
                QWidget *card = m_live.take(t.id);
                if (!card) {
                    card = new TaskCard(t, m_open, canvas);
                    made = true;
                    const int h = card->hasHeightForWidth() ? card->heightForWidth(cardWidth()) : card->sizeHint().height();
                    if (m_heightOf.value(t.id, -1) != h) {
                        m_heightOf.insert(t.id, h);
                        grew = true;
                    }
                }
                wanted.insert(t.id, card);
            }
            // The rest go, but the card with the focus stays until it moves.
            QWidget *focus = QApplication::focusWidget();
            for (auto it = m_live.begin(); it != m_live.end(); ++it) {
                if (it.value() == focus || it.value()->isAncestorOf(focus)) {
                    wanted.insert(it.key(), it.value());
                } else {
                    it.value()->hide();
                    it.value()->deleteLater();
                }
            }
            m_live = wanted;
            if (grew) {
                layoutHeights();
                if (!m_all.isEmpty() && m_tops[anchor] != anchorTop)
                    bar->setValue(bar->value() + m_tops[anchor] - anchorTop);
            }
            for (auto it = m_live.cbegin(); it != m_live.cend(); ++it) {
                const qsizetype i = m_indexOf.value(it.key(), -1);
                if (i < 0)
                    continue;
                it.value()->setGeometry(0, m_tops[i], cardWidth(), m_tops[i + 1] - m_tops[i] - kCardGap);
                it.value()->show();
            }
            if (!grew)
                break;
        }
        if (made && m_onCardsChanged)
            m_onCardsChanged();
    }

    // A card, and the gap below it, at index in the column's list.
    QWidget *insertCard(QVBoxLayout *l, int index, const Task &task)
    {
        auto *card = new TaskCard(task, m_open, l->parentWidget());
        l->insertWidget(index, card);
        l->insertSpacing(index + 1, kCardGap);
        return card;
    }

    std::function<void(qint64)> m_open;
    std::function<void()> m_onNearEnd;
    std::function<void()> m_onRetry;
    QString m_label;
    QLabel *m_count;
    QScrollArea *m_scroll;
    QWidget *m_foot;
    Spinner *m_spinner;
    QPushButton *m_retry;
    QStringList m_signature;
    bool m_built = false;
    // Cards still to build, below what the column shows.
    QList<Task> m_pending;
    // A long column: every task, the top of each on the canvas (and the canvas's height last),
    // the measured card heights and the cards made, by task id.
    bool m_windowed = false;
    bool m_placing = false;
    QList<Task> m_all;
    QVector<int> m_tops;
    QHash<qint64, qsizetype> m_indexOf;
    QHash<qint64, int> m_heightOf;
    QHash<qint64, QWidget *> m_live;
    std::function<void()> m_onCardsChanged;
};

bool moveFromCard(QWidget *card, int key)
{
    if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_Left && key != Qt::Key_Right)
        return false;
    Column *column = nullptr;
    for (QWidget *w = card->parentWidget(); w && !column; w = w->parentWidget())
        column = dynamic_cast<Column *>(w);
    if (!column)
        return false;
    QList<Column *> columns;
    for (QWidget *w : column->parentWidget()->findChildren<QWidget *>(Qt::FindDirectChildrenOnly))
        if (auto *c = dynamic_cast<Column *>(w))
            columns << c;
    const QList<QWidget *> own = column->cards();
    const int at = int(own.indexOf(card));
    QWidget *to = nullptr;
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        const int next = at + (key == Qt::Key_Down ? 1 : -1);
        if (column->windowed())
            to = column->step(card, key == Qt::Key_Down ? 1 : -1);
        else if (next >= 0 && next < own.size())
            to = own[next];
    } else {
        // Across columns, skipping empty ones.
        const int step = key == Qt::Key_Right ? 1 : -1;
        for (int c = int(columns.indexOf(column)) + step; c >= 0 && c < columns.size() && !to; c += step) {
            const QList<QWidget *> there = columns[c]->cards();
            if (!there.isEmpty())
                to = there[qMin(qMax(at, 0), int(there.size()) - 1)];
        }
    }
    if (!to)
        return true; // at an edge: the arrow is still the board's, not the scroll area's
    for (QWidget *w = to->parentWidget(); w; w = w->parentWidget()) {
        if (auto *c = dynamic_cast<Column *>(w))
            c->reveal(to);
        else if (auto *board = qobject_cast<QScrollArea *>(w); board && board->objectName() == QLatin1String("taskBoard"))
            board->ensureWidgetVisible(to, 28, 0);
    }
    to->setFocus(Qt::TabFocusReason);
    return true;
}

// The overdue switch: outlined, brand on brand tint while selected.
class ToggleChip : public QPushButton {
public:
    ToggleChip(const QString &label, QWidget *parent = nullptr) : QPushButton(label, parent)
    {
        setCursor(Qt::PointingHandCursor);
        setCheckable(true);
        setStyleSheet(QStringLiteral("QPushButton:checked { background: %1; color: %2; border-color: %2; }")
                          .arg(palette::color(palette::brandTint).name(), palette::color(palette::brand).name()));
    }
    void setSelected(bool selected) { setChecked(selected); }

protected:
    // The filter decides the state, not the click.
    void nextCheckState() override {}
};

} // namespace

// Each column's own pages, for the filter the board was loaded with.
struct TasksScreen::Pages {
    struct Column {
        PagePager<Task> pager{[](const Task &t) { return t.id; }};
        // After a reload of the same board: the pages to have again before the column shows
        // the new list, so that it does not shrink under the reader.
        qint64 refill = 0;
        // The cards built: loaded tasks wait until the reader comes near them, so that a page
        // asked for its count costs no cards.
        qsizetype shown = 0;
    };
    std::array<Column, kColumns.size()> columns;
    TaskFilter filter;
    bool shown = false;
    // The board's list the columns were last given.
    QList<Task> placed;
};

void TasksScreen::warmUp()
{
    // The cards show every part a card can have: description, assignee, a deadline due and one
    // overdue, both figures and two priorities.
    QWidget holder;
    holder.setAttribute(Qt::WA_DontShowOnScreen);
    holder.setFixedWidth(kColumnWidth);
    auto *l = new QVBoxLayout(&holder);
    l->setContentsMargins(0, 0, 0, 0);
    Task task;
    task.id = 1;
    task.title = QStringLiteral("Prepare the quarterly report");
    task.description = QStringLiteral("Gather the figures and draft the summary");
    task.priority = TaskPriority::high;
    task.deadline = Clock::now().addDays(2);
    User assignee;
    assignee.id = 1;
    assignee.name = QStringLiteral("Warm Up");
    task.assignee = assignee;
    task.commentsCount = 1;
    task.attachmentsCount = 1;
    l->addWidget(new TaskCard(task, [](qint64) {}, &holder));
    task.priority = TaskPriority::low;
    task.isOverdue = true;
    task.deadline = Clock::now().addDays(-2);
    l->addWidget(new TaskCard(task, [](qint64) {}, &holder));
    holder.ensurePolished();
    l->activate();
    QImage frame(holder.size(), QImage::Format_ARGB32_Premultiplied);
    holder.render(&frame);
}

TasksScreen::TasksScreen(graph::ProviderContainer &graph, QWidget *parent)
    : QWidget(parent), m_graph(graph), m_pages(std::make_unique<Pages>())
{
    setObjectName(QStringLiteral("tasksScreen"));
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header: built once, so the search field keeps its text, cursor and focus while the board reloads.
    m_search = new QLineEdit(this);
    m_search->setObjectName(QStringLiteral("taskSearch"));
    m_search->setFixedWidth(240);
    m_search->setPlaceholderText(QStringLiteral("Search tasks..."));
    m_search->setAccessibleName(QStringLiteral("Search tasks"));
    m_search->setProperty("actionIconSize", 18);
    a11y::setDecorative(m_search->addAction(Icons::icon(QStringLiteral("round/search"), palette::color(palette::subtle)),
                                            QLineEdit::LeadingPosition));
    m_search->setClearButtonEnabled(false);
    connect(m_search, &QLineEdit::textChanged, this, [this](const QString &text) {
        // Sent as typed: the service gets the untrimmed text.
        m_graph.set(taskFilterProvider, m_graph.read(taskFilterProvider).copyWith(std::nullopt, text));
    });

    auto *overdue = new ToggleChip(QStringLiteral("Overdue"), this);
    m_overdue = overdue;
    m_overdue->setObjectName(QStringLiteral("overdueChip"));
    connect(m_overdue, &QPushButton::clicked, this, [this] {
        const TaskFilter f = m_graph.read(taskFilterProvider);
        m_graph.set(taskFilterProvider, f.copyWith(!f.overdue));
    });

    m_newTask = new QPushButton(QStringLiteral("New Task"), this);
    m_newTask->setObjectName(QStringLiteral("newTaskButton"));
    AppTheme::setVariant(m_newTask, QStringLiteral("filled"));
    m_newTask->setIcon(Icons::icon(QStringLiteral("round/add"), palette::color(palette::white)));
    m_newTask->setIconSize(QSize(18, 18));
    m_newTask->setCursor(Qt::PointingHandCursor);
    m_newTask->hide();
    connect(m_newTask, &QPushButton::clicked, this, [this] { showTaskForm(m_graph, this); });
    // Ctrl+N anywhere on the window while the board shows, for those who may create tasks.
    auto *newKey = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_N), this);
    connect(newKey, &QShortcut::activated, this, [this] {
        if (m_newTask->isVisible() && m_newTask->isEnabled())
            m_newTask->click();
    });

    // The desktop stand-in for pull-to-refresh: this button and F5.
    m_refresh = new QToolButton(this);
    m_refresh->setObjectName(QStringLiteral("refreshBoard"));
    m_refresh->setIcon(Icons::icon(QStringLiteral("round/refresh"), palette::color(palette::muted)));
    m_refresh->setIconSize(QSize(20, 20));
    m_refresh->setToolTip(QStringLiteral("Refresh (F5)"));
    m_refresh->setAccessibleName(QStringLiteral("Refresh board"));
    m_refresh->setCursor(Qt::PointingHandCursor);
    connect(m_refresh, &QToolButton::clicked, this, &TasksScreen::refresh);
    auto *f5 = new QShortcut(QKeySequence::Refresh, this);
    f5->setContext(Qt::WidgetWithChildrenShortcut);
    connect(f5, &QShortcut::activated, this, &TasksScreen::refresh);

    // One row height for the header's controls.
    const int controlHeight = m_newTask->sizeHint().height();
    m_search->setFixedHeight(controlHeight);
    m_overdue->setFixedHeight(controlHeight);
    m_refresh->setFixedSize(controlHeight, controlHeight);

    m_header = new PageHeader(
        QStringLiteral("Orvanta • Task Management"), QStringLiteral("Task Board"),
        QStringLiteral("Track every task from assignment to approval — with priority, deadlines and attachments."),
        {m_search, m_overdue, m_newTask, m_refresh}, this);
    auto *headerBox = new QVBoxLayout;
    headerBox->setContentsMargins(28, 24, 28, 20);
    headerBox->addWidget(m_header);
    root->addLayout(headerBox);

    // Body: one page per state of the board.
    m_body = new QStackedWidget(this);
    m_loading = new LoadingBlock(400, m_body);
    m_error = new ErrorBlock(QString(), true, m_body);
    connect(m_error, &ErrorBlock::retry, this, [this] { m_graph.invalidate(taskBoardProvider); });
    m_empty = new EmptyState(QStringLiteral("round/checklist"), QStringLiteral("No tasks yet"),
                             QStringLiteral("New tasks will appear here once they're created."), m_body);

    m_board = new QScrollArea(m_body);
    m_board->setObjectName(QStringLiteral("taskBoard"));
    m_board->setFocusPolicy(Qt::NoFocus);
    m_board->setWidgetResizable(true);
    m_board->setFrameShape(QFrame::NoFrame);
    m_board->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_board->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    auto *columns = scrollContent(m_board);
    auto *row = new QHBoxLayout(columns);
    row->setContentsMargins(kBoardSide, kBoardTop, kBoardSide, kBoardBottom);
    row->setSpacing(0);
    const auto open = [this](qint64 id) { openTask(id); };
    for (TaskStatus s : kColumns) {
        auto *c = new Column(s, open, columns);
        const int index = int(m_columns.size());
        c->setOnNearEnd([this, index] { loadColumn(index); });
        c->setOnCardsChanged([this] { orderTabs(); });
        c->setOnRetry([this, index] {
            m_pages->columns[index].pager.clearError();
            loadColumn(index);
        });
        m_columns << c;
        row->addWidget(c);
        row->addSpacing(kColumnGap);
    }
    row->addStretch(1);
    m_board->setWidget(columns);

    for (QWidget *w : {static_cast<QWidget *>(m_loading), static_cast<QWidget *>(m_error),
                       static_cast<QWidget *>(m_empty), static_cast<QWidget *>(m_board)})
        m_body->addWidget(w);
    root->addWidget(m_body, 1);

    graph::bind(m_graph, currentUserProvider, this, [this](const std::shared_ptr<const User> &user) {
        m_newTask->setVisible(user && permissions::mayCreateTask(*user));
    });
    // The field follows the filter too: a search opened from elsewhere arrives with its text.
    graph::bind(m_graph, taskFilterProvider, this, [this, overdue](const TaskFilter &filter) {
        overdue->setSelected(filter.overdue);
        if (m_search->text() != filter.search)
            m_search->setText(filter.search);
    });
    graph::bind(m_graph, taskBoardProvider, this, [this](const graph::AsyncValue<QList<Task>> &value) {
        value.when([this] {
                       m_unshown.reset();
                       m_body->setCurrentWidget(m_loading);
                   },
                   [this](const QString &error) {
                       m_unshown.reset();
                       m_error->setMessage(error);
                       m_body->setCurrentWidget(m_error);
                   },
                   [this](const QList<Task> &tasks) { showTasks(tasks); });
    });
}

TasksScreen::~TasksScreen() = default;

QWidget *TasksScreen::currentBody() const { return m_body->currentWidget(); }

void TasksScreen::refresh() { m_graph.invalidate(taskBoardProvider); }

void TasksScreen::showTasks(const QList<Task> &tasks)
{
    if (isVisible() || tasks.isEmpty()) {
        m_unshown.reset();
        placeTasks(tasks);
        return;
    }
    // Not on show, as when the screen is made with the list at hand on its way in: placed a turn
    // later, when such a screen is shown and builds first what fits. Built now, every card would
    // be, at once (some 180 ms for 100 tasks).
    const bool queued = m_unshown.has_value();
    m_unshown = tasks;
    if (!queued) {
        QTimer::singleShot(0, this, [this] {
            if (auto tasks = std::exchange(m_unshown, std::nullopt))
                placeTasks(*tasks);
        });
    }
}

void TasksScreen::placeTasks(const QList<Task> &tasks)
{
    if (tasks.isEmpty()) {
        m_body->setCurrentWidget(m_empty);
        return;
    }
    // The height a column's cards show in: the body less the board's margins and a column's
    // header. Unknown while the screen is not on show, and then every card is built at once.
    const int inView = isVisible() ? m_body->height() - kBoardTop - kBoardBottom - kColumnHeading : 0;
    // A column wholly out of sight to the side shows none of its cards in the first paint. The
    // board's page may not be laid out yet, so where each column sits comes from the constants.
    const int left = m_board->horizontalScrollBar()->value();
    const int right = left + m_body->width();
    // The first page says whether the list goes on; if it does, every column may be short and
    // asks for its own pages, the first at once, since its total is the column's count.
    const auto paging = m_graph.read(taskBoardPagingProvider);
    const TaskFilter filter = paging ? paging->filter : m_graph.read(taskFilterProvider);
    const bool more = paging && paging->lastPage > 1;
    const bool sameBoard = m_pages->shown && m_pages->filter == filter;
    // The list shown again while it reloads is the one the columns already page from.
    const bool sameList = sameBoard && tasks.isSharedWith(m_pages->placed);
    m_pages->filter = filter;
    m_pages->shown = true;
    m_pages->placed = tasks;
    for (int i = 0; i < int(kColumns.size()) && !(sameList && more); ++i) {
        QList<Task> mine;
        for (const Task &t : tasks)
            if (t.status == kColumns[i])
                mine << t;
        const int x = kBoardSide + i * (kColumnWidth + kColumnGap);
        const bool inSight = x < right && x + kColumnWidth > left;
        std::optional<int> room;
        if (inView > 0)
            room = inSight ? inView : 0;
        auto *column = static_cast<Column *>(m_columns[i]);
        Pages::Column &pages = m_pages->columns[i];
        // A reload that comes while the previous one still restores its pages keeps their number.
        const qint64 had = sameBoard ? std::max(pages.pager.loadedPages(), pages.refill) : 0;
        pages.shown = sameBoard ? std::max<qsizetype>(pages.shown, mine.size()) : mine.size();
        pages.pager.reset(mine);
        pages.refill = more ? had : 0;
        if (!more)
            pages.pager.setComplete(mine.size());
        if (pages.refill == 0) {
            column->setTasks(mine, room);
            column->setCount(pages.pager.count(), pages.pager.countIsShort());
        }
        column->setFoot(false, false);
        if (more)
            loadColumn(i);
    }
    orderTabs();
    m_body->setCurrentWidget(m_board);
    if (std::any_of(m_columns.cbegin(), m_columns.cend(), [](QWidget *c) { return static_cast<Column *>(c)->hasPending(); }))
        m_board->widget()->installEventFilter(this);
}

bool TasksScreen::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Paint && watched == m_board->widget()) {
        watched->removeEventFilter(this);
        // A frame after the board's first paint, so that paint reaches the screen first: the
        // cards below the fold and in columns out of sight, for scrolling, the keyboard and
        // assistive tools. A column per turn of the event loop keeps input flowing meanwhile.
        QTimer::singleShot(16, this, [this] { buildPending(0); });
    }
    return QWidget::eventFilter(watched, event);
}

void TasksScreen::buildPending(int column)
{
    if (column >= m_columns.size())
        return;
    auto *c = static_cast<Column *>(m_columns[column]);
    if (c->hasPending()) {
        c->buildPending();
        // Cards exist only in reading order, never out of it.
        orderTabs();
    }
    QTimer::singleShot(0, this, [this, column] { buildPending(column + 1); });
}

void TasksScreen::orderTabs()
{
    // Rebuilt cards join the window's Tab chain at its end; put them back in reading order,
    // column by column after the header's controls.
    QWidget *previous = m_refresh;
    for (QWidget *c : std::as_const(m_columns)) {
        for (QWidget *card : static_cast<Column *>(c)->cards()) {
            QWidget::setTabOrder(previous, card);
            previous = card;
        }
    }
}

void TasksScreen::loadColumn(int index)
{
    Pages::Column &pages = m_pages->columns[index];
    // Loaded tasks not yet shown come first.
    if (pages.refill == 0 && pages.shown < pages.pager.items().size() && pages.pager.loadedPages() > 0) {
        pages.shown += kTasksPerPage;
        showColumn(index);
        return;
    }
    if (const std::optional<qint64> page = pages.pager.next()) {
        if (pages.refill == 0)
            static_cast<Column *>(m_columns[index])->setFoot(true, false);
        fetchColumn(index, *page);
    }
}

void TasksScreen::fetchColumn(int index, qint64 page)
{
    const qint64 generation = m_pages->columns[index].pager.generation();
    const TaskFilter filter = m_pages->filter;
    auto repository = m_graph.read(taskRepositoryProvider);
    QPointer<TasksScreen> self = this;
    spawn([](QPointer<TasksScreen> self, std::shared_ptr<TaskRepository> repository, int index, qint64 page,
             qint64 generation, TaskFilter filter) -> QCoro::Task<> {
        std::optional<Paginated<Task>> result;
        QString error;
        try {
            result = co_await repository->listStatus(kColumns[index], filter.overdue, filter.search, page);
        } catch (const ApiException &e) {
            error = e.message();
        } catch (const JsonTypeError &e) {
            error = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        Pages::Column &pages = self->m_pages->columns[index];
        if (!result) {
            if (pages.pager.fail(generation, error)) {
                pages.refill = 0;
                self->showColumn(index);
            }
            co_return;
        }
        if (!pages.pager.accept(generation, *result))
            co_return;
        if (pages.refill > pages.pager.loadedPages() && pages.pager.hasMore()) {
            self->loadColumn(index);
            co_return;
        }
        // A page the reader scrolled for is shown at once; the first, asked for its count, only
        // as far as the cards already there (or the one reload restores).
        if (page > 1 || pages.refill > 0)
            pages.shown = std::max<qsizetype>(pages.shown, qsizetype(pages.pager.loadedPages()) * kTasksPerPage);
        pages.refill = 0;
        self->showColumn(index);
    }(self, std::move(repository), index, page, generation, filter));
}

void TasksScreen::showColumn(int index)
{
    auto *column = static_cast<Column *>(m_columns[index]);
    const Pages::Column &pages = m_pages->columns[index];
    const PagePager<Task> &pager = pages.pager;
    const QList<QWidget *> before = column->cards();
    column->setTasks(pager.items().mid(0, pages.shown), std::nullopt);
    column->setCount(pager.count(), pager.countIsShort());
    column->setFoot(pager.loading(), !pager.error().isEmpty());
    const QList<QWidget *> after = column->cards();
    if (!before.isEmpty() && after.size() > before.size() && std::equal(before.cbegin(), before.cend(), after.cbegin())) {
        // Cards added at the end: each goes after the one above it, and the chain goes on to
        // the next column as before. Ordering every card again would cost a walk of the whole
        // chain per card.
        for (qsizetype i = before.size(); i < after.size(); ++i)
            QWidget::setTabOrder(after[i - 1], after[i]);
    } else if (after != before) {
        orderTabs();
    }
    // A short column reaches its end at once: the next page follows.
    QTimer::singleShot(0, column, [column] { column->checkNearEnd(); });
}

void TasksScreen::openTask(qint64 id) { m_graph.read(routerProvider)->push(QStringLiteral("/tasks/%1").arg(id)); }

} // namespace veldra
