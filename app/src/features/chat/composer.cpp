/*
 * Builds the message input of one conversation and turns what the user types, attaches, pastes or
 * records into a submitted signal carrying text and files. Attachments from the file dialog, a
 * paste, a drop or the recorder end up in m_files, and syncChips() must follow each change of that
 * list to redraw the chips and the notice. The input row and the recording bar take turns on
 * screen as a recording starts and ends. The composer store holds unsent text, files and notes
 * between lifetimes of this widget: the constructor takes them back, the destructor and a sign-out
 * hand them over.
 */
#include "features/chat/composer.h"

#include "core/format.h"
#include "core/graph/bind.h"
#include "features/auth/auth_controller.h"
#include "features/auth/kept_drafts.h"
#include "features/auth/kept_typing.h"
#include "features/chat/composer_store.h"
#include "features/chat/message_thread_controller.h"
#include "features/chat/message_attachments.h"
#include "features/chat/voice_recorder.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/flow_layout.h"
#include "widgets/icons.h"
#include "widgets/primitives.h"
#include "widgets/snack_bar.h"
#include "widgets/tint_box.h"

#include <QAbstractTextDocumentLayout>
#include <QFileDialog>
#include <QImage>
#include <QMimeData>
#include <QDir>
#include <QUrl>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextBlock>
#include <QTextLayout>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace veldra::chat {

namespace {

constexpr int kMaxLines = 5;

// The button shows only an icon, so the name serves both as its tooltip and as its accessible
// name.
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

// Files and pictures pasted or dropped into the field become chips, not text.
class ComposerField : public QPlainTextEdit {
public:
    ComposerField(Composer *composer) : QPlainTextEdit(composer), m_composer(composer) {}

protected:
    bool canInsertFromMimeData(const QMimeData *source) const override
    {
        // A plain text field refuses a paste or drop that holds no text. Pictures and URLs are let
        // through here so that they reach insertFromMimeData().
        return source->hasImage() || source->hasUrls() || QPlainTextEdit::canInsertFromMimeData(source);
    }
    void insertFromMimeData(const QMimeData *source) override
    {
        // The composer is asked first. It declines data with neither a local file nor a picture,
        // so a copied web address is still pasted as text.
        if (!m_composer->takeMimeData(source))
            QPlainTextEdit::insertFromMimeData(source);
    }

private:
    // Kept apart from the Qt parent: adding the field to the input row's layout makes that row its
    // parent, so parentWidget() would not give the composer.
    Composer *m_composer;
};

// Picks the chip's icon by the major MIME type: "image/png" gets the picture icon, "audio/ogg" the
// microphone, and "application/pdf" or an empty type the general file icon.
QString fileIcon(const QString &mimeType)
{
    if (mimeType.startsWith(QLatin1String("image/")))
        return QStringLiteral("outlined/image");
    if (mimeType.startsWith(QLatin1String("audio/")))
        return QStringLiteral("round/mic_none");
    return QStringLiteral("outlined/insert_drive_file");
}

} // namespace

Composer::~Composer()
{
    // A zero user id means there is nobody to hold the draft for. That is also the state
    // keepForUser() leaves behind, so what it has already stored is not overwritten here with a
    // later, emptier draft.
    if (m_userId == 0) {
        if (m_recorder && isRecording())
            m_recorder->cancel();
        return;
    }
    // Closing the thread: a recording stops and waits as a note with the rest.
    if (m_recorder && isRecording()) {
        // The recorder is a child of this widget and would be deleted with it, so the store gets
        // it while this body still runs.
        m_store->adoptRecording(m_userId, m_conversationId, m_recorder);
        m_recorder = nullptr;
    }
    // The field can still be read here, since QWidget deletes its children only after this body
    // has ended.
    m_store->hold(m_userId, m_conversationId, {.text = m_field->toPlainText(), .files = m_files});
}

Composer::Composer(graph::ProviderContainer &graph, qint64 conversationId, QWidget *parent)
    : QWidget(parent), m_store(graph.read(composerStoreProvider)), m_conversationId(conversationId)
{
    setObjectName(QStringLiteral("composer"));
    setAutoFillBackground(true);
    QPalette p = palette();
    p.setColor(QPalette::Window, palette::color(palette::surface));
    setPalette(p);
    auto *cl = new QVBoxLayout(this);
    cl->setContentsMargins(16, 12, 16, 10);
    cl->setSpacing(6);
    m_chips = new QWidget(this);
    m_chips->setObjectName(QStringLiteral("composerChips"));
    new FlowLayout(m_chips, 6, 6);
    m_chips->layout()->setContentsMargins(0, 0, 0, 0);
    m_chips->hide();
    cl->addWidget(m_chips);
    m_notice = new QLabel(this);
    m_notice->setObjectName(QStringLiteral("composerNotice"));
    m_notice->setTextFormat(Qt::PlainText);
    m_notice->setWordWrap(true);
    m_notice->setFont(AppType::font(11));
    QPalette np = m_notice->palette();
    np.setColor(QPalette::WindowText, palette::color(palette::danger));
    m_notice->setPalette(np);
    m_notice->hide();
    cl->addWidget(m_notice);
    // Adding a widget to this row's layout makes the row its parent, so hiding the row hides the
    // attach button, microphone, field and send button together.
    m_inputRow = new QWidget(this);
    auto *crow = new QHBoxLayout(m_inputRow);
    crow->setContentsMargins(0, 0, 0, 0);
    crow->setSpacing(4);
    m_attach = iconButton(QStringLiteral("round/attach_file"), QStringLiteral("attachButton"), QStringLiteral("Attach file"), this);
    m_mic = iconButton(QStringLiteral("round/mic_none"), QStringLiteral("micButton"), QStringLiteral("Record voice note"), this);
    connect(m_attach, &QToolButton::clicked, this, &Composer::pickFiles);
    crow->addWidget(m_attach, 0, Qt::AlignBottom);
    crow->addWidget(m_mic, 0, Qt::AlignBottom);
    crow->addSpacing(4);
    m_field = new ComposerField(this);
    m_field->setObjectName(QStringLiteral("composerField"));
    m_field->setPlaceholderText(QStringLiteral("Type a message..."));
    m_field->setAccessibleName(QStringLiteral("Message"));
    m_field->setTabChangesFocus(true);
    m_field->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_field->setFont(AppType::font(13));
    // Border and padding add up to the same in both states: 1 + 4 and 2 + 3 vertically, 1 + 8 and
    // 2 + 7 horizontally. The text therefore does not jump on focus, and fitField() can count 5
    // pixels for each of the top and bottom edges.
    m_field->setStyleSheet(QStringLiteral("QPlainTextEdit { background: %1; border: 1px solid %1; border-radius: 8px; padding: 4px 8px; }"
                                          "QPlainTextEdit:focus { border: 2px solid %2; padding: 3px 7px; }")
                               .arg(palette::color(palette::neutralTint).name(), palette::color(palette::brand).name()));
    m_field->installEventFilter(this);
    // Follows the laid-out document rather than the keystrokes, so pasted, restored and cleared
    // text adjusts the height too.
    connect(m_field->document()->documentLayout(), &QAbstractTextDocumentLayout::documentSizeChanged, this,
            [this] { fitField(); });
    crow->addWidget(m_field, 1, Qt::AlignBottom);
    // Both helpers get a key made from the conversation id, for example "conversation:7" in the
    // second, which keeps the drafts of different threads apart.
    keepTypingAcrossSessions(graph, m_field, MessageThreadController::draftKey(conversationId));
    keepDraftOnThisComputer(graph, m_field, QStringLiteral("conversation:%1").arg(conversationId));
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
    cl->addWidget(m_inputRow);

    m_recordBar = new QWidget(this);
    m_recordBar->setObjectName(QStringLiteral("recordingBar"));
    auto *rrow = new QHBoxLayout(m_recordBar);
    rrow->setContentsMargins(8, 0, 0, 0);
    rrow->setSpacing(10);
    auto *dot = new TintBox(palette::color(palette::danger), -1, m_recordBar);
    dot->setObjectName(QStringLiteral("recordingDot"));
    dot->setFixedSize(10, 10);
    rrow->addWidget(dot);
    m_recordTime = textLabel(QStringLiteral("0:00"), AppType::font(13, 600), palette::color(palette::ink), m_recordBar);
    m_recordTime->setObjectName(QStringLiteral("recordingTime"));
    m_recordTime->setAccessibleName(QStringLiteral("Recording time"));
    rrow->addWidget(m_recordTime);
    rrow->addStretch(1);
    auto *cancel = new QPushButton(QStringLiteral("Cancel"), m_recordBar);
    cancel->setObjectName(QStringLiteral("recordCancel"));
    cancel->setCursor(Qt::PointingHandCursor);
    cancel->setFlat(true);
    cancel->setAccessibleName(QStringLiteral("Cancel recording"));
    rrow->addWidget(cancel);
    auto *sendNote = new QPushButton(QStringLiteral("Send"), m_recordBar);
    sendNote->setObjectName(QStringLiteral("recordSend"));
    sendNote->setCursor(Qt::PointingHandCursor);
    sendNote->setAccessibleName(QStringLiteral("Send voice note"));
    sendNote->setFixedHeight(36);
    sendNote->setStyleSheet(QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 18px; padding: 0 18px; font-weight: 600; }"
                                           "QPushButton:hover { background: %3; }")
                                .arg(palette::color(palette::brand).name(), palette::color(palette::white).name(),
                                     palette::color(palette::brand).darker(115).name()));
    rrow->addWidget(sendNote);
    // As high as the send button, so with a one-line field the composer keeps its height when the
    // bar replaces the input row.
    m_recordBar->setFixedHeight(44);
    m_recordBar->hide();
    cl->addWidget(m_recordBar);
    connect(cancel, &QPushButton::clicked, this, [this] {
        m_recorder->cancel();
        endRecording();
    });
    // The flag goes up before finish(), so the finished handler sees that sending was asked for
    // however soon it runs. It also keeps isRecording() true until the note arrives.
    connect(sendNote, &QPushButton::clicked, this, [this] {
        m_noteComing = true;
        m_recorder->finish();
        endRecording();
    });
    connect(m_mic, &QToolButton::clicked, this, &Composer::startRecording);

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

    // This comes after the widgets are built, because restore() writes to the field, the chips and
    // the notice. Without a signed-in user nothing is taken from the store and the composer is not
    // attached to it.
    if (const auto user = graph.read(currentUserProvider)) {
        m_userId = user->id;
        if (auto held = m_store->take(m_userId, conversationId))
            restore(held->text, held->files);
        m_store->attach(conversationId, this);
        // Reacts only to the user going away. keepForUser() sets the id to zero, so a second empty
        // value does nothing.
        graph::bind(graph, currentUserProvider, this, [this](const std::shared_ptr<const User> &u) {
            if (!u && m_userId != 0)
                keepForUser();
        });
    }
}

// Hands the attachments to the store when the user signs out while the composer stays open. With
// m_recorder null, the next startRecording() makes a new recorder.
void Composer::keepForUser()
{
    // The text goes with the kept typing; the files and a note wait in the store.
    if (m_recorder && isRecording()) {
        m_store->adoptRecording(m_userId, m_conversationId, m_recorder);
        m_recorder = nullptr;
        m_noteComing = false;
        m_recordBar->hide();
        m_inputRow->show();
    }
    m_store->hold(m_userId, m_conversationId, {.files = std::exchange(m_files, {})});
    syncChips();
    // Cleared last, since the calls above file everything under this id. From here on the
    // destructor stores nothing more.
    m_userId = 0;
}

// Also true after "Send" on the bar while the finished note is still on its way, so closing the
// thread or signing out in that gap hands the recorder over as well.
bool Composer::isRecording() const
{
    return m_recorder && (m_recorder->isRecording() || m_noteComing);
}

// Discards a running recording, a note still on its way and the chips, but leaves the typed text.
// The recorder object stays for the next recording.
void Composer::dropAttachments()
{
    if (m_recorder && isRecording()) {
        m_recorder->cancel();
        m_noteComing = false;
        endRecording();
    }
    if (!m_files.isEmpty()) {
        m_files.clear();
        syncChips();
    }
}

// The flag is needed besides the disabled button: Enter calls submit() directly, and a finished
// note checks the flag too.
void Composer::setSending(bool sending)
{
    m_sending = sending;
    m_sendButton->setEnabled(!sending);
}

// Trimming only decides whether there is anything to send; the text itself goes out as typed.
// Three spaces with no file do nothing, while three spaces with a file are submitted.
void Composer::submit()
{
    const QString text = m_field->toPlainText();
    if ((text.trimmed().isEmpty() && m_files.isEmpty()) || m_sending)
        return;
    // Checked before anything is emptied, so a refused send leaves the text and the chips in place
    // beside the notice.
    if (const QString problem = outgoingProblem(m_files); !problem.isEmpty()) {
        m_notice->setText(problem);
        m_notice->show();
        return;
    }
    // The composer is emptied before the signal goes out. A receiver that calls restore() straight
    // away then finds it empty, and what it puts back is not wiped by the clearing.
    const QList<OutgoingFile> files = std::exchange(m_files, {});
    m_field->clear();
    syncChips();
    emit submitted(text, files);
}

// Puts text and files back in front of whatever was added since. Restoring "hello" over a typed
// "there" gives "hello", a line break and "there"; file a restored over file b gives a, b. Empty
// arguments leave their part alone.
void Composer::restore(const QString &text, const QList<OutgoingFile> &files)
{
    if (!text.isEmpty()) {
        const QString typed = m_field->toPlainText();
        m_field->setPlainText(typed.isEmpty() ? text : text + QLatin1Char('\n') + typed);
        // setPlainText() puts the cursor at the start, so it is moved to the end for typing to go
        // on there.
        QTextCursor cursor = m_field->textCursor();
        cursor.movePosition(QTextCursor::End);
        m_field->setTextCursor(cursor);
    }
    if (!files.isEmpty()) {
        m_files = files + m_files;
        syncChips();
    }
}

void Composer::startRecording()
{
    // Made on first use and then reused, so the signals are connected once per recorder and a
    // second recording does not deliver its note twice.
    if (!m_recorder) {
        m_recorder = new VoiceRecorder(this);
        m_recorder->setFolder(m_store->newFolder());
        connect(m_recorder, &VoiceRecorder::elapsedChanged, this,
                [this](qint64 ms) { m_recordTime->setText(Fmt::duration(ms / 1000)); });
        connect(m_recorder, &VoiceRecorder::failed, this, [this](const QString &message) {
            // No note will come any more; left up, the flag would keep isRecording() true.
            m_noteComing = false;
            endRecording();
            SnackBar::show(this, message);
        });
        connect(m_recorder, &VoiceRecorder::finished, this, [this](const OutgoingFile &note) {
            // Read and lowered in one step, so the request counts for this note only and the flag
            // is already down when submitted() goes out.
            const bool sendAsked = std::exchange(m_noteComing, false);
            // Five minutes end a recording by themselves.
            if (m_recordBar->isVisible())
                endRecording();
            // Then it waits as a chip for the user's "Send"; so it does while a send is in flight,
            // which would drop it.
            if (!sendAsked || m_sending) {
                m_files.append(note);
                syncChips();
                return;
            }
            // The note goes out alone with an empty text; typed text and waiting chips stay in the
            // composer.
            emit submitted(QString(), {note});
        });
    }
    // If the recorder does not start, the input row simply stays on screen.
    if (!m_recorder->start())
        return;
    // The label still shows the last time of an earlier recording until the first elapsedChanged.
    m_recordTime->setText(QStringLiteral("0:00"));
    m_inputRow->hide();
    m_recordBar->show();
    // The field that had the focus is now hidden, so the keyboard moves to the bar. The button is
    // found by the object name set in the constructor and used without a null check, so both names
    // must change together.
    m_recordBar->findChild<QPushButton *>(QStringLiteral("recordSend"))->setFocus(Qt::OtherFocusReason);
}

// Only swaps the rows and returns the focus. It does not stop the recorder, so callers cancel or
// finish it themselves.
void Composer::endRecording()
{
    m_recordBar->hide();
    m_inputRow->show();
    m_field->setFocus(Qt::OtherFocusReason);
}

void Composer::pickFiles()
{
    // A picker, when set, takes the place of the dialog. A cancelled dialog gives an empty list,
    // which adds nothing.
    const QStringList paths = m_picker ? m_picker() : QFileDialog::getOpenFileNames(this, QStringLiteral("Attach files"));
    addFiles(paths);
    m_field->setFocus(Qt::OtherFocusReason);
}

// Readable files are added even when others in the same list fail. Paths are not compared with the
// list, so the same file picked twice makes two chips.
void Composer::addFiles(const QStringList &paths)
{
    QStringList unreadable;
    for (const QString &path : paths) {
        if (const auto file = describeFile(path))
            m_files.append(*file);
        else
            unreadable << QFileInfo(path).fileName();
    }
    // Must come before the message below, because syncChips() rewrites the notice and would erase
    // it.
    syncChips();
    if (!unreadable.isEmpty()) {
        m_notice->setText(QStringLiteral("%1 cannot be read.").arg(unreadable.join(QStringLiteral(", "))));
        m_notice->show();
    }
}

void Composer::addPicture(const QImage &image)
{
    if (image.isNull())
        return;
    // In the store's folder: the picture may wait there after this composer has gone.
    const QString folder = m_store->newFolder();
    // The first picture has no number and the second becomes "Pasted picture 2.png". The count
    // rises before saving, so a failed save uses up a number as well.
    const QString name = ++m_pastedCount == 1 ? QStringLiteral("Pasted picture.png")
                                              : QStringLiteral("Pasted picture %1.png").arg(m_pastedCount);
    const QString path = QDir(folder).filePath(name);
    // The folder is tested before saving: with an empty one the path would be relative and the
    // picture would land in the working directory.
    if (folder.isEmpty() || !image.save(path, "PNG")) {
        m_notice->setText(QStringLiteral("The picture could not be kept for sending."));
        m_notice->show();
        return;
    }
    addFiles({path});
}

// Returns true when the data was dealt with here, and false when the field should insert it as
// text. Local files win over a picture in the same data, so a copied file keeps its own name and
// format. Web addresses beside local files are skipped.
bool Composer::takeMimeData(const QMimeData *data)
{
    QStringList paths;
    for (const QUrl &url : data->urls()) {
        if (url.isLocalFile())
            paths << url.toLocalFile();
    }
    if (!paths.isEmpty()) {
        addFiles(paths);
        return true;
    }
    if (data->hasImage()) {
        addPicture(qvariant_cast<QImage>(data->imageData()));
        // True even if the picture could not be stored; the notice then tells the user, and
        // nothing is pasted as text.
        return true;
    }
    return false;
}

void Composer::removeFile(int index)
{
    // The index dates from when the chip was built and the click arrives queued, so the list may
    // have become shorter in between.
    if (index < 0 || index >= m_files.size())
        return;
    m_files.removeAt(index);
    syncChips();
    m_field->setFocus(Qt::OtherFocusReason);
}

// Rebuilds all chips from m_files rather than patching them, so the index held by each remove
// button matches its file's place in the list. It also sets the notice anew, replacing any earlier
// message.
void Composer::syncChips()
{
    clearLayout(m_chips->layout());
    for (qsizetype i = 0; i < m_files.size(); ++i) {
        const OutgoingFile &f = m_files.at(i);
        auto *chip = new TintBox(palette::color(palette::neutralTint), 8, m_chips);
        chip->setBorder(palette::color(palette::border));
        chip->setObjectName(QStringLiteral("fileChip"));
        chip->setAccessibleName(QStringLiteral("%1, %2").arg(f.name, Fmt::fileSize(f.size)));
        auto *row = new QHBoxLayout(chip);
        row->setContentsMargins(8, 4, 4, 4);
        row->setSpacing(6);
        row->addWidget(iconLabel(fileIcon(f.mimeType), 16, palette::color(palette::muted), chip));
        // Cut to a fixed width here: a chip is as wide as it asks to be.
        const QFont nameFont = AppType::font(12, 600);
        // Cut in the middle so that the start of the name and its extension stay readable; the
        // tooltip has the full name.
        auto *name = textLabel(QFontMetrics(nameFont).elidedText(f.name, Qt::ElideMiddle, 180), nameFont, palette::color(palette::ink), chip);
        name->setObjectName(QStringLiteral("fileChipName"));
        name->setToolTip(f.name);
        row->addWidget(name);
        auto *size = textLabel(Fmt::fileSize(f.size), AppType::font(10.5), palette::color(palette::subtle), chip);
        size->setObjectName(QStringLiteral("fileChipSize"));
        row->addWidget(size);
        auto *remove = iconButton(QStringLiteral("round/close"), QStringLiteral("fileChipRemove"), QStringLiteral("Remove %1").arg(f.name), chip);
        remove->setIconSize(QSize(14, 14));
        remove->setAutoRaise(true);
        // Queued: the chip and this button go with the removal.
        connect(remove, &QToolButton::clicked, this, [this, i] { removeFile(int(i)); }, Qt::QueuedConnection);
        row->addWidget(remove);
        m_chips->layout()->addWidget(chip);
    }
    m_chips->setVisible(!m_files.isEmpty());
    // Worked out again on each change, so removing the file that caused a problem also takes the
    // message away.
    const QString problem = outgoingProblem(m_files);
    m_notice->setText(problem);
    m_notice->setVisible(!problem.isEmpty());
}

// One line at first, growing with the text up to five lines, then it scrolls.
void Composer::fitField()
{
    // Counts lines as wrapped, not paragraphs: one paragraph wrapped over two lines plus a short
    // one make three. A block without a layout yet counts as one line.
    int lines = 0;
    for (QTextBlock b = m_field->document()->begin(); b.isValid(); b = b.next())
        lines += (b.layout() && b.layout()->lineCount() > 0) ? b.layout()->lineCount() : 1;
    lines = qBound(1, lines, kMaxLines);
    const QFontMetrics fm(m_field->font());
    // The 5 is the border plus padding from the field's style sheet and must change with it. With
    // a document margin of 4 the frame is 18; at a line spacing of 17, one line gives 35 and is
    // raised to 40, three give 69, and seven are held to five, giving 103.
    const int frame = 2 * 5 + 2 * int(m_field->document()->documentMargin());
    const int height = qMax(40, lines * fm.lineSpacing() + frame);
    // A new height can lead back here through the document's size signal, so an unchanged height
    // is left alone.
    if (m_field->height() != height)
        m_field->setFixedHeight(height);
}

bool Composer::eventFilter(QObject *watched, QEvent *event)
{
    // Enter sends; Shift+Enter adds a line break.
    if (watched == m_field && event->type() == QEvent::KeyPress) {
        auto *key = static_cast<QKeyEvent *>(event);
        // Key_Enter is the one on the number pad. Only Shift is tested, so Ctrl+Enter sends as
        // well.
        if ((key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter) && !(key->modifiers() & Qt::ShiftModifier)) {
            submit();
            // The key is used up even when submit() declines to send, so Enter on an empty field
            // adds no line break.
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace veldra::chat
