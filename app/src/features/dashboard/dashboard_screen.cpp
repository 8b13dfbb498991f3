/*
 * Shows summary figures, completion per assignee and recent activity, with a department filter and
 * a CSV export. The widgets are built once and afterwards only filled, shown or hidden, as
 * bindings on the provider graph deliver new states. Choosing a department only writes the filter
 * provider; the summary provider watches it, so the new figures return through the same binding as
 * the first ones. Summary and activity load and fail separately, but the feed sits inside the
 * body, which appears only with a summary. Export reads the providers, not the widgets.
 */
#include "features/dashboard/dashboard_screen.h"

#include "widgets/accessibility.h"

#include "core/clock.h"
#include "core/format.h"
#include "core/graph/bind.h"
#include "core/navigation.h"
#include "features/dashboard/dashboard_report.h"
#include "features/dashboard/dashboard_repository.h"
#include "features/directory/directory_repository.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/avatar.h"
#include "widgets/icons.h"
#include "widgets/page_header.h"
#include "widgets/pills.h"
#include "widgets/primitives.h"
#include "widgets/snack_bar.h"
#include "widgets/span_label.h"
#include "widgets/stat_card.h"
#include "widgets/tint_box.h"
#include "widgets/width_layouts.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHash>
#include <QKeyEvent>
#include <QLabel>
#include <QMessageBox>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QScrollArea>
#include <QStandardPaths>
#include <QTextLayout>

#include <array>
#include <cmath>

namespace veldra {

namespace {

// Also the number of row widgets each list builds up front, and the upper bound for indexing
// palette::avatarColors, which needs at least this many entries.
constexpr int kMaxRows = 6;       // assignees and events the screen has room for
// Shared by the stat grid and the split below it, so both change at the same width. The comparison
// is strict: at exactly 900 the grid still has two columns.
constexpr int kWideSection = 900; // above: the lower section stands side by side
constexpr int kCardGap = 14;
constexpr int kSectionGap = 16;
constexpr int kStackedFeedHeight = 420;
constexpr int kWideWidth = 1180; // the widest the content column gets

QColor role(QRgb rgba) { return palette::color(rgba); }

// The colour goes into a copy of the palette that must be set back to take effect. The two labels
// made with elide on, the assignee's name and the activity's actor, also get their full text as a
// tooltip when they are filled.
QLabel *lineLabel(const QFont &font, const QColor &color, QWidget *parent, bool elide = false)
{
    auto *l = new ElidedLabel(parent);
    l->setElides(elide);
    l->setFont(font);
    QPalette p = l->palette();
    p.setColor(QPalette::WindowText, color);
    l->setPalette(p);
    return l;
}

QLabel *numberLabel(QWidget *parent)
{
    return lineLabel(AppType::font(TextRole::titleSmall), AppType::color(TextRole::titleSmall), parent);
}

// ---- completion by assignee ------------------------------------------------------------------

class AssigneeRow : public QWidget {
public:
    // Builds the row without content. It has nothing to say until setStat has run, so its owner
    // keeps it hidden before that.
    explicit AssigneeRow(QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("assigneeRow"));
        a11y::setRole(this, QAccessible::ListItem);
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);

        auto *line = new QHBoxLayout;
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(0);
        m_avatar = new AppAvatar(QString(), 24, std::nullopt, std::nullopt, this);
        line->addWidget(m_avatar, 0, Qt::AlignVCenter);
        line->addSpacing(8);
        m_name = lineLabel(AppType::font(TextRole::titleSmall), AppType::color(TextRole::titleSmall), this, true);
        m_name->setObjectName(QStringLiteral("assigneeName"));
        // The name has the only stretch in the line, so it takes the spare width and the figures
        // to its right keep to theirs.
        line->addWidget(m_name, 1, Qt::AlignVCenter);
        m_tasks = lineLabel(AppType::font(11, 400), AppType::color(TextRole::bodySmall), this);
        m_tasks->setObjectName(QStringLiteral("assigneeTasks"));
        line->addWidget(m_tasks, 0, Qt::AlignVCenter);
        line->addSpacing(12);
        m_percent = numberLabel(this);
        m_percent->setObjectName(QStringLiteral("assigneePercent"));
        // A fixed width with right alignment lines the percentages up from row to row, whether
        // they read 5% or 100%.
        m_percent->setFixedWidth(42);
        m_percent->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
        line->addWidget(m_percent, 0, Qt::AlignVCenter);
        col->addLayout(line);

        col->addSpacing(8);
        m_bar = new AppProgressBar(0, role(palette::brand), this);
        col->addWidget(m_bar);

        // The label sits in a box that holds the 4 pixel gap above it, so hiding the box removes
        // the gap as well. Hiding just the label would leave an uneven space below the bar.
        m_overdueBox = new QWidget(this);
        auto *ob = new QVBoxLayout(m_overdueBox);
        ob->setContentsMargins(0, 4, 0, 0);
        m_overdue = lineLabel(AppType::font(11, 400), role(palette::danger), m_overdueBox);
        m_overdue->setObjectName(QStringLiteral("assigneeOverdue"));
        ob->addWidget(m_overdue);
        col->addWidget(m_overdueBox);
    }

    // Sets each part on every call, because a row may still hold another person's figures. For 7
    // approved of 9 with 2 overdue it shows "7/9 tasks", "78%" and "2 overdue", while the bar gets
    // the unrounded share of about 0.778.
    void setStat(const AssigneeStat &s, const QColor &color)
    {
        m_avatar->setInitials(dashboard::nameInitials(s.assignee));
        m_avatar->setColor(color);
        m_name->setText(s.assignee.value_or(QStringLiteral("Unassigned")));
        m_name->setToolTip(plainToolTip(m_name->text()));
        m_tasks->setText(QStringLiteral("%1/%2 tasks").arg(s.approved).arg(s.total));
        m_percent->setText(QStringLiteral("%1%").arg(dashboard::percentOf(s.approved, s.total)));
        m_bar->setColor(color);
        m_bar->setValue(dashboard::shareOf(s.approved, s.total));
        m_overdue->setText(QStringLiteral("%1 overdue").arg(s.overdue));
        // The accessible name below tests the count again instead of asking whether this box is
        // visible. A row is filled before it is shown, and a child of a hidden row counts as not
        // visible.
        m_overdueBox->setVisible(s.overdue > 0);
        // Read as one line, and the bar with whose completion it shows.
        a11y::setName(this, a11y::joined({m_name->text(), QStringLiteral("%1 of %2 tasks approved").arg(s.approved).arg(s.total),
                                          m_percent->text(), s.overdue > 0 ? m_overdue->text() : QString()}));
        a11y::setName(m_bar, QStringLiteral("Completion, %1").arg(m_name->text()));
    }

private:
    AppAvatar *m_avatar;
    QLabel *m_name;
    QLabel *m_tasks;
    QLabel *m_percent;
    AppProgressBar *m_bar;
    QWidget *m_overdueBox;
    QLabel *m_overdue;
};

class CompletionByAssignee : public SectionCard {
public:
    // Leaves the pill without a label and the empty state not yet hidden. That does not show,
    // because the screen keeps the whole body hidden until setSummary has run.
    explicit CompletionByAssignee(QWidget *parent)
        : SectionCard(QStringLiteral("Completion Rate by Assignee"),
                      QStringLiteral("Approved tasks compared with the total each person was assigned."), parent)
    {
        setObjectName(QStringLiteral("completionByAssignee"));
        auto *body = new QWidget(this);
        auto *col = new QVBoxLayout(body);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);

        auto *banner = new TintBox(role(palette::brandTint), 6, body);
        banner->setObjectName(QStringLiteral("targetBanner"));
        auto *bl = new QHBoxLayout(banner);
        bl->setContentsMargins(12, 12, 12, 12);
        bl->setSpacing(0);
        bl->addWidget(iconLabel(QStringLiteral("round/track_changes"), 18, role(palette::brand), banner), 0,
                      Qt::AlignVCenter);
        bl->addSpacing(8);
        auto *target = new SpanLabel(AppType::lineHeight(TextRole::bodySmall), banner);
        target->setFont(AppType::font(12, 500));
        QPalette tp = target->palette();
        tp.setColor(QPalette::WindowText, role(palette::brand));
        target->setPalette(tp);
        // The 85% is written out here and does not follow kTargetRate, so a new target means
        // changing this sentence as well.
        target->setSpans(QStringLiteral("Orvanta target: 85% of tasks approved every cycle."), {});
        bl->addWidget(target, 1, Qt::AlignVCenter);
        m_pill = new StatusPill(QString(), role(palette::success), role(palette::successTint), QString(), false, true,
                                banner);
        m_pill->setObjectName(QStringLiteral("targetPill"));
        bl->addSpacing(8);
        bl->addWidget(m_pill, 0, Qt::AlignVCenter);
        col->addWidget(banner);
        col->addSpacing(16);

        m_rows = new QWidget(body);
        m_rowsLayout = new QVBoxLayout(m_rows);
        m_rowsLayout->setContentsMargins(0, 0, 0, 0);
        m_rowsLayout->setSpacing(16);
        // All six rows exist from the start, so a reply only fills them in.
        for (int i = 0; i < kMaxRows; ++i) {
            auto *row = new AssigneeRow(m_rows);
            row->hide();
            m_rowWidgets.append(row);
            m_rowsLayout->addWidget(row);
        }
        col->addWidget(m_rows);

        m_empty = new QWidget(body);
        auto *el = new QVBoxLayout(m_empty);
        el->setContentsMargins(0, 24, 0, 24);
        el->addWidget(new EmptyState(QStringLiteral("round/insights"), QStringLiteral("Not enough data yet"),
                                     QStringLiteral("Once tasks start being assigned, stats will appear here."),
                                     m_empty));
        col->addWidget(m_empty);
        // Takes up spare height, so a short list stays at the top of the card instead of spreading
        // over it.
        col->addStretch(1);
        setBody(body);

        auto *footer = new QWidget(this);
        auto *fl = new QHBoxLayout(footer);
        fl->setContentsMargins(0, 0, 0, 0);
        fl->setSpacing(0);
        fl->addWidget(textLabel(QStringLiteral("Tracked automatically by the Veldra system."), AppType::font(11, 400),
                                role(palette::subtle), footer),
                      1);
        fl->addWidget(textLabel(QStringLiteral("View Full Analytics"), AppType::font(12, 600), role(palette::brand), footer));
        fl->addWidget(iconLabel(QStringLiteral("round/chevron_right"), 16, role(palette::brand), footer));
        setFooter(footer);
    }

    void setSummary(const DashboardSummary &s)
    {
        // Label, tone and background are set together so that they agree. A rate of 85.0 reads
        // "+0.0%" in the success colours, and 84.96 reads "-0.0%" in the warning colours. Without
        // a rate the old label stays in the pill, and hiding it is what keeps it from view.
        if (s.completionRate) {
            const bool met = dashboard::meetsTarget(*s.completionRate);
            m_pill->setLabel(dashboard::targetDistance(*s.completionRate));
            m_pill->setTone(role(met ? palette::success : palette::warning));
            m_pill->setBackground(role(met ? palette::successTint : palette::warningTint));
        }
        m_pill->setVisible(s.completionRate.has_value());

        // Rows are kept and refilled by position: the colour follows the position, not the person.
        const int shown = int(qMin<qsizetype>(s.perAssignee.size(), kMaxRows));
        // Runs over all the row widgets, not just those needed, to hide what a longer list left
        // behind. Going from five assignees to two refills rows 0 and 1 and hides the rest.
        // Assignees beyond the limit are left out here but still appear in the export.
        for (int i = 0; i < m_rowWidgets.size(); ++i) {
            if (i < shown)
                m_rowWidgets[i]->setStat(s.perAssignee[i], role(palette::avatarColors[i]));
            m_rowWidgets[i]->setVisible(i < shown);
        }
        m_rows->setVisible(shown > 0);
        m_empty->setVisible(shown == 0);
    }

private:
    StatusPill *m_pill;
    QWidget *m_rows;
    QVBoxLayout *m_rowsLayout;
    QList<AssigneeRow *> m_rowWidgets;
    QWidget *m_empty;
};

// ---- activity feed ---------------------------------------------------------------------------

struct StatusLook {
    // The icon's name only. Its colour is not part of the look and comes from taskStatusColor.
    QString icon;
    QRgb tile;
};

// The switch has no default, which lets a compiler warn when a new status has no case. Assigned,
// and any value outside the enum, fall through to the neutral look at the end.
StatusLook lookOf(TaskStatus status)
{
    switch (status) {
    case TaskStatus::assigned: break;
    case TaskStatus::inProgress: return {QStringLiteral("round/play_circle_outline"), palette::brandTint};
    case TaskStatus::completed: return {QStringLiteral("round/check_circle_outline"), palette::warningTint};
    case TaskStatus::approved: return {QStringLiteral("round/verified"), palette::successTint};
    case TaskStatus::revision: return {QStringLiteral("round/replay"), palette::dangerTint};
    }
    return {QStringLiteral("outlined/assignment"), palette::neutralTint};
}

// One status change; with a task id the row opens the task (hover and press feedback, Enter).
class ActivityRow : public QWidget {
public:
    // The row only stores the callback and passes it a task id. Until setEvent supplies one,
    // clicks and keys open nothing.
    ActivityRow(std::function<void(qint64)> open, QWidget *parent) : QWidget(parent), m_open(std::move(open))
    {
        setObjectName(QStringLiteral("activityRow"));
        a11y::setRole(this, QAccessible::ListItem);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(0, 8, 0, 8);
        row->setSpacing(0);
        m_tile = new TintBox(role(palette::neutralTint), 4, this);
        m_tile->setObjectName(QStringLiteral("activityTile"));
        m_tile->setFixedSize(28, 28);
        row->addWidget(m_tile, 0, Qt::AlignTop);
        row->addSpacing(12);

        auto *col = new QVBoxLayout;
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        auto *line = new QHBoxLayout;
        line->setSpacing(8);
        m_actor = lineLabel(AppType::font(TextRole::titleSmall), AppType::color(TextRole::titleSmall), this, true);
        m_actor->setObjectName(QStringLiteral("activityActor"));
        line->addWidget(m_actor, 1);
        m_time = lineLabel(AppType::font(11, 400), AppType::color(TextRole::bodySmall), this);
        m_time->setObjectName(QStringLiteral("activityTime"));
        line->addWidget(m_time);
        col->addLayout(line);
        col->addSpacing(4);
        m_text = new SpanLabel(AppType::lineHeight(TextRole::bodySmall), this);
        m_text->setObjectName(QStringLiteral("activityText"));
        AppType::apply(m_text, TextRole::bodySmall);
        col->addWidget(m_text);

        // Boxed for the same reason as the overdue line of an assignee: the gap above the note has
        // to go when the note does.
        m_noteBox = new QWidget(this);
        auto *nl = new QVBoxLayout(m_noteBox);
        nl->setContentsMargins(0, 4, 0, 0);
        QFont italic = AppType::font(11, 400);
        italic.setItalic(true);
        m_note = new SpanLabel(AppType::lineHeight(TextRole::bodySmall), m_noteBox);
        m_note->setObjectName(QStringLiteral("activityNote"));
        m_note->setFont(italic);
        QPalette np = m_note->palette();
        np.setColor(QPalette::WindowText, AppType::color(TextRole::bodySmall));
        m_note->setPalette(np);
        nl->addWidget(m_note);
        col->addWidget(m_noteBox);
        row->addLayout(col, 1);
    }

    // Refills the whole row, including cursor, focus policy and hover state, because rows are
    // reused by position. A row that used to open a task must stop doing so when its new event has
    // none.
    void setEvent(const ActivityEvent &e)
    {
        m_taskId = e.taskId;
        const TaskStatus status = taskStatusFromWire(e.newStatus);
        const StatusLook look = lookOf(status);
        m_tile->setFill(role(look.tile));
        m_tile->setIcon(look.icon, 15, QColor::fromRgba(taskStatusColor(status)));
        // These repeat what was just drawn as dynamic properties, so the values can be read by
        // name through a plain QWidget, without access to this class. The task id below is exposed
        // in the same way.
        m_tile->setProperty("icon", look.icon);
        m_tile->setProperty("fill", role(look.tile));
        m_tile->setProperty("iconColor", QColor::fromRgba(taskStatusColor(status)));

        m_actor->setText(e.actor.value_or(QStringLiteral("System")));
        m_actor->setToolTip(plainToolTip(m_actor->text()));
        // The relative time is worked out now and stays as it is until the row is filled again.
        m_time->setText(Fmt::relative(e.at));

        const dashboard::ActivityLine text = dashboard::activityLine(e);
        QTextCharFormat linkFormat;
        linkFormat.setForeground(role(palette::brand));
        linkFormat.setFontWeight(600);
        // The range counts UTF-16 units from the start of the text, as activityLine gives it. Only
        // the task part gets the brand colour and the heavier weight, and a length of 0 leaves the
        // line plain.
        m_text->setSpans(text.text, {{int(text.linkStart), int(text.linkLength), linkFormat}});

        // An empty note is treated like a missing one, or a pair of quotation marks with nothing
        // between them would appear. The text is cleared as well as hidden, because the accessible
        // name below includes it whether or not the box shows.
        const bool hasNote = e.note && !e.note->isEmpty();
        m_note->setSpans(hasNote ? QStringLiteral("“%1”").arg(*e.note) : QString(), {});
        m_noteBox->setVisible(hasNote);

        setCursor(m_taskId ? Qt::PointingHandCursor : Qt::ArrowCursor);
        // Only rows that open something are tab stops, so the keyboard skips the others.
        setFocusPolicy(m_taskId ? Qt::StrongFocus : Qt::NoFocus);
        a11y::setName(this, a11y::joined({m_actor->text(), m_text->text(), m_note->text(), m_time->text()}));
        setProperty("taskId", m_taskId ? QVariant(*m_taskId) : QVariant());
        // Drops a press that is under way. Otherwise a press begun on the old event could open the
        // new event's task on release.
        m_pressed = m_hovered = false;
        update();
    }

    bool isClickable() const { return m_taskId.has_value(); }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // Paints just the tint; the labels are child widgets and draw on top of it. Focus shares
        // the lighter hover tint so that keyboard users see where they are, and a press doubles
        // the opacity from 0.04 to 0.08.
        if (!m_taskId || !(m_hovered || m_pressed || hasFocus()))
            return;
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(palette::color(palette::ink, m_pressed ? 0.08 : 0.04));
        p.drawRoundedRect(QRectF(rect()), 4, 4);
    }
    void enterEvent(QEnterEvent *) override
    {
        m_hovered = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        m_hovered = m_pressed = false;
        update();
    }
    void mousePressEvent(QMouseEvent *e) override
    {
        // Only marks the press; the task opens on release. The base handler is not called because
        // it would ignore the event and pass it on to the parent.
        if (m_taskId && e->button() == Qt::LeftButton) {
            m_pressed = true;
            update();
        }
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // The state is copied, cleared and repainted before activate runs, so the row has no work
        // left after a callback that changes the route. Releasing outside the row cancels the
        // click.
        const bool wasPressed = m_pressed;
        m_pressed = false;
        update();
        if (wasPressed && e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            activate();
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        // Return is the main key and Enter the one on the number pad. Other keys go to the base
        // class, which ignores them, so arrows and page keys can still reach the scroll area.
        if (m_taskId && (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space))
            activate();
        else
            QWidget::keyPressEvent(e);
    }
    // The tint depends on hasFocus, so gaining or losing focus has to trigger a repaint.
    void focusInEvent(QFocusEvent *) override { update(); }
    void focusOutEvent(QFocusEvent *) override { update(); }

private:
    void activate()
    {
        if (m_taskId)
            m_open(*m_taskId);
    }

    std::function<void(qint64)> m_open;
    // Empty means the row opens nothing. Cursor, focus policy, tint and input handling all follow
    // from this one value.
    std::optional<qint64> m_taskId;
    TintBox *m_tile;
    QLabel *m_actor;
    QLabel *m_time;
    SpanLabel *m_text;
    QWidget *m_noteBox;
    SpanLabel *m_note;
    bool m_hovered = false;
    bool m_pressed = false;
};

// The rows scroll when the feed's box is shorter than they are (the stacked layout's 420).
class FeedScroll : public QScrollArea {
public:
    explicit FeedScroll(QWidget *parent) : QScrollArea(parent)
    {
        // Keeps the rows as wide as the viewport, so long text wraps instead of running past the
        // edge. That is what allows the horizontal bar to be switched off.
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        viewport()->setAutoFillBackground(false);
        // The rows are the stops.
        setFocusPolicy(Qt::NoFocus);
    }
    // Passes on the full size of the rows. QScrollArea's own hint is capped, which would bring up
    // a scroll bar even where the layout has room for everything.
    QSize sizeHint() const override { return widget() ? widget()->sizeHint() : QScrollArea::sizeHint(); }
    // Lets a layout squeeze the area far below the height of its rows, which is when scrolling
    // begins.
    QSize minimumSizeHint() const override { return {0, 60}; }
    // The rows wrap, so their height depends on the width, and the layout has to be able to ask
    // for it. The null checks cover the time before setWidget is called.
    bool hasHeightForWidth() const override { return widget() != nullptr; }
    int heightForWidth(int w) const override
    {
        return widget() ? widget()->heightForWidth(w) : QScrollArea::heightForWidth(w);
    }
};

class ActivityFeed : public SectionCard {
public:
    ActivityFeed(std::function<void(qint64)> open, QWidget *parent)
        : SectionCard(QStringLiteral("Recent Activity"),
                      QStringLiteral("What's happening across projects and communication right now."), parent),
          m_open(std::move(open))
    {
        setObjectName(QStringLiteral("activityFeed"));
        // Always live: the pill does not follow the realtime connection.
        setTrailing(new LivePill(true, QStringLiteral("Live"), this));

        auto *body = new QWidget(this);
        auto *col = new QVBoxLayout(body);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);
        m_loading = new LoadingBlock(220, body);
        m_error = new ErrorBlock(QString(), false, body);
        m_error->setObjectName(QStringLiteral("activityError"));
        m_empty = new EmptyState(QStringLiteral("round/history"), QStringLiteral("No activity yet"), QString(), body);
        m_scroll = new FeedScroll(body);
        auto *rows = scrollContent(m_scroll);
        rows->setAutoFillBackground(false);
        m_rowsLayout = new QVBoxLayout(rows);
        m_rowsLayout->setContentsMargins(0, 0, 0, 0);
        m_rowsLayout->setSpacing(0);
        for (int i = 0; i < kMaxRows; ++i) {
            // Each row gets its own copy of the callback, so m_open has to be set before this
            // loop; the initialiser list sees to that.
            auto *row = new ActivityRow(m_open, rows);
            row->hide();
            m_rows.append(row);
            m_rowsLayout->addWidget(row);
        }
        m_rowsLayout->addStretch(1);
        m_scroll->setWidget(rows);
        for (QWidget *w : {static_cast<QWidget *>(m_loading), static_cast<QWidget *>(m_error),
                           static_cast<QWidget *>(m_empty), static_cast<QWidget *>(m_scroll)})
            col->addWidget(w);
        setBody(body);
        // Without this all four pages would count as shown until the first value arrives.
        show(m_loading);

        auto *footer = textLabel(QStringLiteral("View Full Activity History"), AppType::font(12, 600),
                                 role(palette::brand), this);
        footer->setAlignment(Qt::AlignCenter);
        setFooter(footer);
    }

    void setValue(const graph::AsyncValue<QList<ActivityEvent>> &value)
    {
        value.when([this] { show(m_loading); },
                   [this](const QString &error) {
                       m_error->setMessage(error);
                       show(m_error);
                   },
                   [this](const QList<ActivityEvent> &events) { setEvents(events); });
    }

private:
    // An empty list returns early and leaves the old rows as they were, out of sight behind the
    // empty page. The next list that has events refills or hides each of them.
    void setEvents(const QList<ActivityEvent> &events)
    {
        if (events.isEmpty()) {
            show(m_empty);
            return;
        }
        const int shown = int(qMin<qsizetype>(events.size(), kMaxRows));
        // Takes the first events in list order. With 30 events the first six are shown, and the
        // export still gets all 30.
        for (int i = 0; i < m_rows.size(); ++i) {
            if (i < shown)
                m_rows[i]->setEvent(events[i]);
            m_rows[i]->setVisible(i < shown);
        }
        show(m_scroll);
    }

    // Expects one of the four pages; any other widget would hide them all. The name hides
    // QWidget::show() inside this class, so a call without an argument does not compile here.
    void show(QWidget *page)
    {
        for (QWidget *w : {static_cast<QWidget *>(m_loading), static_cast<QWidget *>(m_error),
                           static_cast<QWidget *>(m_empty), static_cast<QWidget *>(m_scroll)})
            w->setVisible(w == page);
    }

    std::function<void(qint64)> m_open;
    LoadingBlock *m_loading;
    ErrorBlock *m_error;
    EmptyState *m_empty;
    FeedScroll *m_scroll;
    QVBoxLayout *m_rowsLayout;
    QList<ActivityRow *> m_rows;
};

// ---- stat cards ------------------------------------------------------------------------------

QString integer(qint64 n) { return QString::number(n); }

} // namespace

// The figures under the header: the stat row, then completion by assignee and the activity feed.
class DashboardScreen::Body : public QWidget {
public:
    // Creates the cards without values and keeps pointers to the parts that change. The figures
    // are missing until setSummary runs, which the screen does before it shows this widget.
    Body(std::function<void(qint64)> open, QWidget *parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("dashboardBody"));
        auto *col = new QVBoxLayout(this);
        col->setContentsMargins(0, 0, 0, 0);
        col->setSpacing(0);

        auto *stats = new QWidget(this);
        stats->setObjectName(QStringLiteral("statRow"));
        // 4 columns above 900, 2 above 560, else 1; gaps of 14 both ways.
        auto *grid = new ColumnGridLayout([](int w) { return w > kWideSection ? 4 : w > 560 ? 2 : 1; }, kCardGap,
                                          kWideWidth, stats);
        grid->setContentsMargins(0, 0, 0, 0);

        // Cards join the grid in the order of these calls, so moving a call moves its card.
        auto card = [&](const char *name, const QString &label, const QString &unit, const QString &footer) {
            auto *c = new StatCard(label, QString(), unit, footer, stats);
            c->setObjectName(QLatin1String(name));
            grid->addWidget(c);
            return c;
        };
        m_open = card("openTasksCard", QStringLiteral("Open Tasks"), QStringLiteral("need attention"),
                      QStringLiteral("Task flow"));
        m_open->setFooterTrailing(StatusPill::success(QStringLiteral("Healthy")));

        m_inProgress = card("inProgressCard", QStringLiteral("In Progress"), QStringLiteral("currently in hand"),
                            QStringLiteral("Returned for revision"));
        m_inProgress->setBadge(StatusPill::brand());
        m_revision = numberLabel(m_inProgress);
        m_inProgress->setFooterTrailing(m_revision);

        m_completed = card("completedCard", QStringLiteral("Completed"), QString(), QStringLiteral("Approved this period"));
        m_trend = new TrendChip(0, QStringLiteral("%"));
        m_completed->setBadge(m_trend);
        m_approvedInPeriod = numberLabel(m_completed);
        m_completed->setFooterTrailing(m_approvedInPeriod);

        m_overdue = card("overdueCard", QStringLiteral("Overdue"), QStringLiteral("need urgent action"),
                         QStringLiteral("Total tasks"));
        m_overduePill = StatusPill::success(QStringLiteral("None"));
        m_overdue->setBadge(m_overduePill);
        m_total = numberLabel(m_overdue);
        m_overdue->setFooterTrailing(m_total);

        col->addWidget(stats);
        col->addSpacing(kSectionGap);

        auto *lower = new QWidget(this);
        lower->setObjectName(QStringLiteral("lowerSection"));
        // Side by side 3 : 2 above 900; stacked at 900 or less, the feed in a box 420 high.
        auto *split = new SplitLayout({.breakpoint = kWideSection, .firstShare = 3, .secondShare = 2,
                                       .gap = kSectionGap, .stackedSecondHeight = kStackedFeedHeight,
                                       .widest = kWideWidth},
                                      lower);
        split->setContentsMargins(0, 0, 0, 0);
        m_completion = new CompletionByAssignee(lower);
        // The callback is moved because this is its last use; the feed then copies it into its
        // rows. It has no connection with m_open in this class, which is the card for open tasks.
        m_feed = new ActivityFeed(std::move(open), lower);
        split->addWidget(m_completion);
        split->addWidget(m_feed);
        col->addWidget(lower);
    }

    // Updates the four cards and hands the same summary to the assignee card. The feed is left
    // alone because its data comes from a separate provider.
    void setSummary(const DashboardSummary &s)
    {
        const DashboardCounts &c = s.counts;
        m_open->setValue(integer(c.open));
        m_inProgress->setValue(integer(c.inProgress));
        m_revision->setText(integer(c.revision));
        // The two counts are added, as in the exported report: 4 completed and 6 approved show 10,
        // with "6 approved" as the unit.
        m_completed->setValue(integer(c.completed + c.approved));
        m_completed->setUnit(QStringLiteral("%1 approved").arg(c.approved));
        // The chip shows whole percents while the target pill keeps a decimal. A rate of 84.6
        // reads 85 here, yet the pill says "-0.4%" in warning colours, because the target is
        // checked against the unrounded rate.
        if (s.completionRate)
            m_trend->setValue(int(dashboard::roundHalfAway(*s.completionRate)));
        m_trend->setVisible(s.completionRate.has_value());
        m_approvedInPeriod->setText(integer(s.approvedInPeriod));
        m_overdue->setValue(integer(c.overdue));
        // One flag decides label, colours and icon, so they cannot contradict each other. The calm
        // values have to be set too, since the pill may still show the alert from an earlier
        // summary.
        const bool calm = c.overdue <= 0;
        m_overduePill->setLabel(calm ? QStringLiteral("None") : QStringLiteral("Attention"));
        m_overduePill->setTone(role(calm ? palette::success : palette::danger));
        m_overduePill->setBackground(role(calm ? palette::successTint : palette::dangerTint));
        m_overduePill->setIcon(calm ? QString() : QStringLiteral("round/warning_amber"));
        m_total->setText(integer(dashboard::totalTasks(c)));
        m_completion->setSummary(s);
    }

    // Lets the screen pass activity straight to the feed, so this class needs no knowledge of the
    // provider.
    ActivityFeed *feed() const { return m_feed; }

private:
    StatCard *m_open;
    StatCard *m_inProgress;
    QLabel *m_revision;
    StatCard *m_completed;
    TrendChip *m_trend;
    QLabel *m_approvedInPeriod;
    StatCard *m_overdue;
    StatusPill *m_overduePill;
    QLabel *m_total;
    CompletionByAssignee *m_completion;
    ActivityFeed *m_feed;
};

DashboardScreen::DashboardScreen(graph::ProviderContainer &graph, QWidget *parent) : QWidget(parent), m_graph(graph)
{
    setObjectName(QStringLiteral("dashboardScreen"));
    // This dialog and the one below are stored as functions so that the setters can replace them
    // and an export can run without a real dialog.
    m_chooser = [](QWidget *parent, const QString &suggested) {
        // The dialog checks the name as typed, before ".csv" is added: the screen asks itself.
        return QFileDialog::getSaveFileName(parent, QStringLiteral("Export Report"), suggested,
                                            QStringLiteral("CSV files (*.csv)"), nullptr,
                                            QFileDialog::DontConfirmOverwrite);
    };
    // No is the default button, so pressing Enter by habit keeps the existing file. Only an
    // explicit Yes returns true.
    m_confirmReplace = [](QWidget *parent, const QString &path) {
        return QMessageBox::question(parent, QStringLiteral("Export Report"),
                                     QStringLiteral("%1 already exists. Do you want to replace it?")
                                         .arg(QFileInfo(path).fileName()),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
    };

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    m_scroll = new QScrollArea(this);
    m_scroll->setObjectName(QStringLiteral("dashboardScroll"));
    // Tab should go to the controls inside, not stop at the scroll area itself.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    root->addWidget(m_scroll);

    auto *page = scrollContent(m_scroll);
    auto *centre = new QHBoxLayout(page);
    centre->setContentsMargins(28, 22, 28, 32);
    centre->setSpacing(0);
    auto *column = new QWidget(page);
    // The same width as kWideWidth, which the grid and the split are given. The two have to change
    // together, or the header and the cards no longer line up.
    column->setMaximumWidth(1180);
    // The outer stretches are 0 against the column's 1, so the column takes all the width up to
    // its maximum. Beyond that the surplus goes to both sides and centres it.
    centre->addStretch(0);
    centre->addWidget(column, 1);
    centre->addStretch(0);
    auto *col = new QVBoxLayout(column);
    col->setContentsMargins(0, 0, 0, 0);
    col->setSpacing(0);

    // Header: built once, so the filter stays usable whatever the figures below are doing.
    m_department = new QComboBox(this);
    m_department->setObjectName(QStringLiteral("departmentFilter"));
    m_department->setAccessibleName(QStringLiteral("Department"));
    m_department->setFont(AppType::font(TextRole::bodyMedium));
    m_department->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Stays hidden until showDepartments has a list to offer.
    m_department->hide();
    // The activated signal comes from a choice by the user, not from setCurrentIndex. Listening to
    // currentIndexChanged would send the index set by showDepartments back into the filter.
    connect(m_department, &QComboBox::activated, this, &DashboardScreen::chooseDepartment);

    m_export = new QPushButton(QStringLiteral("Export Report"), this);
    m_export->setObjectName(QStringLiteral("exportReport"));
    m_export->setIcon(Icons::icon(QStringLiteral("round/download"), role(palette::ink)));
    m_export->setIconSize(QSize(16, 16));
    m_export->setCursor(Qt::PointingHandCursor);
    connect(m_export, &QPushButton::clicked, this, &DashboardScreen::exportReport);
    // Makes the filter at least as tall as the button beside it. The hint is read after the button
    // has its icon and icon size, which can change it.
    m_department->setMinimumHeight(m_export->sizeHint().height());

    m_header = new PageHeader(QStringLiteral("Orvanta • Operations"),
                              QStringLiteral("Manager Dashboard — Performance & Delivery"),
                              QStringLiteral("An overview of task status, team throughput, and activity across the "
                                             "Veldra workspace."),
                              {m_department, m_export}, column);
    col->addWidget(m_header);
    col->addSpacing(24);

    m_loading = new LoadingBlock(320, column);
    m_error = new ErrorBlock(QString(), true, column);
    m_error->setObjectName(QStringLiteral("summaryError"));
    // Only marks the summary as out of date. The new loading state and its result arrive through
    // the binding below, like those of the first load.
    connect(m_error, &ErrorBlock::retry, this, [this] { m_graph.invalidate(dashboardSummaryProvider); });
    // The router is looked up when a row is clicked, not when the screen is built. Task 7 leads to
    // /tasks/7.
    m_body = new Body([this](qint64 id) { m_graph.read(routerProvider)->push(QStringLiteral("/tasks/%1").arg(id)); },
                      column);
    col->addWidget(m_loading);
    col->addWidget(m_error);
    col->addWidget(m_body);
    col->addStretch(1);
    m_scroll->setWidget(page);

    // Copied into the summary binding, which outlives this constructor, so it captures nothing but
    // this. A reference to a local variable would dangle by the time a value arrives.
    auto showSummary = [this](QWidget *view) {
        for (QWidget *w : {static_cast<QWidget *>(m_loading), static_cast<QWidget *>(m_error),
                           static_cast<QWidget *>(m_body)})
            w->setVisible(w == view);
    };
    showSummary(m_loading);
    // Styling every widget of the body is the costly part of its first showing: do it now, not
    // when the figures arrive.
    m_body->ensurePolished();

    // The bindings come after all the widgets, so a callback that runs at once finds them in
    // place. The list and the choice lead to the same function because the filter needs both, in
    // whichever order they change.
    graph::bind(m_graph, departmentsProvider, this, [this](const auto &) { showDepartments(); });
    graph::bind(m_graph, dashboardDepartmentProvider, this, [this](const auto &) { showDepartments(); });
    graph::bind(m_graph, dashboardSummaryProvider, this,
                [this, showSummary](const graph::AsyncValue<DashboardSummary> &value) {
                    value.when([&] { showSummary(m_loading); },
                               [&](const QString &error) {
                                   m_error->setMessage(error);
                                   showSummary(m_error);
                               },
                               [&](const DashboardSummary &summary) {
                                   // The figures go in while the body is still hidden, so no empty
                                   // or outdated cards flash up.
                                   m_body->setSummary(summary);
                                   showSummary(m_body);
                               });
                });
    // The feed is filled even while the body is hidden, so activity that arrives before the
    // summary is already there when the body appears.
    graph::bind(m_graph, dashboardActivityProvider, this,
                [this](const graph::AsyncValue<QList<ActivityEvent>> &value) { m_body->feed()->setValue(value); });
}

DashboardScreen::~DashboardScreen() = default;

QWidget *DashboardScreen::currentSummaryView() const
{
    // Asks isHidden rather than isVisible. The latter is false for all three while the screen
    // itself is not on display, whereas isHidden reflects what showSummary chose.
    for (QWidget *w : {static_cast<QWidget *>(m_loading), static_cast<QWidget *>(m_error), static_cast<QWidget *>(m_body)})
        if (!w->isHidden())
            return w;
    return nullptr;
}

QWidget *DashboardScreen::body() const { return m_body; }

// The chooser returns an empty string when the user cancels. exportReport calls it without a
// check, so an empty function must not be set; the same goes for the confirmer below.
void DashboardScreen::setSavePathChooser(SavePathChooser chooser) { m_chooser = std::move(chooser); }

void DashboardScreen::setReplaceConfirmer(ReplaceConfirmer confirmer) { m_confirmReplace = std::move(confirmer); }

void DashboardScreen::showDepartments()
{
    const auto departments = m_graph.read(departmentsProvider);
    // A list that is being refreshed still counts as ready, so the filter does not vanish during a
    // reload. A first load or an error hides it. The dereference of value() further down relies on
    // this test.
    const bool ready = departments.kind() == graph::AsyncValue<QList<Department>>::Kind::data ||
                       (departments.isLoading() && departments.isRefreshing());
    if (!ready) {
        m_department->hide();
        return;
    }
    // Items are rebuilt only when the list itself changed, so an open popup is not disturbed.
    QList<std::pair<QString, QVariant>> items{{QStringLiteral("All Departments"), QVariant()}};
    for (const Department &d : *departments.value())
        items.append({d.name, QVariant(d.id)});
    // A different count settles it at once. Otherwise names and ids are compared pair by pair, so
    // a renamed department also causes a rebuild.
    bool same = m_department->count() == items.size();
    for (int i = 0; same && i < items.size(); ++i)
        same = m_department->itemText(i) == items[i].first && m_department->itemData(i) == items[i].second;
    // Clearing and refilling moves the current index by itself. Blocking signals until the
    // function ends keeps those passing states from listeners.
    const QSignalBlocker block(m_department);
    if (!same) {
        m_department->clear();
        for (const auto &[name, id] : items)
            m_department->addItem(name, id);
    }
    const std::optional<qint64> selected = m_graph.read(dashboardDepartmentProvider);
    // Index 0 is the entry for all departments. When the chosen id is no longer in the list,
    // findData gives -1 and the box shows no selection, while the filter itself stays as it was.
    m_department->setCurrentIndex(selected ? m_department->findData(QVariant(*selected)) : 0);
    m_department->show();
}

// Writes the filter and nothing else; the box and the figures follow through their bindings. The
// first item carries an invalid QVariant, which becomes nullopt and so lifts the filter.
void DashboardScreen::chooseDepartment(int index)
{
    const QVariant id = m_department->itemData(index);
    m_graph.set(dashboardDepartmentProvider, id.isValid() ? std::optional<qint64>(id.toLongLong()) : std::nullopt);
}

void DashboardScreen::exportReport()
{
    const auto summary = m_graph.read(dashboardSummaryProvider);
    // The same rule as for the department list: figures kept during a refresh may be exported,
    // while a first load or an error stops here. It also ensures that there is a value to
    // dereference below.
    const bool shown = summary.kind() == graph::AsyncValue<DashboardSummary>::Kind::data ||
                       (summary.isLoading() && summary.isRefreshing());
    if (!shown) {
        SnackBar::show(this, QStringLiteral("There is nothing to export until the figures have loaded."));
        return;
    }

    dashboard::Report report;
    report.summary = *summary.value();
    // Read once for both the "Generated" row and the date in the file name, so an export around
    // midnight cannot show two different days.
    report.generatedAt = Clock::now();
    const auto departments = m_graph.read(departmentsProvider);
    // Departments that have not loaded do not stop the export. An empty list is passed instead,
    // and a chosen id of 4 is then labelled "Department 4".
    report.department = dashboard::departmentLabel(m_graph.read(dashboardDepartmentProvider),
                                                   departments.value().value_or(QList<Department>{}));
    const auto activity = m_graph.read(dashboardActivityProvider);
    // Activity is optional, unlike the summary: if it is still loading or has failed, the report
    // carries the reason in its place.
    activity.when([&] { report.activityUnavailable = QStringLiteral("still loading"); },
                  [&](const QString &error) { report.activityUnavailable = error; },
                  [&](const QList<ActivityEvent> &events) { report.activity = events; });
    // Made before the dialog opens, so the file holds the figures from the moment of the click
    // even if they are refreshed while the user picks a name.
    const QByteArray bytes = dashboard::reportCsv(report);

    // The result can be empty where the system has no documents folder, and the home folder is
    // suggested then.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    const QString suggested =
        QDir(folder.isEmpty() ? QDir::homePath() : folder)
            .filePath(dashboard::suggestedFileName(report.department, report.generatedAt.date()));
    QPointer<DashboardScreen> guard(this);
    QString path = m_chooser(this, suggested);
    // The dialog runs its own event loop: the screen may have gone meanwhile.
    if (!guard || path.isEmpty())
        return;
    // "june" becomes "june.csv", while "june.txt" is left alone. This has to come before the check
    // for an existing file, so that the user is asked about the name that will really be written.
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".csv");
    // The confirmation also runs an event loop, so the guard is tested again after it, and in that
    // order. A path that does not exist yet skips the question.
    if (QFileInfo::exists(path) && (!m_confirmReplace(this, path) || !guard))
        return;
    // No dialog has run since the last guard check, so the screen still exists to show either
    // message.
    if (const std::optional<QString> error = dashboard::writeReport(path, bytes))
        SnackBar::show(this, QStringLiteral("Could not save the report: %1").arg(*error));
    else
        SnackBar::show(this, QStringLiteral("Report saved as %1").arg(QFileInfo(path).fileName()));
}

} // namespace veldra
