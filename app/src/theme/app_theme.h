#pragma once

#include <QPalette>
#include <QString>

class QApplication;
class QWidget;

namespace veldra {

// The one light theme: palette, app font and the style sheet built from them.
//
// Buttons choose their look with the dynamic property "variant": "filled", "outlined" (also the
// default for a plain QPushButton) or "text". Inputs show the error look with error="true". A
// QLineEdit's action icons take the pixel size in its "actionIconSize" property (default 16).
class AppTheme {
public:
    // The app's style sheet.
    static QString light();
    // The widget palette (canvas window, white base, ink text, subtle hints, brand highlight).
    static QPalette palette();
    // When the Inter faces are registered: with the theme, or by a later ensureResources() once
    // the first frame, which shows no text, is on screen.
    enum class Fonts { now, later };

    // Loads the resources (and, with Fonts::now, the fonts), then sets the app font, palette and
    // style sheet. With Fonts::later, ensureResources() must run before any text is shown.
    static void apply(QApplication &app, Fonts fonts = Fonts::now);
    // Links the embedded assets in and registers the Inter faces; safe to call repeatedly. Every
    // widget made before the faces is told its font changed. Returns whether all four faces were
    // registered.
    static bool ensureResources();
    // Links the embedded assets (icons, the mark) in, without the fonts; safe to call repeatedly.
    static void ensureAssets();

    // Sets a dynamic property the style sheet reads and re-polishes the widget so it shows.
    static void setVariant(QWidget *button, const QString &variant);
    static void setError(QWidget *input, bool error);
};

} // namespace veldra
