#include "features/chat/voice_recorder.h"

#include "features/chat/audio_module.h"

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTimer>

namespace veldra::chat {

// One recording: the pipeline, whether its file is wanted, and how long the user spoke.
struct VoiceRecorder::Take {
    audio::Capture *capture = nullptr;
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
    if (!m_folder)
        m_folder = std::make_unique<QTemporaryDir>();
    if (!m_folder->isValid()) {
        emit failed(QStringLiteral("The voice note could not be kept for sending."));
        return false;
    }
    // A fresh pipeline for every note: one that is still winding down keeps its own file.
    const QString path = m_folder->filePath(QStringLiteral("note-%1.%2").arg(++m_count).arg(format.suffix));
    auto take = std::make_shared<Take>();
    audio::Capture::Events events;
    events.stopped = [this, take, format](const QString &written) {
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
        OutgoingFile note{written, QStringLiteral("Voice note.%1").arg(format.suffix), format.mimeType, 0};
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
    m_take = take;
    m_elapsed = 0;
    m_recording = true;
    take->capture->record(path);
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
            if (m_elapsed >= kMaxMs)
                finish();
        });
    }
    m_tick->start();
    emit elapsedChanged(0);
    return true;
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
    return m_take ? m_take->capture->duration() : 0;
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
    m_take->capture->stop();
}

} // namespace veldra::chat
