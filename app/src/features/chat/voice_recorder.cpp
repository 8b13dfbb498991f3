#include "features/chat/voice_recorder.h"

#include "features/chat/audio_module.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

namespace veldra::chat {

// One recording: its file and format, the pipeline writing it and since when, whether the file
// is wanted, and how long the user spoke.
struct VoiceRecorder::Take {
    QString path;
    audio::Format format;
    audio::Capture *capture = nullptr; // none until the microphone is opened
    QElapsedTimer opened;
    int reopens = 0;
    bool keep = false;
    qint64 elapsed = 0;
};

VoiceRecorder::VoiceRecorder(QObject *parent) : QObject(parent) {}

VoiceRecorder::~VoiceRecorder()
{
    for (audio::Capture *capture : std::as_const(m_captures))
        capture->release();
}

bool VoiceRecorder::start()
{
    if (m_recording)
        return true;
    QString why;
    const audio::Module *sound = audio::module(&why);
    if (!sound) {
        qWarning("The sound module could not be loaded: %s", qPrintable(why));
        emit failed(QStringLiteral("Voice notes cannot be recorded on this computer."));
        return false;
    }
    if (!sound->hasMicrophone()) {
        emit failed(QStringLiteral("No microphone was found."));
        return false;
    }
    audio::Format format;
    if (!sound->recordingFormat(&format)) {
        emit failed(QStringLiteral("Voice notes cannot be recorded on this computer."));
        return false;
    }
    if (m_folderPath.isEmpty() && !m_folder) {
        m_folder = std::make_unique<QTemporaryDir>();
        if (m_folder->isValid())
            m_folderPath = m_folder->path();
    }
    if (m_folderPath.isEmpty() || !QFileInfo(m_folderPath).isDir()) {
        emit failed(QStringLiteral("The voice note could not be kept for sending."));
        return false;
    }
    // A fresh pipeline for every note: one that is still winding down keeps its own file.
    auto take = std::make_shared<Take>();
    take->path = nextPath(format.suffix);
    take->format = format;
    m_take = take;
    m_elapsed = 0;
    m_recording = true;
    open(take);
    // The wall clock, not the stream's own: what the user sees counting is what they spoke for.
    m_clock.start();
    if (!m_tick) {
        m_tick = new QTimer(this);
        m_tick->setInterval(200);
        connect(m_tick, &QTimer::timeout, this, [this] {
            if (!m_recording) {
                m_tick->stop();
                return;
            }
            m_elapsed = m_clock.elapsed();
            emit elapsedChanged(m_elapsed);
            if (m_elapsed >= m_limitMs)
                finish();
            else
                reopenIfSilent();
        });
    }
    m_tick->start();
    emit elapsedChanged(0);
    return true;
}

// Opens the microphone for the take under way, unless it is open already.
void VoiceRecorder::open(const std::shared_ptr<Take> &take)
{
    if (take != m_take || take->capture)
        return;
    const audio::Module *sound = audio::module();
    audio::Capture::Events events;
    events.stopped = [this, take](const QString &written) {
        if (take == m_take) {
            m_recording = false;
            m_take.reset();
        }
        m_captures.remove(take->capture);
        take->capture->release();
        if (!take->keep) {
            QFile::remove(written);
            return;
        }
        OutgoingFile note{written, QStringLiteral("Voice note.%1").arg(take->format.suffix), take->format.mimeType, 0};
        note.durationSeconds = qMax<qint64>(1, (take->elapsed + 500) / 1000);
        handOver(note, 0);
    };
    events.error = [this, take](const QString &text) {
        const bool current = take == m_take && m_recording;
        take->keep = false;
        take->capture->stop();
        if (!current)
            return;
        m_recording = false;
        emit failed(text.isEmpty() ? QStringLiteral("The microphone cannot be used.")
                                   : QStringLiteral("The microphone cannot be used: %1").arg(text));
    };
    take->capture = sound->newCapture(std::move(events));
    m_captures.insert(take->capture);
    take->capture->record(take->path);
    take->opened.start();
}

// A sound server can leave a newly opened microphone silent for good, not a buffer arriving,
// after another stream has just closed. Such a microphone is opened afresh, a few times at most;
// one that is merely quiet still delivers its silence and is left alone.
void VoiceRecorder::reopenIfSilent()
{
    const std::shared_ptr<Take> take = m_take;
    if (!take || !take->capture || take->capture->duration() > 0 || take->opened.elapsed() < kSilentMs
        || take->reopens >= kReopens)
        return;
    audio::Capture *silent = take->capture;
    m_captures.remove(silent);
    silent->release();
    take->capture = nullptr;
    ++take->reopens;
    take->path = nextPath(take->format.suffix);
    // A moment for the silent one to close first.
    QTimer::singleShot(250, this, [this, take] { open(take); });
}

QString VoiceRecorder::nextPath(const QString &suffix)
{
    return QDir(m_folderPath).filePath(QStringLiteral("note-%1.%2").arg(++m_count).arg(suffix));
}

// The container is closed a moment after the recorder says it stopped: the note goes once its
// file has stopped growing, or is given up after ten seconds without a byte.
void VoiceRecorder::handOver(OutgoingFile note, int waited)
{
    const qint64 size = QFileInfo(note.path).size();
    if (size > 0 && size == note.size) {
        emit finished(note);
        return;
    }
    if (waited >= 10000) {
        QFile::remove(note.path);
        emit failed(QStringLiteral("Nothing was recorded. Check the microphone."));
        return;
    }
    note.size = size;
    QTimer::singleShot(100, this, [this, note, waited] { handOver(note, waited + 100); });
}

qint64 VoiceRecorder::recordedMs() const
{
    return m_take && m_take->capture ? m_take->capture->duration() : 0;
}

void VoiceRecorder::finish()
{
    end(true);
}

void VoiceRecorder::cancel()
{
    end(false);
}

void VoiceRecorder::end(bool keep)
{
    if (!m_recording || !m_take)
        return;
    m_recording = false;
    m_elapsed = m_clock.elapsed();
    m_take->keep = keep;
    m_take->elapsed = m_elapsed;
    if (m_take->capture) {
        m_take->capture->stop();
        return;
    }
    // Ended while its microphone was being opened afresh: nothing was heard.
    m_take.reset();
    if (keep)
        emit failed(QStringLiteral("Nothing was recorded. Check the microphone."));
}

} // namespace veldra::chat
