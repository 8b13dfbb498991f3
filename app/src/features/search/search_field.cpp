#include "features/search/search_field.h"

#include "core/graph/bind.h"
#include "features/search/search_popup.h"
#include "features/search/workspace_search.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/accessibility.h"
#include "widgets/overlay.h"
#include "widgets/primitives.h"

#include <QApplication>
#include <QKeyEvent>

namespace veldra {

namespace {

constexpr int kSpinnerSize = 14;

bool isSearchShortcut(const QKeyEvent *e)
{
    // The keypad flag is masked out first; another extra modifier, as in Ctrl+Shift+K, makes the
    // comparison fail.
    return e->key() == Qt::Key_K && (e->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
}

} // namespace

WorkspaceSearchField::WorkspaceSearchField(graph::ProviderContainer &graph, QWidget *parent)
    : QLineEdit(parent), m_graph(graph)
{
    setObjectName(QStringLiteral("workspaceSearch"));
    setAccessibleName(QStringLiteral("Search workspace"));
    setPlaceholderText(QStringLiteral("Search workspace..."));
    setFont(AppType::font(13));

    m_spinner = new Spinner(kSpinnerSize, palette::color(palette::brand), this);
    m_spinner->setObjectName(QStringLiteral("searchSpinner"));
    m_spinner->setAccessibleName(QStringLiteral("Searching"));
    m_spinner->hide();

    m_quiet.setSingleShot(true);
    m_quiet.setInterval(kQuietMs);
    connect(&m_quiet, &QTimer::timeout, this, [this] { m_graph.controller(workspaceSearchProvider).search(text()); });
    connect(this, &QLineEdit::textEdited, this, [this](const QString &typed) {
        m_dismissed = false;
        m_openWhenDone = 0;
        if (typed.trimmed().isEmpty()) {
            // Nothing is asked for a blank text; what was found for the last one goes.
            m_quiet.stop();
            m_graph.controller(workspaceSearchProvider).clear();
        } else {
            m_quiet.start();
        }
    });

    // Ctrl+K from any widget of the window, line edits included (their own Ctrl+K deletes to the
    // end of the line): caught before they see it.
    qApp->installEventFilter(this);

    graph::bind(m_graph, workspaceSearchProvider, this, [this](const WorkspaceSearchState &) { render(); });
}

WorkspaceSearchField::~WorkspaceSearchField()
{
    qApp->removeEventFilter(this);
    // The popup belongs to the window, which may outlive the field.
    delete m_popup.data();
}

void WorkspaceSearchField::ensurePopup()
{
    // A field without a parent is its own window, and the popup would become its child. The
    // QPointer turns null if the window deletes the popup, so a later render makes a new one.
    if (m_popup || !window() || window() == this)
        return;
    m_popup = new SearchPopup(window());
    connect(m_popup, &SearchPopup::chosen, this, [this](const SearchEntry &entry) {
        // When open() returns false, the text and a pending search stay. After a success the timer
        // must stop, or it would search for the emptied text.
        if (m_graph.controller(workspaceSearchProvider).open(entry)) {
            m_quiet.stop();
            clear();
        }
    });
    connect(m_popup, &SearchPopup::retryRequested, this, [this] { m_graph.controller(workspaceSearchProvider).retry(); });
}

void WorkspaceSearchField::render()
{
    const WorkspaceSearchState state = m_graph.read(workspaceSearchProvider);
    if (m_openWhenDone && (state.serial != m_openWhenDone || !state.active()))
        m_openWhenDone = 0;
    if (m_openWhenDone && !state.searching()) {
        m_openWhenDone = 0;
        const QList<SearchEntry> entries = search::entriesFor(search::resultsFor(state));
        // Nothing found or a failure: the popup says so, and the text stays.
        if (!entries.isEmpty() && !state.error && m_graph.controller(workspaceSearchProvider).open(entries.first())) {
            clear();
            return;
        }
    }
    m_spinner->setVisible(state.active() && state.searching());
    setTextMargins(0, 0, m_spinner->isVisible() ? kSpinnerSize + 6 : 0, 0);
    if (!state.active()) {
        if (m_popup)
            m_popup->hide();
        return;
    }
    ensurePopup();
    if (!m_popup)
        return;
    m_popup->placeUnder(this);
    m_popup->showState(state);
    if (m_popup->hasContent() && !m_dismissed) {
        m_popup->raise();
        m_popup->show();
        // Said once for each search's outcome; the field keeps its own name and the focus.
        const QString said = m_popup->spokenText();
        const QString key = QString::number(state.serial) + QLatin1Char(':') + said;
        if (!said.isEmpty() && key != m_spoken) {
            m_spoken = key;
            a11y::notify(this, said);
        }
    } else {
        m_popup->hide();
    }
}

void WorkspaceSearchField::openEntry()
{
    WorkspaceSearchState state = m_graph.read(workspaceSearchProvider);
    // The rows shown are for an older text (the pause has not passed yet): they are not
    // opened; the text as it stands is searched now and its first result opened when it is in.
    if (!search::isBlank(text()) && (m_quiet.isActive() || state.text != text())) {
        m_quiet.stop();
        m_dismissed = false;
        m_graph.controller(workspaceSearchProvider).search(text());
        state = m_graph.read(workspaceSearchProvider);
        m_openWhenDone = state.serial;
        render();
        return;
    }
    // Still coming in: the first result is known once every group has answered.
    if (state.active() && state.searching() && !(m_popup && m_popup->isVisible() && m_popup->selectedEntry())) {
        m_openWhenDone = state.serial;
        return;
    }
    if (!m_popup || !m_popup->isVisible())
        return;
    auto entry = m_popup->selectedEntry();
    if (!entry && state.error) {
        m_graph.controller(workspaceSearchProvider).retry();
        return;
    }
    // Enter without a selection takes the first row.
    if (!entry && !m_popup->rows().isEmpty())
        entry = m_popup->rows().first()->entry();
    if (entry && m_graph.controller(workspaceSearchProvider).open(*entry)) {
        m_quiet.stop();
        clear();
    }
}

void WorkspaceSearchField::closeAndEmpty()
{
    // clear() does not emit textEdited, so the timer and the controller have to be reset here
    // explicitly.
    m_quiet.stop();
    clear();
    m_graph.controller(workspaceSearchProvider).clear();
}

bool WorkspaceSearchField::event(QEvent *e)
{
    // Ctrl+K selects the text here, rather than deleting to the end of the line.
    if (e->type() == QEvent::ShortcutOverride && isSearchShortcut(static_cast<QKeyEvent *>(e))) {
        // An accepted override arrives again as a plain key press, which keyPressEvent() answers
        // with selectAll().
        e->accept();
        return true;
    }
    return QLineEdit::event(e);
}

void WorkspaceSearchField::keyPressEvent(QKeyEvent *e)
{
    if (isSearchShortcut(e)) {
        selectAll();
        return;
    }
    const bool open = m_popup && m_popup->isVisible();
    switch (e->key()) {
    case Qt::Key_Down:
    case Qt::Key_Up:
        if (open) {
            m_popup->moveSelection(e->key() == Qt::Key_Down ? 1 : -1);
            return;
        }
        break;
    case Qt::Key_Return:
    case Qt::Key_Enter:
        openEntry();
        return;
    case Qt::Key_Escape:
        if (!text().isEmpty() || open) {
            closeAndEmpty();
            return;
        }
        break;
    default:
        break;
    }
    QLineEdit::keyPressEvent(e);
}

void WorkspaceSearchField::focusInEvent(QFocusEvent *e)
{
    QLineEdit::focusInEvent(e);
    if (m_dismissed) {
        m_dismissed = false;
        // No state change is due at this point, so the popup has to be brought back by hand.
        render();
    }
}

void WorkspaceSearchField::focusOutEvent(QFocusEvent *e)
{
    QLineEdit::focusOutEvent(e);
    // The popup would cover what has the focus now. A menu of the field's own (its context
    // menu) leaves it; the text and results stay for when the field has the focus again.
    if (e->reason() == Qt::PopupFocusReason)
        return;
    // Also when the popup has nothing yet: results that arrive later wait for the focus.
    m_dismissed = true;
    if (m_popup)
        m_popup->hide();
}

void WorkspaceSearchField::resizeEvent(QResizeEvent *e)
{
    QLineEdit::resizeEvent(e);
    m_spinner->move(width() - kSpinnerSize - 10, (height() - kSpinnerSize) / 2);
}

bool WorkspaceSearchField::eventFilter(QObject *watched, QEvent *e)
{
    if (!watched->isWidgetType() || watched == this)
        return false;
    auto *w = static_cast<QWidget *>(watched);
    const QEvent::Type type = e->type();
    if ((type == QEvent::ShortcutOverride || type == QEvent::KeyPress) && isVisible() && w->window() == window()
        && isSearchShortcut(static_cast<QKeyEvent *>(e))) {
        if (type == QEvent::ShortcutOverride) {
            // Taken as a key press, which comes here next.
            e->accept();
            return true;
        }
        // Never behind a panel or a viewer: they close, then the field takes the focus.
        overlay::closeAll(window());
        setFocus(Qt::ShortcutFocusReason);
        selectAll();
        return true;
    }
    if (!m_popup || !m_popup->isVisible())
        return false;
    if (w == window() && type == QEvent::Resize) {
        m_popup->placeUnder(this);
    } else if (type == QEvent::MouseButtonPress && w != m_popup && !m_popup->isAncestorOf(w) && w->window() == window()) {
        // A press outside the field and the popup hides the popup; the text and results stay.
        m_dismissed = true;
        m_popup->hide();
    }
    return false;
}

} // namespace veldra
