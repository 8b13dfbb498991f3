#include "widgets/accessibility.h"

#include <QAbstractButton>
#include <QAction>
#include <QAccessibleWidget>
#include <QApplication>
#include <QKeyEvent>
#include <QTimer>
#include <QToolButton>
#include <QWidget>

namespace veldra::a11y {

namespace {

constexpr char kRole[] = "veldraA11yRole";
constexpr char kSelected[] = "veldraA11ySelected";
constexpr char kValue[] = "veldraA11yValue";
constexpr char kNotice[] = "veldraA11yNotice";
// Long enough for a screen reader to read the notice's name after it shows.
constexpr int kNoticeLifeMs = 3000;

bool pressable(QAccessible::Role role)
{
    return role == QAccessible::Button || role == QAccessible::PushButton || role == QAccessible::ListItem
           || role == QAccessible::PageTab || role == QAccessible::Row || role == QAccessible::Cell;
}

// "Roles && Permissions" reads "Roles & Permissions"; a single "&" marks a mnemonic.
QString withoutMnemonic(QString text)
{
    QString out;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) == QLatin1Char('&') && i + 1 < text.size())
            ++i;
        out += text.at(i);
    }
    return out;
}

// A widget with a role given by the calls above. Pressing sends the Space key, which every such
// widget of ours answers like a click, so a screen reader's "press" and the keyboard agree.
class RoleAccessible : public QAccessibleWidget, public QAccessibleValueInterface {
public:
    RoleAccessible(QWidget *w, QAccessible::Role role) : QAccessibleWidget(w, role) {}

    // Read each time: a widget may change what it is (a card that becomes clickable).
    QAccessible::Role role() const override
    {
        const QVariant r = widget()->property(kRole);
        // The base role, fixed at construction, is the fallback if the property is cleared.
        return r.isValid() ? QAccessible::Role(r.toInt()) : QAccessibleWidget::role();
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        const QVariant selected = widget()->property(kSelected);
        // There are three cases: unset means not selectable, false means selectable but not
        // selected, true means selected. Buttons also report the value as a check mark.
        if (selected.isValid()) {
            s.selectable = true;
            s.selected = selected.toBool();
            if (role() == QAccessible::Button) {
                s.checkable = true;
                s.checked = selected.toBool();
            }
        }
        return s;
    }

    QStringList actionNames() const override
    {
        QStringList names = QAccessibleWidget::actionNames();
        // Prepending puts the press ahead of the actions the base class offers.
        if (pressable(role()) && widget()->isEnabled())
            names.prepend(pressAction());
        return names;
    }

    void doAction(const QString &action) override
    {
        if (action != pressAction()) {
            QAccessibleWidget::doAction(action);
            return;
        }
        // A QAbstractButton clicks when Space is released, so the lone key press sent below would
        // leave it held down; click() does the whole action.
        if (auto *button = qobject_cast<QAbstractButton *>(widget())) {
            button->click();
            return;
        }
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, QStringLiteral(" "));
        QApplication::sendEvent(widget(), &press);
    }

    void *interface_cast(QAccessible::InterfaceType t) override
    {
        // The cast matters because this class has two bases: the caller gets an untyped pointer
        // and needs the address of the value part, not of the object's start.
        if (t == QAccessible::ValueInterface && widget()->property(kValue).isValid())
            return static_cast<QAccessibleValueInterface *>(this);
        return QAccessibleWidget::interface_cast(t);
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value && widget()->property(kValue).isValid())
            return QStringLiteral("%1%").arg(qRound(currentValue().toDouble()));
        // A button given a role reads its own text, as Qt's interface for it would.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            if (auto *button = qobject_cast<QAbstractButton *>(widget()))
                return withoutMnemonic(button->text());
        return QAccessibleWidget::text(t);
    }

    QVariant currentValue() const override { return widget()->property(kValue).toDouble() * 100.0; }
    // The value is read-only to assistive technology; a request to change it is ignored.
    void setCurrentValue(const QVariant &) override {}
    QVariant maximumValue() const override { return 100.0; }
    QVariant minimumValue() const override { return 0.0; }
    QVariant minimumStepSize() const override { return 1.0; }
};

// Returning null leaves the object to Qt's other factories. The widget check must come first,
// since the cast at the end relies on it.
QAccessibleInterface *factory(const QString &, QObject *object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    const QVariant role = object->property(kRole);
    if (!role.isValid())
        return nullptr;
    return new RoleAccessible(static_cast<QWidget *>(object), QAccessible::Role(role.toInt()));
}

bool &installed()
{
    static bool done = false;
    return done;
}

} // namespace

void install()
{
    if (installed())
        return;
    installed() = true;
    QAccessible::installFactory(factory);
}

void setRole(QWidget *widget, QAccessible::Role role)
{
    widget->setProperty(kRole, int(role));
    // Qt keeps the first interface made for a widget: one made before this call (a stock
    // widget's own, or a plain one made by an earlier name change or show) never reads the role.
    // (Widgets built without the app around them, as tests do, have no factory to read roles.)
    Q_ASSERT_X(!installed() || takesRole(widget), "a11y::setRole",
               "the widget's accessible interface was made before its role was given");
}

bool takesRole(QWidget *widget)
{
    return dynamic_cast<RoleAccessible *>(QAccessible::queryAccessibleInterface(widget)) != nullptr;
}

std::optional<QAccessible::Role> givenRole(const QWidget *widget)
{
    const QVariant r = widget->property(kRole);
    if (!r.isValid())
        return std::nullopt;
    return QAccessible::Role(r.toInt());
}

void setSelected(QWidget *widget, bool selected)
{
    // The old value is read before it is overwritten. A first call counts as a change even with
    // false, because it makes the widget selectable.
    const QVariant before = widget->property(kSelected);
    widget->setProperty(kSelected, selected);
    if (before.isValid() && before.toBool() == selected)
        return;
    // The property is already stored, so a screen reader started later still reads the right
    // state.
    if (!QAccessible::isActive())
        return;
    QAccessible::State changed;
    // These flags name the states that changed, not their new values; the listener asks state()
    // for those.
    changed.selected = true;
    changed.checked = true;
    QAccessibleStateChangeEvent event(widget, changed);
    QAccessible::updateAccessibility(&event);
}

void setValue(QWidget *widget, double fraction)
{
    const QVariant before = widget->property(kValue);
    widget->setProperty(kValue, fraction);
    if (before.isValid() && before.toDouble() == fraction)
        return;
    if (!QAccessible::isActive())
        return;
    // Scaled to 0..100 to match currentValue and its limits.
    QAccessibleValueChangeEvent event(widget, fraction * 100.0);
    QAccessible::updateAccessibility(&event);
}

void setName(QWidget *widget, const QString &name)
{
    // QWidget reports a changed name itself.
    if (widget->accessibleName() != name)
        widget->setAccessibleName(name);
}

void announce(QWidget *source, const QString &text)
{
    if (!source || text.isEmpty())
        return;
    // The name goes in before the alert, so a listener that reacts by reading the source finds the
    // new text.
    setName(source, text);
    QAccessibleEvent alert(source, QAccessible::Alert);
    QAccessible::updateAccessibility(&alert);
    notify(source, text);
}

void notify(QWidget *host, const QString &text)
{
    if (!host || text.isEmpty())
        return;
    // Qt 6.4's AT-SPI bridge drops alerts; what Orca does speak is a notification that shows.
    // So an empty one appears under the host, named with the text, each time it is said.
    auto *notice = host->findChild<QWidget *>(QLatin1String(kNotice), Qt::FindDirectChildrenOnly);
    if (!notice) {
        // The role is given before the parent: taking a parent already builds its interface.
        notice = new QWidget;
        setRole(notice, QAccessible::Notification);
        notice->setObjectName(QLatin1String(kNotice));
        notice->setAttribute(Qt::WA_TransparentForMouseEvents);
        notice->setParent(host);
        notice->setGeometry(0, 0, 0, 0);
    }
    notice->hide();
    setName(notice, text);
    notice->show();
    // Once said, it goes: nothing under the host keeps an old text for a later walk to find.
    auto *expiry = notice->findChild<QTimer *>(QString(), Qt::FindDirectChildrenOnly);
    if (!expiry) {
        expiry = new QTimer(notice);
        expiry->setSingleShot(true);
        QObject::connect(expiry, &QTimer::timeout, notice, [notice] {
            notice->setObjectName(QString());
            notice->hide();
            notice->deleteLater();
        });
    }
    expiry->start(kNoticeLifeMs);
}

void setDecorative(QAction *action)
{
    // The button that draws it, not the field the action was added to.
    for (QObject *o : action->associatedObjects())
        if (qobject_cast<QToolButton *>(o))
            setRole(static_cast<QWidget *>(o), QAccessible::Graphic);
}

// Zero takes the plural, as in "0 comments".
QString counted(qint64 n, const QString &singular, const QString &plural)
{
    return QStringLiteral("%1 %2").arg(n).arg(n == 1 ? singular : plural);
}

// For example, "Ada", a blank and "online" give "Ada, online".
QString joined(const QStringList &parts)
{
    QStringList kept;
    for (const QString &p : parts) {
        const QString t = p.trimmed();
        if (!t.isEmpty())
            kept << t;
    }
    return kept.join(QStringLiteral(", "));
}

} // namespace veldra::a11y
