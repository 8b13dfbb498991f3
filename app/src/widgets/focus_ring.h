#pragma once

#include <QPointer>
#include <QWidget>

// One ring for keyboard focus across the whole app: 2 px in the brand colour (white over the
// brand colour or a dark backdrop, where brand would not show) around whatever
// control the keyboard reaches (buttons, cards, rows, sidebar items), drawn by one overlay above
// the window rather than by each widget. Text fields are left out: their own focused border in the
// brand colour is their ring.
namespace veldra {

class FocusRing : public QWidget {
    Q_OBJECT
public:
    // Starts following focus app-wide; once per run (the app root does it).
    static void install();
    // The widget the ring is drawn around now, or nullptr when none is shown.
    static QWidget *target();
    // Whether the ring is drawn for this widget when it has keyboard focus.
    static bool wantsRing(const QWidget *widget);

    static constexpr int kWidth = 2;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;
    void paintEvent(QPaintEvent *) override;

private:
    explicit FocusRing(QWidget *window);
    void follow(QWidget *widget);
    void place();
    void release();

    QPointer<QWidget> m_target;
    QColor m_colour;
    QList<QPointer<QWidget>> m_watched;
};

// Arrow keys in a list of rows: moves the keyboard focus from `from` to the shown row `delta`
// places away (rows ordered top to bottom, whatever group they stand in) and brings it into
// the view of the scroll area around it. Nothing happens past either end.
void stepRowFocus(QWidget *from, const QList<QWidget *> &rows, int delta);

// Tab and Shift+Tab kept inside a panel laid over the window: past its last stop the focus comes
// round to its first. The scope itself is a stop when it takes Tab focus. For a widget's
// focusNextPrevChild; always handles the move.
bool cycleFocusWithin(QWidget *scope, bool next);

} // namespace veldra
