/*
 * Finds a text in a thread's messages and provides the bar that drives the search. The search is a
 * plain function over a message list that keeps no state. The bar does not call it: it reports
 * typing, stepping and closing through signals, and whoever owns it searches and hands the result
 * back through setCount. The field keeps the keyboard focus throughout, so an event filter on it
 * turns Enter, Shift+Enter and Escape into the same signals the buttons send.
 */
#include "features/chat/thread_find.h"

#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/accessibility.h"
#include "widgets/icons.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace veldra::chat {

// Matches come in message order, then by position. Only the blank test trims: the search uses the
// text as typed, spaces included. Looking for "aa" in "aaaa" gives starts 0 and 2, since each
// search resumes after the last match.
QList<FindMatch> findInThread(const QList<Message> &messages, const QString &text)
{
    QList<FindMatch> found;
    // An empty text must not reach the loop: its size of 0 would find the same position again
    // without end.
    if (text.trimmed().isEmpty())
        return found;
    for (const Message &m : messages) {
        // A message without a body counts as an empty one and gives no match.
        const QString body = m.body.value_or(QString());
        for (qsizetype at = body.indexOf(text, 0, Qt::CaseInsensitive); at >= 0;
             at = body.indexOf(text, at + text.size(), Qt::CaseInsensitive))
            found.append({m.id, int(at), int(text.size())});
    }
    return found;
}

namespace {

QToolButton *barButton(const QString &icon, const QString &objectName, const QString &name, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setIcon(Icons::icon(icon, palette::color(palette::muted)));
    b->setIconSize(QSize(18, 18));
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(name);
    b->setAccessibleName(name);
    b->setAutoRaise(true);
    return b;
}

} // namespace

ThreadFindBar::ThreadFindBar(QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("threadFindBar"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, palette::color(palette::surface));
    setPalette(p);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(20, 6, 14, 6);
    row->setSpacing(6);
    m_field = new QLineEdit(this);
    m_field->setObjectName(QStringLiteral("threadFindField"));
    m_field->setPlaceholderText(QStringLiteral("Find in conversation"));
    m_field->setAccessibleName(QStringLiteral("Find in conversation"));
    m_field->setFont(AppType::font(13));
    m_field->setClearButtonEnabled(true);
    // The clear button is a tool button inside the line edit and exists only once it has been
    // enabled, so it is named after that.
    for (QToolButton *clear : m_field->findChildren<QToolButton *>())
        clear->setAccessibleName(QStringLiteral("Clear"));
    // On focus the border grows by 1 pixel and the padding shrinks by 1 (1 + 4 = 2 + 3, 1 + 8 = 2
    // + 7), so the text does not shift.
    m_field->setStyleSheet(QStringLiteral("QLineEdit { background: %1; border: 1px solid %1; border-radius: 8px; padding: 4px 8px; }"
                                          "QLineEdit:focus { border: 2px solid %2; padding: 3px 7px; }")
                               .arg(palette::color(palette::neutralTint).name(), palette::color(palette::brand).name()));
    m_field->installEventFilter(this);
    connect(m_field, &QLineEdit::textChanged, this, &ThreadFindBar::textChanged);
    row->addWidget(m_field, 1);
    m_count = new QLabel(this);
    m_count->setObjectName(QStringLiteral("threadFindCount"));
    m_count->setTextFormat(Qt::PlainText);
    m_count->setFont(AppType::font(12));
    QPalette cp = m_count->palette();
    cp.setColor(QPalette::WindowText, palette::color(palette::muted));
    m_count->setPalette(cp);
    // Room for three digits on both sides, so that the buttons stay put while the count changes.
    m_count->setMinimumWidth(QFontMetrics(m_count->font()).horizontalAdvance(QStringLiteral("888 of 888")));
    m_count->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(m_count);
    m_previous = barButton(QStringLiteral("round/expand_less"), QStringLiteral("threadFindPrevious"), QStringLiteral("Previous match"), this);
    m_next = barButton(QStringLiteral("round/expand_more"), QStringLiteral("threadFindNext"), QStringLiteral("Next match"), this);
    auto *close = barButton(QStringLiteral("round/close"), QStringLiteral("threadFindClose"), QStringLiteral("Close search"), this);
    connect(m_previous, &QToolButton::clicked, this, &ThreadFindBar::previous);
    connect(m_next, &QToolButton::clicked, this, &ThreadFindBar::next);
    connect(close, &QToolButton::clicked, this, &ThreadFindBar::closed);
    row->addWidget(m_previous);
    row->addWidget(m_next);
    row->addWidget(close);
    // Starts with no count and both arrows disabled.
    setCount(-1, 0);
}

// Blank while nothing is typed, "0 of 0" when the text has no match, otherwise counted from 1:
// current 2 of total 7 reads "3 of 7".
void ThreadFindBar::setCount(int current, int total)
{
    const bool typed = !m_field->text().trimmed().isEmpty();
    const QString count = !typed ? QString() : total == 0 ? QStringLiteral("0 of 0") : QStringLiteral("%1 of %2").arg(current + 1).arg(total);
    // Heard as well as seen, the focus staying in the field.
    if (count != m_count->text() && isVisible())
        a11y::notify(this, count);
    // Set after the comparison above, which needs the old text to stay quiet when the count has
    // not changed.
    m_count->setText(count);
    m_previous->setEnabled(total > 0);
    m_next->setEnabled(total > 0);
}

bool ThreadFindBar::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if (key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) {
            if (key->modifiers() & Qt::ShiftModifier)
                emit previous();
            else
                emit next();
            // Consumed here, so the line edit does not handle the same key again.
            return true;
        }
        if (key->key() == Qt::Key_Escape) {
            emit closed();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace veldra::chat
