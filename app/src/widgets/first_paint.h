#pragma once

#include <QObject>

#include <functional>

class QWidget;

namespace veldra {

// Runs an action once, after the first paint pass that reaches a widget or anything inside it,
// then deletes itself (deleting it first cancels the action). Owned by the widget.
class FirstPaint : public QObject {
public:
    // Which paint counts: any, or only one while the widget's window is on screen (the host draws
    // its view once off screen before it shows the window).
    enum class Where { anywhere, onScreen };

    FirstPaint(QWidget *widget, Where where, std::function<void()> action);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *m_widget;
    Where m_where;
    std::function<void()> m_action;
};

} // namespace veldra
