#pragma once

#include "features/search/search_popup.h"

#include <QLineEdit>
#include <QPointer>
#include <QTimer>

namespace veldra {

namespace graph {
class ProviderContainer;
}

class Spinner;

// The top bar's "Search workspace..." field: searches after 200 ms of quiet, shows the results
// in a popup under itself and keeps the keyboard: Up and Down move, Enter opens, Escape closes
// and empties. Enter on a text not searched yet searches it at once and opens its first result.
// The popup shows only while the field has the focus. Ctrl+K focuses it from anywhere in its
// window (also from other text fields), closing what is laid over the window first.
class WorkspaceSearchField : public QLineEdit {
    Q_OBJECT
public:
    static constexpr int kQuietMs = 200;

    explicit WorkspaceSearchField(graph::ProviderContainer &graph, QWidget *parent = nullptr);
    ~WorkspaceSearchField() override;

    // The popup, once the field has been shown in a window.
    SearchPopup *popup() const { return m_popup; }
    Spinner *spinner() const { return m_spinner; }

protected:
    bool event(QEvent *e) override;
    void keyPressEvent(QKeyEvent *e) override;
    void focusInEvent(QFocusEvent *e) override;
    void focusOutEvent(QFocusEvent *e) override;
    void resizeEvent(QResizeEvent *e) override;
    bool eventFilter(QObject *watched, QEvent *e) override;

private:
    void ensurePopup();
    void render();
    void openEntry();
    void closeAndEmpty();

    graph::ProviderContainer &m_graph;
    QTimer m_quiet;
    Spinner *m_spinner;
    QPointer<SearchPopup> m_popup;
    bool m_dismissed = false; // a click elsewhere hid the popup; typing or focusing brings it back
    QString m_spoken; // the popup's outcome last said
    quint64 m_openWhenDone = 0; // the search whose first result Enter opens once it is in
};

} // namespace veldra
