#pragma once

#include <QWidget>

class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace veldra {

namespace graph {
class ProviderContainer;
}

namespace chat {

// The foot of a thread: attach and microphone buttons, the growing text field and the send
// button, with its hint line. What is typed is kept across sessions under `draftKey`.
class Composer : public QWidget {
    Q_OBJECT
public:
    Composer(graph::ProviderContainer &graph, const QString &draftKey, QWidget *parent = nullptr);

    QPlainTextEdit *field() const { return m_field; }
    QPushButton *sendButton() const { return m_sendButton; }
    QToolButton *attachButton() const { return m_attach; }
    QToolButton *micButton() const { return m_mic; }

    // While a send is in flight, Enter and the button keep the text in the field.
    void setSending(bool sending);
    // Takes the text for sending: blank text or a send in flight leave the field as it is and
    // give nothing; otherwise the field is cleared and `submitted` fires.
    void submit();
    // A text that failed to send, back in front of what was typed since, on its own line.
    void restoreText(const QString &text);

signals:
    void submitted(const QString &text);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitField();

    QToolButton *m_attach;
    QToolButton *m_mic;
    QPlainTextEdit *m_field;
    QPushButton *m_sendButton;
    bool m_sending = false;
};

} // namespace chat
} // namespace veldra
