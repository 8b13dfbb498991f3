#pragma once

#include "core/graph/providers.h"
#include "core/providers.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace veldra::audio {
class Playback;
}

namespace veldra {

class ApiClient;
class Download;

// The session's one voice-note player. Only notes on the service's own origin are played: each
// is fetched first into a private temporary folder, with the session's token, then played by
// the sound module. Starting another note stops the one playing.
class VoicePlayer : public QObject {
    Q_OBJECT
public:
    enum class State { idle, fetching, playing, paused };

    explicit VoicePlayer(std::shared_ptr<ApiClient> api, std::shared_ptr<TokenStore> tokens, QObject *parent = nullptr);
    ~VoicePlayer() override;

    // Plays the note at url, pauses it while it plays, resumes it while paused.
    void toggle(const QString &url);
    // Back to rest: nothing plays and nothing is fetched.
    void stop();

    // The note in hand ("" at rest), what it is doing, and where it is, in milliseconds.
    const QString &url() const { return m_url; }
    State state() const { return m_state; }
    qint64 position() const;
    qint64 duration() const;
    State stateOf(const QString &url) const { return url == m_url ? m_state : State::idle; }

signals:
    // The note in hand, its state or its position changed.
    void changed();
    // A note that cannot be played: why, in words for the user. The player is back at rest.
    void failed(const QString &message);

private:
    void play(const QString &path);
    void fail(const QString &message);
    void setState(State state);

    std::shared_ptr<ApiClient> m_api;
    std::shared_ptr<TokenStore> m_tokens;
    std::unique_ptr<QTemporaryDir> m_folder;
    QHash<QString, QString> m_fetched; // note address -> file in m_folder
    QPointer<Download> m_download;
    std::unique_ptr<audio::Playback> m_player;
    QString m_url;
    State m_state = State::idle;
};

inline const graph::Provider<std::shared_ptr<VoicePlayer>> voicePlayerProvider{
    [](graph::Ref &ref) { return std::make_shared<VoicePlayer>(ref.watch(apiClientProvider), ref.watch(tokenStoreProvider)); },
    {.name = "voicePlayerProvider", .perSession = true}};

} // namespace veldra
