#pragma once

#include "features/chat/outgoing_files.h"

#include <QElapsedTimer>
#include <QObject>
#include <QSet>

#include <memory>

class QTemporaryDir;
class QTimer;

namespace veldra::audio {
class Capture;
}

namespace veldra::chat {

// Records one voice note from the default microphone into a private temporary file, in the
// best compressed audio format the platform can write, for at most five minutes.
class VoiceRecorder : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 kMaxMs = 5 * 60 * 1000;
    // How long a microphone may give no sound at all before it is opened afresh, and how often;
    // room for a headset that switches profile before it sends anything.
    static constexpr qint64 kSilentMs = 3000;
    static constexpr int kReopens = 3;

    explicit VoiceRecorder(QObject *parent = nullptr);
    ~VoiceRecorder() override;

    // The folder the notes are written into, which outlives the recorder; without one, a
    // private temporary folder of the recorder's own that goes with it.
    void setFolder(const QString &path) { m_folderPath = path; }

    // How long a recording may run before it ends by itself (kMaxMs unless set).
    void setLimitMs(qint64 ms) { m_limitMs = ms; }

    // Starts recording; false when it cannot, with `failed` saying why.
    bool start();
    // Ends the recording and hands the note over through `finished` once it is written; the
    // time limit ends it the same way.
    void finish();
    // Ends the recording and throws it away.
    void cancel();

    bool isRecording() const { return m_recording; }
    qint64 elapsedMs() const { return m_elapsed; }
    // How much sound the recording holds so far, as the recorder counts it.
    qint64 recordedMs() const;

signals:
    void elapsedChanged(qint64 ms);
    void finished(const veldra::chat::OutgoingFile &note);
    void failed(const QString &message);

private:
    struct Take;

    void open(const std::shared_ptr<Take> &take);
    void reopenIfSilent();
    QString nextPath(const QString &suffix);
    void end(bool keep);
    void handOver(OutgoingFile note, int waited);

    std::unique_ptr<QTemporaryDir> m_folder;
    QString m_folderPath;
    // The recording under way; one that was ended winds down on its own.
    std::shared_ptr<Take> m_take;
    // Every recording not yet wound down, the one under way among them.
    QSet<audio::Capture *> m_captures;
    QElapsedTimer m_clock;
    QTimer *m_tick = nullptr;
    qint64 m_elapsed = 0;
    qint64 m_limitMs = kMaxMs;
    bool m_recording = false;
    int m_count = 0;
};

} // namespace veldra::chat
