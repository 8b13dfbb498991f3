#pragma once

#include "models/message.h"

#include <QColor>
#include <QDateTime>
#include <QWidget>

#include <optional>

class QFont;
class QLabel;

namespace veldra {

class ChatImageLoader;
class VoicePlayer;

// What a message's bubble holds besides its text: pictures, voice notes and file cards, and the
// sizes and tones the bubble and they share.
namespace chat {

inline constexpr int kBubbleMaxWidth = 460;
inline constexpr int kBubblePadH = 12;
inline constexpr int kBubblePadV = 9;
inline constexpr int kCardWidth = 240;

// Secondary text on the sender's own (brand) bubble.
QColor ownMuted();
// A label showing text as it stands.
QLabel *plainLabel(const QString &text, const QFont &font, const QColor &color, QWidget *parent);

// The message an attachment belongs to, for the picture viewer's caption.
struct AttachmentContext {
    QString sender;
    QDateTime sentAt;
    VoicePlayer *voicePlayer = nullptr; // plays the voice notes; none leaves them at rest
};

// Opens the picture of an attachment in the viewer over anchor's window.
void openPicture(QWidget *anchor, ChatImageLoader &loader, const MessageAttachment &a, const AttachmentContext &context);

// A picture, a voice note or a file card for one attachment, in the tones of its bubble. A
// picture opens in the viewer when clicked, a file card saves its file.
QWidget *attachmentWidget(ChatImageLoader &loader, const MessageAttachment &a, bool mine, QWidget *parent,
                          const AttachmentContext &context = {});

} // namespace chat

} // namespace veldra
