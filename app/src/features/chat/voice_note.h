#pragma once

#include "models/message.h"

#include <QPointer>
#include <QWidget>

#include <memory>

class QLabel;
class QToolButton;

namespace veldra {

class Downloads;
class VoicePlayer;

namespace chat {

class Waveform;

// A voice note in a bubble: the play button, the waveform that fills as the note plays, and the
// note's length, or while it plays the position reached.
class VoiceNote : public QWidget {
public:
    // Without a player the button stays, and pressing it does nothing. With downloads, a small
    // download control follows the length, so the note can be kept as a file. A note still on its
    // way (no address yet) has neither: nothing can be played or saved until it is stored.
    VoiceNote(VoicePlayer *player, std::shared_ptr<Downloads> downloads, const MessageAttachment &a, bool mine,
              QWidget *parent);

    // None while the note is on its way.
    QToolButton *playButton() const { return m_button; }
    // How much of the note has played, 0 to 1; -1 at rest.
    qreal progress() const;

private:
    void sync();

    QPointer<VoicePlayer> m_player;
    MessageAttachment m_attachment;
    QColor m_tone;
    QToolButton *m_button = nullptr;
    Waveform *m_wave;
    QLabel *m_time;
    QString m_shownIcon;
};

} // namespace chat
} // namespace veldra
