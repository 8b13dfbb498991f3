/*
 * Builds a PNG and a WAV in memory from a few numbers, and reads the duration back out of WAV
 * bytes. The functions keep no state between calls, and the picture's circles come from a
 * generator seeded by the caller, so equal arguments give an equal picture. wavSeconds walks the
 * chunks one after another instead of relying on the fixed 44-byte header that wav writes, so
 * files with additional chunks can be read as well.
 */
#include "media.h"

#include <QBuffer>
#include <QImage>
#include <QRandomGenerator>
#include <QtEndian>

#include <cmath>

namespace veldra::devserver::media {

QByteArray png(int width, int height, QColor from, QColor to, quint32 seed)
{
    QImage image(width, height, QImage::Format_RGB32);
    QRandomGenerator random(seed);
    struct Circle { double x, y, r; };
    QList<Circle> circles;
    // Braces evaluate left to right, so the draws run x, y, radius; changing their order changes
    // the picture for a given seed.
    for (int i = 0; i < 4; ++i)
        circles.append({random.bounded(width * 1.0), random.bounded(height * 1.0), 20.0 + random.bounded(height / 3.0)});
    for (int y = 0; y < height; ++y) {
        auto *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            // Runs from 0 at the top left to just under 1 at the bottom right; in a 100 by 100
            // image, pixel (50, 50) gives 0.5.
            const double t = (double(x) / width + double(y) / height) / 2.0;
            double light = 0;
            for (const Circle &c : circles) {
                const double d = std::hypot(x - c.x, y - c.y);
                if (d < c.r)
                    light += 0.18 * (1.0 - d / c.r);
            }
            // Light moves the channel towards white: 100 with light 0.18 becomes 127.
            auto mix = [&](int a, int b) {
                const double v = a + (b - a) * t;
                return int(std::min(255.0, v + (255.0 - v) * light));
            };
            line[x] = qRgb(mix(from.red(), to.red()), mix(from.green(), to.green()), mix(from.blue(), to.blue()));
        }
    }
    QByteArray out;
    QBuffer buffer(&out);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return out;
}

QByteArray wav(int seconds, int hertz)
{
    constexpr int rate = 8000;
    const int samples = rate * seconds;
    QByteArray data(samples * 2, Qt::Uninitialized);
    for (int i = 0; i < samples; ++i) {
        const double t = double(i) / rate;
        // Fades over 50 ms at both ends, so the tone does not start or stop with a click.
        const double envelope = std::min(1.0, std::min(t * 20.0, (seconds - t) * 20.0));
        // The sine takes f * t as its phase, so the pitch heard ends 20% above hertz: 440 ends
        // near 528.
        const double f = hertz * (1.0 + 0.1 * t / seconds);
        const auto value = qint16(8000.0 * envelope * std::sin(2.0 * M_PI * f * t));
        qToLittleEndian<qint16>(value, data.data() + i * 2);
    }
    QByteArray out;
    auto u32 = [&](quint32 v) { char b[4]; qToLittleEndian<quint32>(v, b); out.append(b, 4); };
    auto u16 = [&](quint16 v) { char b[2]; qToLittleEndian<quint16>(v, b); out.append(b, 2); };
    out.append("RIFF");
    // The RIFF size leaves out its own 8 bytes; one second has 16000 data bytes and writes 16036.
    u32(36 + data.size());
    out.append("WAVEfmt ");
    u32(16); u16(1); u16(1); u32(rate); u32(rate * 2); u16(2); u16(16);
    out.append("data");
    u32(data.size());
    out.append(data);
    return out;
}

std::optional<int> wavSeconds(const QByteArray &bytes)
{
    if (bytes.size() < 12 || !bytes.startsWith("RIFF") || bytes.mid(8, 4) != "WAVE")
        return std::nullopt;
    quint32 byteRate = 0;
    qsizetype pos = 12;
    // Chunks: "fmt " gives the byte rate, "data" the length.
    while (pos + 8 <= bytes.size()) {
        const QByteArray id = bytes.mid(pos, 4);
        const quint32 size = qFromLittleEndian<quint32>(bytes.constData() + pos + 4);
        // The byte rate sits 8 bytes into the chunk's content and takes 4, hence the 12.
        if (id == "fmt " && size >= 16 && pos + 8 + 12 <= bytes.size())
            byteRate = qFromLittleEndian<quint32>(bytes.constData() + pos + 8 + 8);
        if (id == "data") {
            if (byteRate == 0)
                return std::nullopt;
            // A truncated file counts the bytes it really holds, not the size it declares.
            const qint64 available = std::min<qint64>(size, bytes.size() - pos - 8);
            return int((available + byteRate / 2) / byteRate);
        }
        // Chunks are padded to an even length: size 5 advances 14 bytes.
        pos += 8 + qint64(size) + (size & 1);
    }
    return std::nullopt;
}

} // namespace veldra::devserver::media
