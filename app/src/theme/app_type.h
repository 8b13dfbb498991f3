#pragma once

#include <QColor>
#include <QFont>
#include <QStringList>

class QLabel;
class QPainter;
class QPointF;
class QRectF;

namespace veldra {

// The type scale: ten roles with fixed size, weight, spacing and colour.
enum class TextRole {
    displaySmall,  // page titles
    headlineSmall,
    titleLarge,    // section titles
    titleMedium,
    titleSmall,
    bodyLarge,
    bodyMedium,
    bodySmall,
    labelLarge,
    labelSmall,
};

class AppType {
public:
    // "Inter" first, then the fallbacks in order.
    static QStringList families();
    // A font of the app's family at a pixel size and weight (100..900). A half-pixel size (10.5)
    // is kept in the font as its point size; Qt loads glyphs at whole pixel sizes, so such text
    // is drawn through drawText below, which the app style uses for every plain label.
    static QFont font(qreal pixelSize, int weight = 400, qreal letterSpacing = 0);
    // The pixel size a font of font() stands for, fractions included.
    static qreal pixelSize(const QFont &font);
    // Whether the font stands for a half-pixel size (10.5, 11.5, 13.5).
    static bool isFractional(const QFont &font);
    // Draws text in the painter's font at its true size: a fractional size is drawn with a
    // font twice as large on a painter scaled by one half.
    static void drawText(QPainter *painter, const QRectF &rect, int flags, const QString &text);
    static void drawText(QPainter *painter, const QPointF &baseline, const QString &text);
    static QFont font(TextRole role);
    static QColor color(TextRole role);
    // Line height as a multiple of the font size; 0 means the font's own.
    static qreal lineHeight(TextRole role);
    // Gives a label the role's font and colour.
    static void apply(QLabel *label, TextRole role);
    // The app-wide base font (body large without its colour).
    static QFont baseFont();
};

} // namespace veldra
