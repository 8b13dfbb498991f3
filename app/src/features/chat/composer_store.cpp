/*
 * Keeps the text and files of closed composers by conversation id and hands them to the next
 * composer that asks. Holdings enter through `hold` and leave through `take`; both first drop what
 * a different user left, so the map belongs to one user id at a time. Failed sends and recordings
 * that finish late go to an open composer if one qualifies, and otherwise into the same map. The
 * discard functions look at held files, open composers and adopted recorders together, and
 * `confirmDiscard` asks the user before anything is thrown away.
 */
#include "features/chat/composer_store.h"

#include "features/chat/composer.h"
#include "features/chat/voice_recorder.h"

#include <QDir>
#include <QFile>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>

namespace veldra::chat {

ComposerStore::ComposerStore() = default;

ComposerStore::~ComposerStore()
{
    // The recorders go with the store, before the folder they write into.
    for (VoiceRecorder *recorder : m_recordings.keys())
        delete recorder;
}

QString ComposerStore::newFolder()
{
    // Made on first need. If creation fails, the invalid object stays, so later calls return an
    // empty path as well.
    if (!m_folder)
        m_folder = std::make_unique<QTemporaryDir>();
    if (!m_folder->isValid())
        return {};
    // The counter goes up before use, giving subfolders "1", "2" and so on, so files with equal
    // names from two callers do not collide.
    const QString path = m_folder->filePath(QString::number(++m_folders));
    return QDir().mkpath(path) ? path : QString();
}

void ComposerStore::attach(qint64 conversationId, Composer *composer)
{
    // Replaces an earlier composer of the same conversation. Nothing detaches: the QPointer turns
    // null when the composer is destroyed, so readers of `m_open` must test it.
    m_open.insert(conversationId, composer);
}

void ComposerStore::forgetOtherUser(qint64 userId)
{
    if (userId == m_userId)
        return;
    // The ids are copied first because the signals go out after the map is cleared; a slot that
    // calls `isUnsent` then already reads the new state.
    const QList<qint64> ids = m_held.keys();
    for (const ComposerHolding &h : std::as_const(m_held))
        removeOwnFiles(h.files);
    m_held.clear();
    m_userId = userId;
    for (qint64 id : ids)
        emit changed(id);
}

void ComposerStore::hold(qint64 userId, qint64 conversationId, ComposerHolding holding)
{
    forgetOtherUser(userId);
    if (holding.text.isEmpty() && holding.files.isEmpty())
        return;
    // operator[] creates a missing entry, which is why an empty holding has returned by now. With
    // "a" held and "b" arriving, the text becomes "a", a line break, "b".
    ComposerHolding &kept = m_held[conversationId];
    if (!holding.text.isEmpty())
        kept.text = kept.text.isEmpty() ? holding.text : kept.text + QLatin1Char('\n') + holding.text;
    kept.files += holding.files;
    // Once set, the mark stays through later holds until the entry is taken or thrown away.
    kept.unsent = kept.unsent || holding.unsent;
    emit changed(conversationId);
}

std::optional<ComposerHolding> ComposerStore::take(qint64 userId, qint64 conversationId)
{
    forgetOtherUser(userId);
    const auto it = m_held.find(conversationId);
    if (it == m_held.end())
        return std::nullopt;
    ComposerHolding held = std::move(it.value());
    // Erased before the signal, so a slot may change the map without upsetting the iterator.
    m_held.erase(it);
    if (held.unsent)
        emit changed(conversationId);
    return held;
}

bool ComposerStore::giveBack(qint64 userId, qint64 conversationId, const QString &text, const QList<OutgoingFile> &files)
{
    // Only one the user can see: a page left behind still has its composer for a moment.
    if (Composer *open = m_open.value(conversationId); open && open->isVisible()) {
        open->restore(text, files);
        return true;
    }
    hold(userId, conversationId, {.text = text, .files = files, .unsent = true});
    return false;
}

void ComposerStore::adoptRecording(qint64 userId, qint64 conversationId, VoiceRecorder *recorder)
{
    recorder->disconnect(); // from the composer that goes
    // A QObject is deleted with its parent, so the recorder must change parents before the
    // composer goes.
    recorder->setParent(this);
    m_recordings.insert(recorder, conversationId);
    connect(recorder, &VoiceRecorder::finished, this, [this, recorder, userId](const OutgoingFile &note) {
        // Leaving the map here keeps the store's destructor from deleting a recorder that is
        // already due for deletion.
        const qint64 conversationId = m_recordings.take(recorder);
        recorder->deleteLater();
        if (m_userId != 0 && userId != m_userId) {
            // Another user has signed in meanwhile: the note is not theirs to find.
            removeOwnFiles({note});
            return;
        }
        // Unlike `giveBack`, this does not ask whether the composer is visible.
        if (Composer *open = m_open.value(conversationId))
            open->restore(QString(), {note});
        else
            hold(userId, conversationId, {.files = {note}});
    });
    connect(recorder, &VoiceRecorder::failed, this, [this, recorder] {
        m_recordings.remove(recorder);
        recorder->deleteLater();
    });
    // Stopped here, or already stopped and still being written.
    recorder->finish();
}

bool ComposerStore::isUnsent(qint64 conversationId) const
{
    return m_held.value(conversationId).unsent;
}

ComposerStore::AtStake ComposerStore::atStake() const
{
    AtStake at;
    auto count = [&at](const QList<OutgoingFile> &files) {
        // A file with a duration sets the first flag, any other the second; flags only go from
        // false to true.
        for (const OutgoingFile &f : files)
            (isVoiceNote(f) ? at.voiceNote : at.files) = true;
    };
    for (const ComposerHolding &h : m_held)
        count(h.files);
    for (const QPointer<Composer> &c : m_open) {
        if (!c)
            continue;
        count(c->files());
        at.voiceNote = at.voiceNote || c->isRecording();
    }
    at.voiceNote = at.voiceNote || !m_recordings.isEmpty();
    return at;
}

QString ComposerStore::discardQuestion() const
{
    const AtStake at = atStake();
    // The note comes first: with a note and two files, only the note is named. Text alone raises
    // no question.
    if (at.voiceNote)
        return QStringLiteral("Discard the voice note?");
    if (at.files)
        return QStringLiteral("Discard the attached files?");
    return {};
}

void ComposerStore::discard()
{
    for (VoiceRecorder *recorder : m_recordings.keys()) {
        // Cut off before `cancel`, so nothing the recorder emits from there on can bring a note
        // back into the store.
        recorder->disconnect(this);
        recorder->cancel();
        recorder->deleteLater();
    }
    m_recordings.clear();
    for (const QPointer<Composer> &c : std::as_const(m_open)) {
        if (c)
            c->dropAttachments();
    }
    const QList<qint64> ids = m_held.keys();
    for (const ComposerHolding &h : std::as_const(m_held))
        removeOwnFiles(h.files);
    m_held.clear();
    for (qint64 id : ids)
        emit changed(id);
}

// Only the store's own files go: a file the user chose stays where it is.
void ComposerStore::removeOwnFiles(const QList<OutgoingFile> &files) const
{
    if (!m_folder || !m_folder->isValid())
        return;
    // The closing slash keeps a sibling out: "/tmp/ab/x" starts with "/tmp/a" but not with
    // "/tmp/a/". `cleanPath` below resolves ".." before the comparison.
    const QString own = QDir(m_folder->path()).absolutePath() + QLatin1Char('/');
    for (const OutgoingFile &f : files) {
        if (QDir::cleanPath(f.path).startsWith(own))
            QFile::remove(f.path);
    }
}

bool confirmDiscard(QWidget *parent, ComposerStore &store)
{
    const QString question = store.discardQuestion();
    if (question.isEmpty())
        return true;
    QMessageBox box(QMessageBox::Question, QStringLiteral("Veldra"), question, QMessageBox::NoButton, parent);
    box.setObjectName(QStringLiteral("discardQuestion"));
    box.setTextFormat(Qt::PlainText);
    QPushButton *discard = box.addButton(QStringLiteral("Discard"), QMessageBox::DestructiveRole);
    discard->setObjectName(QStringLiteral("discardButton"));
    QPushButton *keep = box.addButton(QStringLiteral("Cancel"), QMessageBox::RejectRole);
    keep->setObjectName(QStringLiteral("keepButton"));
    // Enter and Escape both land on keeping, so losing files takes a deliberate choice.
    box.setDefaultButton(keep);
    box.setEscapeButton(keep);
    box.exec();
    if (box.clickedButton() != discard)
        return false;
    store.discard();
    return true;
}

} // namespace veldra::chat
