#pragma once

#include <QByteArray>
#include <QColor>

#include <optional>

namespace veldra::devserver::media {

// A small PNG picture: a diagonal gradient between two colours with a few soft circles.
QByteArray png(int width, int height, QColor from, QColor to, quint32 seed);
// A mono 16-bit PCM WAV of a gently rising tone.
QByteArray wav(int seconds, int hertz);
// The length of a PCM WAV file in whole seconds (rounded), or nothing when it is not one.
std::optional<int> wavSeconds(const QByteArray &bytes);

} // namespace veldra::devserver::media
