/*
 * Draws a voice note as a row with a play button, a bar strip, a time label and, when the note is
 * stored and a download service is given, a save control. The widget holds no playback state of
 * its own: a click asks the player to toggle the note's url, and the player's changed signal leads
 * back to sync(), which reads state, position and duration again and repaints from them. A note
 * without a url has neither button nor player and stays in its idle look.
 */
#include "features/chat/voice_note.h"

#include "core/format.h"
#include "features/chat/message_attachments.h"
#include "features/chat/voice_player.h"
#include "features/media/attachment_download.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/accessibility.h"
#include "widgets/icons.h"
#include "widgets/primitives.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>

namespace veldra::chat {

// 22 bars over a strip 22 high; the same for every voice note. While a note plays, the bars
// reached so far are drawn full and the rest faint.
class Waveform : public QWidget {
public:
    static constexpr int kBars = 22;

    Waveform(const QColor &color, QWidget *parent) : QWidget(parent), m_color(color)
    {
        setObjectName(QStringLiteral("waveform"));
        setFixedHeight(22);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
    // Heights repeat every five bars, from 7.5 for k = 0 to 21.5 for k = 4, so the tallest still
    // fits the fixed height of 22.
    static qreal barHeight(int k) { return 4 + 3.5 * ((k % 5) + 1); }
    static qreal barOpacity(int k) { return k % 2 == 0 ? 0.9 : 0.45; }

    qreal progress() const { return m_progress; }
    void setProgress(qreal progress)
    {
        // qFuzzyCompare compares relative to the size of its arguments and is useless around zero.
        // Adding 2 moves the range -1 to 1 up to 1 to 3, where it works.
        if (qFuzzyCompare(progress + 2, m_progress + 2))
            return;
        m_progress = progress;
        update();
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        const qreal barWidth = 2.5;
        // The space left over is shared between the bars, so the first and last touch the edges:
        // at width 118 the gap is (118 - 55) / 21 = 3.
        const qreal gap = kBars > 1 ? (width() - kBars * barWidth) / (kBars - 1) : 0;
        for (int k = 0; k < kBars; ++k) {
            const qreal h = barHeight(k);
            qreal opacity = barOpacity(k);
            // A bar counts as reached once progress passes its centre. At 0.5, bar 10 (10.5 / 22 =
            // 0.477) is full and bar 11 (0.523) is faint; at 0 all are faint.
            if (m_progress >= 0)
                opacity = (k + 0.5) / kBars <= m_progress ? 1.0 : 0.3;
            QColor c = m_color;
            // Scales the colour's own alpha instead of replacing it, so a translucent tone stays
            // translucent.
            c.setAlphaF(c.alphaF() * opacity);
            p.setBrush(c);
            p.drawRoundedRect(QRectF(k * (barWidth + gap), (height() - h) / 2, barWidth, h), 2, 2);
        }
    }

private:
    QColor m_color;
    // Negative means no playback under way, which gives the resting pattern of barOpacity(); 0 is
    // a note that is active but at its start.
    qreal m_progress = -1;
};

VoiceNote::VoiceNote(VoicePlayer *player, std::shared_ptr<Downloads> downloads, const MessageAttachment &a, bool mine,
                     QWidget *parent)
    : QWidget(parent), m_player(player), m_attachment(a),
      m_tone(mine ? palette::color(palette::white) : palette::color(palette::brand))
{
    setObjectName(QStringLiteral("voiceNote"));
    setFixedWidth(kCardWidth);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    if (a.url.isEmpty()) {
        // On its way to the service: nothing to play until it is stored, so a mark where the
        // button will be.
        auto *mark = iconLabel(QStringLiteral("round/mic_none"), 22, m_tone, this);
        mark->setObjectName(QStringLiteral("voicePending"));
        mark->setFixedSize(30, 30);
        mark->setAlignment(Qt::AlignCenter);
        mark->setAccessibleName(a.durationSeconds ? QStringLiteral("Voice note, %1").arg(Fmt::duration(*a.durationSeconds))
                                                  : QStringLiteral("Voice note"));
        row->addWidget(mark);
        // Dropping the player here skips the connections below, which need m_button, and makes
        // sync() report idle.
        m_player = nullptr;
    } else {
        m_button = new QToolButton(this);
        m_button->setObjectName(QStringLiteral("voicePlay"));
        m_button->setIconSize(QSize(30, 30));
        m_button->setFixedSize(30, 30);
        m_button->setAutoRaise(true);
        m_button->setCursor(Qt::PointingHandCursor);
        m_button->setStyleSheet(QStringLiteral("QToolButton { border: none; padding: 0; background: transparent; }"));
        row->addWidget(m_button);
    }
    m_wave = new Waveform(m_tone, this);
    row->addWidget(m_wave, 1);
    m_time = plainLabel(QString(), AppType::font(11), mine ? ownMuted() : palette::color(palette::muted), this);
    m_time->setObjectName(QStringLiteral("voiceDuration"));
    row->addWidget(m_time);
    if (downloads && !a.url.isEmpty()) {
        auto *save = new media::DownloadIndicator(downloads, a.url, 16, m_tone, this);
        a11y::setRole(save, QAccessible::Button);
        media::makeDownloadable(save, downloads, {.url = a.url, .fileName = a.fileName, .mimeType = a.fileType, .size = a.fileSize});
        row->addWidget(save);
    }
    if (m_player) {
        connect(m_button, &QToolButton::clicked, this, [this] {
            if (m_player)
                m_player->toggle(m_attachment.url);
        });
        connect(m_player, &VoicePlayer::changed, this, [this] { sync(); });
    }
    // The label was created empty and the button without an icon; this first call fills both.
    sync();
}

qreal VoiceNote::progress() const { return m_wave->progress(); }

void VoiceNote::sync()
{
    const VoicePlayer::State state = m_player ? m_player->stateOf(m_attachment.url) : VoicePlayer::State::idle;
    // Fetching is not active: the strip rests and the full length shows until playback starts.
    // Being active also implies a player, so the calls on m_player below need no check.
    const bool active = state == VoicePlayer::State::playing || state == VoicePlayer::State::paused;
    const QString icon = state == VoicePlayer::State::playing ? QStringLiteral("round/pause_circle") : QStringLiteral("round/play_circle");
    // The player may signal often during playback, so the icon is rebuilt only when its name
    // changes.
    if (m_button && icon != m_shownIcon) {
        m_shownIcon = icon;
        m_button->setIcon(Icons::icon(icon, m_tone));
    }
    const QString length = Fmt::duration(m_attachment.durationSeconds.value_or(0));
    if (active) {
        const qint64 position = m_player->position();
        // Until the player knows a duration, the attachment's seconds stand in, converted to
        // milliseconds. With 60 s and position 30000, progress is 0.5; with neither known it stays
        // 0, avoiding a division by zero.
        const qint64 duration = m_player->duration() > 0 ? m_player->duration() : m_attachment.durationSeconds.value_or(0) * 1000;
        m_wave->setProgress(duration > 0 ? qBound(0.0, qreal(position) / duration, 1.0) : 0.0);
        m_time->setText(Fmt::duration(position / 1000));
    } else {
        m_wave->setProgress(-1);
        m_time->setText(length);
    }
    if (!m_button)
        return;
    const QString name = state == VoicePlayer::State::playing   ? QStringLiteral("Pause voice note")
                         : state == VoicePlayer::State::fetching ? QStringLiteral("Loading voice note")
                                                                 : QStringLiteral("Play voice note, %1").arg(length);
    m_button->setAccessibleName(name);
    m_button->setToolTip(state == VoicePlayer::State::playing ? QStringLiteral("Pause") : QStringLiteral("Play"));
}

} // namespace veldra::chat
