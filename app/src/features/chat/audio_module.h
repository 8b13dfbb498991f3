#pragma once

// The sound of voice notes lives in a module of its own, loaded the first time a note is played
// or recorded: Qt Multimedia brings a dozen sound and codec libraries that the first screen never
// uses. Only Qt and standard types cross between the two.
#include <QString>

#include <functional>

namespace veldra::audio {

// Plays one local file at a time.
class Playback {
public:
    struct Events {
        std::function<void()> moved;
        std::function<void()> ended;
        // The file is not sound this computer can play.
        std::function<void()> unplayable;
        // Playing failed; the platform's words, which may be empty.
        std::function<void(const QString &detail)> error;
    };

    virtual ~Playback() = default;
    virtual void play(const QString &path) = 0;
    virtual void pause() = 0;
    virtual void resume() = 0;
    // Stops and lets go of the file.
    virtual void stop() = 0;
    virtual qint64 position() const = 0;
    virtual qint64 duration() const = 0;
};

// Records from the default microphone into one file.
class Capture {
public:
    struct Events {
        // The recording has stopped; the file written, which the platform may have renamed.
        std::function<void(const QString &written)> stopped;
        // Recording failed; the platform's words, which may be empty.
        std::function<void(const QString &detail)> error;
    };

    virtual void record(const QString &path) = 0;
    virtual void stop() = 0;
    // How much sound the file holds so far.
    virtual qint64 duration() const = 0;
    // Reports nothing more and goes once it has wound down; safe inside its own events.
    virtual void release() = 0;

protected:
    ~Capture() = default;
};

// The type of the files a capture writes.
struct Format {
    QString mimeType;
    QString suffix;
};

struct Module {
    bool (*hasMicrophone)();
    // The best compressed format this computer can write; false when it can write none.
    bool (*recordingFormat)(Format *format);
    Playback *(*newPlayback)(Playback::Events events);
    // A fresh pipeline from the default microphone in the recording format.
    Capture *(*newCapture)(Capture::Events events);
};

// The module, loaded on the first call; null when it cannot be, with why in *error.
const Module *module(QString *error = nullptr);

} // namespace veldra::audio

// The module's one entry.
using VeldraAudioEntry = const veldra::audio::Module *();
#define VELDRA_AUDIO_ENTRY "veldra_audio_module"
