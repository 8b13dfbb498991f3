#pragma once

#include <QByteArray>
#include <QColor>

namespace veldra::devserver::media {

// A small PNG picture: a diagonal gradient between two colours with a few soft circles.
QByteArray png(int width, int height, QColor from, QColor to, quint32 seed);
// A mono 16-bit PCM WAV of a gently rising tone.
QByteArray wav(int seconds, int hertz);

} // namespace veldra::devserver::media
