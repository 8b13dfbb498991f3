/*
 * Plays one voice note at a time, moving between idle, fetching, playing and paused. A press
 * enters through toggle, which pauses or resumes the note in hand, or stops it and takes up the
 * new address, using a file fetched earlier or a new download. Both ways meet in play, which
 * builds the playback on first use and keeps it for later notes. Endings and failures go back
 * through stop, which clears m_url before the state becomes idle.
 */
#include "features/chat/voice_player.h"

#include "core/api_client.h"
#include "core/downloads.h"
#include "features/chat/audio_module.h"

#include <QTemporaryDir>
#include <QUrl>

namespace veldra {

VoicePlayer::VoicePlayer(std::shared_ptr<ApiClient> api, std::shared_ptr<TokenStore> tokens, QObject *parent)
    : QObject(parent), m_api(std::move(api)), m_tokens(std::move(tokens))
{
}

VoicePlayer::~VoicePlayer()
{
    stop();
}

qint64 VoicePlayer::position() const
{
    // During a fetch m_player may still hold the previous note, whose times would be shown for the
    // new one.
    return m_player && m_state != State::fetching ? m_player->position() : 0;
}

qint64 VoicePlayer::duration() const
{
    return m_player && m_state != State::fetching ? m_player->duration() : 0;
}

void VoicePlayer::toggle(const QString &url)
{
    if (url == m_url && m_state == State::playing) {
        m_player->pause();
        setState(State::paused);
        return;
    }
    if (url == m_url && m_state == State::paused) {
        m_player->resume();
        setState(State::playing);
        return;
    }
    // A second press while fetching is ignored; falling through would cancel the download and
    // begin it again.
    if (url == m_url && m_state == State::fetching)
        return;
    // Runs before the address is checked, so an unusable address also ends the note that was
    // playing.
    stop();
    const QUrl address(url);
    if (url.isEmpty() || !address.isValid()) {
        fail(QStringLiteral("This voice note has no address to play from."));
        return;
    }
    // Only what the service itself serves: a local path, or a network share that would be
    // sent the user's credentials, is never played for it.
    const QString scheme = address.scheme().toLower();
    if ((scheme != QLatin1String("http") && scheme != QLatin1String("https")) || !downloads::sameOrigin(address, m_api->baseUrl())) {
        fail(QStringLiteral("This voice note is not on the workspace service."));
        return;
    }
    m_url = url;
    if (const auto it = m_fetched.constFind(url); it != m_fetched.cend()) {
        play(*it);
        return;
    }
    // The player cannot send the bearer token, so the note comes down to a private file first.
    if (!m_folder)
        m_folder = std::make_unique<QTemporaryDir>();
    if (!m_folder->isValid()) {
        fail(QStringLiteral("This voice note could not be kept for playing."));
        return;
    }
    // The file number is the count of fetched notes plus one: with two in m_fetched, the next is
    // note-3.
    auto *download = new Download(m_api->network(),
                                  {.url = address,
                                   .fileName = QStringLiteral("note-%1").arg(m_fetched.size() + 1),
                                   .folder = m_folder->path(),
                                   .serviceOrigin = m_api->baseUrl(),
                                   .token = m_tokens ? m_tokens->token() : std::nullopt},
                                  this);
    m_download = download;
    connect(download, &Download::finished, this, [this, download, url](const QString &path) {
        download->deleteLater();
        // Recorded before the check, so a file that arrives after the user moved on still serves a
        // later press.
        m_fetched.insert(url, path);
        if (m_url == url && m_state == State::fetching)
            play(path);
    });
    connect(download, &Download::failed, this, [this, download, url](const QString &message) {
        download->deleteLater();
        if (m_url == url)
            fail(message);
    });
    // Set before the download starts, because the finished handler plays only while the state is
    // fetching.
    setState(State::fetching);
    download->start();
}

void VoicePlayer::play(const QString &path)
{
    if (!m_player) {
        const audio::Module *sound = audio::module();
        if (!sound) {
            fail(QStringLiteral("This voice note cannot be played."));
            return;
        }
        audio::Playback::Events events;
        events.moved = [this] {
            if (m_state == State::playing || m_state == State::paused)
                emit changed();
        };
        events.ended = [this] { stop(); };
        events.unplayable = [this] { fail(QStringLiteral("This voice note cannot be played.")); };
        events.error = [this](const QString &text) {
            // The first error brings the player to rest, so further errors for the same note are
            // not reported again.
            if (m_state == State::idle)
                return;
            fail(text.isEmpty() ? QStringLiteral("This voice note cannot be played.")
                                : QStringLiteral("This voice note cannot be played: %1").arg(text));
        };
        m_player.reset(sound->newPlayback(std::move(events)));
    }
    // Set before playback starts, since an error arriving while idle would be dropped.
    setState(State::playing);
    m_player->play(path);
}

void VoicePlayer::stop()
{
    if (m_download) {
        m_download->cancel();
        m_download->deleteLater();
    }
    if (m_player)
        m_player->stop();
    m_url.clear();
    setState(State::idle);
}

void VoicePlayer::fail(const QString &message)
{
    // Resting first lets listeners of failed find an idle player with no note in hand.
    stop();
    emit failed(message);
}

void VoicePlayer::setState(State state)
{
    // Stopping a player already at rest announces nothing.
    if (state == m_state && state == State::idle)
        return;
    m_state = state;
    emit changed();
}

} // namespace veldra
