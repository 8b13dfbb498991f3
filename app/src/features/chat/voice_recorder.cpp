#include "features/chat/voice_recorder.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QFile>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaRecorder>
#include <QMimeType>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>

namespace veldra::chat {

namespace {

// Compressed first; WAV only when nothing else can be written.
QMediaFormat bestFormat()
{
    const std::pair<QMediaFormat::FileFormat, QMediaFormat::AudioCodec> choices[] = {
        {QMediaFormat::Ogg, QMediaFormat::AudioCodec::Opus},
        {QMediaFormat::Mpeg4Audio, QMediaFormat::AudioCodec::AAC},
        {QMediaFormat::Ogg, QMediaFormat::AudioCodec::Vorbis},
        {QMediaFormat::MP3, QMediaFormat::AudioCodec::MP3},
        {QMediaFormat::Wave, QMediaFormat::AudioCodec::Wave},
    };
    for (const auto &[file, codec] : choices) {
        QMediaFormat format(file);
        format.setAudioCodec(codec);
        if (format.isSupported(QMediaFormat::Encode))
            return format;
    }
    return QMediaFormat(QMediaFormat::UnspecifiedFormat);
}

} // namespace

VoiceRecorder::VoiceRecorder(QObject *parent) : QObject(parent) {}

VoiceRecorder::~VoiceRecorder()
{
    if (m_recorder)
        m_recorder->stop();
}

bool VoiceRecorder::start()
{
    if (m_recording)
        return true;
    if (QMediaDevices::defaultAudioInput().isNull()) {
        emit failed(QStringLiteral("No microphone was found."));
        return false;
    }
    const QMediaFormat format = bestFormat();
    if (format.fileFormat() == QMediaFormat::UnspecifiedFormat) {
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
    auto *session = new QMediaCaptureSession(this);
    auto *input = new QAudioInput(QMediaDevices::defaultAudioInput(), session);
    auto *recorder = new QMediaRecorder(session);
    session->setAudioInput(input);
    session->setRecorder(recorder);
    m_session = session;
    m_input = input;
    m_recorder = recorder;
    // Named as audio whatever the container's own type says (Ogg is "video/ogg" to some).
    const auto [mimeType, suffix] = [&]() -> std::pair<QString, QString> {
        switch (format.fileFormat()) {
        case QMediaFormat::Mpeg4Audio:
            return {QStringLiteral("audio/mp4"), QStringLiteral("m4a")};
        case QMediaFormat::MP3:
            return {QStringLiteral("audio/mpeg"), QStringLiteral("mp3")};
        case QMediaFormat::Wave:
            return {QStringLiteral("audio/wav"), QStringLiteral("wav")};
        default:
            return {QStringLiteral("audio/ogg"), QStringLiteral("ogg")};
        }
    }();
    const QString path = m_folder->filePath(QStringLiteral("note-%1.%2").arg(++m_count).arg(suffix));
    connect(recorder, &QMediaRecorder::recorderStateChanged, this,
            [this, session, recorder, path, mimeType = mimeType, suffix = suffix](QMediaRecorder::RecorderState state) {
                if (state != QMediaRecorder::StoppedState)
                    return;
                const bool keep = recorder->property("keep").toBool();
                const qint64 elapsed = recorder->property("elapsed").toLongLong();
                // The backend may have added to the name it was given.
                const QUrl actual = recorder->actualLocation();
                const QString written = actual.isLocalFile() && QFileInfo::exists(actual.toLocalFile()) ? actual.toLocalFile() : path;
                if (recorder == m_recorder) {
                    m_recording = false;
                    m_session = nullptr;
                    m_input = nullptr;
                    m_recorder = nullptr;
                }
                session->deleteLater();
                if (!keep) {
                    QFile::remove(written);
                    return;
                }
                OutgoingFile note{written, QStringLiteral("Voice note.%1").arg(suffix), mimeType, 0};
                note.durationSeconds = qMax<qint64>(1, (elapsed + 500) / 1000);
                handOver(note, 0);
            });
    connect(recorder, &QMediaRecorder::errorOccurred, this, [this, recorder](QMediaRecorder::Error error, const QString &text) {
        if (error == QMediaRecorder::NoError)
            return;
        const bool current = recorder == m_recorder && m_recording;
        recorder->setProperty("keep", false);
        recorder->stop();
        if (!current)
            return;
        m_recording = false;
        emit failed(text.isEmpty() ? QStringLiteral("The microphone cannot be used.")
                                   : QStringLiteral("The microphone cannot be used: %1").arg(text));
    });
    recorder->setMediaFormat(format);
    recorder->setQuality(QMediaRecorder::NormalQuality);
    recorder->setOutputLocation(QUrl::fromLocalFile(path));
    m_elapsed = 0;
    m_recording = true;
    recorder->record();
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
    return m_recorder ? m_recorder->duration() : 0;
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
    if (!m_recording || !m_recorder)
        return;
    m_recording = false;
    m_elapsed = m_clock.elapsed();
    m_recorder->setProperty("keep", keep);
    m_recorder->setProperty("elapsed", m_elapsed);
    m_recorder->stop();
}

} // namespace veldra::chat
