#pragma once

#include <QBoxLayout>
#include <QHash>
#include <QList>
#include <QWidget>

#include <utility>

namespace veldra {

// The rows of a list kept by id: a row is reused while its id stays, made for a new id and
// deleted when its id goes; the layout is touched only when the order changed. Fixed widgets
// (headings) may stand between rows. One pass: begin(), place()/placeFixed() in order, finish().
template <class Row>
class KeyedRows {
public:
    KeyedRows() = default;
    explicit KeyedRows(QBoxLayout *layout) : m_layout(layout) {}
    // The layout the rows stand in, when it is made after the owner.
    void attach(QBoxLayout *layout) { m_layout = layout; }

    void begin()
    {
        m_kept.clear();
        m_next.clear();
    }
    // The row for an id, the same one as last time when there was one, else make()'s; placed
    // next. Null for an id already placed in this pass: one row per id.
    template <class Make>
    Row *place(qint64 id, Make &&make)
    {
        if (m_kept.contains(id))
            return nullptr;
        Row *row = m_rows.take(id);
        if (!row)
            row = std::forward<Make>(make)();
        m_kept.insert(id, row);
        m_next.append(row);
        return row;
    }
    void placeFixed(QWidget *w) { m_next.append(w); }
    // The row of an id after the last pass, or null.
    Row *find(qint64 id) const { return m_rows.value(id); }
    const QHash<qint64, Row *> &rows() const { return m_rows; }
    // Deletes the rows whose ids went and puts the rest in order at the layout's start. Fixed
    // widgets left out of this pass leave the layout (the caller hides them). True when the
    // order changed.
    bool finish()
    {
        // Compared and taken out of the layout while every widget of the last pass still lives.
        const bool changed = m_next != m_order;
        if (changed) {
            for (QWidget *w : std::as_const(m_order))
                m_layout->removeWidget(w);
        }
        for (Row *gone : std::as_const(m_rows))
            delete gone;
        m_rows = std::move(m_kept);
        m_kept.clear();
        if (changed) {
            for (QWidget *w : std::as_const(m_next))
                m_layout->removeWidget(w);
            for (qsizetype i = 0; i < m_next.size(); ++i)
                m_layout->insertWidget(int(i), m_next.at(i));
            m_order = std::move(m_next);
        }
        m_next.clear();
        return changed;
    }

private:
    QBoxLayout *m_layout = nullptr;
    QHash<qint64, Row *> m_rows;
    QHash<qint64, Row *> m_kept;
    QList<QWidget *> m_order;
    QList<QWidget *> m_next;
};

} // namespace veldra
