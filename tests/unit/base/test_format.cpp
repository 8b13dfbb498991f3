/*
 * Checks the short texts made from times, sizes and durations, mostly at the values where the
 * wording or unit changes. Before each test or row init pins the clock to kNow, and the relative
 * and deadline rows are offsets in seconds from that moment. Afterwards cleanup releases the clock
 * and resets the default locale, which one test switches to German.
 */
#include "core/clock.h"
#include "core/format.h"

#include <QLocale>
#include <QTest>

#include <optional>

using namespace veldra;

// Lets addColumn and QFETCH carry an optional, so that a row can say "no value" apart from 0. The
// macro has to stand outside any namespace and before its first use.
Q_DECLARE_METATYPE(std::optional<qint64>)

namespace {

// Tuesday 12 March 2024, 3:07:00 PM local time.
const QDateTime kNow(QDate(2024, 3, 12), QTime(15, 7, 0));

// Typed as qint64 because a value streamed into a row must match its column's type exactly; a bare
// 0 is therefore written qint64(0) in the rows.
constexpr qint64 kMin = 60;
constexpr qint64 kHour = 60 * kMin;
constexpr qint64 kDay = 24 * kHour;

} // namespace

class TestFormat : public QObject {
    Q_OBJECT

private slots:
    void init() { Clock::setFixed(kNow); }
    void cleanup()
    {
        Clock::reset();
        // Done here rather than in the German test itself, where a failed comparison would return
        // before the locale was put back.
        QLocale::setDefault(QLocale::c());
    }

    // Ages count in whole elapsed units, cut rather than rounded: 3599 seconds is 59 minutes.
    // Times ahead of the clock read "just now".
    void relative_data()
    {
        QTest::addColumn<qint64>("secondsAgo");
        QTest::addColumn<QString>("expected");
        QTest::newRow("an hour ahead") << -kHour << "just now";
        QTest::newRow("now") << qint64(0) << "just now";
        QTest::newRow("44 s") << qint64(44) << "just now";
        // From 45 seconds on the text counts minutes, and 45 / 60 cuts to 0, hence "0 min ago".
        QTest::newRow("45 s") << qint64(45) << "0 min ago";
        QTest::newRow("1 min") << kMin << "1 min ago";
        QTest::newRow("59 min 59 s") << 60 * kMin - 1 << "59 min ago";
        QTest::newRow("60 min") << kHour << "1 hr ago";
        QTest::newRow("23 h 59 min") << 24 * kHour - kMin << "23 hr ago";
        QTest::newRow("24 h") << kDay << "yesterday";
        QTest::newRow("30 h, two calendar days back") << 30 * kHour << "yesterday";
        // This is 10 March at 15:08, two dates back, yet it reads "yesterday" because fewer than
        // 48 hours have passed.
        QTest::newRow("47 h 59 min") << 2 * kDay - kMin << "yesterday";
        QTest::newRow("48 h") << 2 * kDay << "2 days ago";
        QTest::newRow("6 d 23 h") << 7 * kDay - kHour << "6 days ago";
        QTest::newRow("7 d") << 7 * kDay << "5 Mar";
        // 366 days reach 12 March 2023, as 29 February 2024 lies between. The text carries no
        // year.
        QTest::newRow("a year") << 366 * kDay << "12 Mar";
    }
    void relative()
    {
        QFETCH(qint64, secondsAgo);
        QFETCH(QString, expected);
        // The offset is negated, so positive rows lie in the past and the row of -kHour lies an
        // hour ahead.
        QCOMPARE(Fmt::relative(kNow.addSecs(-secondsAgo)), expected);
    }

    void relativeOfNone()
    {
        QCOMPARE(Fmt::relative(std::nullopt), QString());
        QCOMPARE(Fmt::relative(QDateTime()), QString());
    }

    void relativeReadsTheClock()
    {
        const QDateTime t = kNow.addSecs(-3 * kHour);
        // The clock now stands 10 seconds after t, though t is 3 hours before kNow. "just now" can
        // come only from reading the clock at the time of the call.
        Clock::setFixed(t.addSecs(10));
        QCOMPARE(Fmt::relative(t), QStringLiteral("just now"));
    }

    void deadline_data()
    {
        QTest::addColumn<qint64>("secondsAhead");
        QTest::addColumn<QString>("expected");
        QTest::newRow("3 d past") << -3 * kDay << "3d overdue";
        QTest::newRow("25 h past") << -25 * kHour << "1d overdue";
        QTest::newRow("24 h past") << -kDay << "1d overdue";
        // Whole days are cut toward zero, so less than a full day past is still "Today", and only
        // 24 hours make it "1d overdue".
        QTest::newRow("23 h 59 min past") << -(kDay - kMin) << "Today";
        QTest::newRow("10 h past") << -10 * kHour << "Today";
        QTest::newRow("now") << qint64(0) << "Today";
        // 23 hours ahead is 14:07 on 13 March, already the next date, but less than a full day
        // away and so "Today".
        QTest::newRow("23 h ahead") << 23 * kHour << "Today";
        QTest::newRow("24 h ahead") << kDay << "Tomorrow";
        QTest::newRow("47 h ahead") << 47 * kHour << "Tomorrow";
        QTest::newRow("48 h ahead") << 2 * kDay << "14 Mar";
        QTest::newRow("into September") << 180 * kDay << "8 Sep";
    }
    void deadline()
    {
        QFETCH(qint64, secondsAhead);
        QFETCH(QString, expected);
        QCOMPARE(Fmt::deadline(kNow.addSecs(secondsAhead)), expected);
    }

    void deadlineOfNone()
    {
        // A missing or invalid deadline gets a text of its own, where relative() gives an empty
        // string.
        QCOMPARE(Fmt::deadline(std::nullopt), QStringLiteral("No deadline"));
        QCOMPARE(Fmt::deadline(QDateTime()), QStringLiteral("No deadline"));
    }

    void fileSize_data()
    {
        QTest::addColumn<std::optional<qint64>>("bytes");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << std::optional<qint64>() << "";
        QTest::newRow("0") << std::optional<qint64>(0) << "0 B";
        QTest::newRow("1023") << std::optional<qint64>(1023) << "1023 B";
        QTest::newRow("1024") << std::optional<qint64>(1024) << "1 KB";
        QTest::newRow("1535 rounds down") << std::optional<qint64>(1535) << "1 KB";
        QTest::newRow("1536 rounds half up") << std::optional<qint64>(1536) << "2 KB";
        // The unit is picked from the byte count before rounding: one byte short of a megabyte is
        // still KB, and 1023.999 rounds up to 1024.
        QTest::newRow("1048575") << std::optional<qint64>(1048575) << "1024 KB";
        QTest::newRow("1048576") << std::optional<qint64>(1048576) << "1.0 MB";
        QTest::newRow("1.5 MB") << std::optional<qint64>(1572864) << "1.5 MB";
        QTest::newRow("no unit above MB") << std::optional<qint64>(5LL * 1024 * 1024 * 1024) << "5120.0 MB";
    }
    void fileSize()
    {
        QFETCH(std::optional<qint64>, bytes);
        QFETCH(QString, expected);
        QCOMPARE(Fmt::fileSize(bytes), expected);
    }

    void duration_data()
    {
        QTest::addColumn<std::optional<qint64>>("seconds");
        QTest::addColumn<QString>("expected");
        QTest::newRow("none") << std::optional<qint64>() << "";
        QTest::newRow("0") << std::optional<qint64>(0) << "0:00";
        QTest::newRow("5") << std::optional<qint64>(5) << "0:05";
        QTest::newRow("59") << std::optional<qint64>(59) << "0:59";
        QTest::newRow("60") << std::optional<qint64>(60) << "1:00";
        QTest::newRow("75") << std::optional<qint64>(75) << "1:15";
        // Minutes run on past 59 with no hours part: 3661 seconds is 61 minutes and 1 second.
        QTest::newRow("3600 not capped") << std::optional<qint64>(3600) << "60:00";
        QTest::newRow("3661") << std::optional<qint64>(3661) << "61:01";
    }
    void duration()
    {
        QFETCH(std::optional<qint64>, seconds);
        QFETCH(QString, expected);
        QCOMPARE(Fmt::duration(seconds), expected);
    }

    void dayHeadingAndTime_data()
    {
        QTest::addColumn<QDateTime>("t");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("time");
        QTest::newRow("afternoon") << QDateTime(QDate(2024, 3, 5), QTime(15, 7)) << "Tuesday, 5 March 2024" << "3:07 PM";
        QTest::newRow("just after midnight") << QDateTime(QDate(2023, 12, 31), QTime(0, 5)) << "Sunday, 31 December 2023" << "12:05 AM";
        QTest::newRow("noon") << QDateTime(QDate(2024, 9, 1), QTime(12, 0)) << "Sunday, 1 September 2024" << "12:00 PM";
        // The 59 seconds are dropped, not rounded up to 9:31.
        QTest::newRow("morning") << QDateTime(QDate(2025, 1, 20), QTime(9, 30, 59)) << "Monday, 20 January 2025" << "9:30 AM";
        QTest::newRow("last minute") << QDateTime(QDate(2024, 2, 29), QTime(23, 59)) << "Thursday, 29 February 2024" << "11:59 PM";
    }
    void dayHeadingAndTime()
    {
        QFETCH(QDateTime, t);
        QFETCH(QString, heading);
        QFETCH(QString, time);
        QCOMPARE(Fmt::dayHeading(t), heading);
        QCOMPARE(Fmt::time(t), time);
    }

    // The texts are English whatever the machine's locale.
    void englishUnderAnotherLocale()
    {
        // German would show through in each check below: other day and month names, no AM or PM in
        // its usual time, and a comma in 1.5.
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        const QDateTime t(QDate(2024, 3, 5), QTime(15, 7));
        QCOMPARE(Fmt::dayHeading(t), QStringLiteral("Tuesday, 5 March 2024"));
        QCOMPARE(Fmt::time(t), QStringLiteral("3:07 PM"));
        QCOMPARE(Fmt::relative(kNow.addDays(-10)), QStringLiteral("2 Mar"));
        QCOMPARE(Fmt::fileSize(1572864), QStringLiteral("1.5 MB"));
    }
};

// Only text is made, so the tests run without a display.
QTEST_GUILESS_MAIN(TestFormat)
#include "test_format.moc"
