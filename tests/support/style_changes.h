#pragma once

#include <QApplication>
#include <QEvent>
#include <QHash>
#include <QObject>

namespace veldra::test {

// Counts the style changes each object is sent while this watches. A widget is sent one as it is
// made under the app's style sheet, and another each time it moves to a new parent. An object's
// count goes with it, so that one made later at the same address starts from nothing.
class StyleChanges : public QObject {
public:
    StyleChanges() { qApp->installEventFilter(this); }
    ~StyleChanges() override { stop(); }
    void stop() { qApp->removeEventFilter(this); }
    void clear() { m_seen.clear(); }
    int of(const QObject *o) const { return m_seen.value(o); }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::StyleChange && m_seen[o]++ == 0)
            connect(o, &QObject::destroyed, this, [this, o] { m_seen.remove(o); });
        return false;
    }

private:
    QHash<const QObject *, int> m_seen;
};

} // namespace veldra::test
