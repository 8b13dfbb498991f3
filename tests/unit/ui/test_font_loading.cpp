// The fonts registered after the first frame, in a process of its own: no other test may have
// registered them first.
#include "theme/app_theme.h"
#include "theme/app_type.h"

#include <QApplication>
#include <QLabel>
#include <QTest>

using namespace veldra;

namespace {

// Counts the font changes a widget is told of.
class FontChanges : public QObject {
public:
    int count = 0;

protected:
    bool eventFilter(QObject *, QEvent *e) override
    {
        if (e->type() == QEvent::FontChange)
            ++count;
        return false;
    }
};

} // namespace

class FontLoadingTest : public QObject {
    Q_OBJECT

private slots:
    // A label laid out before the faces are there is told of them once, and measures as a label
    // made after them does.
    void widgetsMadeBeforeTheFontsMeasureAgain()
    {
        AppTheme::apply(*qApp, AppTheme::Fonts::later);
        const QString text = QStringLiteral("Sign in to the Orvanta workspace");
        QLabel early(text);
        early.setFont(AppType::font(TextRole::headlineSmall));
        FontChanges changes;
        early.installEventFilter(&changes);
        early.sizeHint();

        QVERIFY(AppTheme::ensureResources());
        QCOMPARE(changes.count, 1);
        QLabel late(text);
        late.setFont(AppType::font(TextRole::headlineSmall));
        QCOMPARE(early.sizeHint(), late.sizeHint());
        QCOMPARE(QFontInfo(early.font()).family(), QStringLiteral("Inter"));

        // Once only.
        QVERIFY(AppTheme::ensureResources());
        QCOMPARE(changes.count, 1);
    }
};

QTEST_MAIN(FontLoadingTest)
#include "test_font_loading.moc"
