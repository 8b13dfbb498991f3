// Renders the app's mark into the program icons: hicolor PNGs for Linux and a .ico for Windows.
// Usage: veldra-icons SVG OUTDIR NAME  ->  OUTDIR/hicolor/<n>x<n>/apps/NAME.png, OUTDIR/veldra.ico
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <QtEndian>

#include <cstdio>

namespace {

// Rasterises one SVG at a list of sizes, encodes each image as PNG in memory, and stores it as its
// own file or packed with others into one icon file. main drives the steps in that order and
// reuses a single renderer throughout. The first failed write ends the run with exit code 1, and
// files written before it stay.
QImage render(QSvgRenderer &svg, int size)
{
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    // A new QImage holds uninitialised pixels, so this must come before painting.
    image.fill(Qt::transparent);
    QPainter p(&image);
    p.setRenderHint(QPainter::Antialiasing);
    svg.render(&p);
    return image;
}

QByteArray png(const QImage &image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

void append16(QByteArray &out, quint16 v)
{
    // Puts the low byte first in memory on any host: 256 is stored as 00 01.
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char *>(&v), 2);
}

void append32(QByteArray &out, quint32 v)
{
    v = qToLittleEndian(v);
    out.append(reinterpret_cast<const char *>(&v), 4);
}

// An icon directory whose images are PNG streams, which Windows reads since Vista.
QByteArray ico(const QList<QByteArray> &images, const QList<int> &sizes)
{
    QByteArray out;
    append16(out, 0);
    append16(out, 1);
    append16(out, quint16(images.size()));
    // Image data starts after the 6-byte header and one 16-byte entry per image: with six images
    // the first offset is 6 + 96 = 102.
    quint32 offset = 6 + 16 * images.size();
    for (int i = 0; i < images.size(); ++i) {
        // Width and height get one byte each, so 256 does not fit and is written as 0.
        out.append(char(sizes[i] >= 256 ? 0 : sizes[i]));
        out.append(char(sizes[i] >= 256 ? 0 : sizes[i]));
        out.append(char(0));
        out.append(char(0));
        append16(out, 1);
        append16(out, 32);
        append32(out, quint32(images[i].size()));
        append32(out, offset);
        offset += images[i].size();
    }
    // Must follow the order of the entries, since their offsets were summed in it.
    for (const QByteArray &image : images)
        out += image;
    return out;
}

bool write(const QString &path, const QByteArray &bytes)
{
    // Opening a file does not create its missing folders.
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

} // namespace

int main(int argc, char **argv)
{
    // Must be set before QGuiApplication is built, which picks its platform plugin then; offscreen
    // needs no display.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QGuiApplication app(argc, argv);
    if (argc != 4) {
        std::fprintf(stderr, "usage: veldra-icons SVG OUTDIR NAME\n");
        return 2;
    }
    QSvgRenderer svg(QString::fromLocal8Bit(argv[1]));
    if (!svg.isValid()) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 1;
    }
    const QString out = QString::fromLocal8Bit(argv[2]);
    const QString name = QString::fromLocal8Bit(argv[3]);
    for (int size : {16, 24, 32, 48, 64, 128, 256, 512}) {
        if (!write(QStringLiteral("%1/hicolor/%2x%2/apps/%3.png").arg(out).arg(size).arg(name), png(render(svg, size))))
            return 1;
    }
    const QList<int> icoSizes{16, 24, 32, 48, 64, 256};
    QList<QByteArray> icoImages;
    for (int size : icoSizes)
        icoImages.append(png(render(svg, size)));
    return write(out + QStringLiteral("/veldra.ico"), ico(icoImages, icoSizes)) ? 0 : 1;
}
