#pragma once

#include <QColor>
#include <QFont>
#include <QStringList>

class QLabel;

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
    // A font of the app's family at a pixel size and weight (100..900).
    static QFont font(qreal pixelSize, int weight = 400, qreal letterSpacing = 0);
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
