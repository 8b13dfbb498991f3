/*
 * Gives the application its light look: a style sheet filled with palette colours, a matching
 * QPalette, the embedded Inter faces and a proxy style for text at fractional sizes. apply() ties
 * these together: it registers resources, installs the style once per application object, then
 * sets font, palette and sheet on each call. Local statics remember that resources and faces were
 * handled, so that work runs once per process. setVariant() and setError() act on single widgets,
 * changing the dynamic properties that the sheet's selectors test and then polishing the widget
 * again.
 */
#include "theme/app_theme.h"

#include "theme/app_type.h"
#include "theme/palette.h"

#include <QApplication>
#include <QFontDatabase>
#include <QHash>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QRegularExpression>
#include <QResource>
#include <QStyle>
#include <QWidget>

// Q_INIT_RESOURCE must be used outside any namespace.
static void initAssetsResource() { Q_INIT_RESOURCE(assets); }

namespace veldra {

namespace {

// The #rrggbb form has no place for alpha, so a translucent colour comes out opaque; rgba() is the
// form that keeps it.
QString hex(QRgb c) { return QColor::fromRgba(c).name(QColor::HexRgb); }

// Scales the colour's own alpha by opacity and writes it on the 0 to 255 scale: an opaque colour
// at 0.5 gives 127.5, rounded to 128, and at 0.06 gives 15.
QString rgba(QRgb c, qreal opacity)
{
    const QColor q = QColor::fromRgba(c);
    return QStringLiteral("rgba(%1, %2, %3, %4)")
        .arg(q.red())
        .arg(q.green())
        .arg(q.blue())
        .arg(qRound(q.alpha() * opacity));
}

// Replaces each @role in the sheet with its colour.
QString fill(const QString &sheet)
{
    using namespace palette;
    // Keys are the words that follow @ in the sheet. The hover and pressed shades of brand come
    // from QColor::darker, which divides the HSV value by factor / 100: at 112 a value of 224
    // becomes 200.
    const QHash<QString, QString> roles{
        {"brand", hex(brand)},
        {"brandHover", hex(QColor::fromRgba(brand).darker(112).rgba())},
        {"brandPressed", hex(QColor::fromRgba(brand).darker(125).rgba())},
        {"brandHalf", rgba(brand, 0.5)},
        {"brandTint", hex(brandTint)},
        {"brandHoverTint", rgba(brand, 0.06)},
        {"brandPressedTint", rgba(brand, 0.12)},
        {"ink", hex(ink)},
        {"inkHover", rgba(ink, 0.04)},
        {"inkPressed", rgba(ink, 0.08)},
        {"muted", hex(muted)},
        {"subtle", hex(subtle)},
        {"border", hex(border)},
        {"strongBorder", hex(strongBorder)},
        {"thumb", rgba(strongBorder, 0.9)},
        {"canvas", hex(canvas)},
        {"surface", hex(surface)},
        {"neutralTint", hex(neutralTint)},
        {"danger", hex(danger)},
        {"dangerTint", hex(dangerTint)},
    };
    // The greedy run of letters takes the whole word, so @brandHoverTint is not mistaken for
    // @brand with text after it. Role names must be letters only, since a digit or hyphen would
    // end the token early.
    static const QRegularExpression token(QStringLiteral("@([A-Za-z]+)"));
    QString out;
    out.reserve(sheet.size() + 1024);
    qsizetype last = 0;
    // Copies the text before each token, then its colour. In "color: @ink;" the token spans 7 to
    // 11, so "color: " goes out first, then the hex text, and last becomes 11, where the ";"
    // waits. Inserted colours are not scanned again.
    for (auto it = token.globalMatch(sheet); it.hasNext();) {
        const auto m = it.next();
        out += QStringView(sheet).mid(last, m.capturedStart() - last);
        // A word with no role stays in the sheet as written, @ included.
        out += roles.value(m.captured(1), m.captured(0));
        last = m.capturedEnd();
    }
    // With no token at all, last is still 0 and this copies the whole sheet.
    out += QStringView(sheet).mid(last);
    return out;
}

// Inputs use a 2 px brand border when focused (style sheet borders are whole pixels) and drop
// the padding by 1 px so the text does not move.
const char *const kSheet = R"(
QMainWindow, QDialog { background: @canvas; }
QDialog { background: @surface; }

QPushButton {
    background: @surface; color: @ink;
    border: 1px solid @strongBorder; border-radius: 6px;
    padding: 11px 13px; font-size: 13px; font-weight: 600;
}
QPushButton:hover { background: @inkHover; }
QPushButton:pressed { background: @inkPressed; }
QPushButton:disabled { color: @subtle; border-color: @border; }
QPushButton:focus { outline: none; }

QPushButton[variant="filled"] {
    background: @brand; color: #ffffff; border: none;
    padding: 14px 18px; font-size: 14px; font-weight: 600;
}
QPushButton[variant="filled"]:hover { background: @brandHover; }
QPushButton[variant="filled"]:pressed { background: @brandPressed; }
QPushButton[variant="filled"]:disabled { background: @brandHalf; color: #ffffff; }

QPushButton[variant="text"] {
    background: transparent; color: @brand; border: none;
    padding: 6px 8px; font-size: 13px; font-weight: 600;
}
QPushButton[variant="text"]:hover { background: @brandHoverTint; }
QPushButton[variant="text"]:pressed { background: @brandPressedTint; }
QPushButton[variant="text"]:disabled { color: @brandHalf; background: transparent; }

QToolButton { background: transparent; border: none; border-radius: 6px; padding: 4px; }
QToolButton:hover { background: @inkHover; }
QToolButton:pressed { background: @inkPressed; }

QLineEdit, QPlainTextEdit, QTextEdit, QSpinBox, QDoubleSpinBox, QDateEdit, QDateTimeEdit {
    background: @surface; color: @ink;
    border: 1px solid @border; border-radius: 6px;
    padding: 11px; font-size: 13px;
    selection-background-color: @brand; selection-color: #ffffff;
}
QLineEdit:focus, QPlainTextEdit:focus, QTextEdit:focus, QSpinBox:focus, QDoubleSpinBox:focus,
QDateEdit:focus, QDateTimeEdit:focus {
    border: 2px solid @brand; padding: 10px;
}
QLineEdit[error="true"], QPlainTextEdit[error="true"], QTextEdit[error="true"],
QSpinBox[error="true"], QDateEdit[error="true"], QDateTimeEdit[error="true"] {
    border: 1px solid @danger; padding: 11px;
}
QLineEdit[error="true"]:focus, QPlainTextEdit[error="true"]:focus, QTextEdit[error="true"]:focus,
QSpinBox[error="true"]:focus, QDateEdit[error="true"]:focus, QDateTimeEdit[error="true"]:focus {
    border: 2px solid @danger; padding: 10px;
}
QLineEdit:disabled, QPlainTextEdit:disabled, QTextEdit:disabled { background: @canvas; color: @subtle; }

QComboBox {
    background: @surface; color: @ink;
    border: 1px solid @strongBorder; border-radius: 6px;
    padding: 7px 30px 7px 10px; font-size: 13px;
}
QComboBox:focus { border-color: @brand; }
QComboBox[error="true"] { border-color: @danger; }
QComboBox::drop-down { border: none; width: 26px; subcontrol-position: center right; }
QComboBox::down-arrow { image: url(:/icons/theme/expand_more_muted.svg); width: 18px; height: 18px; }
QComboBox QAbstractItemView {
    background: @surface; border: 1px solid @border; outline: none; padding: 4px;
    selection-background-color: @neutralTint; selection-color: @ink;
}

QCheckBox { color: @ink; spacing: 8px; font-size: 13px; }
QCheckBox::indicator {
    width: 16px; height: 16px; border: 1px solid @strongBorder; border-radius: 4px;
    background: @surface;
}
QCheckBox::indicator:checked {
    background: @brand; border-color: @brand; image: url(:/icons/theme/check_white.svg);
}
QCheckBox::indicator:disabled { background: @neutralTint; border-color: @border; }

QMenu {
    background: @surface; color: @ink;
    border: 1px solid @border; border-radius: 6px; padding: 4px;
}
QMenu::item { padding: 8px 16px; border-radius: 4px; font-size: 13px; }
QMenu::item:selected { background: @neutralTint; }
QMenu::item:disabled { color: @subtle; background: transparent; }
QMenu::separator { height: 1px; background: @border; margin: 4px 0; }

QToolTip {
    background: @ink; color: #ffffff; border: none; border-radius: 4px;
    padding: 4px 8px; font-size: 12px;
}

QScrollBar:vertical { background: transparent; width: 6px; margin: 0; border: none; }
QScrollBar:horizontal { background: transparent; height: 6px; margin: 0; border: none; }
QScrollBar::handle:vertical { background: @thumb; border-radius: 3px; min-height: 24px; }
QScrollBar::handle:horizontal { background: @thumb; border-radius: 3px; min-width: 24px; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0; height: 0; border: none; background: none; }
QScrollBar::add-page, QScrollBar::sub-page { background: none; }

QScrollArea { background: transparent; border: none; }
QScrollArea > QWidget > QWidget { background: transparent; }

QTabBar::tab {
    background: transparent; color: @muted; border: none;
    border-bottom: 2px solid transparent; padding: 8px 14px; font-size: 13px; font-weight: 600;
}
QTabBar::tab:selected { color: @brand; border-bottom-color: @brand; }
QTabBar::tab:hover:!selected { color: @ink; }
)";

// The platform style, with plain labels and item texts at half-pixel sizes drawn at their size.
class AppStyle : public QProxyStyle {
public:
    // A line edit's leading and trailing icons take the size in its "actionIconSize" property.
    int pixelMetric(PixelMetric metric, const QStyleOption *option, const QWidget *widget) const override
    {
        // The cast gives null for other widgets and for a null widget, so both take the platform's
        // size, as does a line edit without the property, whose QVariant is invalid.
        if (metric == PM_SmallIconSize && qobject_cast<const QLineEdit *>(widget)) {
            const QVariant size = widget->property("actionIconSize");
            if (size.isValid())
                return size.toInt();
        }
        return QProxyStyle::pixelMetric(metric, option, widget);
    }

    void drawItemText(QPainter *painter, const QRect &rect, int flags, const QPalette &pal, bool enabled,
                      const QString &text, QPalette::ColorRole textRole) const override
    {
        // Empty text and fonts that are not fractional keep the platform's own drawing.
        if (text.isEmpty() || !AppType::isFractional(painter->font())) {
            QProxyStyle::drawItemText(painter, rect, flags, pal, enabled, text, textRole);
            return;
        }
        const QPen saved = painter->pen();
        // Stands in for the base class's choice of colour: the role's colour, from the Disabled
        // group when the item is not enabled. With NoRole the painter's current pen stays in use.
        if (textRole != QPalette::NoRole)
            painter->setPen(QPen(pal.color(enabled ? pal.currentColorGroup() : QPalette::Disabled, textRole),
                                 saved.widthF()));
        AppType::drawText(painter, rect, flags, text);
        // The painter is the caller's, so its pen goes back as it came; otherwise whatever is
        // drawn next would take this text's colour.
        painter->setPen(saved);
    }
};

} // namespace

QString AppTheme::light() { return fill(QString::fromUtf8(kSheet)); }

QPalette AppTheme::palette()
{
    using namespace palette;
    QPalette p;
    p.setColor(QPalette::Window, color(canvas));
    p.setColor(QPalette::WindowText, color(ink));
    p.setColor(QPalette::Base, color(surface));
    p.setColor(QPalette::AlternateBase, color(neutralTint));
    p.setColor(QPalette::Text, color(ink));
    p.setColor(QPalette::PlaceholderText, color(subtle));
    p.setColor(QPalette::Button, color(surface));
    p.setColor(QPalette::ButtonText, color(ink));
    p.setColor(QPalette::BrightText, color(white));
    p.setColor(QPalette::Highlight, color(brand));
    p.setColor(QPalette::HighlightedText, color(white));
    p.setColor(QPalette::Link, color(brand));
    p.setColor(QPalette::ToolTipBase, color(ink));
    p.setColor(QPalette::ToolTipText, color(white));
    p.setColor(QPalette::Mid, color(border));
    p.setColor(QPalette::Dark, color(strongBorder));
    // setColor without a group writes the active, inactive and disabled groups alike, so these
    // three must follow the general colours or they would be overwritten.
    p.setColor(QPalette::Disabled, QPalette::Text, color(subtle));
    p.setColor(QPalette::Disabled, QPalette::WindowText, color(subtle));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, color(subtle));
    return p;
}

void AppTheme::ensureAssets()
{
    // A local static's initialiser runs once, even when threads arrive together. Registration has
    // to come before a ":/" path is opened, such as the sheet's icons or the font files.
    static const bool linked = [] {
        initAssetsResource();
        return true;
    }();
    Q_UNUSED(linked);
}

bool AppTheme::ensureResources()
{
    // The first outcome is kept for the process: a face that failed is not tried again, and later
    // calls return the same false. The first call needs a living QApplication, since it registers
    // fonts and walks the widgets.
    static const bool loaded = [] {
        ensureAssets();
        bool all = true;
        for (const char *face : {"Regular", "Medium", "SemiBold", "Bold"}) {
            // Stored uncompressed, so this is the library's mapped pages, read in place, not a
            // private inflated copy of each.
            const QResource font(QStringLiteral(":/fonts/Inter-%1.otf").arg(QLatin1String(face)));
            // The load stands left of && so that it runs for each face even after one has failed;
            // with all first, the remaining faces would be skipped. A negative id means the face
            // was refused.
            all = QFontDatabase::addApplicationFontFromData(font.uncompressedData()) >= 0 && all;
        }
        // Widgets made before the faces (the first frame's, when they come after it) keep no
        // size measured in a stand-in face.
        QEvent changed(QEvent::FontChange);
        // sendEvent delivers before it returns and does not take ownership, so one event on the
        // stack can serve every widget; a posted event would have to be on the heap.
        for (QWidget *w : QApplication::allWidgets())
            QCoreApplication::sendEvent(w, &changed);
        return all;
    }();
    return loaded;
}

void AppTheme::apply(QApplication &app, Fonts fonts)
{
    // Without Fonts::now only the resources are registered, which the sheet's icon paths need. The
    // faces then wait for a separate ensureResources() call, which tells the widgets that already
    // exist.
    if (fonts == Fonts::now)
        ensureResources();
    else
        ensureAssets();
    // The mark sits on the application object, not in a static, so another application object in
    // the same process gets its own style. The application owns the style it is given, and a
    // repeated apply() leaves that one in place.
    if (!app.property("veldra.appStyle").toBool()) {
        app.setStyle(new AppStyle);
        app.setProperty("veldra.appStyle", true);
    }
    app.setFont(AppType::baseFont());
    app.setPalette(palette());
    app.setStyleSheet(light());
}

void AppTheme::setVariant(QWidget *button, const QString &variant)
{
    // Selectors such as [variant="filled"] are matched when a widget is polished, so setting the
    // property alone would leave the old look on a widget already shown. Unpolish and polish make
    // the style match the rules again, and update() schedules the repaint.
    button->setProperty("variant", variant);
    button->style()->unpolish(button);
    button->style()->polish(button);
    button->update();
}

void AppTheme::setError(QWidget *input, bool error)
{
    // Stored as text to equal the sheet's [error="true"]. The value "false" matches none of those
    // rules, so clearing the error brings back the ordinary and focus borders once the input is
    // polished again.
    input->setProperty("error", error ? QStringLiteral("true") : QStringLiteral("false"));
    input->style()->unpolish(input);
    input->style()->polish(input);
    input->update();
}

} // namespace veldra
