#pragma once

#include "models/message.h"

#include <QList>
#include <QWidget>

class QLabel;
class QLineEdit;
class QToolButton;

namespace veldra::chat {

struct FindMatch {
    qint64 messageId = 0;
    int start = 0;
    int length = 0;
    bool operator==(const FindMatch &) const = default;
};

// Where `text` occurs in the bodies of `messages`, top to bottom, ignoring case; occurrences do not
// overlap. A blank text finds nothing.
QList<FindMatch> findInThread(const QList<Message> &messages, const QString &text);

// The bar under a thread's header: the text to find, "n of m", previous, next and close.
// Enter goes to the next match, Shift+Enter to the previous one, Escape closes.
class ThreadFindBar : public QWidget {
    Q_OBJECT
public:
    explicit ThreadFindBar(QWidget *parent = nullptr);

    QLineEdit *field() const { return m_field; }
    QLabel *countLabel() const { return m_count; }
    // `current` from 0; -1 with `total` 0 when nothing matches.
    void setCount(int current, int total);

signals:
    void textChanged(const QString &text);
    void next();
    void previous();
    void closed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QLineEdit *m_field;
    QLabel *m_count;
    QToolButton *m_previous;
    QToolButton *m_next;
};

} // namespace veldra::chat
