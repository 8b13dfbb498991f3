/*
 * Shows one conversation: header, find bar, message list, error strip and composer. Two bindings
 * drive it: the conversation list fills the header through setConversation, and the thread's state
 * arrives in setThread, which stores it in m_state before anything reads it. syncMessages then
 * turns the messages into widgets, but only near the visible part, with spacers for the rest.
 * Scrolling feeds back into it by asking for older messages, moving that window of rows and
 * marking messages seen. m_pinned (follow the end) and m_anchor (hold a row in place) decide where
 * the view stands when the list's height changes.
 */
#include "features/chat/thread_pane.h"

#include "core/format.h"
#include "core/graph/async.h"
#include "core/graph/bind.h"
#include "features/chat/chat_images.h"
#include "features/chat/chat_repository.h"
#include "features/auth/auth_controller.h"
#include "features/chat/composer.h"
#include "features/chat/composer_store.h"
#include "core/navigation.h"
#include "features/chat/media_panel.h"
#include "features/chat/message_attachments.h"
#include "features/chat/message_bubble.h"
#include "features/chat/voice_player.h"
#include "features/media/attachment_download.h"
#include "features/media/picture_viewer.h"
#include "features/notifications/desktop_notifications.h"
#include "theme/app_theme.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/accessibility.h"
#include "widgets/avatar.h"
#include "widgets/icons.h"
#include "widgets/primitives.h"
#include "widgets/snack_bar.h"

#include <QAccessible>
#include <QApplication>
#include <QCoreApplication>
#include <QEasingCurve>
#include <QHBoxLayout>
#include <QHash>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QPlainTextEdit>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QScrollArea>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QSet>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <memory>
#include <vector>

namespace veldra {

namespace {

QToolButton *headerButton(const QString &icon, const QString &objectName, const QString &name, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setToolTip(name);
    b->setAccessibleName(name);
    b->setIcon(Icons::icon(icon, palette::color(palette::muted)));
    b->setIconSize(QSize(20, 20));
    b->setCursor(Qt::PointingHandCursor);
    return b;
}

} // namespace

// Compares calendar dates, not elapsed time: 23:59 and 00:01 two minutes later are different days.
bool sameDay(const QDateTime &a, const QDateTime &b)
{
    return a.date() == b.date();
}

// "Design Team" becomes "#design-team". Each space is replaced on its own, so two in a row give
// two hyphens.
QString channelTitle(const QString &title)
{
    QString out = title.toLower();
    for (QChar &c : out) {
        if (c.isSpace())
            c = QLatin1Char('-');
    }
    return QLatin1Char('#') + out;
}

// Builds the widgets from top to bottom and binds to the providers last, because the bound
// callbacks write to the header, the list, the error strip and the composer.
ThreadPane::ThreadPane(graph::ProviderContainer &graph, qint64 conversationId, qint64 viewerId, QWidget *parent)
    : QWidget(parent), m_graph(graph), m_conversationId(conversationId), m_viewerId(viewerId)
{
    setObjectName(QStringLiteral("threadPane"));
    setProperty("conversationId", conversationId);
    auto *root = new QVBoxLayout(this);
    root->setContentsMargins(0, 0, 0, 0);
    root->setSpacing(0);

    // Header.
    auto *header = new QWidget(this);
    header->setObjectName(QStringLiteral("threadHeader"));
    header->setFixedHeight(60);
    header->setAutoFillBackground(true);
    QPalette hp = header->palette();
    hp.setColor(QPalette::Window, palette::color(palette::surface));
    header->setPalette(hp);
    auto *hrow = new QHBoxLayout(header);
    hrow->setContentsMargins(20, 0, 14, 0);
    hrow->setSpacing(0);
    // Left empty here; setConversation fills it with the channel sign or the other person's
    // avatar.
    m_headerLeading = new QWidget(header);
    auto *leadingLayout = new QHBoxLayout(m_headerLeading);
    leadingLayout->setContentsMargins(0, 0, 12, 0);
    hrow->addWidget(m_headerLeading);
    auto *titles = new QVBoxLayout;
    titles->setSpacing(1);
    titles->addStretch(1);
    m_title = elidedLabel(QStringLiteral("..."), AppType::font(TextRole::titleMedium), AppType::color(TextRole::titleMedium), header);
    m_title->setObjectName(QStringLiteral("threadTitle"));
    titles->addWidget(m_title);
    m_subtitle = chat::plainLabel(QStringLiteral("offline"), AppType::font(11), palette::color(palette::muted), header);
    m_subtitle->setObjectName(QStringLiteral("threadSubtitle"));
    titles->addWidget(m_subtitle);
    titles->addStretch(1);
    hrow->addLayout(titles, 1);
    auto *searchButton = headerButton(QStringLiteral("round/search"), QStringLiteral("threadSearch"), QStringLiteral("Search in conversation"), header);
    auto *mediaButton = headerButton(QStringLiteral("outlined/perm_media"), QStringLiteral("threadMedia"), QStringLiteral("Shared files"), header);
    auto *moreButton = headerButton(QStringLiteral("round/more_vert"), QStringLiteral("threadMore"), QStringLiteral("More actions"), header);
    m_moreButton = moreButton;
    m_findButton = searchButton;
    connect(searchButton, &QToolButton::clicked, this, &ThreadPane::openFind);
    connect(mediaButton, &QToolButton::clicked, this, &ThreadPane::toggleMedia);
    connect(moreButton, &QToolButton::clicked, this, &ThreadPane::showMoreMenu);
    hrow->addWidget(searchButton);
    hrow->addWidget(mediaButton);
    hrow->addWidget(moreButton);
    root->addWidget(header);
    root->addWidget(new Divider(Qt::Horizontal, this));

    m_findBar = new chat::ThreadFindBar(this);
    m_findBar->hide();
    // The signal's text is not passed on, since refind reads the field itself.
    connect(m_findBar, &chat::ThreadFindBar::textChanged, this, [this] { refind(); });
    connect(m_findBar, &chat::ThreadFindBar::next, this, &ThreadPane::findNext);
    connect(m_findBar, &chat::ThreadFindBar::previous, this, &ThreadPane::findPrevious);
    connect(m_findBar, &chat::ThreadFindBar::closed, this, &ThreadPane::closeFind);
    root->addWidget(m_findBar);

    // Message area.
    m_body = new QStackedWidget(this);
    m_body->setObjectName(QStringLiteral("threadBody"));
    m_body->setAutoFillBackground(true);
    QPalette bp = m_body->palette();
    bp.setColor(QPalette::Window, palette::color(palette::canvas));
    m_body->setPalette(bp);
    m_loading = new LoadingBlock(300, m_body);
    m_empty = new EmptyState(QStringLiteral("outlined/waving_hand"), QStringLiteral("Start the conversation"),
                             QStringLiteral("Send the first message here."), m_body);
    m_scroll = new QScrollArea(m_body);
    m_scroll->setObjectName(QStringLiteral("messageList"));
    m_scroll->setAccessibleName(QStringLiteral("Messages"));
    // The messages are read, not stopped at: Tab goes from the header to the composer.
    m_scroll->setFocusPolicy(Qt::NoFocus);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list = scrollContent(m_scroll);
    m_list->setObjectName(QStringLiteral("messageListContent"));
    m_list->setAutoFillBackground(true);
    m_list->setPalette(bp);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(20, 6, 20, 12);
    m_listLayout->setSpacing(0);
    // Takes up the spare height when the rows are shorter than the view.
    m_listLayout->addStretch(1);
    m_rows.attach(m_listLayout);
    // Above the oldest loaded message, in the list's own flow so that it scrolls with it.
    m_historyRow = new QWidget(m_list);
    m_historyRow->setObjectName(QStringLiteral("threadHistoryRow"));
    auto *historyLine = new QHBoxLayout(m_historyRow);
    historyLine->setContentsMargins(0, 10, 0, 10);
    historyLine->setSpacing(10);
    historyLine->addStretch(1);
    m_historySpinner = new Spinner(18, palette::color(palette::brand), m_historyRow);
    m_historySpinner->setAccessibleName(QStringLiteral("Loading earlier messages"));
    historyLine->addWidget(m_historySpinner);
    m_historyText = chat::plainLabel(QString(), AppType::font(11), palette::color(palette::muted), m_historyRow);
    m_historyText->setObjectName(QStringLiteral("threadHistoryText"));
    m_historyText->setWordWrap(true);
    historyLine->addWidget(m_historyText);
    m_historyRetry = new QPushButton(QStringLiteral("Try again"), m_historyRow);
    m_historyRetry->setObjectName(QStringLiteral("threadHistoryRetry"));
    AppTheme::setVariant(m_historyRetry, QStringLiteral("outlined"));
    m_historyRetry->setCursor(Qt::PointingHandCursor);
    connect(m_historyRetry, &QPushButton::clicked, this,
            [this] { spawn(m_graph.controller(messageThreadProvider(m_conversationId)).loadOlder()); });
    historyLine->addWidget(m_historyRetry);
    historyLine->addStretch(1);
    m_historyRow->setMinimumHeight(42);
    m_historyRow->hide();
    // The spacers stand in for rows that are not built. syncMessages sets their heights, so that
    // the scroll range stays close to that of a fully built list.
    m_topSpacer = new QWidget(m_list);
    m_topSpacer->setObjectName(QStringLiteral("threadRowsAbove"));
    m_topSpacer->setFixedHeight(0);
    m_bottomSpacer = new QWidget(m_list);
    m_bottomSpacer->setObjectName(QStringLiteral("threadRowsBelow"));
    m_bottomSpacer->setFixedHeight(0);
    m_keptSpacer = new QWidget(m_list);
    m_keptSpacer->setFixedHeight(0);
    m_scroll->setWidget(m_list);
    // Tells eventFilter when the list moves or changes size, which the pill has to follow.
    m_scroll->installEventFilter(this);
    QScrollBar *bar = m_scroll->verticalScrollBar();
    // The user's own scrolling decides whether the list follows its end; a send's animation
    // only passes through.
    connect(bar, &QScrollBar::valueChanged, this, [this] {
        // The reader moved: the row they looked at is theirs to keep no more.
        if (!m_restoring)
            m_anchor = nullptr;
        if (m_scrollAnimation && m_scrollAnimation->state() == QAbstractAnimation::Running)
            return;
        // Worked out before the calls below, so that a list rebuilt later knows whether to follow
        // the end.
        m_pinned = isAtEnd();
        updateSeen();
        loadOlderSoon();
        rewindowSoon();
    });
    // The content's height changed. A running animation gets the new end as its target, a list at
    // its end follows it, and otherwise the anchored row goes back to its place. With none of
    // these the bar's value is left alone.
    connect(bar, &QScrollBar::rangeChanged, this, [this](int, int max) {
        if (m_scrollAnimation && m_scrollAnimation->state() == QAbstractAnimation::Running)
            m_scrollAnimation->setEndValue(max);
        else if (m_pinned)
            m_scroll->verticalScrollBar()->setValue(max);
        else if (m_anchor)
            restoreAnchor();
    });
    // Floats over the list's foot; a child of the pane, not of the list, so that a click on it
    // does not hand the focus to the list.
    m_newPill = new QPushButton(this);
    m_newPill->setObjectName(QStringLiteral("newMessagesPill"));
    m_newPill->setIcon(Icons::icon(QStringLiteral("round/expand_more"), palette::color(palette::white)));
    m_newPill->setIconSize(QSize(16, 16));
    m_newPill->setFont(AppType::font(12, 600));
    m_newPill->setCursor(Qt::PointingHandCursor);
    // Reachable from the keyboard, but a click leaves the focus in the composer.
    m_newPill->setFocusPolicy(Qt::TabFocus);
    m_newPill->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 14px; padding: 0 12px 0 8px; }"
                                            "QPushButton:hover { background: %3; }")
                                 .arg(palette::color(palette::brand).name(), palette::color(palette::white).name(),
                                      palette::color(palette::brand).darker(115).name()));
    m_newPill->setFixedHeight(28);
    m_newPill->hide();
    // scrollToEnd marks messages seen only if canSee agrees; a click on the pill marks them in any
    // case.
    connect(m_newPill, &QPushButton::clicked, this, [this] {
        scrollToEnd();
        m_graph.controller(messageThreadProvider(m_conversationId)).markSeen();
    });
    m_body->addWidget(m_loading);
    m_body->addWidget(m_empty);
    m_body->addWidget(m_scroll);
    // The body shares this row with the media panel, which toggleMedia adds on first use.
    m_middle = new QHBoxLayout;
    m_middle->setContentsMargins(0, 0, 0, 0);
    m_middle->setSpacing(0);
    m_middle->addWidget(m_body, 1);
    root->addLayout(m_middle, 1);

    // Error strip.
    m_error = new QLabel(this);
    m_error->setObjectName(QStringLiteral("threadError"));
    m_error->setTextFormat(Qt::PlainText);
    m_error->setWordWrap(true);
    m_error->setFont(AppType::font(11));
    m_error->setContentsMargins(20, 6, 20, 6);
    m_error->setAutoFillBackground(true);
    QPalette ep = m_error->palette();
    ep.setColor(QPalette::Window, palette::color(palette::dangerTint));
    ep.setColor(QPalette::WindowText, palette::color(palette::danger));
    m_error->setPalette(ep);
    m_error->hide();
    root->addWidget(m_error);

    m_composer = new chat::Composer(m_graph, conversationId, this);
    connect(m_composer, &chat::Composer::submitted, this, [this](const QString &text, const QList<chat::OutgoingFile> &files) {
        scrollToEndSoon();
        spawn(runSend(text, files));
    });
    setAcceptDrops(true);
    root->addWidget(m_composer);

    // The list counts only when it holds a value without an error and is not loading, unless that
    // is a refresh of a value already there. In other cases, or when this conversation is not in
    // it, the one given to setListedConversation is used.
    graph::bind(m_graph, conversationsProvider, this, [this](const graph::AsyncValue<QList<Conversation>> &value) {
        std::optional<Conversation> found;
        if (value.hasValue() && !value.hasError() && (!value.isLoading() || value.isRefreshing())) {
            for (const Conversation &c : *value.value()) {
                if (c.id == m_conversationId) {
                    found = c;
                    break;
                }
            }
        }
        setConversation(found ? found : m_listed);
    });
    // Pictures that failed before are asked for again now that their thread opens.
    m_graph.read(chatImageLoaderProvider)->forgetFailures();
    graph::bind(m_graph, messageThreadProvider(m_conversationId), this,
                [this](const MessageThreadState &state) { setThread(state); });
}

// m_voice is fetched on the first syncMessages, so a pane that closes before that has nothing to
// stop.
ThreadPane::~ThreadPane()
{
    // Leaving the thread stops its note.
    if (m_voice)
        m_voice->stop();
}

QWidget *ThreadPane::currentBody() const { return m_body->currentWidget(); }

// Null when the message has no gap row at the moment, which is also so for a gap outside the
// window of built rows.
QPushButton *ThreadPane::gapButton(qint64 messageId) const
{
    const QWidget *row = m_gapRows.value(messageId);
    return row ? row->findChild<QPushButton *>(QStringLiteral("threadGapButton")) : nullptr;
}

// Keeps a fallback for a conversation that the provider's list does not hold. It is stored in any
// case, but shown at once only when that list lacks it, so that the list's own entry wins. Other
// conversations' ids are ignored.
void ThreadPane::setListedConversation(const Conversation &conversation)
{
    if (conversation.id != m_conversationId)
        return;
    m_listed = conversation;
    const auto first = m_graph.read(conversationsProvider);
    const bool inFirst = first.hasValue() && std::any_of(first.value()->cbegin(), first.value()->cend(),
                                                         [this](const Conversation &c) { return c.id == m_conversationId; });
    if (!inFirst)
        setConversation(m_listed);
}

// Without a conversation the title reads "..." and the subtitle "offline". The messages are synced
// again at the end, because rows built before the conversation was known carry no sender names.
void ThreadPane::setConversation(const std::optional<Conversation> &conversation)
{
    m_conversation = conversation;
    const bool channel = conversation && !conversation->isDirect();
    const auto other = conversation ? conversation->otherParticipant(m_viewerId) : std::nullopt;

    // The leading picture is rebuilt only when what it shows changes.
    QString key;
    // The online state is part of the key, so a change of presence rebuilds the avatar while an
    // unrelated update of the conversation leaves it alone.
    if (channel)
        key = QStringLiteral("channel");
    else if (other)
        key = QStringLiteral("user:%1:%2:%3").arg(other->id).arg(other->name).arg(other->isOnline());
    // An empty layout passes whatever the key, so with nobody to show the container is still
    // hidden, and its 12 pixel margin goes with it.
    if (key != m_headerLeadingKey || m_headerLeading->layout()->count() == 0) {
        m_headerLeadingKey = key;
        clearLayout(m_headerLeading->layout());
        QWidget *picture = nullptr;
        if (channel)
            picture = iconLabel(QStringLiteral("round/tag"), 20, palette::color(palette::brand), m_headerLeading);
        else if (other)
            picture = AppAvatar::forUser(*other, 32, true, m_headerLeading);
        if (picture) {
            picture->setObjectName(QStringLiteral("threadPicture"));
            m_headerLeading->layout()->addWidget(picture);
        }
        m_headerLeading->setVisible(picture != nullptr);
    }

    if (!conversation)
        m_title->setText(QStringLiteral("..."));
    else if (channel)
        m_title->setText(channelTitle(conversation->titleFor(m_viewerId)));
    else
        m_title->setText(conversation->titleFor(m_viewerId));
    if (channel)
        m_subtitle->setText(QStringLiteral("%1 members").arg(conversation->participants.size()));
    else
        m_subtitle->setText(other && other->isOnline() ? QStringLiteral("online") : QStringLiteral("offline"));

    // Sender names depend on whether this is a channel.
    if (!m_state.loading || !m_state.messages.isEmpty())
        syncMessages(m_state.messages);
}

// Takes over a new state and passes it to the list, the error strip, the composer, the find bar
// and the media panel. The steps below read m_state rather than the argument, so it is replaced
// before any of them runs.
void ThreadPane::setThread(const MessageThreadState &state)
{
    // Taken before m_state is replaced. Unseen going from 2 to 5 announces 3 arrivals; marking as
    // seen makes the difference negative and announces nothing.
    const int arrivals = state.unseen - m_state.unseen;
    m_state = state;
    if (state.loading) {
        m_body->setCurrentWidget(m_loading);
    } else if (state.messages.isEmpty()) {
        m_body->setCurrentWidget(m_empty);
    } else {
        // Synced before the list is brought to the front. On the way from the loading or empty
        // page no row was in view, and syncMessages then looks for no anchor.
        syncMessages(state.messages);
        m_body->setCurrentWidget(m_scroll);
    }
    m_error->setText(state.error.value_or(QString()));
    m_error->setVisible(state.error.has_value());
    m_composer->setSending(state.sending);
    // New or changed messages can add matches, move them or take them away.
    if (m_findBar->isVisible())
        refind();
    if (m_media)
        m_media->setMessages(state.messages);
    if (arrivals > 0)
        announce(arrivals);
    loadOlderSoon();
    // Last: marking read comes back here with the new state.
    updateSeen();
}

// Asks for older messages when the reader is near the top. Scrolling and each new state both come
// here, so loading goes on by itself until more than one view of rows lies above or the history is
// no longer "more".
void ThreadPane::loadOlderSoon()
{
    // One check waits at a time, however many scroll steps come before it runs.
    if (m_olderQueued || m_state.history != ThreadHistory::more)
        return;
    m_olderQueued = true;
    // After the rows of this change are laid out, so that the distance to the top is true.
    QTimer::singleShot(0, this, [this] {
        // Tested again, because the state, the page shown and the pane's visibility can change
        // before the timer fires.
        m_olderQueued = false;
        if (m_state.loading || m_state.history != ThreadHistory::more || m_body->currentWidget() != m_scroll || !isVisible())
            return;
        // Near means within one view of the top: with a viewport of 600, a value of 450 loads and
        // 700 does not.
        if (m_scroll->verticalScrollBar()->value() > m_scroll->viewport()->height())
            return;
        spawn(m_graph.controller(messageThreadProvider(m_conversationId)).loadOlder());
    });
}

// Sets the row above the oldest message: a spinner while loading, the error with a retry button
// after a failure, a line of text at the beginning, blank room while more may come. syncMessages
// calls it before measuring, as the row's height moves all the rows below.
void ThreadPane::showHistory()
{
    const ThreadHistory history = m_state.history;
    const bool failed = history == ThreadHistory::failed;
    m_historySpinner->setVisible(history == ThreadHistory::loading);
    m_historyRetry->setVisible(failed);
    QString text;
    if (failed)
        text = m_state.historyError;
    else if (history == ThreadHistory::beginning)
        text = QStringLiteral("This is the beginning of the conversation");
    m_historyText->setText(text);
    QPalette p = m_historyText->palette();
    p.setColor(QPalette::WindowText, palette::color(failed ? palette::danger : palette::muted));
    m_historyText->setPalette(p);
    m_historyText->setVisible(!text.isEmpty());
    // Named on the row itself, since the spinner shows no text; the other states use the text they
    // display.
    m_historyRow->setAccessibleName(history == ThreadHistory::loading ? m_historySpinner->accessibleName() : text);
    // Kept while older messages may come, so that the spinner takes no room from the rows when it
    // turns up.
    m_historyRow->setVisible(history != ThreadHistory::ended);
}

// The row that stands above a message when messages before it are not loaded. It is made once per
// message id and reused until syncMessages drops it; spinner and error start hidden and are set on
// each pass by placeRow.
QWidget *ThreadPane::gapRow(qint64 messageId)
{
    if (QWidget *row = m_gapRows.value(messageId))
        return row;
    auto *row = new QWidget(m_list);
    row->setObjectName(QStringLiteral("threadGap"));
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 10, 0, 10);
    column->setSpacing(4);
    auto *line = new QHBoxLayout;
    line->setSpacing(8);
    line->addStretch(1);
    auto *button = new QPushButton(QStringLiteral("Earlier messages not loaded"), row);
    button->setObjectName(QStringLiteral("threadGapButton"));
    AppTheme::setVariant(button, QStringLiteral("outlined"));
    button->setCursor(Qt::PointingHandCursor);
    button->setIcon(Icons::icon(QStringLiteral("round/expand_less"), palette::color(palette::brand)));
    line->addWidget(button);
    auto *spinner = new Spinner(16, palette::color(palette::brand), row);
    spinner->setObjectName(QStringLiteral("threadGapSpinner"));
    spinner->hide();
    line->addWidget(spinner);
    line->addStretch(1);
    column->addLayout(line);
    auto *error = chat::plainLabel(QString(), AppType::font(11), palette::color(palette::danger), row);
    error->setObjectName(QStringLiteral("threadGapError"));
    error->setAlignment(Qt::AlignHCenter);
    error->setWordWrap(true);
    error->hide();
    column->addWidget(error);
    // The id is captured by value, so the button keeps asking for its own gap wherever the row is
    // placed.
    connect(button, &QPushButton::clicked, this,
            [this, messageId] { spawn(m_graph.controller(messageThreadProvider(m_conversationId)).loadGap(messageId)); });
    // In the Tab order where it stands, between the header and the composer.
    QWidget::setTabOrder(m_historyRetry, button);
    m_gapRows.insert(messageId, row);
    return row;
}

// Puts the anchored row's foot back at its old distance from the top of the view. A foot at 500
// with the bar at 420 gives an offset of 80; once 300 pixels of rows come in above, the foot is at
// 800 and the bar goes to 720.
void ThreadPane::restoreAnchor()
{
    if (!m_anchor)
        return;
    // While this is set, the valueChanged handler does not take the move for the reader's own and
    // keeps the anchor.
    const QScopedValueRollback restoring(m_restoring, true);
    m_scroll->verticalScrollBar()->setValue(m_anchor->y() + m_anchor->height() - m_anchorOffset);
}

// Brings row geometry and scroll range up to date at once instead of on a later event. The first
// pass works out the rows, the event lets the scroll area resize the content, and the second pass
// lays the rows out in the new size. Heights and positions read before this are stale.
void ThreadPane::settleList()
{
    m_listLayout->activate();
    // The scroll area sizes its content and sets its range on this event; sent, not posted.
    QEvent request(QEvent::LayoutRequest);
    QCoreApplication::sendEvent(m_scroll, &request);
    m_listLayout->activate();
}

// Within one line of text counts as the end. With a line of 18 pixels and a maximum of 1000, a
// value of 985 is at the end and 980 is not. A list that fits the view is at its end too.
bool ThreadPane::isAtEnd() const
{
    const QScrollBar *bar = m_scroll->verticalScrollBar();
    return bar->maximum() - bar->value() <= QFontMetrics(AppType::font(13.5)).lineSpacing();
}

// Whether the reader can have the thread before them: pane visible, window active and not
// minimized, no picture viewer on top.
bool ThreadPane::canSee()
{
    if (!isVisible() || !isActiveWindow() || window()->isMinimized())
        return false;
    // The picture viewer's barrier hides the thread; once it has gone, what waited is seen.
    if (media::PictureViewer *viewer = media::PictureViewer::current(this); viewer && viewer->isVisible()) {
        // The viewer's Hide event then reaches eventFilter, which checks again. Installing the
        // same filter twice does not make it run twice.
        viewer->installEventFilter(this);
        return false;
    }
    return true;
}

// Unseen messages are marked seen when the end is in view, or offered through the pill when the
// reader is further up. At the end of a window that is not active neither happens: they wait for
// the window's activation, the pane's show event or the viewer's closing to bring the check back.
void ThreadPane::updateSeen()
{
    const bool listShown = m_body->currentWidget() == m_scroll;
    const bool atEnd = isAtEnd();
    // Returns at once, because marking leads back here through setThread with the new count, and
    // that call settles the pill.
    if (m_state.unseen > 0 && listShown && atEnd && canSee()) {
        m_graph.controller(messageThreadProvider(m_conversationId)).markSeen();
        return;
    }
    const bool pill = m_state.unseen > 0 && listShown && !atEnd;
    if (pill) {
        const QString text = m_state.unseen == 1 ? QStringLiteral("1 new message")
                                                 : QStringLiteral("%1 new messages").arg(m_state.unseen);
        m_newPill->setText(text);
        m_newPill->setAccessibleName(text);
        m_newPill->adjustSize();
        placePill();
        m_newPill->raise();
    }
    m_newPill->setVisible(pill);
}

// The pill belongs to the pane, so the list's position is mapped into the pane first. It is
// centred with 12 pixels left below it: a list 600 wide at x 0 has its centre at 299, and a pill
// of 140 starts at 229.
void ThreadPane::placePill()
{
    const int w = m_newPill->sizeHint().width();
    const QRect list(m_scroll->mapTo(this, QPoint(0, 0)), m_scroll->size());
    m_newPill->setGeometry(list.center().x() - w / 2, list.bottom() - m_newPill->height() - 12, w, m_newPill->height());
}

void ThreadPane::announce(int arrivals)
{
    // Heard, not focused: the composer keeps the focus.
    const QString text = arrivals == 1 ? QStringLiteral("1 new message") : QStringLiteral("%1 new messages").arg(arrivals);
    // Set before the alert goes out, so that a screen reader answering it finds the new count.
    setAccessibleDescription(text);
    QAccessibleEvent alert(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    a11y::notify(this, text);
}

bool ThreadPane::event(QEvent *event)
{
    // The base class goes first and its answer is returned unchanged; the check for seen messages
    // is only added to it.
    const bool handled = QWidget::event(event);
    // Coming back to the window is seeing what waited at the end.
    if (event->type() == QEvent::WindowActivate)
        updateSeen();
    return handled;
}

// Messages that came while the pane was hidden could not be marked seen, so the check is made
// again now.
void ThreadPane::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    updateSeen();
}

// Rebuilds the window of rows around the view. It notes the row to hold, estimates where every
// message stands, picks the range to build, sizes the spacers, places the rows, then lays out,
// measures and puts the held row back. Gaps, history and upload progress come from m_state, which
// must match the messages passed in.
void ThreadPane::syncMessages(const QList<Message> &messages)
{
    auto &loader = *m_graph.read(chatImageLoaderProvider);
    // Fetched once, so the failure signal is connected once too.
    if (!m_voice) {
        m_voice = m_graph.read(voicePlayerProvider);
        // A note that cannot be played says why; the note itself is back at rest.
        connect(m_voice.get(), &VoicePlayer::failed, this, [this](const QString &message) { SnackBar::show(this, message); });
    }
    // Until the conversation is known it counts as direct and no sender names appear;
    // setConversation syncs again when it comes.
    const bool channel = m_conversation && !m_conversation->isDirect();
    // Away from the end, the row at the top of the view stays where it is while rows come above it.
    QScrollBar *bar = m_scroll->verticalScrollBar();
    QPointer<QWidget> anchor; // its row may go in this pass
    int anchorOffset = 0;
    // A pinned list needs no anchor, as the range handler keeps it at its end. A list not in view
    // has no place to hold.
    if (!m_pinned && m_body->currentWidget() == m_scroll && isVisible()) {
        for (chat::MessageItem *item : m_rows.rows()) {
            const int bottom = item->y() + item->height();
            // The topmost row whose foot is below the view's top edge. With the bar at 500, a row
            // ending at 480 is passed over and one ending at 530 is taken, even if it begins above
            // the view.
            if (bottom > bar->value() && (!anchor || item->y() < anchor->y()))
                anchor = item;
        }
        // By its foot: a row that loses its day heading to the rows above keeps its bubble there.
        if (anchor)
            anchorOffset = anchor->y() + anchor->height() - bar->value();
    }
    const QSet<qint64> gaps(m_state.gaps.cbegin(), m_state.gaps.cend());
    // Comes before the positions are worked out, because they start below the history row when it
    // is visible.
    showHistory();

    // Only the rows near the visible part are widgets; spacers stand for the others, each as high
    // as the row measured when it was last built (or the mean of those measured, for rows never
    // built).
    const qsizetype n = messages.size();
    // A viewport not laid out yet can be very small; the floor of 200 still gives a usable window.
    const int view = std::max(m_scroll->viewport()->height(), 200);
    const int margin = windowMargin();
    qint64 measured = 0;
    for (int h : std::as_const(m_heights))
        measured += h;
    // Measured heights of 60 and 100 make 80 the guess for a row never built; 64 serves until
    // something has been measured.
    const int estimate = m_heights.isEmpty() ? 64 : int(measured / m_heights.size());
    // Running positions: entry i is where message i starts and entry i + 1 where it ends. With a
    // start of 48 and heights of 60 and 80 they are 48, 108 and 188. The extra entry holds the
    // total height.
    std::vector<int> top(size_t(n) + 1);
    top[0] = m_listLayout->contentsMargins().top() + (m_historyRow->isVisible() ? m_historyRow->sizeHint().height() : 0);
    qsizetype forced = -1;
    qsizetype anchored = -1;
    const qint64 anchorId = anchor ? anchor->property("messageId").toLongLong() : 0;
    for (qsizetype i = 0; i < n; ++i) {
        const qint64 id = messages.at(i).id;
        // A gap row counts as part of the message it stands above, so the two enter and leave the
        // window together.
        top[size_t(i) + 1] = top[size_t(i)] + m_heights.value(id, estimate) + (gaps.contains(id) ? kGapHeight : 0);
        if (m_forcedRow && *m_forcedRow == id)
            forced = i;
        if (anchor && id == anchorId)
            anchored = i;
    }
    const int total = top[size_t(n)];
    int from = 0;
    // Chooses the top edge of the view to build for, strongest reason first: a row asked for by
    // rowOf, the held row, the end, the bar's present value. A forced row at 5000 with a view of
    // 600 starts at 4700, so it is well inside the window.
    if (forced >= 0)
        from = top[size_t(forced)] - view / 2;
    else if (anchored >= 0) // where the view will stand once the anchor is back in its place
        from = top[size_t(anchored) + 1] - anchorOffset;
    else if (m_pinned || !isVisible())
        from = total - view;
    else
        from = bar->value();
    const int to = from + view;
    qsizetype lo = 0;
    // Skips rows that end above the view and its margin. A view from 5000 to 5600 with a margin of
    // 1800 keeps the rows that touch 3200 to 7400.
    while (lo < n && top[size_t(lo) + 1] <= from - margin)
        ++lo;
    // A view past every row (the list just got shorter) still builds the last one.
    lo = std::min(lo, std::max<qsizetype>(0, n - 1));
    // With no messages this is -1 while lo is 0, so the loops below do nothing and top[hi + 1] is
    // still the valid first entry.
    qsizetype hi = n - 1;
    while (hi > lo && top[size_t(hi)] >= to + margin)
        --hi;
    // The row holding the keyboard focus stays a widget wherever it stands, between spacers of
    // its own when it stands outside the window.
    qsizetype kept = -1;
    // Climbs from the focused widget, which may be deep inside a row, to the list's direct child.
    // A focused row already inside the window needs no special place.
    for (QWidget *w = QApplication::focusWidget(); w && w != m_list; w = w->parentWidget()) {
        if (w->parentWidget() == m_list && w->objectName() == QLatin1String("messageItem")) {
            const qint64 id = w->property("messageId").toLongLong();
            for (qsizetype i = 0; i < n && kept < 0; ++i) {
                if (messages.at(i).id == id && (i < lo || i > hi))
                    kept = i;
            }
            break;
        }
    }
    // Remembered for rewindowSoon, which compares the view with these edges while the reader
    // scrolls.
    m_windowTop = top[size_t(lo)];
    m_windowBottom = top[size_t(hi) + 1];
    m_rowsAbove = lo > 0;
    m_rowsBelow = hi < n - 1;
    const int last = n > 0 ? top[size_t(hi) + 1] : top[0];
    // With the focused row above the window, the first spacer covers the rows before it and the
    // kept one those between it and the window. For row 2 and a window from 10, that is rows 0 to
    // 1 and rows 3 to 9. The spacers and the built rows together still make the full height.
    if (kept >= 0 && kept < lo) {
        m_topSpacer->setFixedHeight(top[size_t(kept)] - top[0]);
        m_keptSpacer->setFixedHeight(top[size_t(lo)] - top[size_t(kept) + 1]);
        m_bottomSpacer->setFixedHeight(total - last);
    } else if (kept > hi) {
        // The mirror case: the kept spacer covers the rows between the window's end and the
        // focused row, the bottom one what follows that row.
        m_topSpacer->setFixedHeight(top[size_t(lo)] - top[0]);
        m_keptSpacer->setFixedHeight(top[size_t(kept)] - last);
        m_bottomSpacer->setFixedHeight(total - top[size_t(kept) + 1]);
    } else {
        m_topSpacer->setFixedHeight(n > 0 ? top[size_t(lo)] - top[0] : 0);
        m_keptSpacer->setFixedHeight(0);
        m_bottomSpacer->setFixedHeight(total - last);
    }

    QList<QWidget *> made;
    QSet<qint64> gapsShown;
    // Rows made before the anchor's place: only then does the view need holding.
    bool addedAbove = false;
    bool anchorPlaced = false;
    const auto placeRow = [&](qsizetype i) {
        const Message &m = messages.at(i);
        // Taken from the messages and not from the built rows, so the window's first row gets the
        // right heading though the one before it is only spacer.
        const Message *previous = i > 0 ? &messages.at(i - 1) : nullptr;
        const bool mine = m.senderId && *m.senderId == m_viewerId;
        // Named at the start of each run by one sender, in channels and for others only: senders
        // A, A, B show names on the first and third.
        const bool showSender = channel && !mine && (!previous || previous->senderId != m.senderId);
        // A day heading stands over the first loaded message and wherever the date changes.
        const bool divider = !previous || !sameDay(previous->createdAt, m.createdAt);
        if (gaps.contains(m.id)) {
            QWidget *gap = gapRow(m.id);
            // The state holds one filling flag and one error for the whole thread, so each gap row
            // placed shows the same. An old error stays hidden while a new attempt runs.
            gap->findChild<Spinner *>(QStringLiteral("threadGapSpinner"))->setVisible(m_state.fillingGap);
            auto *error = gap->findChild<QLabel *>(QStringLiteral("threadGapError"));
            error->setText(m_state.gapError.value_or(QString()));
            error->setVisible(m_state.gapError.has_value() && !m_state.fillingGap);
            m_rows.placeFixed(gap);
            gapsShown.insert(m.id);
        }
        chat::ItemLook look = chat::lookOf(m, mine, showSender, divider);
        // Only a pending message with files shows progress; a negative value counts as 0.
        if (m.pending && !m.attachments.isEmpty())
            look.upload = qMax(0, m_state.upload);
        // The function passed in builds a row when one is needed. Rows of any age get their
        // content from the set call below, so a changed message is refreshed as well.
        if (chat::MessageItem *item = m_rows.place(m.id, [&] {
                auto *fresh = new chat::MessageItem(m.id, m_list);
                fresh->onCancelWaiting = [this](qint64 seq) { m_graph.controller(messageThreadProvider(m_conversationId)).cancelWaiting(seq); };
                made.append(fresh);
                addedAbove = addedAbove || (anchor && !anchorPlaced);
                return fresh;
            })) {
            item->set(loader, m_voice.get(), m, look);
            anchorPlaced = anchorPlaced || item == anchor;
        }
    };
    // Rows and spacers are placed in the order they stand on screen, from the history row down to
    // the bottom spacer. This must agree with the spacer heights chosen above, or the estimated
    // positions no longer hold.
    m_rows.begin();
    m_rows.placeFixed(m_historyRow);
    m_rows.placeFixed(m_topSpacer);
    if (kept >= 0 && kept < lo) {
        placeRow(kept);
        m_rows.placeFixed(m_keptSpacer);
    }
    for (qsizetype i = lo; i <= hi && i < n; ++i)
        placeRow(i);
    if (kept > hi) {
        m_rows.placeFixed(m_keptSpacer);
        placeRow(kept);
    }
    m_rows.placeFixed(m_bottomSpacer);
    m_rows.finish();
    // Gap rows not placed in this pass are dropped, whether the gap was filled or just left the
    // window; gapRow makes a new one if it comes back. deleteLater leaves room for an event of the
    // row's own button that may still be running.
    for (auto it = m_gapRows.begin(); it != m_gapRows.end();) {
        if (gapsShown.contains(it.key())) {
            it.value()->show();
            ++it;
        } else {
            it.value()->hide();
            it.value()->deleteLater();
            it = m_gapRows.erase(it);
        }
    }
    // Shown now rather than when the layout gets to it, so that they count in the layout below.
    for (QWidget *w : std::as_const(made))
        w->show();
    // Rows just made carry no search marks yet.
    if (!m_findMatches.isEmpty() && !made.isEmpty())
        markRows();
    {
        // Laying out can move the bar. While the flag is set that does not count as the reader
        // scrolling, and rewindowSoon does not queue another pass from within this one.
        const QScopedValueRollback restoring(m_restoring, true);
        settleList();
        // Read after settling, when the heights are real; the next pass uses them in place of the
        // estimate.
        for (auto it = m_rows.rows().cbegin(); it != m_rows.rows().cend(); ++it)
            m_heights.insert(it.key(), it.value()->height());
        // The anchor stays set after this, so that later changes of range put the row back as
        // well, until the reader scrolls.
        if (anchor && addedAbove) {
            m_anchor = anchor;
            m_anchorOffset = anchorOffset;
            restoreAnchor();
        }
    }
    // Rows of messages that went are measured no more.
    if (m_heights.size() > n + 64) {
        // Runs only once there are more than 64 heights too many, so the whole list is not gone
        // through on each pass. With 100 messages that is from the 165th height on.
        QSet<qint64> ids;
        for (const Message &m : messages)
            ids.insert(m.id);
        for (auto it = m_heights.begin(); it != m_heights.end();)
            it = ids.contains(it.key()) ? std::next(it) : m_heights.erase(it);
    }
}

// Three views of rows are kept built on each side, and at least 1200 pixels: a viewport of 600
// gives 1800, one of 300 gives 1200.
int ThreadPane::windowMargin() const
{
    return std::max(3 * m_scroll->viewport()->height(), 1200);
}

// Builds a new window before the reader gets to the edge of this one. With a viewport of 600 the
// margin is 1800 and the slack 900, so a window starting at 3200 is rebuilt once the value drops
// below 4100.
void ThreadPane::rewindowSoon()
{
    if (m_rewindowQueued || m_restoring)
        return;
    const int value = m_scroll->verticalScrollBar()->value();
    const int view = m_scroll->viewport()->height();
    const int slack = windowMargin() / 2;
    // An edge with no more rows beyond it does not count, otherwise resting at either end of the
    // list would keep rebuilding.
    const bool near = (m_rowsAbove && value - slack < m_windowTop) || (m_rowsBelow && value + view + slack > m_windowBottom);
    if (!near)
        return;
    // Queued rather than done inside the scroll signal, and once for all the steps that come
    // before it runs.
    m_rewindowQueued = true;
    QTimer::singleShot(0, this, [this] {
        m_rewindowQueued = false;
        if (m_body->currentWidget() == m_scroll)
            syncMessages(m_state.messages);
    });
}

// The row of a message, built on demand when it lies outside the window. Null when the message is
// not among those loaded. A caller should scroll to the row straight away, because later passes
// follow the view again and can drop it.
chat::MessageItem *ThreadPane::rowOf(qint64 messageId)
{
    if (chat::MessageItem *item = m_rows.find(messageId))
        return item;
    m_forcedRow = messageId;
    syncMessages(m_state.messages);
    m_forcedRow.reset();
    return m_rows.find(messageId);
}

// Goes through the composer, whose submitted signal starts runSend.
void ThreadPane::send()
{
    m_composer->submit();
}

QPlainTextEdit *ThreadPane::field() const { return m_composer->field(); }
QPushButton *ThreadPane::sendButton() const { return m_composer->sendButton(); }

// Sends a message and finds a place for it if that fails: the open composer, else the store for
// that conversation, else a notice in the window. Text and files are taken by value, since the
// coroutine outlives the call that started it and references could be gone when it resumes.
QCoro::Task<> ThreadPane::runSend(QString text, QList<chat::OutgoingFile> files)
{
    // The pane may be gone when the answer comes: everything after it is taken now.
    QPointer<chat::Composer> composer = m_composer;
    QPointer<QWidget> where = window();
    // The members cannot be read after the wait, as the pane may have been destroyed; guarded
    // pointers and copies stand in for them.
    QPointer<graph::ProviderContainer> graph = &m_graph;
    const qint64 id = m_conversationId;
    const QString to = m_conversation ? m_title->text() : QStringLiteral("the conversation");
    // Kept to compare with whoever is signed in when the answer comes.
    const auto sender = m_graph.read(currentUserProvider);
    auto &controller = m_graph.controller(messageThreadProvider(m_conversationId));
    const SendOutcome outcome = co_await controller.send(text, files);
    if (outcome != SendOutcome::failed)
        co_return;
    // The pane's composer is still there, so text and files go straight back into it.
    if (composer) {
        composer->restore(text, files);
        co_return;
    }
    if (!graph || !sender)
        co_return;
    // The thread closed meanwhile: the message goes back to its conversation's composer.
    auto store = graph->read(chat::composerStoreProvider);
    const auto user = graph->read(currentUserProvider);
    if (!user || user->id != sender->id) {
        // The session ended under it; the text went with the kept typing.
        store->hold(sender->id, id, {.files = files, .unsent = true});
        co_return;
    }
    // giveBack comes first in the test, so the message is handed over even if the window has gone.
    // The notice appears only when it returns false and there is a window to show it in.
    if (store->giveBack(sender->id, id, text, files) || !where)
        co_return;
    SnackBar::show(where, QStringLiteral("Your message to %1 was not sent").arg(to),
                   {{QStringLiteral("Open"), [graph, id] {
                         if (graph)
                             graph->read(routerProvider)->go(QStringLiteral("/chats?c=%1").arg(id));
                     }}});
}

// One local file among the dragged items is enough, or an image without a file; a plain web link
// is refused. What is really taken is decided on the drop by the composer.
void ThreadPane::dragEnterEvent(QDragEnterEvent *event)
{
    const QMimeData *data = event->mimeData();
    bool local = data->hasImage();
    for (const QUrl &url : data->urls())
        local = local || url.isLocalFile();
    if (local)
        event->acceptProposedAction();
}

void ThreadPane::dropEvent(QDropEvent *event)
{
    if (m_composer->takeMimeData(event->mimeData()))
        event->acceptProposedAction();
}

// Glides to the end after a send. The target is only the end as known now: if the range grows on
// the way, the rangeChanged handler moves the target along.
void ThreadPane::scrollToEndSoon()
{
    // After the new row is laid out.
    QTimer::singleShot(0, this, [this] {
        if (m_body->currentWidget() != m_scroll)
            return;
        m_listLayout->activate();
        m_list->adjustSize();
        QScrollBar *bar = m_scroll->verticalScrollBar();
        if (!m_scrollAnimation) {
            m_scrollAnimation = new QPropertyAnimation(bar, "value", this);
            m_scrollAnimation->setDuration(200);
            m_scrollAnimation->setEasingCurve(QEasingCurve::OutCubic);
            // While the animation runs the valueChanged handler returns early, so the pinning,
            // seen and window checks it leaves out are made here.
            connect(m_scrollAnimation, &QPropertyAnimation::finished, this, [this] {
                m_pinned = isAtEnd();
                updateSeen();
                rewindowSoon();
            });
        }
        // A second send on the way stops the first glide and starts again from where the bar
        // stands.
        m_scrollAnimation->stop();
        m_scrollAnimation->setStartValue(bar->value());
        m_scrollAnimation->setEndValue(bar->maximum());
        m_scrollAnimation->start();
    });
}

// Jumps to the end without a glide. A running animation is stopped first, since it would go on
// moving the bar, and m_pinned is set before the layout so that a change of range follows the end.
void ThreadPane::scrollToEnd()
{
    if (m_scrollAnimation)
        m_scrollAnimation->stop();
    m_pinned = true;
    m_listLayout->activate();
    m_scroll->verticalScrollBar()->setValue(m_scroll->verticalScrollBar()->maximum());
    // Called directly, because a bar already at its maximum sends no valueChanged.
    updateSeen();
    rewindowSoon();
}

// Watches two kinds of object: a picture viewer, from canSee, and the scroll area. Neither event
// is consumed.
bool ThreadPane::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() == QEvent::Hide && qobject_cast<media::PictureViewer *>(watched)) {
        watched->removeEventFilter(this);
        // Checked on the next turn of the event loop, after the viewer has finished hiding.
        QTimer::singleShot(0, this, [this] { updateSeen(); });
    }
    // No layout holds the pill, so it is moved by hand whenever the list moves or changes size.
    if (watched == m_scroll && (event->type() == QEvent::Resize || event->type() == QEvent::Move) && m_newPill->isVisible())
        placePill();
    return QWidget::eventFilter(watched, event);
}

// Also works when the bar is already open: it takes the focus back and selects the text, so that
// typing replaces it. The bar is shown first, since a hidden field cannot hold the focus.
void ThreadPane::openFind()
{
    m_findBar->show();
    m_findBar->field()->setFocus(Qt::OtherFocusReason);
    m_findBar->field()->selectAll();
    refind();
}

void ThreadPane::closeFind()
{
    // Clearing a field that had text runs refind through textChanged. The steps below then leave
    // no match and no mark, with or without that run.
    m_findBar->field()->clear();
    m_findBar->hide();
    m_findMatches.clear();
    m_findCurrent = -1;
    for (chat::MessageItem *item : m_rows.rows())
        item->setMarks({}, -1);
    // The focus must leave the hidden bar: back to the button that opens it, or to the composer if
    // that button is not in view.
    if (m_findButton && m_findButton->isVisible())
        m_findButton->setFocus(Qt::OtherFocusReason);
    else
        m_composer->field()->setFocus(Qt::OtherFocusReason);
}

// Searches again after typing or a new state. The same match is found by message, start and
// length, not by number: if it was at index 1 and older messages add two matches before it, it is
// now at index 3. When it is gone, as when the typed text grows longer, the first match is taken,
// or -1 for none.
void ThreadPane::refind()
{
    // The reader stays on the match they were at while new messages come in.
    const std::optional<chat::FindMatch> at = m_findCurrent >= 0 && m_findCurrent < m_findMatches.size()
                                                  ? std::optional(m_findMatches.at(m_findCurrent))
                                                  : std::nullopt;
    m_findMatches = chat::findInThread(m_state.messages, m_findBar->field()->text());
    const qsizetype kept = at ? m_findMatches.indexOf(*at) : -1;
    m_findCurrent = kept >= 0 ? int(kept) : (m_findMatches.isEmpty() ? -1 : 0);
    showFindMatch();
}

void ThreadPane::findNext()
{
    if (m_findMatches.isEmpty())
        return;
    // Wraps around: after index 4 of 5 matches comes 0.
    m_findCurrent = (m_findCurrent + 1) % int(m_findMatches.size());
    showFindMatch();
}

void ThreadPane::findPrevious()
{
    if (m_findMatches.isEmpty())
        return;
    // The size is added because -1 % 5 is -1 in C++; from index 0 of 5 this gives 4.
    m_findCurrent = (m_findCurrent - 1 + int(m_findMatches.size())) % int(m_findMatches.size());
    showFindMatch();
}

// Sorts the matches by message and gives each built row its own. Rows without a match get an empty
// list and -1, which clears what an earlier search left.
void ThreadPane::markRows()
{
    QHash<qint64, QList<std::pair<int, int>>> marks;
    QHash<qint64, int> current;
    for (qsizetype i = 0; i < m_findMatches.size(); ++i) {
        const chat::FindMatch &m = m_findMatches.at(i);
        // Counted before the match is appended, so the number of marks so far is its index within
        // the message: the second match of a message gets 1.
        if (i == m_findCurrent)
            current.insert(m.messageId, int(marks.value(m.messageId).size()));
        marks[m.messageId].append({m.start, m.length});
    }
    for (auto it = m_rows.rows().cbegin(); it != m_rows.rows().cend(); ++it)
        it.value()->setMarks(marks.value(it.key()), current.value(it.key(), -1));
}

// Marks the rows, updates the count and brings the current match into view. With no match it stops
// after the count, and the list stays where it is.
void ThreadPane::showFindMatch()
{
    markRows();
    m_findBar->setCount(m_findCurrent, int(m_findMatches.size()));
    if (m_findCurrent < 0)
        return;
    const qint64 messageId = m_findMatches.at(m_findCurrent).messageId;
    // Which of its message's marks the current match is.
    const auto before = m_findMatches.cbegin() + m_findCurrent;
    const int inMessage = int(std::count_if(m_findMatches.cbegin(), before,
                                            [messageId](const chat::FindMatch &m) { return m.messageId == messageId; }));
    // A match far from the view has no row yet.
    if (chat::MessageItem *item = rowOf(messageId)) {
        // The row may be new or have changed height, so the layout is brought up to date before
        // the mark's place is read.
        m_listLayout->activate();
        const QRect r = item->markRect(inMessage);
        const QPoint centre = item->mapTo(m_list, r.center());
        // Keeps room above and below the mark, at least 40 pixels: a mark 18 high gets 40, one 60
        // high gets 50.
        m_scroll->ensureVisible(centre.x(), centre.y(), 0, qMax(40, r.height() / 2 + 20));
    }
}

// The panel is built on the first use and from then on only shown or hidden; its own close button
// hides it too.
void ThreadPane::toggleMedia()
{
    if (m_media) {
        const bool show = !m_media->isVisible();
        m_media->setVisible(show);
        if (show)
            m_media->setMessages(m_state.messages);
        return;
    }
    m_media = new chat::MediaPanel(*m_graph.read(chatImageLoaderProvider), this);
    connect(m_media, &chat::MediaPanel::closed, m_media, &QWidget::hide);
    connect(m_media, &chat::MediaPanel::pictureActivated, this, [this](const chat::SharedItem &item) {
        chat::openPicture(this, *m_graph.read(chatImageLoaderProvider), item.attachment, {.sender = item.sender, .sentAt = item.sentAt});
    });
    connect(m_media, &chat::MediaPanel::fileActivated, this, [this](const chat::SharedItem &item) {
        const MessageAttachment &a = item.attachment;
        media::toggleDownload(this, m_graph.read(chatImageLoaderProvider)->downloads(),
                              {.url = a.url, .fileName = a.fileName, .mimeType = a.fileType, .size = a.fileSize});
    });
    m_middle->addWidget(m_media);
    m_media->setMessages(m_state.messages);
    m_media->show();
}

// The actions hold the conversation id and a guarded pointer to the graph instead of reading the
// pane's members, and do nothing once the graph is gone.
QMenu *ThreadPane::buildMoreMenu()
{
    auto *menu = new QMenu(this);
    menu->setObjectName(QStringLiteral("threadMoreMenu"));
    const qint64 id = m_conversationId;
    QPointer<graph::ProviderContainer> graph = &m_graph;
    menu->addAction(QStringLiteral("Mark as read"), this, [graph, id] {
        if (graph)
            graph->controller(messageThreadProvider(id)).markAllRead();
    });
    auto &notices = m_graph.controller(desktopNotificationsProvider);
    // Read once, so the label and what the action does agree even if the setting changes while the
    // menu is open.
    const bool muted = notices.isMuted(id);
    menu->addAction(muted ? QStringLiteral("Unmute desktop notifications") : QStringLiteral("Mute desktop notifications"), this,
                    [graph, id, muted] {
                        if (graph)
                            graph->controller(desktopNotificationsProvider).setMuted(id, !muted);
                    });
    menu->addAction(QStringLiteral("Refresh"), this, [graph, id] {
        if (!graph)
            return;
        // Refreshes both sources of the pane: the messages of this thread and the conversation
        // list behind the header.
        spawn(graph->controller(messageThreadProvider(id)).catchUp());
        graph->invalidate(conversationsProvider);
    });
    return menu;
}

void ThreadPane::showMoreMenu()
{
    QMenu *menu = buildMoreMenu();
    menu->setAttribute(Qt::WA_DeleteOnClose);
    // popup returns at once, so the menu deletes itself on closing. Its right edge lines up with
    // the button's: a button 32 wide and a menu of 200 give an x of -168 from the button.
    menu->popup(m_moreButton->mapToGlobal(QPoint(m_moreButton->width() - menu->sizeHint().width(), m_moreButton->height())));
}

} // namespace veldra
