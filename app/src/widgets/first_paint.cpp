/*
 * Waits through an application-wide event filter for the first paint event of the widget or a
 * descendant, then runs the action from the event loop.
 */
#include "widgets/first_paint.h"

#include <QApplication>
#include <QEvent>
#include <QTimer>
#include <QWidget>

namespace veldra {

FirstPaint::FirstPaint(QWidget *widget, Where where, std::function<void()> action)
    : QObject(widget), m_widget(widget), m_where(where), m_action(std::move(action))
{
    qApp->installEventFilter(this);
}

bool FirstPaint::eventFilter(QObject *o, QEvent *e)
{
    if (e->type() != QEvent::Paint || !o->isWidgetType())
        return false;
    if (o != m_widget && !m_widget->isAncestorOf(static_cast<QWidget *>(o)))
        return false;
    if (m_where == Where::onScreen && !m_widget->window()->isVisible())
        return false;
    // Unhooked at the first match, so further paints in the same pass cannot queue the action
    // twice.
    qApp->removeEventFilter(this);
    // After the whole paint pass, not inside one widget's paint event.
    QTimer::singleShot(0, this, [this] {
        deleteLater();
        m_action();
    });
    return false;
}

} // namespace veldra
