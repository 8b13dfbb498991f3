#pragma once

#include "core/graph/providers.h"
#include "features/chat/outgoing_files.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>
#include <optional>

class QTemporaryDir;
class QWidget;

namespace veldra::chat {

class Composer;
class VoiceRecorder;

// What a conversation's composer held when its thread closed.
struct ComposerHolding {
    QString text;
    QList<OutgoingFile> files;
    // A send that failed once its thread was closed came back here and waits to be seen.
    bool unsent = false;
};

// Whether a file is a recorded voice note rather than one the user chose.
inline bool isVoiceNote(const OutgoingFile &file) { return file.durationSeconds.has_value(); }

// What each conversation's composer holds while its thread is closed: what was typed, the chosen
// files and the voice notes, handed back when the thread opens again. Lives for the whole run and
// holds one user's composers at a time, so that a session the service ends keeps them for that
// same user; another user finds none and the held ones go. Pasted pictures and recorded notes are
// files of its own folder, kept as long as a composer may still send them.
class ComposerStore : public QObject {
    Q_OBJECT
public:
    ComposerStore();
    ~ComposerStore() override;

    // A new empty folder of the store's own, for a pasted picture or a recorder's notes; empty
    // when none can be made.
    QString newFolder();

    // An open composer of a conversation: what comes back for it goes straight into it, and what
    // it holds counts in `atStake`.
    void attach(qint64 conversationId, Composer *composer);
    // Keeps what a closing composer held, after what is held there already.
    void hold(qint64 userId, qint64 conversationId, ComposerHolding holding);
    // What that user's conversation holds, handed over once.
    std::optional<ComposerHolding> take(qint64 userId, qint64 conversationId);
    // A send that failed after its thread closed: into the composer of that conversation on
    // screen if there is one (true), else held there as unsent (false).
    bool giveBack(qint64 userId, qint64 conversationId, const QString &text, const QList<OutgoingFile> &files);
    // A recording still being written when its composer closed: the note joins that
    // conversation's files once it is written. The store owns the recorder from now on.
    void adoptRecording(qint64 userId, qint64 conversationId, VoiceRecorder *recorder);

    bool isUnsent(qint64 conversationId) const;

    // What ending the session now would throw away, open composers included.
    struct AtStake {
        bool voiceNote = false; // a recording or a recorded note
        bool files = false;     // chosen files or pasted pictures
    };
    AtStake atStake() const;
    // The question to ask before the session ends, or "" when nothing is at stake.
    QString discardQuestion() const;
    // Throws everything away, the open composers' files and recordings too: the user said so.
    void discard();

signals:
    // What a conversation holds (or whether it waits as unsent) changed.
    void changed(qint64 conversationId);

private:
    void forgetOtherUser(qint64 userId);
    void removeOwnFiles(const QList<OutgoingFile> &files) const;

    std::unique_ptr<QTemporaryDir> m_folder;
    int m_folders = 0;
    qint64 m_userId = 0;
    QHash<qint64, ComposerHolding> m_held;
    QHash<qint64, QPointer<Composer>> m_open;
    QHash<VoiceRecorder *, qint64> m_recordings;
};

// Before the session ends by the user's choice (signing out, quitting): when a voice note or
// files would be lost, asks whether to discard them. True to go on (nothing at stake, or the
// user chose "Discard": then they are gone); false to stay.
bool confirmDiscard(QWidget *parent, ComposerStore &store);

// For the whole run: what composers hold outlives the session that the service ended.
inline const graph::Provider<std::shared_ptr<ComposerStore>> composerStoreProvider{
    [](graph::Ref &) { return std::make_shared<ComposerStore>(); }, {"composerStoreProvider"}};

} // namespace veldra::chat
