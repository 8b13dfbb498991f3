/*
 * Keeps its record of overlays in the object tree: mark() hangs a named Closer under the layer,
 * shown() finds them by that name and closeAll() runs their callbacks. A guard installed by the
 * first mark() closes a window's overlays just before one of the window's own shortcuts acts.
 */
#include "widgets/overlay.h"

#include <QApplication>
#include <QKeyEvent>
#include <QPointer>
#include <QShortcut>
#include <QWidget>

namespace veldra::overlay {

namespace {

constexpr char kCloser[] = "veldraOverlayCloser";

// Without Q_OBJECT, a typed findChild cannot tell this class from other QObjects, so the object
// name alone identifies it.
class Closer : public QObject {
public:
    Closer(std::function<void()> close, QObject *parent) : QObject(parent), run(std::move(close))
    {
        setObjectName(QLatin1String(kCloser));
    }
    std::function<void()> run;
};

// Whether the key pressed is one of the window's own shortcuts, outside the overlays.
bool windowShortcut(QWidget *window, const QKeyEvent *e, const QList<QWidget *> &layers)
{
    const QKeySequence pressed(e->keyCombination());
    for (QShortcut *s : window->findChildren<QShortcut *>()) {
        auto *owner = qobject_cast<QWidget *>(s->parent());
        if (!s->isEnabled() || !owner || !owner->isVisible())
            continue;
        if (std::any_of(layers.cbegin(), layers.cend(), [owner](QWidget *l) { return l == owner || l->isAncestorOf(owner); }))
            continue;
        if (s->keys().contains(pressed))
            return true;
    }
    return false;
}

// Sees each key before the shortcuts do: Qt asks the focused widget whether it overrides a
// shortcut before it runs one.
class Guard : public QObject {
protected:
    bool eventFilter(QObject *watched, QEvent *e) override
    {
        if (e->type() != QEvent::ShortcutOverride || !watched->isWidgetType())
            return false;
        auto *key = static_cast<QKeyEvent *>(e);
        QWidget *window = static_cast<QWidget *>(watched)->window();
        const QList<QWidget *> layers = shown(window);
        if (!layers.isEmpty() && windowShortcut(window, key, layers))
            closeAll(window);
        // The event goes on its way, so the shortcut still runs after the overlays have closed.
        return false;
    }
};

} // namespace

void mark(QWidget *layer, std::function<void()> close)
{
    // The guard dies with the application object, which resets the pointer, so a later application
    // gets its own guard.
    static QPointer<Guard> guard;
    if (!guard) {
        guard = new Guard;
        guard->setParent(qApp);
        qApp->installEventFilter(guard);
    }
    new Closer(std::move(close), layer);
}

QList<QWidget *> shown(QWidget *window)
{
    QList<QWidget *> out;
    if (!window)
        return out;
    // Sibling widgets are listed in stacking order, bottom first, which is why closeAll() walks
    // the result backwards.
    for (QObject *closer : window->findChildren<QObject *>(QLatin1String(kCloser))) {
        auto *layer = qobject_cast<QWidget *>(closer->parent());
        if (layer && layer->isVisible() && layer->window() == window)
            out << layer;
    }
    return out;
}

bool closeAll(QWidget *window)
{
    const QList<QWidget *> layers = shown(window);
    // Topmost first, so each gives the focus back to what is under it.
    for (auto it = layers.crbegin(); it != layers.crend(); ++it) {
        QPointer<QWidget> layer = *it;
        if (!layer)
            continue;
        if (auto *closer = layer->findChild<Closer *>(QLatin1String(kCloser), Qt::FindDirectChildrenOnly))
            closer->run();
    }
    return !layers.isEmpty();
}

} // namespace veldra::overlay
