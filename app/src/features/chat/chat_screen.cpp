/*
 * Draws the chat page: the searchable conversation list on the left and the open thread on the
 * right. The first page arrives through setConversations and later ones through loadMore; both
 * store their part and call showRows, which merges, filters and redraws. A short list has a widget
 * for each row, while a long one is described by m_entries and m_tops, from which placeWindow
 * makes the rows near the view. Scroll bar signals drive both that window and the loading of
 * further pages. A selection arrives from a row or from the route, and showThread then swaps the
 * thread pane.
 */
#include "features/chat/chat_screen.h"

#include "widgets/accessibility.h"

#include "core/api_exception.h"
#include "core/format.h"
#include "core/graph/async.h"
#include "core/paging/page_pager.h"
#include "core/graph/bind.h"
#include "core/navigation.h"
#include "core/realtime.h"
#include "features/auth/auth_controller.h"
#include "features/chat/chat_repository.h"
#include "features/chat/composer_store.h"
#include "features/chat/thread_pane.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/avatar.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"
#include "widgets/pills.h"
#include "widgets/primitives.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScrollArea>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSet>
#include <QTimer>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace veldra {

namespace {

constexpr int kListWidth = 300;
// From this many shown conversations the list makes rows only around what is in view.
constexpr qsizetype kWindowFrom = 200;
// Space under the last row. In a windowed list it is added to the bottom margin that stands for
// the rows not made.
constexpr int kListFoot = 8;

// One conversation in the list; the whole row selects it. Updated in place.
class ConversationRow : public QWidget {
public:
    ConversationRow(std::function<void(qint64)> onSelect, QWidget *parent)
        : QWidget(parent), m_onSelect(std::move(onSelect))
    {
        setObjectName(QStringLiteral("conversationRow"));
        setCursor(Qt::PointingHandCursor);
        setFocusPolicy(Qt::StrongFocus);
        a11y::setRole(this, QAccessible::ListItem);
        auto *row = new QHBoxLayout(this);
        row->setContentsMargins(14, 10, 14, 10);
        row->setSpacing(10);
        // Only a fixed-width holder: set() puts the picture in and replaces it when the kind of
        // conversation or the other person changes.
        m_leading = new QWidget(this);
        m_leading->setFixedWidth(36);
        auto *ll = new QHBoxLayout(m_leading);
        ll->setContentsMargins(0, 0, 0, 0);
        row->addWidget(m_leading, 0, Qt::AlignVCenter);

        auto *col = new QVBoxLayout;
        col->setSpacing(3);
        auto *first = new QHBoxLayout;
        first->setSpacing(6);
        m_title = elidedLabel(QString(), AppType::font(TextRole::titleSmall), AppType::color(TextRole::titleSmall), this);
        m_title->setObjectName(QStringLiteral("conversationTitle"));
        first->addWidget(m_title, 1);
        m_age = textLabel(QString(), AppType::font(10.5), AppType::color(TextRole::bodySmall), this);
        m_age->setObjectName(QStringLiteral("conversationAge"));
        first->addWidget(m_age);
        col->addLayout(first);
        auto *second = new QHBoxLayout;
        second->setSpacing(6);
        m_preview = elidedLabel(QString(), AppType::font(11.5), AppType::color(TextRole::bodySmall), this);
        m_preview->setObjectName(QStringLiteral("conversationPreview"));
        second->addWidget(m_preview, 1);
        m_unsent = iconLabel(QStringLiteral("round/error_outline"), 15, palette::color(palette::danger), this);
        m_unsent->setObjectName(QStringLiteral("unsentMark"));
        m_unsent->setToolTip(QStringLiteral("Not sent"));
        m_unsent->hide();
        second->addWidget(m_unsent);
        m_badge = new CountBadge(0, palette::color(palette::warning), this);
        m_badge->setObjectName(QStringLiteral("unreadBadge"));
        second->addWidget(m_badge);
        col->addLayout(second);
        row->addLayout(col, 1);
    }

    qint64 id() const { return m_id; }
    // In a long list the arrows go through the list, which makes the row they reach.
    void setStepper(std::function<void(ConversationRow *, int)> step) { m_step = std::move(step); }

    // `unsent`: a message to it failed after its thread closed and waits in its composer.
    void set(const Conversation &c, bool selected, qint64 viewerId, bool unsent)
    {
        m_id = c.id;
        setProperty("conversationId", c.id);
        setProperty("selected", selected);
        // The property follows each call, but a repaint is asked for only when the selection
        // really changed, since all shown rows are set again on each redraw of the list.
        if (selected != m_selected) {
            m_selected = selected;
            update();
        }
        const bool channel = !c.isDirect();
        const auto other = c.otherParticipant(viewerId);
        // Decides whether the picture is rebuilt. User 7 called Ana going offline turns
        // "user:7:Ana:1" into "user:7:Ana:0", so the avatar is replaced; a new message leaves the
        // key alone and the widget stays.
        QString key = channel ? QStringLiteral("channel")
                              : other ? QStringLiteral("user:%1:%2:%3").arg(other->id).arg(other->name).arg(other->isOnline())
                                      : QStringLiteral("unknown");
        if (key != m_leadingKey) {
            m_leadingKey = key;
            clearLayout(m_leading->layout());
            QWidget *picture;
            if (channel) {
                picture = new TagTile(m_leading);
            } else if (other) {
                picture = AppAvatar::forUser(*other, 36, true, m_leading);
            } else {
                // A direct conversation in which no other participant is found still gets a
                // picture of the same size, so the row keeps its shape.
                picture = new AppAvatar(QStringLiteral("?"), 36, std::nullopt, std::nullopt, m_leading);
            }
            picture->setObjectName(QStringLiteral("conversationPicture"));
            picture->setProperty("kind", channel ? QStringLiteral("channel") : other ? QStringLiteral("user") : QStringLiteral("unknown"));
            m_leading->layout()->addWidget(picture);
        }
        const QString title = c.titleFor(viewerId);
        m_title->setText(channel ? channelTitle(title) : title);
        m_age->setText(Fmt::relative(c.lastMessageAt));
        m_preview->setText(unsent ? QStringLiteral("Not sent") : conversationPreview(c));
        QPalette pp = m_preview->palette();
        pp.setColor(QPalette::WindowText, unsent ? palette::color(palette::danger) : AppType::color(TextRole::bodySmall));
        m_preview->setPalette(pp);
        m_unsent->setVisible(unsent);
        // The count has 64 bits and the badge takes an int, so it is capped before the cast: 5000
        // unread goes in as 1000.
        m_badge->setCount(int(qMin<qint64>(c.unreadCount, 1000)));
        a11y::setSelected(this, selected);
        // Read as the row shows it: who or which channel, the last message, its age, the unread count.
        a11y::setName(this, a11y::joined({m_title->text(),
                                          channel ? QStringLiteral("channel")
                                          : other ? (other->isOnline() ? QStringLiteral("online") : QStringLiteral("offline"))
                                                  : QString(),
                                          m_preview->text(), m_age->text(),
                                          c.unreadCount > 0 ? QStringLiteral("%1 unread").arg(m_badge->text()) : QString()}));
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        // A row neither selected nor under the pointer paints nothing, and the list's own surface
        // shows through.
        if (!m_selected && !m_hover)
            return;
        QPainter p(this);
        p.fillRect(rect(), m_selected ? palette::color(palette::brandTint) : palette::color(palette::neutralTint, 0.6));
    }
    void enterEvent(QEnterEvent *) override
    {
        m_hover = true;
        update();
    }
    void leaveEvent(QEvent *) override
    {
        m_hover = false;
        update();
    }
    void mouseReleaseEvent(QMouseEvent *e) override
    {
        // Qt sends the release to the widget the press began on, wherever the pointer is by then.
        // The check lets someone drag off the row to call the click off.
        if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint()))
            m_onSelect(m_id);
    }
    void keyPressEvent(QKeyEvent *e) override
    {
        if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
            m_onSelect(m_id);
        } else if ((e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) && m_step) {
            m_step(this, e->key() == Qt::Key_Down ? 1 : -1);
        } else if (e->key() == Qt::Key_Up || e->key() == Qt::Key_Down) {
            // Arrows walk the shown rows, across the two groups.
            stepRowFocus(this, parentWidget()->findChildren<QWidget *>(QStringLiteral("conversationRow"), Qt::FindDirectChildrenOnly),
                         e->key() == Qt::Key_Down ? 1 : -1);
        } else {
            // Keys the row has no use for go to the base class, so they can travel on to the
            // parent widgets.
            QWidget::keyPressEvent(e);
        }
    }

private:
    // A square of brand tint holding the tag glyph.
    class TagTile : public QWidget {
    public:
        explicit TagTile(QWidget *parent) : QWidget(parent) { setFixedSize(36, 36); }

    protected:
        void paintEvent(QPaintEvent *) override
        {
            QPainter p(this);
            p.setRenderHint(QPainter::Antialiasing);
            QPainterPath path;
            path.addRoundedRect(QRectF(rect()), 6, 6);
            p.fillPath(path, palette::color(palette::brandTint));
            // An 18 pixel glyph in a 36 pixel tile leaves (36 - 18) / 2 = 9 on each side.
            p.drawPixmap(9, 9, Icons::pixmap(QStringLiteral("round/tag"), 18, palette::color(palette::brand)));
        }
    };

    std::function<void(qint64)> m_onSelect;
    qint64 m_id = 0;
    bool m_selected = false;
    bool m_hover = false;
    QWidget *m_leading;
    // The key of the picture now in m_leading. It starts empty, which no real key is, so the first
    // set() is sure to build one.
    QString m_leadingKey;
    ElidedLabel *m_title;
    QLabel *m_age;
    ElidedLabel *m_preview;
    QLabel *m_unsent;
    CountBadge *m_badge;
    std::function<void(ConversationRow *, int)> m_step;
};

QLabel *sectionLabel(const QString &text, QWidget *parent)
{
    QLabel *l = styledLabel(text.toUpper(), TextRole::labelSmall, parent);
    l->setContentsMargins(16, 14, 16, 6);
    return l;
}

} // namespace

// Tells a conversation without messages from one whose last message has no body, which is shown as
// an attachment. A body that is there but empty is returned as it is.
QString conversationPreview(const Conversation &c)
{
    if (!c.latestMessage)
        return QStringLiteral("No messages yet");
    if (!c.latestMessage->body)
        return QStringLiteral("[attachment]");
    return *c.latestMessage->body;
}

// Lower-cases both sides and looks for the search anywhere in the title the viewer sees, so "SAL"
// finds "Wholesale". The order is kept, and the search is not trimmed: a lone space matches only
// titles that contain one.
QList<Conversation> matchingConversations(const QList<Conversation> &all, const QString &search, qint64 viewerId)
{
    if (search.isEmpty())
        return all;
    const QString needle = search.toLower();
    QList<Conversation> out;
    for (const Conversation &c : all) {
        if (c.titleFor(viewerId).toLower().contains(needle))
            out.append(c);
    }
    return out;
}

// The pages after the first: the pager counts them from page 2.
struct ChatScreen::MorePages {
    PagePager<Conversation> pager{[](const Conversation &c) { return c.id; }};
    // Set from the first page's figures. While false, loadMore asks for nothing and the list
    // counts as complete, whatever the pager says.
    bool moreExist = false;
    // The service's count of the whole list, renewed by each further page that is accepted; empty
    // when the first page came without figures.
    std::optional<qint64> total;
};

// The whole text must be a decimal number: "42" gives 42, while "42a", "0x10" and an empty text
// give nothing. Whether such a conversation exists is not checked here.
std::optional<qint64> ChatScreen::conversationFromQuery(const QString &c)
{
    bool ok = false;
    const qint64 id = c.toLongLong(&ok, 10);
    if (!ok)
        return std::nullopt;
    return id;
}

ChatScreen::ChatScreen(graph::ProviderContainer &graph, std::optional<qint64> conversationId, QWidget *parent)
    : QWidget(parent), m_graph(graph), m_composers(graph.read(chat::composerStoreProvider)), m_selected(conversationId),
      m_more(std::make_unique<MorePages>())
{
    setObjectName(QStringLiteral("chatScreen"));
    if (const auto user = m_graph.read(currentUserProvider))
        m_viewerId = user->id;

    auto *root = new QHBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // The list pane.
    auto *listPane = new QWidget(this);
    listPane->setObjectName(QStringLiteral("chatListPane"));
    listPane->setFixedWidth(kListWidth);
    listPane->setAutoFillBackground(true);
    QPalette white = listPane->palette();
    white.setColor(QPalette::Window, palette::color(palette::surface));
    listPane->setPalette(white);
    auto *pane = new QVBoxLayout(listPane);
    pane->setContentsMargins(0, 0, 0, 0);
    pane->setSpacing(0);

    m_search = new QLineEdit(listPane);
    m_search->setObjectName(QStringLiteral("chatSearch"));
    m_search->setPlaceholderText(QStringLiteral("Search chats and channels"));
    m_search->setAccessibleName(QStringLiteral("Search chats and channels"));
    m_search->setFont(AppType::font(13));
    a11y::setDecorative(m_search->addAction(Icons::icon(QStringLiteral("round/search"), palette::color(palette::subtle)),
                                            QLineEdit::LeadingPosition));
    // With focus the border grows by a pixel and the padding shrinks by one, so the text does not
    // move: 1 + 7 = 2 + 6 above and below, 1 + 10 = 2 + 9 at the sides.
    m_search->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %1; border-radius: 6px; padding: 7px 10px; }"
                                           "QLineEdit:focus { border: 2px solid %2; padding: 6px 9px; }")
                                .arg(palette::color(palette::neutralTint).name(), palette::color(palette::brand).name()));
    connect(m_search, &QLineEdit::textChanged, this, [this] { showRows(); });
    auto *searchBox = new QVBoxLayout;
    searchBox->setContentsMargins(14, 14, 14, 8);
    searchBox->addWidget(m_search);
    m_searchNote = textLabel(QStringLiteral("Only loaded chats are searched"), AppType::font(11.5), palette::color(palette::subtle), listPane);
    m_searchNote->setObjectName(QStringLiteral("chatSearchNote"));
    m_searchNote->setContentsMargins(2, 6, 2, 0);
    m_searchNote->hide();
    searchBox->addWidget(m_searchNote);
    pane->addLayout(searchBox);

    auto *head = new QHBoxLayout;
    head->setContentsMargins(16, 4, 14, 6);
    m_count = styledLabel(QStringLiteral("CHATS"), TextRole::labelSmall, listPane);
    m_count->setObjectName(QStringLiteral("chatCount"));
    head->addWidget(m_count);
    head->addStretch(1);
    m_live = new LivePill(false, QStringLiteral("Reverb Active"), listPane);
    m_live->setObjectName(QStringLiteral("livePill"));
    head->addWidget(m_live);
    pane->addLayout(head);

    m_listStack = new QStackedWidget(listPane);
    m_loading = new LoadingBlock(300, m_listStack);
    m_error = new ErrorBlock(QString(), true, m_listStack);
    // Nothing is set on the page here: the fresh load reports its states through the binding made
    // at the end of this constructor.
    connect(m_error, &ErrorBlock::retry, this, [this] { m_graph.invalidate(conversationsProvider); });
    m_noMatch = new EmptyState(QStringLiteral("outlined/forum"), QStringLiteral("No conversations"), QString(), m_listStack);
    m_listScroll = new QScrollArea(m_listStack);
    m_listScroll->setObjectName(QStringLiteral("conversationList"));
    // The rows are the stops; the list around them is not one.
    m_listScroll->setFocusPolicy(Qt::NoFocus);
    m_listScroll->setWidgetResizable(true);
    m_listScroll->setFrameShape(QFrame::NoFrame);
    m_listScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto *rows = scrollContent(m_listScroll);
    a11y::setRole(rows, QAccessible::List);
    rows->setAccessibleName(QStringLiteral("Conversations"));
    rows->setAutoFillBackground(true);
    rows->setPalette(white);
    m_rowsLayout = new QVBoxLayout(rows);
    m_rowsLayout->setContentsMargins(0, 0, 0, kListFoot);
    m_rowsLayout->setSpacing(0);
    // Both labels are made once and are not in the layout yet. showRows and placeWindow put them
    // among the rows when their group has something to show.
    m_channelsLabel = sectionLabel(QStringLiteral("Departments & Channels"), rows);
    m_channelsLabel->setObjectName(QStringLiteral("channelsLabel"));
    m_directLabel = sectionLabel(QStringLiteral("Direct Messages"), rows);
    m_directLabel->setObjectName(QStringLiteral("directLabel"));
    // Takes the height a short list leaves over, which the rows would otherwise share out among
    // themselves.
    m_rowsLayout->addStretch(1);
    m_rows.attach(m_rowsLayout);
    m_listScroll->setWidget(rows);
    for (QWidget *w : {static_cast<QWidget *>(m_loading), static_cast<QWidget *>(m_error), static_cast<QWidget *>(m_noMatch),
                       static_cast<QWidget *>(m_listScroll)})
        m_listStack->addWidget(w);
    pane->addWidget(m_listStack, 1);
    // The list's foot: a spinner while a further page loads, "Try again" when it could not.
    const PageFoot pageFoot = makePageFoot(listPane, {.row = QStringLiteral("conversationListFoot"), .spinner = QStringLiteral("conversationSpinner"),
                                                      .spinnerAccessibleName = QStringLiteral("Loading more conversations"),
                                                      .retry = QStringLiteral("conversationRetry")},
                                           QMargins(0, 6, 0, 6));
    m_listFoot = pageFoot.row;
    m_moreSpinner = pageFoot.spinner;
    m_moreRetry = pageFoot.retry;
    connect(m_moreRetry, &QPushButton::clicked, this, [this] {
        // loadMore does not clear an earlier error itself, and showFoot would go on counting the
        // list as failed.
        m_more->pager.clearError();
        loadMore();
    });
    pane->addWidget(m_listFoot);
    pane->addWidget(new Divider(Qt::Horizontal, listPane));
    // Scrolling fills the window at once, before the newly exposed part is painted. A changed
    // range waits for the next turn of the event loop, because placeWindow changes the margins and
    // with them the range.
    connect(m_listScroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &ChatScreen::placeWindow);
    connect(m_listScroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ChatScreen::placeWindow, Qt::QueuedConnection);
    // Queued, so the distance to the end is measured once the rows and the range have settled, not
    // halfway through a redraw.
    connect(m_listScroll->verticalScrollBar(), &QScrollBar::valueChanged, this, &ChatScreen::checkNearEnd, Qt::QueuedConnection);
    connect(m_listScroll->verticalScrollBar(), &QScrollBar::rangeChanged, this, &ChatScreen::checkNearEnd, Qt::QueuedConnection);

    auto *status = new QHBoxLayout;
    status->setContentsMargins(16, 10, 16, 10);
    status->setSpacing(6);
    m_serverIcon = iconLabel(QStringLiteral("outlined/dns"), 13, palette::color(palette::subtle), listPane);
    status->addWidget(m_serverIcon);
    status->addWidget(textLabel(QStringLiteral("Reverb Server"), AppType::font(11.5), AppType::color(TextRole::bodySmall), listPane));
    status->addStretch(1);
    m_serverState = textLabel(QStringLiteral("offline"), AppType::font(11.5), palette::color(palette::subtle), listPane);
    m_serverState->setObjectName(QStringLiteral("serverStatus"));
    status->addWidget(m_serverState);
    pane->addLayout(status);

    root->addWidget(listPane);
    root->addWidget(new Divider(Qt::Vertical, this));

    // The thread area.
    m_threadArea = new QStackedWidget(this);
    m_threadArea->setObjectName(QStringLiteral("threadArea"));
    m_noSelection = new QWidget(m_threadArea);
    m_noSelection->setObjectName(QStringLiteral("noSelection"));
    m_noSelection->setAutoFillBackground(true);
    QPalette canvas = m_noSelection->palette();
    canvas.setColor(QPalette::Window, palette::color(palette::canvas));
    m_noSelection->setPalette(canvas);
    auto *ns = new QVBoxLayout(m_noSelection);
    ns->addWidget(new EmptyState(QStringLiteral("outlined/forum"), QStringLiteral("Select a conversation"),
                                 QStringLiteral("Pick a channel or person on the left to start chatting."), m_noSelection));
    m_threadArea->addWidget(m_noSelection);
    root->addWidget(m_threadArea, 1);

    // The handlers bound here use widgets made above, so the binding has to stay below them,
    // whether or not a value is reported at once.
    graph::bind(m_graph, realtimeConnectedProvider, this, [this](const graph::AsyncValue<bool> &value) {
        // Still connecting and failed both read as offline; only a data value holding true counts
        // as connected.
        const bool connected = value.kind() == graph::AsyncValue<bool>::Kind::data && value.value().value_or(false);
        m_live->setLive(connected);
        m_serverState->setText(connected ? QStringLiteral("connected") : QStringLiteral("offline"));
        m_serverState->setFont(AppType::font(11.5, connected ? 600 : 400));
        const QColor tone = palette::color(connected ? palette::success : palette::subtle);
        QPalette p = m_serverState->palette();
        p.setColor(QPalette::WindowText, tone);
        m_serverState->setPalette(p);
        m_serverIcon->setPixmap(Icons::pixmap(QStringLiteral("outlined/dns"), 13, tone));
    });
    graph::bind(m_graph, conversationsProvider, this,
                [this](const graph::AsyncValue<QList<Conversation>> &value) { setConversations(value); });
    // An unsent message changes its row's preview, colour and mark, so the rows are drawn again
    // whenever the store changes.
    connect(m_composers.get(), &chat::ComposerStore::changed, this, [this] { showRows(); });
    showThread();
}

// The child widgets, the thread pane among them, are deleted by QWidget's destructor, after this
// class's members are gone. A change reported at that moment would otherwise run showRows on
// destroyed members.
ChatScreen::~ChatScreen()
{
    // The closing composers hand over what they hold as this screen's rows go.
    m_composers->disconnect(this);
}

QWidget *ChatScreen::currentList() const { return m_listStack->currentWidget(); }

// Follows the route without navigating, since the route has already moved. An address without a
// conversation leaves the open thread as it is, and the id already selected changes nothing.
void ChatScreen::setRouteConversation(std::optional<qint64> conversationId)
{
    if (!conversationId || conversationId == m_selected)
        return;
    m_selected = conversationId;
    showRows();
    showThread();
}

// The selection changes before the router is told, so when the route comes back through
// setRouteConversation with the same id there is nothing left to do. Picking the open conversation
// again still navigates, which puts its id in the address when it was not there.
void ChatScreen::select(qint64 conversationId)
{
    if (m_selected != conversationId) {
        m_selected = conversationId;
        showRows();
        showThread();
    }
    m_graph.read(routerProvider)->go(QStringLiteral("/chats?c=%1").arg(conversationId));
}

void ChatScreen::setConversations(const graph::AsyncValue<QList<Conversation>> &value)
{
    value.when(
        [this] {
            // Only the flag drops. The first page and the pager's pages stay in memory, while
            // showRows and checkNearEnd hold off until a list has arrived again.
            m_loaded = false;
            m_count->setText(QStringLiteral("CHATS"));
            m_listStack->setCurrentWidget(m_loading);
        },
        [this](const QString &error) {
            m_loaded = false;
            m_count->setText(QStringLiteral("CHATS"));
            m_error->setMessage(error);
            m_listStack->setCurrentWidget(m_error);
        },
        [this](const QList<Conversation> &conversations) {
            m_loaded = true;
            m_firstPage = conversations;
            // The provider stores these figures just before it hands over the list, so what is
            // read here belongs to the conversations being shown.
            const auto paging = m_graph.read(conversationPagingProvider);
            m_more->moreExist = paging && paging->lastPage > 1;
            m_more->total = paging ? std::optional<qint64>(paging->total) : std::nullopt;
            if (!m_more->moreExist) {
                m_more->pager.reset();
                // The first page is the whole list, so the pager is told that zero pages follow
                // and has nothing to offer.
                m_more->pager.setComplete(0);
            } else if (m_more->pager.loadedPages() == 0 && !m_more->pager.hasMore()) {
                // The list had a single page before and has more now: a pager completed with no
                // pages must start over. One that already holds pages is left alone, so a reload
                // of the first page does not throw away what was scrolled to.
                m_more->pager.reset();
            }
            showRows();
        });
}

void ChatScreen::checkNearEnd()
{
    // While a search narrows the list its end is no sign of reading on: the note says the
    // search covers what is loaded.
    if (!m_loaded || !m_search->text().isEmpty() || m_listStack->currentWidget() != m_listScroll || !isVisible())
        return;
    const QScrollBar *bar = m_listScroll->verticalScrollBar();
    // Loading starts one screen before the end: with a maximum of 3000 and a viewport of 600, from
    // position 2400 on. A list that fits has maximum and value both 0 and so always counts as near
    // its end.
    if (bar->maximum() - bar->value() <= m_listScroll->viewport()->height())
        loadMore();
}

void ChatScreen::loadMore()
{
    if (!m_more->moreExist)
        return;
    // Numbered in the pager's own count, in which 1 is the service's page 2; hence the + 1 where
    // the request starts. No number means there is no page to ask for now.
    const std::optional<qint64> ordinal = m_more->pager.next();
    if (!ordinal)
        return;
    showFoot();
    // Handed back with the answer, so the pager can turn down a page that was asked for before it
    // was reset.
    const qint64 generation = m_more->pager.generation();
    auto repository = m_graph.read(chatRepositoryProvider);
    // All the coroutine needs comes in as parameters, which are copied into its frame. Captures
    // would live in the lambda object, and that is gone once the first suspension returns. The
    // QPointer tells after the wait whether the screen still exists, and the shared pointer keeps
    // the repository alive until then.
    spawn([](QPointer<ChatScreen> self, std::shared_ptr<ChatRepository> repository, qint64 page, qint64 generation) -> QCoro::Task<> {
        std::optional<Paginated<Conversation>> result;
        QString error;
        try {
            result = co_await repository->conversationsPage(page);
        } catch (const ApiException &e) {
            error = e.message();
        } catch (const JsonTypeError &e) {
            error = QString::fromUtf8(e.what());
        }
        if (!self)
            co_return;
        PagePager<Conversation> &pager = self->m_more->pager;
        if (!result) {
            if (pager.fail(generation, error))
                self->showFoot();
            co_return;
        }
        // The pager's pages start at the service's second.
        Paginated<Conversation> counted = *result;
        // If the service says the last page is 4, pages 2, 3 and 4 are the pager's 1, 2 and 3, so
        // its last page is 3. The floor keeps a reported 0 from becoming -1.
        counted.lastPage = qMax<qint64>(0, result->lastPage - 1);
        if (!pager.accept(generation, counted))
            co_return;
        self->m_more->total = result->total;
        self->showRows();
        self->showFoot();
    }(this, std::move(repository), *ordinal + 1, generation));
}

void ChatScreen::showFoot()
{
    const PagePager<Conversation> &pager = m_more->pager;
    // An error alone is not enough for the button: while a page is loading the spinner takes its
    // place, and with neither the foot is hidden.
    const bool failed = !pager.error().isEmpty();
    m_moreSpinner->setVisible(pager.loading());
    m_moreRetry->setVisible(failed && !pager.loading());
    m_listFoot->setVisible(pager.loading() || failed);
}

// Rebuilds the list from stored state, so it can follow any change: a new page, a typed letter,
// another selection, a failed message. Before the first list has arrived it does nothing.
void ChatScreen::showRows()
{
    if (!m_loaded)
        return;
    // The first page as it is now, then what further pages brought that it does not hold.
    m_conversations = m_firstPage;
    {
        // The first page wins over the further ones. When conversation 7 was loaded with page 2
        // and a reload now brings it on the first page, it is shown once, with the newer data.
        QSet<qint64> first;
        for (const Conversation &c : std::as_const(m_firstPage))
            first.insert(c.id);
        for (const Conversation &c : m_more->pager.items())
            if (!first.contains(c.id))
                m_conversations.append(c);
    }
    // The thread's header knows only the first page; one from a further page is handed over.
    if (m_pane)
        for (const Conversation &c : m_more->pager.items())
            if (c.id == m_pane->conversationId())
                m_pane->setListedConversation(c);
    // The pager's word counts only when the first page's figures said that more pages exist.
    const bool more = m_more->moreExist && m_more->pager.hasMore();
    {
        ConversationsBeyond beyond;
        beyond.complete = !more;
        // The merged list begins with the whole first page, so from that size on it holds just
        // what further pages added. The first page's own unread counts are left out, as they are
        // in conversationsProvider already.
        for (qsizetype i = m_firstPage.size(); i < m_conversations.size(); ++i)
            beyond.unread.insert(m_conversations[i].id, m_conversations[i].unreadCount);
        // Set only when something differs, so a redraw for a typed letter or a new selection does
        // not wake those who watch the provider.
        if (!(m_graph.read(conversationsBeyondProvider) == beyond))
            m_graph.set(conversationsBeyondProvider, beyond);
    }
    // The service's total can lag behind what is loaded: a total of 120 with 121 merged
    // conversations shows 121. Without further pages or figures the loaded number is used.
    m_count->setText(QStringLiteral("ALL CHATS %1").arg(m_more->moreExist && m_more->total ? QString::number(qMax<qint64>(*m_more->total, m_conversations.size()))
                                                                                           : countWithMore(m_conversations.size(), more)));
    m_searchNote->setVisible(more && !m_search->text().isEmpty());
    const QList<Conversation> shown = matchingConversations(m_conversations, m_search->text(), m_viewerId);
    if (shown.isEmpty()) {
        // The rows drawn last stay as they were behind this page; the next search that matches
        // something brings them up to date.
        m_listStack->setCurrentWidget(m_noMatch);
        return;
    }
    // These point into the local shown list and are good only for this call. The windowed branch
    // keeps a copy in m_shown instead, because scrolling needs the conversations later.
    QList<const Conversation *> channels, directs;
    for (const Conversation &c : shown)
        (c.isDirect() ? directs : channels).append(&c);
    m_entries.clear();
    // 200 shown conversations still get a row each; the 201st switches to the window.
    m_windowed = shown.size() > kWindowFrom;
    if (m_windowed) {
        m_shown = shown;
        // One pass per group puts channels before direct messages, each label just ahead of its
        // first conversation. With D1, C1, D2 shown, the entries are channels label, 1, direct
        // label, 0, 2, the numbers being places in m_shown. A group without conversations adds no
        // label.
        for (const bool direct : {false, true}) {
            bool labelled = false;
            for (qsizetype i = 0; i < m_shown.size(); ++i) {
                if (m_shown[i].isDirect() != direct)
                    continue;
                if (!labelled)
                    m_entries.append(Entry{direct ? m_directLabel : m_channelsLabel, -1});
                labelled = true;
                m_entries.append(Entry{nullptr, i});
            }
        }
        layoutHeights();
        // No real window has these bounds, so placeWindow sets the rows again even when the same
        // entries are in view; their texts or the selection may have changed.
        m_window = {-1, -1};
        m_listStack->setCurrentWidget(m_listScroll);
        placeWindow();
        return;
    }
    m_shown.clear();
    m_tops.clear();
    m_rowsLayout->setContentsMargins(0, 0, 0, kListFoot);

    m_rows.begin();
    auto place = [&](const Conversation &c) {
        // A row is found again by its conversation's id and updated in place; the factory runs
        // only for a conversation that has none yet.
        QWidget *row = m_rows.place(c.id, [&]() -> QWidget * { return makeRow(); });
        if (row)
            static_cast<ConversationRow *>(row)->set(c, m_selected == c.id, m_viewerId, m_composers->isUnsent(c.id));
    };
    if (!channels.isEmpty()) {
        m_rows.placeFixed(m_channelsLabel);
        for (const Conversation *c : channels)
            place(*c);
    }
    if (!directs.isEmpty()) {
        m_rows.placeFixed(m_directLabel);
        for (const Conversation *c : directs)
            place(*c);
    }
    if (m_rows.finish()) {
        m_channelsLabel->setVisible(!channels.isEmpty());
        m_directLabel->setVisible(!directs.isEmpty());
    }
    // Rows made later join the Tab chain at the window's end; keep them in reading order after the search field.
    QWidget *previous = m_search;
    for (const QList<const Conversation *> *group : {&channels, &directs}) {
        for (const Conversation *c : *group) {
            if (QWidget *row = m_rows.find(c->id)) {
                QWidget::setTabOrder(previous, row);
                previous = row;
            }
        }
    }
    m_listStack->setCurrentWidget(m_listScroll);
    // A list that fits without scrolling never moves its scroll bar: look at its end here too.
    QMetaObject::invokeMethod(this, &ChatScreen::checkNearEnd, Qt::QueuedConnection);
}

// The parent is the widget that holds the layout, and it has to be: the arrow walk looks for rows
// among that widget's direct children.
QWidget *ChatScreen::makeRow()
{
    auto *row = new ConversationRow([this](qint64 id) { select(id); }, m_rowsLayout->parentWidget());
    row->setStepper([this](ConversationRow *from, int delta) { step(from, from->id(), delta); });
    return row;
}

void ChatScreen::layoutHeights()
{
    // One more than the entries, so that entry i spans m_tops[i] to m_tops[i + 1] and the last
    // value is the height of the whole list. A label of 33 and two rows of 60 give 0, 33, 93, 153.
    m_tops.resize(m_entries.size() + 1);
    int y = 0;
    for (qsizetype i = 0; i < m_entries.size(); ++i) {
        m_tops[i] = y;
        y += m_entries[i].label ? m_entries[i].label->sizeHint().height() : m_rowHeight;
    }
    m_tops[m_entries.size()] = y;
}

// Rows are made for what is in view and a screen on either side; the spaces above and below
// stand for the rest: the list's margins above and below the rows made. Every row is as tall as the first one made, so the tops are known before.
void ChatScreen::placeWindow()
{
    // The tops must match the entries, since both are indexed together below.
    if (!m_windowed || m_placing || m_tops.size() != m_entries.size() + 1)
        return;
    // The margins and the layout changed below can move the scroll bar, whose valueChanged calls
    // straight back in here. The flag stops that inner call and is put back on each way out.
    QScopedValueRollback<bool> placing(m_placing, true);
    const QScrollBar *bar = m_listScroll->verticalScrollBar();
    // The viewport may have hardly any height before it is first laid out; the floor still gives a
    // window with some rows in it to measure.
    const int view = qMax(200, m_listScroll->viewport()->height());
    bool made = false;
    // The first pass may rest on a wrong row height. If the rows made turn out taller or shorter,
    // the second places them by the measured height; the limit keeps it from going round further.
    for (int pass = 0; pass < 2; ++pass) {
        const int from = bar->value() - view;
        const int to = bar->value() + 2 * view;
        // The last entry starting at or above from. With tops 0, 33, 93 and the end 153, a from of
        // 50 finds 93 at index 2 and steps back to 1, whose span of 33 to 93 holds it. Near the
        // top from is negative, which would give -1, so 0 is the floor. The end value is left out
        // of the search because it belongs to no entry.
        const qsizetype first = qMax<qsizetype>(0, std::upper_bound(m_tops.cbegin(), m_tops.cend() - 1, from) - m_tops.cbegin() - 1);
        qsizetype last = first;
        while (last < m_entries.size() && m_tops[last] < to)
            ++last;
        // A wheel step that keeps the same entries in the window changes nothing.
        if (m_window == std::pair{first, last})
            break;
        m_window = {first, last};
        // The two margins replace the heights of the entries left out. With a list 15000 high and
        // a window from 2400 to 4260, they are 2400 and 8 + 10740, so the total height, and with
        // it the scroll position, stays the same.
        m_rowsLayout->setContentsMargins(0, m_tops[first], 0, kListFoot + m_tops[m_entries.size()] - m_tops[last]);
        m_rows.begin();
        bool channels = false, directs = false;
        int measured = 0;
        for (qsizetype i = first; i < last; ++i) {
            const Entry &e = m_entries[i];
            if (e.label) {
                (e.label == m_directLabel ? directs : channels) = true;
                m_rows.placeFixed(e.label);
                continue;
            }
            const Conversation &c = m_shown[e.shown];
            auto *row = static_cast<ConversationRow *>(m_rows.place(c.id, [&]() -> QWidget * {
                made = true;
                return makeRow();
            }));
            if (!row)
                continue;
            row->set(c, m_selected == c.id, m_viewerId, m_composers->isUnsent(c.id));
            // Shown now, not a turn later as a layout would, so the arrows can give it the focus.
            row->show();
            measured = qMax(measured, row->sizeHint().height());
        }
        // The row with the focus stays, out of sight below, until the focus moves on.
        if (QWidget *focus = QApplication::focusWidget()) {
            // Looked for before finish(), which would otherwise drop the row along with the
            // keyboard focus. The row is known to exist, so the factory below has nothing to make.
            std::optional<qint64> held;
            for (auto it = m_rows.rows().cbegin(); it != m_rows.rows().cend() && !held; ++it)
                if (it.value() == focus || it.value()->isAncestorOf(focus))
                    held = it.key();
            if (held)
                m_rows.place(*held, [] { return nullptr; });
        }
        m_rows.finish();
        m_channelsLabel->setVisible(channels);
        m_directLabel->setVisible(directs);
        // Zero means that the window held no rows to measure, which says nothing about their
        // height. The same height as before means that the tops were right.
        if (measured == 0 || measured == m_rowHeight)
            break;
        m_rowHeight = measured;
        layoutHeights();
        // The new height may lead to the same first and last entries, and the check above would
        // then stop with margins worked out from the old one.
        m_window = {-1, -1};
    }
    // Covers both passes. When rows were only reused, the Tab chain is already right and the walk
    // over the whole list is spared.
    if (made) {
        // Each row into the Tab chain after the one above it, in reading order.
        QWidget *previous = m_search;
        for (const Entry &e : std::as_const(m_entries)) {
            if (e.label)
                continue;
            if (QWidget *row = m_rows.find(m_shown[e.shown].id)) {
                QWidget::setTabOrder(previous, row);
                previous = row;
            }
        }
    }
    // Positions the rows now instead of on a later event, so step() can scroll to a row it has
    // just had made. m_placing is still set here, so a scroll bar moved by this does not start
    // another round.
    m_rowsLayout->activate();
}

// The arrows: the next or previous conversation across both groups, scrolled to and made.
void ChatScreen::step(QWidget *from, qint64 id, int delta)
{
    // Here each shown conversation has its row, so the focus can simply walk the widgets.
    if (!m_windowed) {
        stepRowFocus(from, m_rowsLayout->parentWidget()->findChildren<QWidget *>(QStringLiteral("conversationRow"), Qt::FindDirectChildrenOnly), delta);
        return;
    }
    qsizetype at = -1;
    for (qsizetype i = 0; i < m_entries.size() && at < 0; ++i)
        if (!m_entries[i].label && m_shown[m_entries[i].shown].id == id)
            at = i;
    // A row kept only because it has the focus may belong to a conversation the search has since
    // filtered out; there is no place to step from.
    if (at < 0)
        return;
    qsizetype to = at + delta;
    // Labels are passed over in the direction of travel: from the last channel at 5, over the
    // label at 6, to 7. Up from the first row at 1 meets the label at 0 and ends at -1, so the
    // focus stays where it is.
    while (to >= 0 && to < m_entries.size() && m_entries[to].label)
        to += delta;
    if (to < 0 || to >= m_entries.size())
        return;
    // The extra value at the end of m_tops makes to + 1 valid for the last entry too.
    revealSpan(m_listScroll, m_tops[to], m_tops[to + 1]);
    // Scrolling has usually placed the rows already. This call covers a scroll bar that did not
    // move, and returns quickly when the window is the same.
    placeWindow();
    if (QWidget *row = m_rows.find(m_shown[m_entries[to].shown].id)) {
        row->setFocus(Qt::TabFocusReason);
        // Placing may have corrected the row height and so moved the tops; the row's real position
        // settles the scroll.
        m_listScroll->ensureWidgetVisible(row, 0, 0);
    }
}

void ChatScreen::showThread()
{
    if (!m_selected) {
        m_threadArea->setCurrentWidget(m_noSelection);
        return;
    }
    // The pane for this conversation stays, together with its composer and scroll position.
    if (m_pane && m_pane->conversationId() == *m_selected)
        return;
    // A fresh pane per conversation: new field, new scroll position.
    // Out of m_pane before it goes: its closing composer hands over what it holds, and the rows
    // that redraw then must not reach a pane half destroyed.
    if (ThreadPane *old = m_pane) {
        m_pane = nullptr;
        m_threadArea->removeWidget(old);
        // Deleted at once and not on a later event, so what the old composer hands over has been
        // handed over before the new pane is built.
        delete old;
    }
    m_pane = new ThreadPane(m_graph, *m_selected, m_viewerId, m_threadArea);
    // showRows makes the same hand-over, but it ran before this pane existed, as both ways of
    // selecting redraw the rows first.
    for (const Conversation &c : m_more->pager.items())
        if (c.id == *m_selected)
            m_pane->setListedConversation(c);
    m_threadArea->addWidget(m_pane);
    m_threadArea->setCurrentWidget(m_pane);
}

} // namespace veldra
