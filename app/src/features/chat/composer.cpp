#include "features/chat/composer.h"

#include "features/auth/kept_typing.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/icons.h"
#include "widgets/primitives.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

namespace veldra::chat {

namespace {

constexpr int kMaxLines = 5;

QToolButton *iconButton(const QString &icon, const QString &objectName, const QString &name, QWidget *parent)
{
    auto *b = new QToolButton(parent);
    b->setObjectName(objectName);
    b->setIcon(Icons::icon(icon, palette::color(palette::muted)));
    b->setIconSize(QSize(20, 20));
    b->setCursor(Qt::PointingHandCursor);
    b->setToolTip(name);
    b->setAccessibleName(name);
    return b;
}

} // namespace

Composer::Composer(graph::ProviderContainer &graph, const QString &draftKey, QWidget *parent)
    : QWidget(parent)
{
    setObjectName(QStringLiteral("composer"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, palette::color(palette::surface));
    setPalette(p);
    auto *cl = new QVBoxLayout(this);
    cl->setContentsMargins(16, 12, 16, 10);
    cl->setSpacing(6);
    auto *crow = new QHBoxLayout;
    crow->setSpacing(4);
    m_attach = iconButton(QStringLiteral("round/attach_file"), QStringLiteral("attachButton"), QStringLiteral("Attach file"), this);
    m_mic = iconButton(QStringLiteral("round/mic_none"), QStringLiteral("micButton"), QStringLiteral("Record voice note"), this);
    crow->addWidget(m_attach, 0, Qt::AlignBottom);
    crow->addWidget(m_mic, 0, Qt::AlignBottom);
    crow->addSpacing(4);
    m_field = new QPlainTextEdit(this);
    m_field->setObjectName(QStringLiteral("composerField"));
    m_field->setPlaceholderText(QStringLiteral("Type a message..."));
    m_field->setAccessibleName(QStringLiteral("Message"));
    m_field->setTabChangesFocus(true);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->setFont(AppType::font(13));
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %1; border-radius: 8px; padding: 4px 8px; }"
                                          "QPlainTextEdit:focus { border: 1px solid %2; padding: 4px 8px; }")
                               .arg(palette::color(palette::neutralTint).name(), palette::color(palette::brand).name()));
    m_field->installEventFilter(this);
    connect(m_field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitField(); });
    crow->addWidget(m_field, 1, Qt::AlignBottom);
    keepTypingAcrossSessions(graph, m_field, draftKey);
    crow->addSpacing(8);
    m_sendButton = new QPushButton(this);
    m_sendButton->setObjectName(QStringLiteral("sendButton"));
    m_sendButton->setToolTip(QStringLiteral("Send"));
    m_sendButton->setAccessibleName(QStringLiteral("Send message"));
    m_sendButton->setFixedSize(44, 44);
    m_sendButton->setIcon(Icons::icon(QStringLiteral("round/send"), palette::color(palette::white)));
    m_sendButton->setIconSize(QSize(20, 20));
    m_sendButton->setCursor(Qt::PointingHandCursor);
    m_sendButton->setStyleSheet(QStringLiteral("QPushButton { background: %1; border: none; border-radius: 22px; padding: 0; }"
                                               "QPushButton:hover { background: %2; }"
                                               "QPushButton:disabled { background: %3; }")
                                    .arg(palette::color(palette::brand).name(),
                                         palette::color(palette::brand).darker(115).name(),
                                         palette::color(palette::brand, 0.5).name(QColor::HexArgb)));
    connect(m_sendButton, &QPushButton::clicked, this, &Composer::submit);
    crow->addWidget(m_sendButton, 0, Qt::AlignBottom);
    cl->addLayout(crow);
    auto *hints = new QHBoxLayout;
    auto *hint = textLabel(QStringLiteral("Enter to send · Shift + Enter for a new line"), AppType::font(10.5),
                           AppType::color(TextRole::bodySmall), this);
    hint->setObjectName(QStringLiteral("composerHint"));
    hints->addWidget(hint);
    hints->addStretch(1);
    auto *e2e = textLabel(QStringLiteral("Reverb E2E"), AppType::font(10.5), palette::color(palette::success), this);
    e2e->setObjectName(QStringLiteral("composerE2e"));
    hints->addWidget(e2e);
    cl->addLayout(hints);
    fitField();
}

void Composer::setSending(bool sending)
{
    m_sending = sending;
    m_sendButton->setEnabled(!sending);
}

void Composer::submit()
{
    const QString text = m_field->toPlainText();
    if (text.trimmed().isEmpty() || m_sending)
        return;
    m_field->clear();
    emit submitted(text);
}

void Composer::restoreText(const QString &text)
{
    const QString typed = m_field->toPlainText();
    m_field->setPlainText(typed.isEmpty() ? text : text + QLatin1Char('\n') + typed);
    QTextCursor cursor = m_field->textCursor();
    cursor.movePosition(QTextCursor::End);
    m_field->setTextCursor(cursor);
}

// One line at first, growing with the text up to five lines, then it scrolls.
void Composer::fitField()
{
    int lines = 0;
    for (QTextBlock b = m_field->document()->begin(); b.isValid(); b = b.next())
        lines += (b.layout() && b.layout()->lineCount() > 0) ? b.layout()->lineCount() : 1;
    lines = qBound(1, lines, kMaxLines);
    const QFontMetrics fm(m_field->font());
    const int frame = 2 * 5 + 2 * int(m_field->document()->documentMargin());
    const int height = qMax(40, lines * fm.lineSpacing() + frame);
    if (m_field->height() != height)
        m_field->setFixedHeight(height);
}

bool Composer::eventFilter(QObject *watched, QEvent *event)
{
    // Enter sends; Shift+Enter adds a line break.
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            submit();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace veldra::chat
