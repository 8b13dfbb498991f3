/*
 * Maps text roles to fonts, colours and line heights through a single table, and draws text at
 * half-pixel sizes. A font carries its size either as whole pixels or, for a fraction, as points
 * worked out from the primary screen's DPI. pixelSize undoes that conversion with the same DPI,
 * isFractional uses it to recognise half-pixel sizes, and drawText paints those with a doubled
 * font on a halved scale. Nothing is cached, so a DPI change between making and measuring a font
 * changes the result.
 */
#include "theme/app_type.h"

#include "theme/palette.h"

#include <QGuiApplication>
#include <QLabel>
#include <QPainter>
#include <QScreen>

#include <cmath>

namespace veldra {

namespace {

// Size and letter spacing are in pixels; negative spacing tightens the text.
struct RoleStyle {
    qreal size;
    int weight;
    qreal letterSpacing;
    qreal lineHeight;
    QRgb color;
};

RoleStyle styleOf(TextRole role)
{
    switch (role) {
    case TextRole::displaySmall: return {24, 700, -0.4, 0, palette::ink};
    case TextRole::headlineSmall: return {20, 700, -0.3, 0, palette::ink};
    case TextRole::titleLarge: return {16, 600, 0, 0, palette::ink};
    case TextRole::titleMedium: return {14, 600, 0, 0, palette::ink};
    case TextRole::titleSmall: return {13, 600, 0, 0, palette::ink};
    case TextRole::bodyLarge: return {14, 400, 0, 1.45, palette::ink};
    case TextRole::bodyMedium: return {13, 400, 0, 1.45, palette::muted};
    case TextRole::bodySmall: return {12, 400, 0, 1.4, palette::muted};
    case TextRole::labelLarge: return {13, 600, 0, 0, palette::ink};
    case TextRole::labelSmall: return {11, 600, 0.6, 0, palette::subtle};
    }
    // Without a default label the compiler can warn about a role that has no case; a value outside
    // the enum gets this plain ink style.
    return {14, 400, 0, 0, palette::ink};
}

qreal screenDpi()
{
    const QScreen *screen = QGuiApplication::primaryScreen();
    const qreal dpi = screen ? screen->logicalDotsPerInchY() : 0;
    return dpi > 0 ? dpi : 96.0;
}

} // namespace

QStringList AppType::families()
{
    return {QStringLiteral("Inter"), QStringLiteral("Segoe UI"), QStringLiteral("SF Pro Text"),
            QStringLiteral("Roboto"), QStringLiteral("sans-serif")};
}

// At 96 DPI, 13.5 px is stored as 13.5 * 72 / 96 = 10.125 pt, and pixelSize turns it back into
// 13.5.
QFont AppType::font(qreal pixelSize, int weight, qreal letterSpacing)
{
    QFont f;
    f.setFamilies(families());
    f.setStyleHint(QFont::SansSerif);
    // Pixel sizes are whole numbers in QFont, and Qt loads glyphs at whole pixel sizes; a
    // half-pixel size (13.5) goes in as the point size that gives it on the screen, which
    // drawText (and the app style for plain labels) then draws at its size.
    if (pixelSize == std::floor(pixelSize))
        f.setPixelSize(qMax(1, int(pixelSize)));
    else
        f.setPointSizeF(qMax(0.5, pixelSize) * 72.0 / screenDpi());
    f.setWeight(QFont::Weight(weight));
    if (letterSpacing != 0)
        f.setLetterSpacing(QFont::AbsoluteSpacing, letterSpacing);
    return f;
}

QFont AppType::font(TextRole role)
{
    const RoleStyle s = styleOf(role);
    return font(s.size, s.weight, s.letterSpacing);
}

QColor AppType::color(TextRole role) { return palette::color(styleOf(role).color); }

qreal AppType::lineHeight(TextRole role) { return styleOf(role).lineHeight; }

void AppType::apply(QLabel *label, TextRole role)
{
    label->setFont(font(role));
    QPalette p = label->palette();
    p.setColor(QPalette::WindowText, color(role));
    p.setColor(QPalette::Text, color(role));
    label->setPalette(p);
}

qreal AppType::pixelSize(const QFont &font)
{
    // QFont reports -1 here when its size was set in points.
    if (font.pixelSize() > 0)
        return font.pixelSize();
    return font.pointSizeF() * screenDpi() / 72.0;
}

bool AppType::isFractional(const QFont &font)
{
    if (font.pixelSize() > 0)
        return false;
    // Half-pixel sizes only: other point-size fonts keep Qt's own drawing.
    const qreal twice = pixelSize(font) * 2;
    // Doubling a half-pixel size gives an odd whole number: 13.5 gives 27. At 96 DPI, 12 pt is 16
    // px and gives an even 32, while 13 pt gives about 34.67; both are refused. The tolerance
    // absorbs rounding from the point conversion.
    return qAbs(twice - std::round(twice)) < 0.01 && qRound(twice) % 2 == 1;
}

namespace {

// The font at twice its size, a whole number of pixels for every half-pixel size.
QFont doubled(const QFont &font)
{
    QFont big = font;
    big.setPixelSize(qRound(AppType::pixelSize(font) * 2));
    // Absolute spacing is in pixels and gets halved with the glyphs, so 0.6 must go in as 1.2.
    if (font.letterSpacingType() == QFont::AbsoluteSpacing && font.letterSpacing() != 0)
        big.setLetterSpacing(QFont::AbsoluteSpacing, font.letterSpacing() * 2);
    return big;
}

} // namespace

void AppType::drawText(QPainter *painter, const QRectF &rect, int flags, const QString &text)
{
    if (!isFractional(painter->font())) {
        painter->drawText(rect, flags, text);
        return;
    }
    painter->save();
    painter->setFont(doubled(painter->font()));
    // Moving before scaling keeps the offset in the caller's units; after the scale it would be
    // halved too.
    painter->translate(rect.topLeft());
    painter->scale(0.5, 0.5);
    painter->drawText(QRectF(0, 0, rect.width() * 2, rect.height() * 2), flags, text);
    painter->restore();
}

void AppType::drawText(QPainter *painter, const QPointF &baseline, const QString &text)
{
    if (!isFractional(painter->font())) {
        painter->drawText(baseline, text);
        return;
    }
    painter->save();
    painter->setFont(doubled(painter->font()));
    painter->translate(baseline);
    painter->scale(0.5, 0.5);
    painter->drawText(QPointF(0, 0), text);
    painter->restore();
}

QFont AppType::baseFont() { return font(TextRole::bodyLarge); }

} // namespace veldra
