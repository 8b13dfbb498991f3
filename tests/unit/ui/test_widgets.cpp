/*
 * Checks the widgets by showing or rendering them, then comparing grabbed pixels, size hints and
 * accessors with values from the palette. The theme is applied once before the first test because
 * the colours and fonts expected everywhere come from it; the clock is reset after each test.
 * Tests that depend on layout or visibility go through settle() or show their window and wait, and
 * colours are read with pixel() and compared with near() wherever blending makes them inexact.
 * Data-driven tests take their rows from the function of the same name ending in _data. The last
 * test writes pictures to a directory and skips itself unless an environment variable names one.
 */
#include "core/clock.h"
#include "models/user.h"
#include "theme/app_theme.h"
#include "theme/app_type.h"
#include "theme/palette.h"
#include "widgets/avatar.h"
#include "widgets/clamped_label.h"
#include "widgets/filter_dropdown.h"
#include "widgets/focus_ring.h"
#include "widgets/icons.h"
#include "widgets/page_header.h"
#include "widgets/pills.h"
#include "widgets/primitives.h"
#include "widgets/snack_bar.h"
#include "widgets/stat_card.h"
#include "widgets/tint_box.h"
#include "widgets/veldra_logo.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QDir>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPointer>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QVBoxLayout>

#include <cmath>
#include <functional>
#include <memory>

using namespace veldra;

Q_DECLARE_METATYPE(std::optional<QColor>)

namespace {

// Takes a point in the widget's own coordinates and scales it to the grabbed image, which is in
// device pixels: at a ratio of 2, (4, 10) reads the image at (8, 20). Grabbing renders the widget
// itself, so it need not be on screen, but each call renders it again.
QColor pixel(QWidget *w, QPoint at) { return w->grab().toImage().pixelColor(at * w->devicePixelRatioF()); }

// Colours drawn with antialiasing or blending land within a few steps of the exact value.
bool near(const QColor &a, const QColor &b, int tolerance = 6)
{
    // The tolerance is inclusive and applies to each channel by itself, alpha included, so a
    // transparent pixel does not match an opaque colour with the same red, green and blue.
    return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance
           && std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

// Gives the opaque colour expected where one colour is painted over another at an opacity. The
// inputs' own alpha is not used. A channel of 0 over 255 at 0.5 gives 127.5, rounded to 128.
QColor over(QRgb top, qreal opacity, QRgb bottom)
{
    const QColor t = QColor::fromRgba(top), b = QColor::fromRgba(bottom);
    auto mix = [&](int x, int y) { return qRound(x * opacity + y * (1 - opacity)); };
    return QColor(mix(t.red(), b.red()), mix(t.green(), b.green()), mix(t.blue(), b.blue()));
}

// Fills in only what the avatar tests need. Without a last-seen time the field stays empty.
User user(qint64 id, const QString &name, std::optional<QDateTime> lastSeen = std::nullopt)
{
    User u;
    u.id = id;
    u.name = name;
    u.lastSeenAt = lastSeen;
    return u;
}

// Brings a widget on screen and lets pending events, such as layout requests, run before a test
// looks at geometry or visibility. QVERIFY returns from the function it stands in, so a window
// that is never exposed marks the test as failed, yet the caller goes on to its next line.
void settle(QWidget *w)
{
    w->show();
    QVERIFY(QTest::qWaitForWindowExposed(w));
    QCoreApplication::processEvents();
}

} // namespace

class TestWidgets : public QObject {
    Q_OBJECT

private slots:
    // Runs once before all the tests, since the colours and fonts they expect come from the
    // applied theme.
    void initTestCase() { AppTheme::apply(*qApp); }
    // Runs after each test and each data row, even a failed one, so a test may fix the clock
    // without putting it back itself.
    void cleanup() { Clock::reset(); }

    // Theme

    void interIsEmbeddedAndFirst()
    {
        // Comes first because the family lookup below can succeed only once the embedded fonts are
        // registered.
        QVERIFY(AppTheme::ensureResources());
        QVERIFY(QFontDatabase::families().contains(QStringLiteral("Inter")));
        const QStringList families = AppType::font(TextRole::bodyLarge).families();
        QCOMPARE(families.value(0), QStringLiteral("Inter"));
        QCOMPARE(families.value(1), QStringLiteral("Segoe UI"));
        // QFontInfo reports the font that was really matched. The family stored in a QFont is
        // merely the one asked for and would pass even if the face were absent.
        QCOMPARE(QFontInfo(QApplication::font()).family(), QStringLiteral("Inter"));
    }

    // Half-pixel sizes are drawn at their size: wider than the size below, narrower than above.
    void halfPixelSizesKeepTheirSize_data()
    {
        // Only half sizes are listed, because the test compares each one with the whole sizes on
        // either side of it: 10.5 is set against 10 and 11.
        QTest::addColumn<double>("size");
        QTest::newRow("10.5") << 10.5;
        QTest::newRow("11.5") << 11.5;
        QTest::newRow("13.5") << 13.5;
    }
    void halfPixelSizesKeepTheirSize()
    {
        QFETCH(double, size);
        // How wide the ink of a plain label and of a clamped label is at a pixel size.
        auto inked = [](QWidget &w) {
            w.resize(600, 60);
            // Finds the rightmost column with a dark pixel, as a measure of how wide the text came
            // out. The cut at 128 leaves out faint antialiased edges, and a widget that drew no
            // text would give -1.
            const QImage img = w.grab().toImage();
            int right = -1;
            for (int x = 0; x < img.width(); ++x)
                for (int y = 0; y < img.height(); ++y)
                    if (qGray(img.pixel(x, y)) < 128)
                        right = qMax(right, x);
            return right;
        };
        const QString sample = QStringLiteral("Needs Revision · Assigned to Maya Chen, Sam Okafor");
        auto label = [&](double px) {
            QLabel l(sample);
            l.setFont(AppType::font(px, 500));
            l.setAlignment(Qt::AlignLeft | Qt::AlignTop);
            // The white background and black text set here give the grey threshold in inked() a
            // clear contrast, whatever the theme's own colours are.
            l.setAutoFillBackground(true);
            QPalette p = l.palette();
            p.setColor(QPalette::Window, Qt::white);
            p.setColor(QPalette::WindowText, Qt::black);
            l.setPalette(p);
            return inked(l);
        };
        auto clamped = [&](double px) {
            // Two lines at most and a line height of 0, with which the label uses the font's own
            // height, as the height check in clampedLabelFollowsTextFontAndWidth shows.
            ClampedLabel l(sample, AppType::font(px, 500), Qt::black, 2, 0);
            l.setAutoFillBackground(true);
            QPalette p = l.palette();
            p.setColor(QPalette::Window, Qt::white);
            l.setPalette(p);
            return inked(l);
        };
        // A label coloured by its own style sheet, as screens colour many.
        auto sheeted = [&](double px) {
            QLabel l(sample);
            l.setFont(AppType::font(px, 500));
            l.setAlignment(Qt::AlignLeft | Qt::AlignTop);
            l.setStyleSheet(QStringLiteral("background: white; color: black;"));
            return inked(l);
        };
        // The three lambdas have different types, so each is wrapped in std::function to let one
        // loop run over them.
        for (const auto &measure : {std::function<int(double)>(label), std::function<int(double)>(clamped),
                                    std::function<int(double)>(sheeted)}) {
            // Both comparisons are strict. If 10.5 were rounded to 10 or 11 while drawing, its
            // width would equal one of its neighbours' and the check would fail.
            const int below = measure(std::floor(size)), at = measure(size), above = measure(std::ceil(size));
            QVERIFY2(below < at && at < above, qPrintable(QStringLiteral("%1 %2 %3").arg(below).arg(at).arg(above)));
        }
        // The size must also be readable from the font again, for a fractional size as well as for
        // a whole one.
        QVERIFY(qAbs(AppType::pixelSize(AppType::font(size)) - size) < 0.01);
        QCOMPARE(AppType::pixelSize(AppType::font(12)), 12.0);
    }

    // Line breaks are kept within the clamp; what does not fit ends with an ellipsis.
    void clampedLabelKeepsLineBreaks_data()
    {
        // Each row gives the exact lines expected at a width of 300, which is ample for these
        // short texts, so every break and ellipsis comes from the line breaks and the line limit,
        // not from wrapping.
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("maxLines");
        QTest::addColumn<QStringList>("lines");
        const QString e = QStringLiteral("…");
        QTest::newRow("two lines") << "Line one\nLine two" << 2 << QStringList{"Line one", "Line two"};
        // A carriage return followed by a line feed is one break, not two, and leaves no stray
        // character at the end of the first line.
        QTest::newRow("windows break") << "Line one\r\nLine two" << 2 << QStringList{"Line one", "Line two"};
        // The second line fits by itself; it gets the ellipsis because text after it was dropped.
        QTest::newRow("third line cut") << "Line one\nLine two\nLine three" << 2
                                        << QStringList{"Line one", "Line two" + e};
        QTest::newRow("one line, break") << "Line one\nLine two" << 1 << QStringList{"Line one" + e};
        // A blank line takes up one of the allowed lines. It is the last one kept here, so the
        // ellipsis stands alone on it.
        QTest::newRow("blank line") << "Line one\n\nLine three" << 2 << QStringList{"Line one", "" + e};
        QTest::newRow("short") << "Fits" << 2 << QStringList{"Fits"};
    }
    void clampedLabelKeepsLineBreaks()
    {
        QFETCH(QString, text);
        QFETCH(int, maxLines);
        QFETCH(QStringList, lines);
        ClampedLabel label(text, AppType::font(11.5), Qt::black, maxLines, 1.4);
        QCOMPARE(label.lines(300), lines);
        // A line takes the larger of the font's height and 11.5 * 1.4 = 16.1. Where 16.1 wins, two
        // lines need 32.2, and the label asks for 33: the total is rounded up once, not line by
        // line.
        QCOMPARE(label.heightForWidth(300), int(std::ceil(lines.size() * qMax(QFontMetricsF(label.font()).height(), 11.5 * 1.4))));
    }

    void clampedLabelWrapsLongTextWithAnEllipsis()
    {
        // Sixty words overrun two lines of 200 pixels long before the break, so no text from
        // behind the break may show up.
        const QString text = QStringLiteral("word ").repeated(60).trimmed() + QStringLiteral("\nafter the break");
        ClampedLabel label(text, AppType::font(12), Qt::black, 2, 0);
        const QStringList lines = label.lines(200);
        QCOMPARE(lines.size(), 2);
        QVERIFY(lines[0].startsWith(QStringLiteral("word word")));
        QVERIFY(lines[1].endsWith(QStringLiteral("…")));
        QVERIFY(!lines.join(' ').contains(QStringLiteral("after")));
        // The ellipsis counts towards the width: the text has to be cut early enough to leave room
        // for it.
        QVERIFY(QFontMetricsF(label.font()).horizontalAdvance(lines[1]) <= 200);
    }

    // The lines are remembered per width: a new text, font or width is never answered from an old one.
    void clampedLabelFollowsTextFontAndWidth()
    {
        const QString text = QStringLiteral("word ").repeated(30).trimmed();
        ClampedLabel label(text, AppType::font(12), Qt::black, 3, 0);
        const QStringList wide = label.lines(400);
        const QStringList narrow = label.lines(150);
        // Either sign of narrower wrapping will do. With three lines as the limit both results may
        // have the same number of lines, and then the first one has to be shorter.
        QVERIFY(narrow.size() > wide.size() || narrow.first().size() < wide.first().size());
        QCOMPARE(label.lines(400), wide);
        // More widths than are remembered, each laid out from the text shaped once: the same lines
        // as a label that lays the text out at that width alone.
        for (int w = 60; w < 400; w += 35)
            QCOMPARE(label.lines(w), ClampedLabel(text, AppType::font(12), Qt::black, 3, 0).lines(w));
        // Asked for again after ten other widths, from 60 to 375, have been laid out in between,
        // so the answer must be right whether it was kept or computed anew.
        QCOMPARE(label.lines(150), narrow);

        // The width stays at 400 through these changes, so lines remembered by width alone would
        // give the old answer after the new text and after the new font.
        label.setText(QStringLiteral("short"));
        QCOMPARE(label.lines(400), QStringList{QStringLiteral("short")});
        label.setText(text);
        QCOMPARE(label.lines(400), wide);
        label.setFont(AppType::font(24));
        QVERIFY(label.lines(400) != wide);
        // With a line height of 0 the label's height follows the font, so the larger font must
        // show here as well as in the line breaks.
        QCOMPARE(label.heightForWidth(400), int(std::ceil(label.lines(400).size() * QFontMetricsF(label.font()).height())));
    }

    void disabledFilledButtonKeepsBrandAtHalf()
    {
        QWidget page;
        page.setAutoFillBackground(true);
        auto *l = new QVBoxLayout(&page);
        auto *b = new QPushButton(QStringLiteral("Save"), &page);
        // The variant is what gives the button its brand fill; the pixel checks below depend on
        // it.
        AppTheme::setVariant(b, QStringLiteral("filled"));
        l->addWidget(b);
        settle(&page);
        // Four pixels in from the left at half the height: past the button's edge, away from its
        // rounded corners and before the caption begins.
        const QPoint inside = b->geometry().topLeft() + QPoint(4, b->height() / 2);
        QVERIFY(near(pixel(&page, inside), QColor::fromRgba(palette::brand)));
        b->setEnabled(false);
        // Half opacity is checked as the colour that ends up on the page, brand mixed evenly with
        // the canvas behind it. On failure the message names the colour that was found.
        QVERIFY2(near(pixel(&page, inside), over(palette::brand, 0.5, palette::canvas)),
                 qPrintable(pixel(&page, inside).name()));
    }

    void inputBorderFollowsErrorAndFocus()
    {
        QWidget page;
        page.setAutoFillBackground(true);
        auto *l = new QVBoxLayout(&page);
        // A second field to hold the focus, so that the first check sees the border of an input
        // that is neither focused nor in error.
        auto *other = new QLineEdit(&page);
        auto *input = new QLineEdit(&page);
        l->addWidget(other);
        l->addWidget(input);
        settle(&page);
        QApplication::setActiveWindow(&page);
        // Keyboard focus goes to a widget only while its window is active, so the focus checks
        // have to wait for that.
        QVERIFY(QTest::qWaitForWindowActive(&page));
        other->setFocus();
        // The leftmost column at half the height, where the border runs straight and the rounded
        // corners play no part.
        const QPoint edge = input->geometry().topLeft() + QPoint(0, input->height() / 2);
        QVERIFY(near(pixel(&page, edge), QColor::fromRgba(palette::border)));

        AppTheme::setError(input, true);
        QVERIFY(near(pixel(&page, edge), QColor::fromRgba(palette::danger)));

        // The error is cleared before the field takes the focus, so the brand colour seen next can
        // come only from the focus.
        AppTheme::setError(input, false);
        input->setFocus();
        QTRY_VERIFY(input->hasFocus());
        QVERIFY(near(pixel(&page, edge), QColor::fromRgba(palette::brand)));
        // The next pixel inwards has to be brand as well: the border is at least two pixels wide
        // while focused.
        QVERIFY(near(pixel(&page, edge + QPoint(1, 0)), QColor::fromRgba(palette::brand)));
    }

    // Icons

    void iconsAreTintedAndUnknownNamesEmpty()
    {
        const QImage check = Icons::pixmap(QStringLiteral("round/check"), 24, Qt::red).toImage();
        int painted = 0;
        for (int y = 0; y < check.height(); ++y)
            for (int x = 0; x < check.width(); ++x) {
                const QColor c = check.pixelColor(x, y);
                // Fully transparent pixels have no meaningful colour, so they are neither counted
                // nor compared.
                if (c.alpha() == 0)
                    continue;
                ++painted;
                // The mask leaves out alpha. Soft edge pixels may be partly transparent, but their
                // colour must still be the full tint.
                QCOMPARE(c.toRgb().rgb() & 0xFFFFFF, QColor(Qt::red).rgb() & 0xFFFFFF);
            }
        // Keeps the loop above from passing on an empty picture, in which no pixel would have been
        // compared.
        QVERIFY(painted > 20);
        // A name works with or without a folder in front. An unknown one is reported as absent and
        // gives a transparent picture rather than a fallback glyph.
        QVERIFY(Icons::exists(QStringLiteral("forum")));
        QVERIFY(Icons::exists(QStringLiteral("outlined/forum")));
        QVERIFY(!Icons::exists(QStringLiteral("no_such_glyph")));
        const QImage none = Icons::pixmap(QStringLiteral("no_such_glyph"), 16, Qt::red).toImage();
        QCOMPARE(none.pixelColor(8, 8).alpha(), 0);
    }

    // Pills

    void statusPillNamedForms_data()
    {
        // The pills travel through the table as QObject pointers, a type Qt's meta-type system
        // already knows. They are created without a parent when the rows are built, and the test
        // body takes each one over.
        QTest::addColumn<QObject *>("pill");
        QTest::addColumn<QString>("label");
        QTest::addColumn<QColor>("tone");
        QTest::addColumn<QColor>("background");
        QTest::addColumn<QString>("icon");
        auto c = [](QRgb v) { return QColor::fromRgba(v); };
        // No text is given here, so the row also fixes the default label. The empty last column
        // says that this form has no icon.
        QTest::newRow("warning") << static_cast<QObject *>(StatusPill::warning()) << "Revision"
                                 << c(palette::warning) << c(palette::warningTint) << "";
        QTest::newRow("danger") << static_cast<QObject *>(StatusPill::danger(QStringLiteral("Overdue")))
                                << "Overdue" << c(palette::danger) << c(palette::dangerTint)
                                << "round/warning_amber";
        QTest::newRow("brand") << static_cast<QObject *>(StatusPill::brand()) << "In Action"
                               << c(palette::brand) << c(palette::brandTint) << "round/bolt";
        QTest::newRow("success") << static_cast<QObject *>(StatusPill::success(QStringLiteral("Done")))
                                 << "Done" << c(palette::success) << c(palette::successTint) << "";
    }
    void statusPillNamedForms()
    {
        QFETCH(QObject *, pill);
        QFETCH(QString, label);
        QFETCH(QColor, tone);
        QFETCH(QColor, background);
        QFETCH(QString, icon);
        // Takes ownership, so the pill is deleted when its row ends. A pill of the wrong type
        // would turn up here as a null pointer.
        std::unique_ptr<StatusPill> p(qobject_cast<StatusPill *>(pill));
        QCOMPARE(p->label(), label);
        QCOMPARE(p->tone(), tone);
        QCOMPARE(p->fillColor(), background);
        QCOMPARE(p->iconName(), icon);
        QVERIFY(!p->hasDot());
        QVERIFY(!p->isCompact());
        if (!icon.isEmpty())
            QVERIFY(Icons::exists(icon));
        // The capsule is filled with the background, not the tone.
        p->resize(p->sizeHint());
        // Sampled four pixels from the right end at half the height, beyond the label, so the fill
        // is read and not a letter.
        QVERIFY(near(pixel(p.get(), QPoint(p->width() - 4, p->height() / 2)), background));
    }

    void statusPillWithoutBackgroundUsesToneAt12()
    {
        StatusPill p(QStringLiteral("High"), QColor::fromRgba(palette::urgent));
        // QColor::rgb() leaves the alpha out, so the hue is compared here and the opacity in the
        // next check: 255 * 0.12 = 30.6, which rounds to 31.
        QCOMPARE(p.fillColor().rgb(), QColor::fromRgba(palette::urgent).rgb());
        QCOMPARE(p.fillColor().alpha(), qRound(255 * 0.12));
        // The compact form is smaller.
        StatusPill compact(QStringLiteral("High"), QColor::fromRgba(palette::urgent), std::nullopt,
                           QString(), false, true);
        QVERIFY(compact.sizeHint().height() < p.sizeHint().height());
    }

    void livePill()
    {
        LivePill pill(true, QStringLiteral("Live"));
        QCOMPARE(pill.label(), QStringLiteral("Live"));
        QCOMPARE(pill.tone(), QColor::fromRgba(palette::success));
        QCOMPARE(pill.fillColor(), QColor::fromRgba(palette::successTint));
        QVERIFY(pill.hasDot());
        QVERIFY(!pill.isCompact());
        // Going offline changes the label, the tone and the fill together, and the label given at
        // construction is not kept. The dot stays in both states.
        pill.setLive(false);
        QCOMPARE(pill.label(), QStringLiteral("Offline"));
        QCOMPARE(pill.tone(), QColor::fromRgba(palette::subtle));
        QCOMPARE(pill.fillColor(), QColor::fromRgba(palette::neutralTint));
        QVERIFY(pill.hasDot());
    }

    void trendChip_data()
    {
        QTest::addColumn<int>("value");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("up");
        QTest::newRow("positive") << 12 << "%" << "+12%" << true;
        // The boundary case: zero gets a plus sign and the success colours, not a neutral look of
        // its own.
        QTest::newRow("zero counts as up") << 0 << "%" << "+0%" << true;
        // The minus comes from the number itself, so a sign is put in front only from zero
        // upwards. Adding one always would give "+-3%".
        QTest::newRow("negative brings its own sign") << -3 << "%" << "-3%" << false;
        QTest::newRow("other suffix") << 5 << " pts" << "+5 pts" << true;
    }
    void trendChip()
    {
        QFETCH(int, value);
        QFETCH(QString, suffix);
        QFETCH(QString, text);
        QFETCH(bool, up);
        TrendChip chip(value, suffix);
        QCOMPARE(chip.label(), text);
        // One flag decides the tone, the fill and the icon, so each row checks that the three
        // agree on the direction.
        QCOMPARE(chip.tone(), QColor::fromRgba(up ? palette::success : palette::danger));
        QCOMPARE(chip.fillColor(), QColor::fromRgba(up ? palette::successTint : palette::dangerTint));
        QCOMPARE(chip.iconName(), up ? QStringLiteral("round/trending_up") : QStringLiteral("round/trending_down"));
        QVERIFY(chip.isCompact());
        QVERIFY(!chip.hasDot());
    }

    void countBadge_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QString>("text");
        // Nothing is shown for zero or less, and these rows expect an empty text. At the other end
        // 99 is the last number written out, and 100 becomes "99+".
        QTest::newRow("negative") << -2 << "";
        QTest::newRow("zero") << 0 << "";
        QTest::newRow("one") << 1 << "1";
        QTest::newRow("99") << 99 << "99";
        QTest::newRow("100") << 100 << "99+";
        QTest::newRow("150") << 150 << "99+";
    }
    void countBadge()
    {
        QFETCH(int, count);
        QFETCH(QString, text);
        QWidget host;
        auto *l = new QHBoxLayout(&host);
        // Placed in a layout so that it takes its size from its hint. A child counts as visible
        // only when its window is shown, which is why the host is settled before the check.
        auto *badge = new CountBadge(count, QColor::fromRgba(palette::danger), &host);
        l->addWidget(badge);
        settle(&host);
        QCOMPARE(badge->text(), text);
        QCOMPARE(badge->isVisible(), !text.isEmpty());
        if (text.isEmpty()) {
            // Hidden and with an empty hint, the badge claims no size of its own in the row it
            // belongs to.
            QCOMPARE(badge->sizeHint(), QSize(0, 0));
        } else {
            // Never narrower than it is tall: a single digit sits in a circle, and longer text
            // stretches it into a capsule.
            QVERIFY(badge->width() >= badge->height());
            const QColor centreLeft = pixel(badge, QPoint(2, badge->height() / 2));
            // The sample lies two pixels from the rounded left end, where antialiasing mixes in
            // the background, hence the wide tolerance of 40.
            QVERIFY(near(centreLeft, QColor::fromRgba(palette::danger), 40));
        }
    }

    void countBadgeReappearsWhenCountRises()
    {
        QWidget host;
        auto *l = new QHBoxLayout(&host);
        auto *badge = new CountBadge(0, QColor::fromRgba(palette::brand), &host);
        l->addWidget(badge);
        settle(&host);
        QVERIFY(!badge->isVisible());
        // The host is already on screen, so the badge has to show itself when its count rises from
        // zero; nothing calls show() on it.
        badge->setCount(3);
        QVERIFY(badge->isVisible());
        QCOMPARE(badge->text(), QStringLiteral("3"));
        badge->setCount(0);
        QVERIFY(!badge->isVisible());
    }

    // Avatar

    void avatarColourByUserId_data()
    {
        QTest::addColumn<qint64>("id");
        QTest::addColumn<QColor>("color");
        auto c = [](QRgb v) { return QColor::fromRgba(v); };
        QTest::newRow("0") << qint64(0) << c(palette::brand);
        QTest::newRow("1") << qint64(1) << c(palette::warning);
        QTest::newRow("2") << qint64(2) << c(palette::ink);
        QTest::newRow("3") << qint64(3) << c(palette::muted);
        QTest::newRow("4") << qint64(4) << c(palette::avatarBlue);
        QTest::newRow("5") << qint64(5) << c(palette::avatarAmber);
        // Six colours repeat in turn: 6 % 6 is 0, so user 6 gets the same colour as user 0.
        QTest::newRow("6 wraps") << qint64(6) << c(palette::brand);
        QTest::newRow("7") << qint64(7) << c(palette::warning);
        // In C++ -1 % 6 is -1, which can't pick a colour. Made non-negative it is 5, the same
        // amber as user 5.
        QTest::newRow("-1 taken non-negative") << qint64(-1) << c(palette::avatarAmber);
        QTest::newRow("-6") << qint64(-6) << c(palette::brand);
    }
    void avatarColourByUserId()
    {
        QFETCH(qint64, id);
        QFETCH(QColor, color);
        // The padding and the run of blanks in the name are there on purpose: the initials must
        // come from the two words, giving "RB", and not from a space.
        std::unique_ptr<AppAvatar> a(AppAvatar::forUser(user(id, QStringLiteral("  red   blue "))));
        QCOMPARE(a->color(), color);
        QCOMPARE(a->initials(), QStringLiteral("RB"));
        QCOMPARE(a->avatarSize(), 32);
        // Presence stays unset unless the caller asks for it, which is a different state from
        // offline.
        QVERIFY(!a->online().has_value());
    }

    void avatarPresence()
    {
        const QDateTime now(QDate(2024, 3, 12), QTime(15, 0));
        // With the clock held still, "60 seconds ago" and "600 seconds ago" keep their meaning
        // however slowly the test runs. The first counts as online, the second as offline.
        Clock::setFixed(now);
        const User seen = user(3, QStringLiteral("Ada"), now.addSecs(-60));
        const User away = user(3, QStringLiteral("Ada"), now.addSecs(-600));

        // Built from the user who was last seen ten minutes ago but without asking for presence,
        // so a grey dot here would mean the default had changed.
        std::unique_ptr<AppAvatar> none(AppAvatar::forUser(away, 40));
        std::unique_ptr<AppAvatar> online(AppAvatar::forUser(seen, 40, true));
        std::unique_ptr<AppAvatar> offline(AppAvatar::forUser(away, 40, true));
        QVERIFY(!none->online().has_value());
        QCOMPARE(online->online(), std::optional<bool>(true));
        QCOMPARE(offline->online(), std::optional<bool>(false));
        // A name of one word gives its first two letters, where two words give one letter each.
        QCOMPARE(online->initials(), QStringLiteral("AD"));

        // Absent presence draws no dot; an offline user gets a grey one.
        const QPoint dot(40 - 6, 40 - 6);
        // The point is (34, 34) in a face of 40, towards the lower right corner, where the
        // presence dot is drawn.
        QVERIFY(near(pixel(online.get(), dot), QColor::fromRgba(palette::success)));
        QVERIFY(near(pixel(offline.get(), dot), QColor::fromRgba(palette::subtle)));
        const QColor plain = pixel(none.get(), dot);
        // A wider tolerance makes a "not this colour" check stricter: even a pale trace of either
        // dot colour would fail it.
        QVERIFY(!near(plain, QColor::fromRgba(palette::subtle), 20));
        QVERIFY(!near(plain, QColor::fromRgba(palette::success), 20));
    }

    void avatarWithoutColourIsBrand()
    {
        AppAvatar a(QStringLiteral("VK"), 30);
        // No colour was given, so the avatar falls back to brand instead of being left with an
        // invalid colour.
        QCOMPARE(a.color(), QColor::fromRgba(palette::brand));
        // The face is brand at 14 % over the white ring's fill.
        QVERIFY(near(pixel(&a, QPoint(15, 4)), over(palette::brand, 0.14, palette::white)));
    }

    // Logo

    void logoDrawsTheMark()
    {
        VeldraLogo logo(40);
        QVERIFY(logo.hasMark());
        QCOMPARE(logo.size(), QSize(40, 40));
        const QImage img = logo.grab().toImage();
        int coloured = 0;
        // Each near() result adds 0 or 1. The count needs to be just large enough to show that the
        // mark was drawn; its exact shape is not checked.
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                coloured += near(img.pixelColor(x, y), QColor::fromRgba(palette::brand), 10);
        QVERIFY(coloured > 20);
    }

    // Header

    void pageHeaderPlacesActionsByWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<bool>("below");
        // 720 is the last width that puts the actions below the title and 721 the first that puts
        // them beside it, so a change from "at most" to "less than" would be caught.
        QTest::newRow("720 stacks") << 720 << true;
        QTest::newRow("721 beside") << 721 << false;
        QTest::newRow("480 stacks") << 480 << true;
        QTest::newRow("1200 beside") << 1200 << false;
    }
    void pageHeaderPlacesActionsByWidth()
    {
        QFETCH(int, width);
        QFETCH(bool, below);
        // Created without a parent and handed to the header. It can become visible below only if
        // the header has taken it in.
        auto *action = new QPushButton(QStringLiteral("Export Report"));
        PageHeader header(QStringLiteral("Orvanta • Operations"), QStringLiteral("Manager Dashboard"),
                          QStringLiteral("An overview of task status."), {action});
        header.resize(width, 300);
        settle(&header);
        // The size is set again after showing, as the window system may have given the window
        // another one, and a single pixel decides the outcome at 720 and 721.
        header.resize(width, 300);
        QCoreApplication::processEvents();
        // Carries out any layout still pending, so the geometries read next belong to the final
        // width.
        header.layout()->activate();
        QCOMPARE(header.actionsBelow(), below);
        const QRect title = header.titleLabel()->geometry();
        const QRect actions = header.actionsRow()->geometry();
        QVERIFY(action->isVisible());
        if (below) {
            QVERIFY2(actions.top() > title.bottom(), "actions should sit below the title block");
            QCOMPARE(actions.left(), 0);
        } else {
            QCOMPARE(actions.top(), 0);
            // QRect::right() is the last column inside the rectangle, so a row that reaches the
            // edge of a 1200 pixel header ends at 1199.
            QCOMPARE(actions.right(), width - 1);
            QVERIFY(actions.left() > title.right());
        }
    }

    void pageHeaderWithoutActions()
    {
        PageHeader header(QStringLiteral("Ops"), QStringLiteral("Title"));
        header.resize(900, 200);
        settle(&header);
        // The row exists even without actions, so callers get a valid pointer; it is merely
        // hidden.
        QVERIFY(!header.actionsRow()->isVisible());
        QVERIFY(header.actions().isEmpty());
    }

    // Primitives

    void progressBarClamps_data()
    {
        QTest::addColumn<double>("value");
        QTest::addColumn<double>("clamped");
        QTest::newRow("below 0") << -0.5 << 0.0;
        QTest::newRow("0") << 0.0 << 0.0;
        QTest::newRow("inside") << 0.4 << 0.4;
        QTest::newRow("1") << 1.0 << 1.0;
        QTest::newRow("above 1") << 1.7 << 1.0;
        // NaN compares false with every number, so a clamp made of comparisons could let it
        // through. The bar has to treat it as 0.
        QTest::newRow("NaN") << std::nan("") << 0.0;
    }
    void progressBarClamps()
    {
        QFETCH(double, value);
        QFETCH(double, clamped);
        AppProgressBar bar(value, QColor::fromRgba(palette::success));
        bar.resize(200, 6);
        QCOMPARE(bar.value(), clamped);
        const QColor fill = QColor::fromRgba(palette::success), track = QColor::fromRgba(palette::track);
        // In a bar 200 pixels wide, x = 10 lies at 5 % and x = 189 just short of 95 %, both clear
        // of the rounded ends.
        const QColor left = pixel(&bar, QPoint(10, 3));
        const QColor right = pixel(&bar, QPoint(189, 3));
        // The limits match the two sample points. A value of 0.4 fills 80 pixels, so the left
        // sample shows the fill and the right one the track.
        QVERIFY(near(left, clamped > 0.05 ? fill : track));
        QVERIFY(near(right, clamped >= 0.95 ? fill : track));
    }

    // A snack bar does not go while it has the keyboard or the pointer; when it goes with the
    // keyboard on its button, the focus goes back where it was.
    void snackBar_staysWhileFocusedOrHovered()
    {
        QWidget window;
        // Holds the focus before a bar appears. It is also the widget the bars are shown for, and
        // the one that must get the focus back.
        auto *before = new QLineEdit(&window);
        window.resize(640, 400);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));
        before->setFocus(Qt::OtherFocusReason);
        const QList<SnackBar::Action> undo{{QStringLiteral("Undo"), {}}};

        // The QPointer turns null when the bar is deleted, so "!bar" below means gone, not just
        // hidden. The bar is given 100 ms and the test waits 400, long enough for it to have left
        // by itself.
        QPointer<SnackBar> bar = SnackBar::show(before, QStringLiteral("Saved"), undo, 100);
        bar->findChild<QPushButton *>(QStringLiteral("snackAction"))->setFocus(Qt::TabFocusReason);
        QTest::qWait(400);
        QVERIFY(bar && bar->isVisible());
        // Taking the focus away again must let the bar go; having been held once must not keep it
        // for good.
        before->setFocus(Qt::TabFocusReason);
        QTRY_VERIFY(!bar);

        bar = SnackBar::show(before, QStringLiteral("Saved"), undo, 100);
        // Enter and leave are sent as events, so the check does not depend on where the real
        // pointer is.
        QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), QPointF(5, 5));
        QApplication::sendEvent(bar, &enter);
        QTest::qWait(400);
        QVERIFY(bar && bar->isVisible());
        QEvent leave(QEvent::Leave);
        QApplication::sendEvent(bar, &leave);
        QTRY_VERIFY(!bar);

        for (bool replaced : {false, true}) {
            // With a minute to run, the timer can't be what ends this bar: it goes because it is
            // closed, or because another bar replaces it.
            bar = SnackBar::show(before, QStringLiteral("Saved"), undo, 60000);
            bar->findChild<QPushButton *>(QStringLiteral("snackAction"))->setFocus(Qt::TabFocusReason);
            if (replaced)
                SnackBar::show(before, QStringLiteral("Saved again"));
            else
                bar->close();
            // Checked without waiting, so the focus must return while the bar is closing and not
            // at some later turn of the event loop.
            QCOMPARE(QApplication::focusWidget(), before);
        }
    }

    // The ring is for the keyboard: a pick with the mouse in a drop-down's list draws none when
    // the focus comes back to the drop-down; a pick with the keys does.
    void focusRing_afterADropDownPick_onlyByKeyboard()
    {
        FocusRing::install();
        QWidget window;
        auto *column = new QVBoxLayout(&window);
        auto *before = new QPushButton(QStringLiteral("Before"), &window);
        auto *combo = new FilterDropdown(QStringLiteral("departmentFilter"), [](const QVariant &) {}, &window);
        // The positions matter below: row 1 is Finance, picked with the mouse, and row 2 is
        // Design, reached from there with one press of Down.
        combo->setEntries({{QVariant(), QStringLiteral("All departments")}, {1, QStringLiteral("Finance")}, {2, QStringLiteral("Design")}},
                          QVariant());
        column->addWidget(before);
        column->addWidget(combo);
        window.resize(400, 300);
        window.show();
        QApplication::setActiveWindow(&window);
        QVERIFY(QTest::qWaitForWindowActive(&window));

        QTest::mouseClick(combo, Qt::LeftButton);
        QTRY_VERIFY(combo->view()->isVisible());
        QTest::qWait(QApplication::doubleClickInterval() + 50); // a release at once only opens the list
        QAbstractItemView *list = combo->view();
        // Item views take mouse events on their viewport, so the click goes there, at the centre
        // of the row.
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualRect(list->model()->index(1, 0)).center());
        QTRY_VERIFY(!list->isVisible());
        QCOMPARE(combo->currentIndex(), 1);
        QTRY_VERIFY(combo->hasFocus());
        // Checked once the drop-down has the focus again, since that return is the moment at which
        // a ring could wrongly appear.
        QCOMPARE(FocusRing::target(), nullptr);

        before->setFocus(Qt::TabFocusReason);
        // A real Tab press moves the focus on to the drop-down, so the ring is seen to follow the
        // keyboard before the list is opened.
        QTest::keyClick(before, Qt::Key_Tab);
        QVERIFY(combo->hasFocus());
        QCOMPARE(FocusRing::target(), combo);
        // F4 opens the list from the keyboard, so this second pick involves no mouse at all.
        QTest::keyClick(combo, Qt::Key_F4);
        QTRY_VERIFY(combo->view()->isVisible());
        QTest::keyClick(combo->view(), Qt::Key_Down);
        QTest::keyClick(combo->view(), Qt::Key_Return);
        QTRY_VERIFY(!combo->view()->isVisible());
        QCOMPARE(combo->currentIndex(), 2);
        // Polled, as the focus may come back a little after the list has closed.
        QTRY_COMPARE(FocusRing::target(), combo);
    }

    void errorBlockRetry()
    {
        ErrorBlock withRetry(QStringLiteral("Cannot reach the Veldra server."));
        QCOMPARE(withRetry.message(), QStringLiteral("Cannot reach the Veldra server."));
        QVERIFY(withRetry.retryButton());
        QCOMPARE(withRetry.retryButton()->text(), QStringLiteral("Try again"));
        // Attached before the click, as a spy records only what is emitted after it was made.
        QSignalSpy spy(&withRetry, &ErrorBlock::retry);
        settle(&withRetry);
        QTest::mouseClick(withRetry.retryButton(), Qt::LeftButton);
        QCOMPARE(spy.count(), 1);

        ErrorBlock without(QStringLiteral("Nope"), false);
        QVERIFY(!without.retryButton());
        // Looks through all the children, so a retry button that was merely hidden would be found
        // as well.
        QVERIFY(without.findChildren<QPushButton *>().isEmpty());
    }

    void emptyStateMessageIsOptional()
    {
        EmptyState bare(QStringLiteral("checklist"), QStringLiteral("No tasks yet"));
        settle(&bare);
        QList<QLabel *> shown;
        // Labels that are hidden or carry no text, as one showing just a picture would, are passed
        // over. What is left must be the title alone, with no empty message taking up space.
        for (QLabel *l : bare.findChildren<QLabel *>())
            if (l->isVisible() && !l->text().isEmpty())
                shown << l;
        QCOMPARE(shown.size(), 1);
        QCOMPARE(shown.first()->text(), QStringLiteral("No tasks yet"));

        EmptyState full(QStringLiteral("checklist"), QStringLiteral("No tasks yet"),
                        QStringLiteral("New tasks will appear here once they're created."));
        settle(&full);
        QCOMPARE(full.message(), QStringLiteral("New tasks will appear here once they're created."));
    }

    void appCardClicks()
    {
        // The label is handed over without a parent and is reached again through child() further
        // down.
        AppCard card(new QLabel(QStringLiteral("Body")));
        card.resize(200, 80);
        settle(&card);
        QSignalSpy spy(&card, &AppCard::clicked);

        QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(20, 20));
        // A card ignores clicks until it is made clickable, so plain cards don't act like buttons.
        QCOMPARE(spy.count(), 0); // not clickable yet

        card.setClickable(true);
        QTest::mouseClick(&card, Qt::LeftButton, {}, QPoint(20, 20));
        QCOMPARE(spy.count(), 1);
        // A click on the child label reaches the card too.
        QTest::mouseClick(card.child(), Qt::LeftButton);
        QCOMPARE(spy.count(), 2);

        // Pressed shows feedback; releasing outside cancels.
        const QColor idle = pixel(&card, QPoint(100, 8));
        QTest::mousePress(&card, Qt::LeftButton, {}, QPoint(20, 20));
        QVERIFY(card.isPressed());
        // The sample lies near the top of the card, above the label's text, and shows whether the
        // pressed state changes the surface.
        QVERIFY(pixel(&card, QPoint(100, 8)) != idle);
        // (500, 500) is well outside the 200 by 80 card, so the press has to end without a click
        // and the count stays at 2.
        QTest::mouseRelease(&card, Qt::LeftButton, {}, QPoint(500, 500));
        QVERIFY(!card.isPressed());
        QCOMPARE(spy.count(), 2);

        card.setFocus();
        // With the focus on the card, Return has to count as a click, so it can be used without a
        // mouse.
        QTest::keyClick(&card, Qt::Key_Return);
        QCOMPARE(spy.count(), 3);
    }

    void sectionCardFooterBringsItsDivider()
    {
        SectionCard card(QStringLiteral("Recent Activity"));
        card.resize(400, 300);
        settle(&card);
        auto dividers = [&] {
            int n = 0;
            // Only visible dividers are counted, so it makes no difference whether the card
            // removes its divider or hides it.
            for (Divider *d : card.findChildren<Divider *>())
                n += d->isVisible();
            return n;
        };
        QCOMPARE(dividers(), 0);
        // Without a subtitle the label still exists but stays hidden, so it leaves no gap under
        // the title.
        QVERIFY(!card.subtitleLabel()->isVisible());
        card.setFooter(new QLabel(QStringLiteral("View Full Activity History")));
        QCOMPARE(dividers(), 1);
        // A null footer takes the old one away, and its divider with it.
        card.setFooter(nullptr);
        QCOMPARE(dividers(), 0);
    }

    // The outline is one pixel of the border colour on every straight edge, with the surface
    // right inside it and nothing outside the rounded corners; tall cards paint their plain rows
    // apart from the corners, so short and tall ones are both checked.
    void appCardOutline_data()
    {
        QTest::addColumn<int>("height");
        QTest::newRow("short") << 60;
        QTest::newRow("tall") << 400;
    }
    void appCardOutline()
    {
        QFETCH(int, height);
        QWidget page;
        page.setAutoFillBackground(true);
        QPalette pp = page.palette();
        pp.setColor(QPalette::Window, QColor::fromRgba(palette::canvas));
        page.setPalette(pp);
        auto *card = new AppCard(nullptr, 16, &page);
        // Ten pixels of page are left on all sides, so the corners and the shadow have a known
        // background around them.
        card->setGeometry(10, 10, 300, height);
        page.resize(320, height + 20);
        settle(&page);
        const QImage img = page.grab().toImage();
        // Takes card coordinates: adds the card's offset of 10 and scales to device pixels. A y
        // beyond the card's height therefore reads the page below it.
        auto at = [&](int x, int y) { return img.pixelColor(QPoint(10 + x, 10 + y) * page.devicePixelRatioF()); };
        const QColor border = QColor::fromRgba(palette::border), surface = QColor::fromRgba(palette::surface);
        // For a card 60 high the outline's last row is 57, and rows 58 and 59 belong to the
        // shadow.
        const int w = 300, bottom = height - 3; // the shadow takes the last two rows
        for (int y : {12, height / 2, bottom - 12}) {
            // Exact equality, not near(): an edge smeared over two pixels would give blended
            // colours and fail.
            QVERIFY2(at(0, y) == border && at(w - 1, y) == border, qPrintable(at(0, y).name()));
            QVERIFY2(at(1, y) == surface && at(w - 2, y) == surface, qPrintable(at(1, y).name()));
        }
        for (int x : {12, 150, w - 13}) {
            QVERIFY2(at(x, 0) == border && at(x, bottom) == border, qPrintable(at(x, bottom).name()));
            QVERIFY2(at(x, 1) == surface && at(x, bottom - 1) == surface, qPrintable(at(x, 1).name()));
            // The row right under the outline must differ from the bare page, which is sampled
            // five rows below the card.
            QVERIFY(at(x, bottom + 1) != at(x, height + 5)); // the shadow shows below
        }
        // The outermost pixel at each corner must still be page: the rounding has to cut away both
        // the outline and the surface there.
        for (const QPoint corner : {QPoint(0, 0), QPoint(w - 1, 0), QPoint(0, bottom), QPoint(w - 1, bottom)})
            QVERIFY(near(at(corner.x(), corner.y()), QColor::fromRgba(palette::canvas), 3));
    }

    // A plain label measures its text once yet gives QLabel's own sizes, and follows changes.
    void plainLabelSizesMatchQLabel_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QFont>("font");
        QTest::addColumn<int>("alignment");
        QTest::addColumn<bool>("wrap");
        QTest::addColumn<int>("margin");
        QTest::addColumn<QMargins>("contents");
        QTest::addColumn<QSize>("minimum");
        // A whole size, a half-pixel size and one with letter spacing, as each may round
        // differently when text is measured.
        const QFont body = AppType::font(13), half = AppType::font(10.5, 600), spaced = AppType::font(11, 600, 0.8);
        const int left = int(Qt::AlignLeft | Qt::AlignVCenter), right = int(Qt::AlignRight | Qt::AlignVCenter),
                  centre = int(Qt::AlignCenter);
        QTest::newRow("word") << QStringLiteral("Person Number 1") << body << left << false << 0 << QMargins() << QSize();
        QTest::newRow("half-pixel") << QStringLiteral("9:03 AM") << half << right << false << 0 << QMargins() << QSize();
        QTest::newRow("spacing") << QStringLiteral("OPEN TASKS") << spaced << centre << false << 0 << QMargins() << QSize();
        // An empty text is a case of its own: QLabel's size for it has to be matched too.
        QTest::newRow("empty") << QString() << body << left << false << 0 << QMargins() << QSize();
        QTest::newRow("lines and tab") << QStringLiteral("first\tline\nsecond, longer line") << body << left << false << 0
                                       << QMargins() << QSize();
        QTest::newRow("margins") << QStringLiteral("42") << body << right << false << 3 << QMargins(4, 1, 6, 2) << QSize();
        QTest::newRow("minimum") << QStringLiteral("1") << body << left << false << 0 << QMargins() << QSize(40, 30);
        QTest::newRow("wrapping") << QStringLiteral("Approved tasks compared with the total each person was assigned.")
                                  << AppType::font(12) << left << true << 0 << QMargins(0, 4, 0, 0) << QSize();
    }
    void plainLabelSizesMatchQLabel()
    {
        QFETCH(QString, text);
        QFETCH(QFont, font);
        QFETCH(int, alignment);
        QFETCH(bool, wrap);
        QFETCH(int, margin);
        QFETCH(QMargins, contents);
        QFETCH(QSize, minimum);
        QWidget page;
        auto *col = new QVBoxLayout(&page);
        // The stock QLabel serves as the reference: both labels get identical settings, and no
        // expected size is written down, so the test holds for any font or style.
        QLabel *plain = new QLabel(&page), *mine = new PlainLabel(&page);
        for (QLabel *l : {plain, mine}) {
            l->setTextFormat(Qt::PlainText);
            l->setText(text);
            l->setFont(font);
            l->setAlignment(Qt::Alignment(alignment));
            l->setWordWrap(wrap);
            l->setMargin(margin);
            l->setContentsMargins(contents);
            if (minimum.isValid())
                l->setMinimumSize(minimum);
            // The layout takes part in what is tested, as it is a caller of the size functions
            // that are compared below.
            col->addWidget(l);
        }
        settle(&page);
        // Compares both size hints, the height at several widths from 0 to 2000 and the
        // height-for-width flag. QVERIFY2 returns from this lambda alone, so a mismatch fails the
        // test while the later steps still run; the text passed in tells which step it was.
        auto same = [&](const char *when) {
            const auto text = [](QSize z) { return QByteArray::number(z.width()) + 'x' + QByteArray::number(z.height()); };
            const QByteArray what = QByteArray(when) + ": " + text(mine->sizeHint()) + " vs " + text(plain->sizeHint());
            QVERIFY2(mine->sizeHint() == plain->sizeHint(), what.constData());
            QVERIFY2(mine->minimumSizeHint() == plain->minimumSizeHint(), when);
            for (int w : {0, 40, 120, 333, 2000})
                QVERIFY2(mine->heightForWidth(w) == plain->heightForWidth(w), when);
            QCOMPARE(mine->hasHeightForWidth(), plain->hasHeightForWidth());
        };
        // The sizes are asked for once before anything changes, so a measurement kept from here
        // would be noticed in the steps that follow.
        same("at first");
        for (QLabel *l : {plain, mine})
            l->setText(text + QStringLiteral(" and then some more words"));
        same("after a new text");
        for (QLabel *l : {plain, mine})
            l->setFont(AppType::font(16, 700));
        same("after a new font");
        for (QLabel *l : {plain, mine}) {
            l->setMargin(margin + 2);
            l->setAlignment(Qt::AlignRight | Qt::AlignTop);
            // Flips the wrapping, so each row is checked both with it and without it.
            l->setWordWrap(!wrap);
        }
        same("after new margins, alignment and wrapping");
        // A style sheet sets the font while polishing.
        for (QLabel *l : {plain, mine})
            l->setStyleSheet(QStringLiteral("font-size: 19px;"));
        // Here no setter was called for the font; the label has to notice the new one when the
        // style sheet is applied.
        same("after a style sheet");
        for (QLabel *l : {plain, mine})
            l->setText(QString());
        same("after the text went");
    }

    // A gallery of every widget, saved as PNGs for a look by eye.
    // A tint box with an outline and a capsule's ends (the chat's chips, cards and day capsule):
    // the outline on every edge, the fill inside, nothing drawn past the rounded ends.
    void tintBoxOutlineAndCapsule_data()
    {
        QTest::addColumn<int>("radius");
        QTest::addColumn<bool>("outlined");
        // A radius of -1 asks for a capsule, whose ends are rounded by half the height: 12 for
        // this box of 24.
        QTest::newRow("capsule with outline") << -1 << true;
        QTest::newRow("corners of 8 with outline") << 8 << true;
        QTest::newRow("capsule without outline") << -1 << false;
    }
    void tintBoxOutlineAndCapsule()
    {
        QFETCH(int, radius);
        QFETCH(bool, outlined);
        // Magenta is far from both the fill and the border, so a pixel the box left alone can't be
        // mistaken for one it painted.
        const QColor fill(0xF1, 0xF5, 0xF9), border(0x33, 0x66, 0x99), behind(Qt::magenta);
        TintBox box(fill, radius);
        if (outlined)
            box.setBorder(border);
        box.resize(80, 24);
        // A plain image has a device ratio of 1, so the coordinates below are the box's own on any
        // screen.
        QImage image(box.size(), QImage::Format_ARGB32);
        image.fill(behind);
        // With DrawChildren as the only flag, the window background is not painted first.
        // Otherwise it would cover the magenta that the corner checks look for.
        box.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        // Hides the helper of the same name for the rest of this test: it is looser and leaves
        // alpha out of the comparison.
        auto near = [](QColor a, QColor b) {
            return qAbs(a.red() - b.red()) < 40 && qAbs(a.green() - b.green()) < 40 && qAbs(a.blue() - b.blue()) < 40;
        };
        QCOMPARE(image.pixelColor(40, 12), fill);
        QCOMPARE(image.pixelColor(0, 0), behind);
        // Tells the two shapes apart. Measured from the corner circle's centre, this pixel is
        // about 13.4 away in a capsule of radius 12, so outside it, and about 7.8 away with a
        // radius of 8, so inside.
        QCOMPARE(image.pixelColor(2, 2) == behind, radius < 0);
        const QColor edge = outlined ? border : fill;
        // The middle of each side. Without an outline the fill itself has to reach these outermost
        // pixels.
        for (const QPoint p : {QPoint(40, 0), QPoint(40, 23), QPoint(0, 12), QPoint(79, 12)})
            QVERIFY2(near(image.pixelColor(p), edge), qPrintable(QStringLiteral("%1,%2: %3").arg(p.x()).arg(p.y()).arg(image.pixelColor(p).name())));
    }

    // Clearing takes the widgets of nested layouts too, at any depth, and leaves the owner's
    // other children alone.
    void clearLayoutRemovesNestedWidgets()
    {
        QWidget owner;
        auto *top = new QVBoxLayout(&owner);
        // A child of the owner that never enters a layout, to show that clearing goes by layout
        // and not by parent.
        auto *kept = new QLabel(QStringLiteral("not in the layout"), &owner);
        QList<QPointer<QWidget>> held{new QLabel(QStringLiteral("top"), &owner)};
        top->addWidget(held.first());
        auto *row = new QHBoxLayout;
        auto *column = new QVBoxLayout;
        held << new QLabel(QStringLiteral("in a row"), &owner) << new QLabel(QStringLiteral("in a column"), &owner);
        row->addWidget(held.at(1));
        // The stretch, and the spacing further down, are layout items without a widget, which the
        // clearing must get through as well.
        row->addStretch(1);
        column->addWidget(held.at(2));
        column->addSpacing(4);
        row->addLayout(column);
        top->addLayout(row);
        // Follows the nested layout itself, which has to be deleted along with the widgets in it.
        QPointer<QLayout> nested = row;
        owner.show();

        clearLayout(top);
        QCOMPARE(top->count(), 0);
        // No event loop runs between the clearing and this check, so the widgets must be deleted
        // right there; a deferred delete would leave these pointers set.
        for (const QPointer<QWidget> &w : std::as_const(held))
            QVERIFY(w.isNull());
        QVERIFY(nested.isNull());
        QCOMPARE(owner.findChildren<QLabel *>(), QList<QLabel *>{kept});
    }

    // A child grown deep inside nested boxes: every level lays out at once, without waiting for
    // the event loop, so its neighbour below has moved before the next paint.
    void settleLayoutsMovesNeighboursAtOnce()
    {
        QWidget window;
        auto *outer = new QVBoxLayout(&window);
        auto *box = new QWidget(&window);
        auto *inner = new QVBoxLayout(box);
        auto *grower = new QWidget(box);
        grower->setFixedSize(100, 20);
        auto *below = new QLabel(QStringLiteral("below"), box);
        inner->addWidget(grower);
        inner->addWidget(below);
        outer->addWidget(box);
        // Takes up the spare height, so the box starts at its natural size and has room to grow
        // inside the 400 pixel window.
        outer->addStretch(1);
        window.resize(300, 400);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        // Measured in window coordinates, as the label's own position is relative to the box and
        // would miss a move of the box itself.
        const int before = below->mapTo(&window, QPoint()).y();

        grower->setFixedSize(100, 120);
        settleLayouts(grower);
        // The grower went from 20 to 120 pixels, so the label has to be exactly 100 lower, with no
        // events processed in between.
        QCOMPARE(below->mapTo(&window, QPoint()).y(), before + 100);
        // The box around them must have grown too; otherwise the label would have moved but been
        // cut off at the old lower edge.
        QVERIFY(box->height() >= grower->height() + below->height());
    }

    void screenshots()
    {
        // The pictures are for looking at, not for comparing, so an ordinary run skips this test.
        const QString dir = qEnvironmentVariable("VELDRA_SHOT_DIR");
        if (dir.isEmpty())
            QSKIP("VELDRA_SHOT_DIR not set");
        QVERIFY(QDir().mkpath(dir));
        // Puts the widget in a padded holder, shows it and writes the picture. The holder's layout
        // takes the widget over and both are deleted on return, so a widget can be saved once and
        // must not be used afterwards. Without a size the holder shrinks to fit its content.
        auto save = [&](QWidget *w, const QString &name, QSize size = QSize()) {
            std::unique_ptr<QWidget> holder(new QWidget);
            holder->setAutoFillBackground(true);
            auto *l = new QVBoxLayout(holder.get());
            l->setContentsMargins(16, 16, 16, 16);
            l->addWidget(w);
            if (size.isValid())
                holder->resize(size);
            else
                holder->adjustSize();
            holder->show();
            QVERIFY(QTest::qWaitForWindowExposed(holder.get()));
            QCoreApplication::processEvents();
            // Brings the layout up to date with the final size before the picture is taken.
            holder->layout()->activate();
            QVERIFY(holder->grab().save(dir + QLatin1Char('/') + name + QStringLiteral(".png")));
        };
        auto row = [](const QList<QWidget *> &ws) {
            auto *w = new QWidget;
            auto *l = new QHBoxLayout(w);
            l->setContentsMargins(0, 0, 0, 0);
            l->setSpacing(10);
            for (QWidget *x : ws)
                l->addWidget(x);
            // The stretch at the end keeps the widgets packed to the left at their natural widths.
            l->addStretch();
            return w;
        };
        const QDateTime now(QDate(2024, 3, 12), QTime(15, 0));
        // Keeps the presence dots the same from run to run, as the last-seen times below are set
        // relative to this moment.
        Clock::setFixed(now);

        save(row({StatusPill::warning(), StatusPill::danger(QStringLiteral("Overdue")), StatusPill::brand(),
                  StatusPill::success(QStringLiteral("Approved")),
                  new StatusPill(QStringLiteral("Operational"), QColor::fromRgba(palette::success),
                                 QColor::fromRgba(palette::successTint), QString(), true),
                  new StatusPill(QStringLiteral("Tomorrow"), QColor::fromRgba(palette::muted), std::nullopt,
                                 QStringLiteral("round/schedule"), false, true)}),
             QStringLiteral("status_pills"));
        save(row({new LivePill(true), new LivePill(false), new TrendChip(12, QStringLiteral("%")),
                  new TrendChip(0, QStringLiteral("%")), new TrendChip(-3, QStringLiteral("%")),
                  new CountBadge(5, QColor::fromRgba(palette::brand)),
                  new CountBadge(42, QColor::fromRgba(palette::danger)),
                  new CountBadge(150, QColor::fromRgba(palette::brand))}),
             QStringLiteral("live_trend_badges"));
        save(row({AppAvatar::forUser(user(0, QStringLiteral("Vera Kline")), 22),
                  AppAvatar::forUser(user(7, QStringLiteral("Omar Ruiz"), now.addSecs(-30)), 34, true),
                  AppAvatar::forUser(user(2, QStringLiteral("Ink")), 40, true),
                  AppAvatar::forUser(user(3, QStringLiteral("Mia Tan")), 48),
                  AppAvatar::forUser(user(4, QStringLiteral("Ben Ode"), now), 56, true),
                  AppAvatar::forUser(user(5, QStringLiteral("Amber Lowe")), 64), new VeldraLogo(34),
                  new VeldraLogo(40), new VeldraLogo(96)}),
             QStringLiteral("avatars_logo"));

        // One width for each arrangement of the header: at 1000 the buttons stand beside the
        // title, at 720 they go below it. The holder gets 32 more for its two margins of 16, so
        // the header itself is exactly that wide.
        for (int width : {1000, 720}) {
            auto *filled = new QPushButton(Icons::icon(QStringLiteral("add"), Qt::white),
                                           QStringLiteral("New Task"));
            AppTheme::setVariant(filled, QStringLiteral("filled"));
            auto *outlined = new QPushButton(Icons::icon(QStringLiteral("download"), QColor::fromRgba(palette::ink)),
                                             QStringLiteral("Export Report"));
            AppTheme::setVariant(outlined, QStringLiteral("outlined"));
            save(new PageHeader(QStringLiteral("Orvanta • Operations"),
                                QStringLiteral("Manager Dashboard — Performance & Delivery"),
                                QStringLiteral("An overview of task status, team throughput, and activity across the Veldra workspace."),
                                {outlined, filled}),
                 QStringLiteral("page_header_%1").arg(width), QSize(width + 32, 200));
        }

        auto *card = new AppCard(new QLabel(QStringLiteral("A clickable card")));
        card->setClickable(true);
        auto *section = new SectionCard(QStringLiteral("Recent Activity"),
                                        QStringLiteral("What's happening across projects and communication right now."));
        section->setTrailing(new LivePill(true));
        auto *bars = new QWidget;
        auto *bl = new QVBoxLayout(bars);
        // The first and last values lie outside 0 to 1, so the picture also shows an empty and a
        // full bar.
        for (double v : {-0.2, 0.1, 0.62, 1.4})
            bl->addWidget(new AppProgressBar(v, QColor::fromRgba(palette::brand)));
        section->setBody(bars);
        auto *footer = new QLabel(QStringLiteral("View Full Activity History"));
        footer->setAlignment(Qt::AlignCenter);
        section->setFooter(footer);
        auto *stack = new QWidget;
        auto *sl = new QVBoxLayout(stack);
        sl->setSpacing(16);
        sl->addWidget(card);
        sl->addWidget(section);
        save(stack, QStringLiteral("cards"), QSize(520, 420));

        auto *stat = new StatCard(QStringLiteral("Completion rate"), QStringLiteral("82"), QStringLiteral("%"),
                                  QStringLiteral("vs last cycle"));
        stat->setBadge(new TrendChip(4, QStringLiteral("%")));
        stat->setFooterTrailing(new TrendChip(-2, QStringLiteral(" pts")));
        save(row({stat, new StatChip(QStringLiteral("groups"), QStringLiteral("48"), QStringLiteral("Staff")),
                  new StatChip(QStringLiteral("apartment"), QStringLiteral("6"), QStringLiteral("Departments"))}),
             QStringLiteral("stats"), QSize(700, 200));

        auto *blocks = new QWidget;
        auto *bk = new QHBoxLayout(blocks);
        bk->addWidget(new LoadingBlock(200));
        bk->addWidget(new ErrorBlock(QStringLiteral("Cannot reach the Veldra server. Check your connection.")));
        bk->addWidget(new EmptyState(QStringLiteral("checklist"), QStringLiteral("No tasks yet"),
                                     QStringLiteral("New tasks will appear here once they're created.")));
        save(blocks, QStringLiteral("states"), QSize(900, 260));

        auto *form = new QWidget;
        auto *fl = new QVBoxLayout(form);
        auto *normal = new QLineEdit;
        normal->setPlaceholderText(QStringLiteral("Search tasks..."));
        auto *error = new QLineEdit(QStringLiteral("not-an-address"));
        // Error and disabled states are set by hand so that one picture shows them beside the
        // normal look.
        AppTheme::setError(error, true);
        auto *disabled = new QPushButton(QStringLiteral("Sign in"));
        AppTheme::setVariant(disabled, QStringLiteral("filled"));
        disabled->setEnabled(false);
        auto *text = new QPushButton(QStringLiteral("Forgot password?"));
        AppTheme::setVariant(text, QStringLiteral("text"));
        fl->addWidget(normal);
        fl->addWidget(error);
        fl->addWidget(row({disabled, text, new QPushButton(QStringLiteral("Try again"))}));
        auto *icons = new QWidget;
        auto *il = new QHBoxLayout(icons);
        for (const char *n : {"forum", "checklist", "dashboard", "notifications_none", "settings", "search",
                              "unfold_more", "mail", "lock", "visibility", "visibility_off", "arrow_forward",
                              "error_outline", "check", "add", "warning_amber", "schedule", "chat_bubble",
                              "attach_file", "image", "mic_none", "insert_drive_file", "arrow_back", "send",
                              "refresh", "logout", "person"}) {
            auto *l = new QLabel;
            l->setPixmap(Icons::pixmap(QLatin1String(n), 20, QColor::fromRgba(palette::muted)));
            il->addWidget(l);
        }
        fl->addWidget(icons);
        save(form, QStringLiteral("theme_controls"), QSize(760, 260));

        QMenu menu;
        menu.addAction(QStringLiteral("vera.kline@orvanta.example"))->setEnabled(false);
        menu.addSeparator();
        menu.addAction(Icons::icon(QStringLiteral("logout"), QColor::fromRgba(palette::muted)),
                       QStringLiteral("Sign out"));
        // popup() returns at once, where exec() would wait for a choice. The menu is a window of
        // its own, so it is grabbed directly instead of going through save().
        menu.popup(QPoint(0, 0));
        QVERIFY(QTest::qWaitForWindowExposed(&menu));
        QVERIFY(menu.grab().save(dir + QStringLiteral("/menu.png")));
        menu.close();
    }
};

// Creates a full QApplication, which widgets need before the first of them is made.
QTEST_MAIN(TestWidgets)
#include "test_widgets.moc"
