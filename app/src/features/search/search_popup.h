#pragma once

#include "features/search/workspace_search.h"

#include <QFrame>
#include <QPointer>

class QLabel;
class QPushButton;
class QScrollArea;
class QVBoxLayout;

namespace veldra {

// One row of the popup: a task, a conversation, a person or a group's "See all". Never takes
// keyboard focus; the field keeps it and moves the selection.
class SearchRow : public QWidget {
    Q_OBJECT
public:
    SearchRow(const SearchEntry &entry, QWidget *parent);

    SearchEntry entry() const { return m_entry; }
    bool isSelected() const { return m_selected; }
    void setSelected(bool selected);

signals:
    void chosen(const SearchEntry &entry);
    void hovered(const SearchEntry &entry);

protected:
    void paintEvent(QPaintEvent *) override;
    void mouseReleaseEvent(QMouseEvent *e) override;
    void enterEvent(QEnterEvent *) override;

private:
    SearchEntry m_entry;
    bool m_selected = false;
};

// The results under the top bar's field: the groups with their rows, or the searching, empty and
// error lines. A child of the window laid over the content, so it never takes focus.
class SearchPopup : public QFrame {
    Q_OBJECT
public:
    explicit SearchPopup(QWidget *window);

    // Shows the state's results (rows are rebuilt only when the results change).
    void showState(const WorkspaceSearchState &state);
    // Places the popup under the field, its right edge on the field's, inside the window.
    void placeUnder(QWidget *field);

    // Up and Down; -1 is no selection.
    void moveSelection(int delta);
    int selectedIndex() const { return m_selected; }
    std::optional<SearchEntry> selectedEntry() const;
    QList<SearchRow *> rows() const { return m_rows; }
    // The line shown instead of, or above, the rows: "No results for …" or the error's text.
    QString messageText() const;
    QPushButton *retryButton() const { return m_retry; }
    // Whether there is anything to show for the state.
    bool hasContent() const { return m_hasContent; }
    // What a screen reader should hear of the state: the error, "No results for …" or how many
    // were found; empty while searching.
    QString spokenText() const { return m_spoken; }

signals:
    void chosen(const SearchEntry &entry);
    void retryRequested();
    // After each paint; the benchmark's finish line.
    void painted();

protected:
    void paintEvent(QPaintEvent *e) override;

private:
    void rebuild(const WorkspaceSearchState &state, const SearchResults &results);
    void select(int index);

    QScrollArea *m_scroll;
    QWidget *m_body;
    QVBoxLayout *m_list;
    QLabel *m_message;
    QPushButton *m_retry;
    QWidget *m_messageRow;
    QList<SearchRow *> m_rows;
    int m_selected = -1;
    bool m_hasContent = false;
    QString m_shownKey; // what the rows were built from
    QString m_spoken;
};

} // namespace veldra
