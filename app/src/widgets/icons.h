#pragma once

#include <QColor>
#include <QIcon>
#include <QPixmap>
#include <QString>

namespace veldra {

// Material glyphs from the embedded assets, tinted at draw time.
//
// A name is "round/check" or "outlined/forum" (the style folder and the glyph), or a bare glyph
// ("check"), which takes the round style when there is one and the outlined one otherwise.
class Icons {
public:
    // A square pixmap of `size` logical pixels at the app's device pixel ratio; cached.
    // An unknown name gives a transparent pixmap.
    static QPixmap pixmap(const QString &name, int size, const QColor &color);
    // An icon that renders sharp at any size; disabled mode draws the colour at 38 %.
    static QIcon icon(const QString &name, const QColor &color);
    static bool exists(const QString &name);
    // The resource path behind a name, or "" when there is none.
    static QString path(const QString &name);
};

} // namespace veldra
