// The Windows host's platform-free rules: placement by DPI and the title bar's dark flag.
#include "host_rules.h"

#include <QTest>

using namespace veldra::host;

class TestHostRules : public QObject {
    Q_OBJECT
private slots:
    void scaleForDpi_data()
    {
        QTest::addColumn<unsigned>("dpi");
        QTest::addColumn<QRect>("expected");
        QTest::newRow("100 %") << 96u << QRect(10, 10, 1280, 720);
        QTest::newRow("125 %") << 120u << QRect(12, 12, 1600, 900);
        QTest::newRow("150 %") << 144u << QRect(15, 15, 1920, 1080);
        // 168 / 96 is 1.75, so the position 10 becomes 17.5 and is cut to 17, while 1280 and 720
        // scale exactly to 2240 and 1260.
        QTest::newRow("175 %, cut toward zero") << 168u << QRect(17, 17, 2240, 1260);
        // 1280 × 97 / 96 is about 1293.3 and 720 × 97 / 96 is 727.5; rounding to nearest would
        // give 728 instead of 727.
        QTest::newRow("odd DPI, cut toward zero") << 97u << QRect(10, 10, 1293, 727);
    }
    void scaleForDpi()
    {
        QFETCH(unsigned, dpi);
        QFETCH(QRect, expected);
        // The slot has the same name as the function under test and hides it, so the call has to
        // be fully qualified.
        const ScaledRect r = veldra::host::scaleForDpi(10, 10, 1280, 720, dpi);
        QCOMPARE(QRect(r.x, r.y, r.width, r.height), expected);
    }

    void darkTitleBar()
    {
        QCOMPARE(veldra::host::darkTitleBar(0u), std::optional<bool>(true));
        QCOMPARE(veldra::host::darkTitleBar(1u), std::optional<bool>(false));
        // Zero means dark and other values mean light, not just 1; a missing value gives no answer
        // at all.
        QCOMPARE(veldra::host::darkTitleBar(7u), std::optional<bool>(false));
        QCOMPARE(veldra::host::darkTitleBar(std::nullopt), std::nullopt);
    }
};

QTEST_GUILESS_MAIN(TestHostRules)
#include "test_host_rules.moc"
