/*
 * Draws the search results as a child frame laid over the window, and reports clicks and hovers by
 * signal instead of acting on them. The owner calls placeUnder and then showState, which sets the
 * message line, has rebuild replace the rows when their key has changed, and fits the height to
 * the space left below the popup's top. Keyboard and mouse share one selection, the index
 * m_selected into m_rows, which changes through select or is reset by rebuild. The widgets made
 * here refuse the focus, so the search field can keep it while the user clicks or scrolls.
 */
#include "features/search/search_popup.h"

#include "models/enums.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/accessibility.h"
#include "widgets/avatar.h"
#include "widgets/icons.h"
#include "widgets/pills.h"
#include "widgets/primitives.h"
#include "widgets/span_label.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGraphicsDropShadowEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace veldra {

namespace {

constexpr int kPopupWidth = 480;
constexpr int kRowHeight = 44;

// A row is a list item that can be selected; its name is what it shows.
class SearchRowAccessible : public QAccessibleWidget {
public:
    // The static cast in state() relies on this constructor taking nothing but a SearchRow.
    explicit SearchRowAccessible(SearchRow *row) : QAccessibleWidget(row, QAccessible::ListItem) {}
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.selectable = true;
        s.selected = static_cast<SearchRow *>(widget())->isSelected();
        // Rows never hold the keyboard focus, so a screen reader must follow the selected state
        // instead.
        s.focusable = false;
        return s;
    }
};

// Qt offers the factory an object's class name with its namespace, and then the names of its base
// classes. Null means "not ours" and lets Qt go on to other factories.
QAccessibleInterface *searchRowFactory(const QString &key, QObject *object)
{
    if (key == QLatin1String("veldra::SearchRow") && object && object->isWidgetType())
        return new SearchRowAccessible(static_cast<SearchRow *>(object));
    return nullptr;
}

QLabel *plain(const QString &text, const QFont &font, QRgb colour, QWidget *parent)
{
    return textLabel(text, font, palette::color(colour), parent);
}

// The title with every occurrence of the typed text in bold.
SpanLabel *highlighted(const QString &title, const QString &needle, QWidget *parent)
{
    auto *label = new SpanLabel(1.3, parent);
    label->setFont(AppType::font(13, 500));
    QList<QTextLayout::FormatRange> ranges;
    // An empty needle matches at every position without moving forward, so the loop below would
    // never end.
    if (!needle.isEmpty()) {
        QTextCharFormat bold;
        // Each search resumes after the previous match, so ranges never overlap: "an" in "Banana"
        // gives the ranges starting at 1 and 3, while "aa" in "aaa" gives just the one at 0.
        bold.setFontWeight(QFont::Bold);
        for (qsizetype at = title.indexOf(needle, 0, Qt::CaseInsensitive); at >= 0;
             at = title.indexOf(needle, at + needle.size(), Qt::CaseInsensitive))
            ranges.append({int(at), int(needle.size()), bold});
    }
    label->setSpans(title, ranges);
    return label;
}

QString channelTitle(const Conversation &c, qint64 meId)
{
    if (c.isDirect())
        return c.titleFor(meId);
    // A channel called "Design Team" becomes "#design-team". The highlight is then looked up in
    // this form, not in the stored name.
    return QStringLiteral("#") + c.titleFor(meId).toLower().replace(QLatin1Char(' '), QLatin1Char('-'));
}

QWidget *tagTile(QWidget *parent)
{
    auto *tile = new QLabel(parent);
    tile->setFixedSize(28, 28);
    tile->setAlignment(Qt::AlignCenter);
    // The pixmap is drawn at 16 and centred by the alignment, which leaves 6 of tinted tile on
    // each side.
    tile->setPixmap(Icons::pixmap(QStringLiteral("round/tag"), 16, palette::color(palette::brand)));
    // The mask drops the alpha byte and the padding keeps six digits, so 0xFF0000AB is written as
    // 0000ab. With the alpha left in, the style sheet would get eight digits and read them
    // differently.
    tile->setStyleSheet(QStringLiteral("background: #%1; border-radius: 6px;")
                            .arg(palette::brandTint & 0xFFFFFF, 6, 16, QLatin1Char('0')));
    return tile;
}

QHBoxLayout *rowLayout(SearchRow *row)
{
    auto *line = new QHBoxLayout(row);
    line->setContentsMargins(14, 6, 12, 6);
    line->setSpacing(10);
    return line;
}

SearchRow *taskRow(const SearchEntry &entry, const Task &task, const QString &needle, QWidget *parent)
{
    auto *row = new SearchRow(entry, parent);
    auto *line = rowLayout(row);
    auto *ref = plain(QStringLiteral("#TASK-%1").arg(task.id), AppType::font(11.5, 600), palette::subtle, row);
    ref->setObjectName(QStringLiteral("searchTaskRef"));
    line->addWidget(ref);
    auto *title = highlighted(task.title, needle, row);
    title->setObjectName(QStringLiteral("searchTitle"));
    // The title is the stretching item, but the pill and the fixed-width assignee could squeeze it
    // away in a crowded row; this keeps part of it readable.
    title->setMinimumWidth(60);
    line->addWidget(title, 1);
    const QColor tone = QColor::fromRgba(taskStatusColor(task.status));
    line->addWidget(new StatusPill(taskStatusLabel(task.status), tone, std::nullopt, QString(), false, true, row));
    const QString who = task.assignee ? task.assignee->name : QStringLiteral("Unassigned");
    if (task.assignee)
        line->addWidget(AppAvatar::forUser(*task.assignee, 22, false, row));
    auto *assignee = new ElidedLabel(who, row);
    assignee->setFont(AppType::font(12));
    // One width for every name keeps the columns lined up from row to row; a longer name is
    // shortened by the label.
    assignee->setFixedWidth(110);
    line->addWidget(assignee);
    // The three texts go in through a single arg call, which fills its places in one pass. With
    // chained calls, a title that itself contains "%3" would have the status put inside it.
    row->setAccessibleName(QStringLiteral("#TASK-%1 %2, %3, %4")
                               .arg(task.id)
                               .arg(task.title, taskStatusLabel(task.status), who));
    return row;
}

SearchRow *conversationRow(const SearchEntry &entry, const Conversation &c, qint64 meId, const QString &needle,
                           QWidget *parent)
{
    auto *row = new SearchRow(entry, parent);
    auto *line = rowLayout(row);
    // Empty for a channel, and also for a direct conversation where no other participant is found;
    // the latter gets the "?" avatar below.
    const auto other = c.isDirect() ? c.otherParticipant(meId) : std::nullopt;
    if (!c.isDirect())
        line->addWidget(tagTile(row));
    else if (other)
        line->addWidget(AppAvatar::forUser(*other, 28, true, row));
    else
        line->addWidget(new AppAvatar(QStringLiteral("?"), 28, std::nullopt, std::nullopt, row));
    const QString title = channelTitle(c, meId);
    auto *label = highlighted(title, needle, row);
    label->setObjectName(QStringLiteral("searchTitle"));
    line->addWidget(label, 1);
    const QString kind = c.isDirect() ? QStringLiteral("Direct message") : QStringLiteral("Channel");
    line->addWidget(plain(kind, AppType::font(11.5), palette::subtle, row));
    row->setAccessibleName(QStringLiteral("%1, %2").arg(title, kind));
    return row;
}

SearchRow *personRow(const SearchEntry &entry, const PersonHit &hit, const QString &needle, QWidget *parent)
{
    auto *row = new SearchRow(entry, parent);
    auto *line = rowLayout(row);
    line->addWidget(AppAvatar::forUser(hit.user, 28, true, row));
    auto *names = new QVBoxLayout;
    names->setSpacing(0);
    auto *name = highlighted(hit.user.name, needle, row);
    name->setObjectName(QStringLiteral("searchTitle"));
    names->addWidget(name);
    QString detail = roleLabel(hit.user.role);
    if (hit.user.department)
        detail += QStringLiteral(" · ") + hit.user.department->name;
    names->addWidget(plain(detail, AppType::font(11.5), palette::subtle, row));
    line->addLayout(names, 1);
    const QString reach = hit.conversationId ? QStringLiteral("Message") : QStringLiteral("No conversation yet");
    auto *hint = plain(reach, AppType::font(11.5, hit.conversationId ? 600 : 400),
                       hit.conversationId ? palette::brand : palette::subtle, row);
    hint->setObjectName(QStringLiteral("searchPersonReach"));
    line->addWidget(hint);
    row->setAccessibleName(QStringLiteral("%1, %2, %3").arg(hit.user.name, detail, reach));
    // Undoes the pointing hand set by the SearchRow constructor. A click still emits chosen, and
    // the receiver decides whether the entry can be opened.
    if (!hit.conversationId)
        row->setCursor(Qt::ArrowCursor);
    return row;
}

SearchRow *seeAllRow(const SearchEntry &entry, QWidget *parent)
{
    auto *row = new SearchRow(entry, parent);
    // Replaces the minimum of 44 from the constructor; the layout's vertical margins are dropped
    // below to suit the lower row.
    row->setFixedHeight(32);
    auto *line = rowLayout(row);
    line->setContentsMargins(14, 0, 12, 0);
    line->addWidget(plain(QStringLiteral("See all"), AppType::font(12.5, 600), palette::brand, row));
    line->addStretch(1);
    row->setAccessibleName(QStringLiteral("See all"));
    return row;
}

QString groupTitle(SearchGroup group)
{
    // There is no default case, so a compiler can point out a group added to the enum without a
    // title here.
    switch (group) {
    case SearchGroup::tasks: return QStringLiteral("Tasks");
    case SearchGroup::conversations: return QStringLiteral("Conversations");
    case SearchGroup::people: return QStringLiteral("People");
    }
    return {};
}

} // namespace

SearchRow::SearchRow(const SearchEntry &entry, QWidget *parent) : QWidget(parent), m_entry(entry)
{
    // A local static runs its initialiser once, so the factory is installed with the first row and
    // not again for later ones. It is in place before anything can ask for a row's accessible
    // interface.
    static const bool registered = (QAccessible::installFactory(searchRowFactory), true);
    Q_UNUSED(registered);
    setObjectName(QStringLiteral("searchRow"));
    setFocusPolicy(Qt::NoFocus);
    setCursor(Qt::PointingHandCursor);
    setMinimumHeight(kRowHeight);
    setAttribute(Qt::WA_Hover);
}

void SearchRow::setSelected(bool selected)
{
    // select() calls this on every row for each change; returning here limits repaints and the
    // accessibility event to rows whose state really changes.
    if (m_selected == selected)
        return;
    m_selected = selected;
    update();
    if (selected) {
        QAccessibleEvent event(this, QAccessible::Selection);
        QAccessible::updateAccessibility(&event);
    }
}

void SearchRow::paintEvent(QPaintEvent *)
{
    if (!m_selected)
        return;
    // The selection: a tint with a brand bar on the left, visible without colour vision too.
    QPainter p(this);
    p.fillRect(rect(), palette::color(palette::brandTint));
    p.fillRect(QRect(0, 0, 3, height()), palette::color(palette::brand));
}

void SearchRow::mouseReleaseEvent(QMouseEvent *e)
{
    // Releasing outside the row cancels the click, as with a button.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
        emit chosen(m_entry);
}

// The popup answers by selecting this row, so hovering moves the same selection as Up and Down.
void SearchRow::enterEvent(QEnterEvent *) { emit hovered(m_entry); }

SearchPopup::SearchPopup(QWidget *window) : QFrame(window)
{
    setObjectName(QStringLiteral("searchPopup"));
    setAccessibleName(QStringLiteral("Search results"));
    setFocusPolicy(Qt::NoFocus);
    setFixedWidth(kPopupWidth);
    setAttribute(Qt::WA_StyledBackground, true);
    // The selector depends on the object name set above and keeps the border off the child
    // widgets.
    setStyleSheet(QStringLiteral("#searchPopup { background: #ffffff; border: 1px solid #%1; border-radius: 8px; }")
                      .arg(palette::border & 0xFFFFFF, 6, 16, QLatin1Char('0')));
    auto *shadow = new QGraphicsDropShadowEffect(this);
    shadow->setBlurRadius(24);
    shadow->setOffset(0, 6);
    shadow->setColor(QColor(15, 23, 42, 40));
    setGraphicsEffect(shadow);

    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(1, 6, 1, 6);
    root->setSpacing(0);

    m_messageRow = new QWidget(this);
    auto *messageLine = new QHBoxLayout(m_messageRow);
    messageLine->setContentsMargins(14, 8, 12, 8);
    m_message = plain(QString(), AppType::font(12.5), palette::muted, m_messageRow);
    m_message->setObjectName(QStringLiteral("searchMessage"));
    m_message->setWordWrap(true);
    messageLine->addWidget(m_message, 1);
    m_retry = new QPushButton(QStringLiteral("Try again"), m_messageRow);
    m_retry->setObjectName(QStringLiteral("searchRetry"));
    // If the button took the focus on a press, the search field would lose it and hide the popup
    // before the click was complete.
    m_retry->setFocusPolicy(Qt::NoFocus);
    m_retry->setCursor(Qt::PointingHandCursor);
    connect(m_retry, &QPushButton::clicked, this, &SearchPopup::retryRequested);
    messageLine->addWidget(m_retry);
    root->addWidget(m_messageRow);

    m_scroll = new QScrollArea(this);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_body = new QWidget(m_scroll);
    m_body->setObjectName(QStringLiteral("searchBody"));
    m_list = new QVBoxLayout(m_body);
    m_list->setContentsMargins(0, 0, 0, 0);
    m_list->setSpacing(0);
    // The body needs its layout before it is handed over, or the scroll area may not show it
    // properly.
    m_scroll->setWidget(m_body);
    m_scroll->viewport()->setAutoFillBackground(false);
    // Must come after setWidget, which turns the body's background filling on.
    m_body->setAutoFillBackground(false);
    root->addWidget(m_scroll, 1);
    // Without this, a popup created before its window is shown would appear together with it.
    hide();
}

void SearchPopup::showState(const WorkspaceSearchState &state)
{
    const SearchResults results = search::resultsFor(state);
    // An error wins over the other messages, but any rows found are still listed below it. "No
    // results" waits until the search has finished, since a group may yet answer.
    if (state.error) {
        m_message->setText(*state.error);
        m_message->setStyleSheet(QStringLiteral("color: #%1;").arg(palette::danger & 0xFFFFFF, 6, 16, QLatin1Char('0')));
        m_retry->show();
        m_messageRow->show();
    } else if (!state.searching() && results.isEmpty()) {
        m_message->setText(QStringLiteral("No results for \u201C%1\u201D").arg(state.text));
        m_message->setStyleSheet(QString());
        m_retry->hide();
        m_messageRow->show();
    } else {
        m_messageRow->hide();
    }
    // isHidden() asks whether the row itself was hidden; isVisible() would be false here for as
    // long as the popup is not on screen. While a search is running without a message the spoken
    // text stays empty, so no partial count is announced.
    if (state.error || !m_messageRow->isHidden())
        m_spoken = m_message->text();
    else
        m_spoken = state.searching() ? QString() : a11y::counted(results.found, QStringLiteral("result"), QStringLiteral("results"));
    // The content flag and the height below both read the rows, so the list has to be up to date
    // first.
    rebuild(state, results);
    m_hasContent = state.active() && (!m_messageRow->isHidden() || !m_rows.isEmpty());
    // Wrapped titles make the rows' height depend on the width.
    const int inner = width() - 2;
    const int bodyHeight = m_list->hasHeightForWidth() ? m_list->totalHeightForWidth(inner) : m_list->totalSizeHint().height();
    const int messageHeight = m_messageRow->isHidden() ? 0 : m_messageRow->sizeHint().height();
    int room = 560;
    // Uses the popup's current y, which is why placeUnder has to run first. With a window 700 high
    // and the popup at 60, the room is 628; in a very low window it stays at 120.
    if (parentWidget())
        room = qMax(120, parentWidget()->height() - y() - 12);
    // The 12 is the root layout's top and bottom margin. A body of 300 without a message gives
    // 314; one of 900 is cut to a room of 628 and scrolls.
    setFixedHeight(qMin(room, bodyHeight + messageHeight + 12 + 2));
    m_scroll->setVisible(!m_rows.isEmpty());
}

void SearchPopup::rebuild(const WorkspaceSearchState &state, const SearchResults &results)
{
    // Rows are rebuilt only when what they show changes, so a selection survives an answer that
    // brings nothing new.
    QStringList key{state.text, QString::number(state.meId)};
    // The plus or minus after each group records whether there is more to see and also separates
    // the groups. Text "ab", user 7 and one conversation 5 give "ab|7|-|c5|-|-".
    for (const Task &t : results.tasks)
        key << QStringLiteral("t%1%2").arg(t.id).arg(taskStatusWire(t.status));
    key << (results.moreTasks ? QStringLiteral("+") : QStringLiteral("-"));
    for (const Conversation &c : results.conversations)
        key << QStringLiteral("c%1").arg(c.id);
    key << (results.moreConversations ? QStringLiteral("+") : QStringLiteral("-"));
    // The conversation id is part of the key, with 0 for none, because gaining a conversation
    // changes the row's hint and cursor.
    for (const PersonHit &p : results.people)
        key << QStringLiteral("p%1:%2").arg(p.user.id).arg(p.conversationId.value_or(0));
    key << (results.morePeople ? QStringLiteral("+") : QStringLiteral("-"));
    const QString shown = key.join(QLatin1Char('|'));
    if (shown == m_shownKey)
        return;
    m_shownKey = shown;

    // Has to be read before the rows are cleared, since selectedEntry() looks the entry up in
    // m_rows.
    const std::optional<SearchEntry> kept = selectedEntry();
    m_rows.clear();
    while (QLayoutItem *item = m_list->takeAt(0)) {
        if (QWidget *w = item->widget()) {
            // Deletion waits for the event loop, so a row still delivering an event stays alive
            // until it is done. Hiding it now keeps it from being drawn among the new rows in the
            // meantime.
            w->hide();
            w->deleteLater();
        }
        // takeAt hands over the layout item but does not delete its widget, so the two are
        // released separately. The closing stretch has no widget.
        delete item;
    }
    m_selected = -1;

    const QString needle = state.text.trimmed();
    const QList<SearchEntry> entries = search::entriesFor(results);
    std::optional<SearchGroup> group;
    for (const SearchEntry &entry : entries) {
        // An empty optional differs from any group, so the first entry always gets a header.
        // Entries of one group must be adjacent, or its header would appear twice.
        if (group != entry.group) {
            group = entry.group;
            auto *header = plain(groupTitle(entry.group), AppType::font(TextRole::labelSmall), palette::subtle, m_body);
            header->setObjectName(QStringLiteral("searchGroup"));
            header->setContentsMargins(14, 8, 12, 4);
            m_list->addWidget(header);
            header->show(); // at once, not on the layout's queued show
        }
        SearchRow *row = nullptr;
        // Tested first because a "See all" entry also carries a group and would otherwise be taken
        // for a result of that group.
        if (entry.kind == SearchEntry::Kind::seeAll)
            row = seeAllRow(entry, m_body);
        else if (entry.group == SearchGroup::tasks)
            row = taskRow(entry, results.tasks.at(entry.index), needle, m_body);
        else if (entry.group == SearchGroup::conversations)
            row = conversationRow(entry, results.conversations.at(entry.index), state.meId, needle, m_body);
        else
            row = personRow(entry, results.people.at(entry.index), needle, m_body);
        connect(row, &SearchRow::chosen, this, &SearchPopup::chosen);
        // The index is looked up when the hover happens. A row already removed from the list gives
        // -1, which clears the selection.
        connect(row, &SearchRow::hovered, this, [this, row] { select(int(m_rows.indexOf(row))); });
        m_list->addWidget(row);
        row->show();
        m_rows << row;
    }
    m_list->addStretch(1);
    // The same entry stays selected when it is still there.
    if (kept) {
        for (int i = 0; i < m_rows.size(); ++i)
            if (m_rows.at(i)->entry() == *kept)
                select(i);
    }
}

void SearchPopup::placeUnder(QWidget *field)
{
    QWidget *window = parentWidget();
    if (!window || !field)
        return;
    const QPoint corner = field->mapTo(window, QPoint(field->width(), field->height() + 6));
    // The right edges line up unless that would leave the window: a field ending at 900 in a
    // window 1000 wide puts the popup at 420, one ending at 400 puts it at 8. The inner qMax keeps
    // the upper bound from falling below the lower one in a narrow window.
    const int x = qBound(8, corner.x() - width(), qMax(8, window->width() - width() - 8));
    move(x, corner.y());
}

void SearchPopup::moveSelection(int delta)
{
    // m_selected is -1 when nothing is selected, so the step may start from no row at all.
    select(search::step(m_selected, int(m_rows.size()), delta));
}

void SearchPopup::select(int index)
{
    // Any index outside the list means "no selection", which also covers an empty list.
    if (index < 0 || index >= m_rows.size())
        index = -1;
    m_selected = index;
    for (int i = 0; i < m_rows.size(); ++i)
        m_rows.at(i)->setSelected(i == index);
    if (index >= 0)
        m_scroll->ensureWidgetVisible(m_rows.at(index), 0, 0);
}

std::optional<SearchEntry> SearchPopup::selectedEntry() const
{
    // Callers get a copy of the entry, or nothing; the search field takes nothing as a reason to
    // open the first row on Enter.
    if (m_selected < 0 || m_selected >= m_rows.size())
        return std::nullopt;
    return m_rows.at(m_selected)->entry();
}

QString SearchPopup::messageText() const { return m_messageRow->isHidden() ? QString() : m_message->text(); }

void SearchPopup::paintEvent(QPaintEvent *e)
{
    QFrame::paintEvent(e);
    // Sent after the frame is drawn, and again for each repaint, so a receiver must not take it as
    // a sign of the first showing.
    emit painted();
}

} // namespace veldra
