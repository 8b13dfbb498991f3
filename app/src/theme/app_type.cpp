#include "theme/app_type.h"

#include "theme/palette.h"

#include <QLabel>

namespace veldra {

namespace {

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
    return {14, 400, 0, 0, palette::ink};
}

} // namespace

QStringList AppType::families()
{
    return {QStringLiteral("Inter"), QStringLiteral("Segoe UI"), QStringLiteral("SF Pro Text"),
            QStringLiteral("Roboto"), QStringLiteral("sans-serif")};
}

QFont AppType::font(qreal pixelSize, int weight, qreal letterSpacing)
{
    QFont f;
    f.setFamilies(families());
    f.setStyleHint(QFont::SansSerif);
    // QFont takes integer pixel sizes; fractional sizes (13.5) round to the nearest.
    f.setPixelSize(qMax(1, qRound(pixelSize)));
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

QFont AppType::baseFont() { return font(TextRole::bodyLarge); }

} // namespace veldra
