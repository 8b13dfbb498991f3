/*
 * Turns glyph names into resource paths and draws their SVGs in a given colour. The cached pixmap
 * and the icon engine both resolve names through Icons::path() and draw through render(). Parsed
 * renderers, resolved paths and finished pixmaps stay in static tables that are never trimmed.
 */
#include "widgets/icons.h"

#include "theme/app_theme.h"

#include <QFile>
#include <QGuiApplication>
#include <QHash>
#include <QIconEngine>
#include <QPainter>
#include <QSvgRenderer>

#include <memory>

namespace veldra {

namespace {

QSvgRenderer *renderer(const QString &path)
{
    // Entries are never removed and each renderer lives behind a shared_ptr, so the returned
    // pointer survives a rehash. A file that fails to load is kept too, as an invalid renderer
    // that render() checks for.
    static QHash<QString, std::shared_ptr<QSvgRenderer>> renderers;
    auto it = renderers.find(path);
    if (it == renderers.end())
        it = renderers.insert(path, std::make_shared<QSvgRenderer>(path));
    return it->get();
}

// The glyph in `color`: the SVG is drawn as a mask, then filled through it.
QPixmap render(const QString &path, QSize size, qreal dpr, const QColor &color)
{
    // A 14 px glyph at ratio 1.5 gets 21 x 21 device pixels; with the ratio set, the painting
    // below stays in logical pixels.
    QPixmap pm(size * dpr);
    pm.setDevicePixelRatio(dpr);
    pm.fill(Qt::transparent);
    QSvgRenderer *svg = path.isEmpty() ? nullptr : renderer(path);
    if (!svg || !svg->isValid())
        return pm;
    QPainter p(&pm);
    p.setRenderHint(QPainter::Antialiasing);
    svg->render(&p, QRectF(QPointF(0, 0), QSizeF(size)));
    // SourceIn keeps the coverage already drawn and takes only the colour from the fill, so the
    // SVG's own colours do not matter.
    p.setCompositionMode(QPainter::CompositionMode_SourceIn);
    p.fillRect(QRectF(QPointF(0, 0), QSizeF(size)), color);
    return pm;
}

class TintedIconEngine : public QIconEngine {
public:
    TintedIconEngine(QString path, QColor color) : m_path(std::move(path)), m_color(color) {}

    void paint(QPainter *painter, const QRect &rect, QIcon::Mode mode, QIcon::State state) override
    {
        const qreal dpr = painter->device() ? painter->device()->devicePixelRatioF() : 1.0;
        painter->drawPixmap(rect, pixmapAt(rect.size(), dpr, mode, state));
    }

    QPixmap pixmap(const QSize &size, QIcon::Mode mode, QIcon::State state) override
    {
        return pixmapAt(size, 1.0, mode, state);
    }

    QIconEngine *clone() const override { return new TintedIconEngine(m_path, m_color); }
    QString key() const override { return QStringLiteral("veldra-tinted-svg"); }

    QPixmap scaledPixmap(const QSize &size, QIcon::Mode mode, QIcon::State state, qreal scale) override
    {
        // The size is taken as device pixels: 32 at scale 2 becomes a 16 px glyph drawn into 32
        // pixels.
        return pixmapAt(size / scale, scale, mode, state);
    }

private:
    QPixmap pixmapAt(QSize size, qreal dpr, QIcon::Mode mode, QIcon::State) const
    {
        QColor c = m_color;
        if (mode == QIcon::Disabled)
            c.setAlphaF(c.alphaF() * 0.38);
        return render(m_path, size, dpr, c);
    }

    QString m_path;
    QColor m_color;
};

} // namespace

QString Icons::path(const QString &name)
{
    // Has to come before the lookup, because misses are cached as well as hits.
    AppTheme::ensureAssets();
    static QHash<QString, QString> resolved;
    const auto it = resolved.constFind(name);
    if (it != resolved.constEnd())
        return *it;
    QStringList candidates;
    if (name.contains(QLatin1Char('/')))
        candidates << name;
    else
        candidates << QStringLiteral("round/") + name << QStringLiteral("outlined/") + name;
    QString found;
    for (const QString &c : candidates) {
        const QString p = QStringLiteral(":/icons/%1.svg").arg(c);
        if (QFile::exists(p)) {
            found = p;
            break;
        }
    }
    resolved.insert(name, found);
    return found;
}

bool Icons::exists(const QString &name) { return !path(name).isEmpty(); }

QPixmap Icons::pixmap(const QString &name, int size, const QColor &color)
{
    const qreal dpr = qApp ? qApp->devicePixelRatio() : 1.0;
    static QHash<QString, QPixmap> cache;
    // The ratio is part of the key, so a change of it renders anew instead of reusing a blurred
    // pixmap.
    const QString key = QStringLiteral("%1|%2|%3|%4").arg(name).arg(size).arg(color.rgba()).arg(dpr);
    const auto it = cache.constFind(key);
    if (it != cache.constEnd())
        return *it;
    QPixmap pm = render(path(name), QSize(size, size), dpr, color);
    cache.insert(key, pm);
    return pm;
}

QIcon Icons::icon(const QString &name, const QColor &color)
{
    // The QIcon takes ownership of the engine.
    return QIcon(new TintedIconEngine(path(name), color));
}

} // namespace veldra
