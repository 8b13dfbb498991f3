// Voice notes' sound with Qt Multimedia, built as a module the app loads on first use.
#include "features/chat/audio_module.h"

#include <QAudioDevice>
#include <QAudioInput>
#include <QAudioOutput>
#include <QFileInfo>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaFormat>
#include <QMediaPlayer>
#include <QMediaRecorder>
#include <QObject>
#include <QUrl>

namespace veldra::audio {

namespace {

// A copy runs, so a handler may replace or clear the events while it runs.
template<typename F, typename... A>
void notify(const F &event, const A &...args)
{
    // An empty event tests false and is skipped; QtCapture::release() relies on this when it
    // clears the events before stopping.
    if (const F run = event)
        run(args...);
}

class QtPlayback final : public QObject, public Playback {
public:
    explicit QtPlayback(Events events) : m_events(std::move(events))
    {
        m_player.setAudioOutput(&m_output);
        connect(&m_player, &QMediaPlayer::positionChanged, this, [this] { notify(m_events.moved); });
        // Loading and buffering pass without an event; the end of the media and media that cannot
        // be played are reported.
        connect(&m_player, &QMediaPlayer::mediaStatusChanged, this, [this](QMediaPlayer::MediaStatus status) {
            if (status == QMediaPlayer::EndOfMedia)
                notify(m_events.ended);
            else if (status == QMediaPlayer::InvalidMedia)
                notify(m_events.unplayable);
        });
        connect(&m_player, &QMediaPlayer::errorOccurred, this, [this](QMediaPlayer::Error error, const QString &text) {
            if (error != QMediaPlayer::NoError)
                notify(m_events.error, text);
        });
    }

    void play(const QString &path) override
    {
        m_player.setSource(QUrl::fromLocalFile(path));
        m_player.play();
    }
    void pause() override { m_player.pause(); }
    // No source is set again, so playback goes on from the paused position; play() with a path
    // starts over.
    void resume() override { m_player.play(); }
    void stop() override
    {
        m_player.stop();
        // stop() alone keeps the media loaded; an empty source makes the player let go of the
        // file. After this, resume() has nothing to play until play() names a file.
        m_player.setSource(QUrl());
    }
    qint64 position() const override { return m_player.position(); }
    qint64 duration() const override { return m_player.duration(); }

private:
    // Declared before the player so that it is destroyed after it: a signal sent while the player
    // goes down still finds its handlers.
    Events m_events;
    // The player goes first: it holds on to its output.
    QAudioOutput m_output;
    QMediaPlayer m_player;
};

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
        // Checks the container and codec together for writing, not playing, so the first pair this
        // machine can encode wins. Without an Opus encoder, for example, the search moves on to
        // AAC in MPEG-4.
        if (format.isSupported(QMediaFormat::Encode))
            return format;
    }
    return QMediaFormat(QMediaFormat::UnspecifiedFormat);
}

const QMediaFormat &recording()
{
    // Worked out on the first call and kept, so the recorder and recordingFormat() use the same
    // choice and the reported type matches the written file.
    static const QMediaFormat format = bestFormat();
    return format;
}

class QtCapture final : public QObject, public Capture {
public:
    explicit QtCapture(Events events) : m_events(std::move(events))
    {
        m_input.setDevice(QMediaDevices::defaultAudioInput());
        m_session.setAudioInput(&m_input);
        m_session.setRecorder(&m_recorder);
        m_recorder.setMediaFormat(recording());
        m_recorder.setQuality(QMediaRecorder::NormalQuality);
        connect(&m_recorder, &QMediaRecorder::recorderStateChanged, this, [this](QMediaRecorder::RecorderState state) {
            if (state != QMediaRecorder::StoppedState)
                return;
            // The recorder may write to another name than the one asked for, so its own answer
            // comes first. If that is not a local file on disk, the requested path is reported,
            // whether or not a file is there.
            const QUrl actual = m_recorder.actualLocation();
            const QString written = actual.isLocalFile() && QFileInfo::exists(actual.toLocalFile())
                ? actual.toLocalFile()
                : m_recorder.outputLocation().toLocalFile();
            notify(m_events.stopped, written);
        });
        connect(&m_recorder, &QMediaRecorder::errorOccurred, this, [this](QMediaRecorder::Error error, const QString &text) {
            if (error != QMediaRecorder::NoError)
                notify(m_events.error, text);
        });
    }

    void record(const QString &path) override
    {
        m_recorder.setOutputLocation(QUrl::fromLocalFile(path));
        m_recorder.record();
    }
    void stop() override { m_recorder.stop(); }
    qint64 duration() const override { return m_recorder.duration(); }
    void release() override
    {
        // The order matters: with the events cleared first, the state change from stop() reaches
        // no handler. deleteLater() lets release() be called from inside one of this object's own
        // signals; the pointer must not be used afterwards.
        m_events = {};
        m_recorder.stop();
        deleteLater();
    }

private:
    Events m_events;
    // The session goes last: the input and the recorder take themselves out of it.
    QMediaCaptureSession m_session;
    QAudioInput m_input;
    QMediaRecorder m_recorder;
};

bool hasMicrophone()
{
    return !QMediaDevices::defaultAudioInput().isNull();
}

// Returns false and leaves *out untouched when nothing can be encoded. The default branch is the
// Ogg case, for Opus and Vorbis alike.
bool recordingFormat(Format *out)
{
    switch (recording().fileFormat()) {
    case QMediaFormat::UnspecifiedFormat:
        return false;
    // Named as audio whatever the container's own type says (Ogg is "video/ogg" to some).
    case QMediaFormat::Mpeg4Audio:
        *out = {QStringLiteral("audio/mp4"), QStringLiteral("m4a")};
        break;
    case QMediaFormat::MP3:
        *out = {QStringLiteral("audio/mpeg"), QStringLiteral("mp3")};
        break;
    case QMediaFormat::Wave:
        *out = {QStringLiteral("audio/wav"), QStringLiteral("wav")};
        break;
    default:
        *out = {QStringLiteral("audio/ogg"), QStringLiteral("ogg")};
    }
    return true;
}

Playback *newPlayback(Playback::Events events)
{
    return new QtPlayback(std::move(events));
}

// The object has no QObject parent, so no parent deletes it; release() queues its deletion.
Capture *newCapture(Capture::Events events)
{
    return new QtCapture(std::move(events));
}

} // namespace

} // namespace veldra::audio

extern "C" __attribute__((visibility("default"))) const veldra::audio::Module *veldra_audio_module()
{
    // A static table, so the returned pointer stays good for as long as the module is loaded.
    static const veldra::audio::Module module{&veldra::audio::hasMicrophone, &veldra::audio::recordingFormat,
                                              &veldra::audio::newPlayback, &veldra::audio::newCapture};
    return &module;
}
