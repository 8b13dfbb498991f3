#pragma once

#include "features/chat/outgoing_files.h"

#include <QWidget>

#include <functional>
#include <memory>

class QLabel;
class QMimeData;
class QPlainTextEdit;
class QPushButton;
class QToolButton;

namespace veldra {

namespace graph {
class ProviderContainer;
}

namespace chat {

class VoiceRecorder;

class ComposerStore;

// The foot of a thread: the chosen files as chips, attach and microphone buttons, the growing
// text field and the send button, with its hint line. What it holds belongs to its conversation:
// when it closes, the text, the files and a recording (stopped, kept as a note) wait in the
// composer store for the conversation's next composer. What is typed also survives a session the
// service ends, for the same user.
class Composer : public QWidget {
    Q_OBJECT
public:
    Composer(graph::ProviderContainer &graph, qint64 conversationId, QWidget *parent = nullptr);
    ~Composer() override;

    QPlainTextEdit *field() const { return m_field; }
    QPushButton *sendButton() const { return m_sendButton; }
    QToolButton *attachButton() const { return m_attach; }
    QToolButton *micButton() const { return m_mic; }

    // While a send is in flight, Enter and the button keep the text and files.
    void setSending(bool sending);
    // Takes the text and files for sending: nothing to send, files over the limits or a send in
    // flight leave everything as it is; otherwise field and chips are cleared and `submitted` fires.
    void submit();
    // What failed to send, back: the text in front of what was typed since, on its own line, the
    // files before those chosen since.
    void restore(const QString &text, const QList<OutgoingFile> &files);

    // Files to go with the next message; those that cannot be read are named in the notice.
    void addFiles(const QStringList &paths);
    // A picture from the clipboard or a drop, kept as a PNG file until the composer goes.
    void addPicture(const QImage &image);
    // What a paste or drop carries: local files or a picture. False when it carries neither.
    bool takeMimeData(const QMimeData *data);
    void removeFile(int index);
    const QList<OutgoingFile> &files() const { return m_files; }
    // Throws the files and a recording away (the user agreed to lose them).
    void dropAttachments();
    // A recording runs, or a finished one is still being written.
    bool isRecording() const;
    // The line under the chips that says why files cannot be sent; hidden when all is well.
    QLabel *notice() const { return m_notice; }
    // The microphone button's recording: the bar with the red dot, the time, "Cancel" and "Send"
    // stands in place of the field while it runs.
    void startRecording();
    QWidget *recordingBar() const { return m_recordBar; }
    VoiceRecorder *recorder() const { return m_recorder; }
    // What the attach button asks for files with; a file dialog unless replaced (tests).
    void setFilePicker(std::function<QStringList()> picker) { m_picker = std::move(picker); }

signals:
    void submitted(const QString &text, const QList<veldra::chat::OutgoingFile> &files);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void fitField();
    void endRecording();
    void syncChips();
    void pickFiles();
    // The session's user went: the files and a recording wait for that user's return.
    void keepForUser();

    QWidget *m_chips;
    QWidget *m_inputRow;
    QWidget *m_recordBar;
    QLabel *m_recordTime;
    VoiceRecorder *m_recorder = nullptr;
    QLabel *m_notice;
    QList<OutgoingFile> m_files;
    std::shared_ptr<ComposerStore> m_store;
    qint64 m_conversationId;
    qint64 m_userId = 0; // the session's user; 0 once that session is over
    int m_pastedCount = 0;
    bool m_noteComing = false; // a finished recording is still being written
    std::function<QStringList()> m_picker;
    QToolButton *m_attach;
    QToolButton *m_mic;
    QPlainTextEdit *m_field;
    QPushButton *m_sendButton;
    bool m_sending = false;
};

} // namespace chat
} // namespace veldra
