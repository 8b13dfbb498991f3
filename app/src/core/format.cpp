/*
 * Turns date-times, byte counts and second counts into short English text. Ages and deadlines are
 * measured as elapsed time against Clock::now(), tested from the nearest range outward, and end in
 * a plain day and month. Headings and clock times read the parts of the value as given. Month, day
 * and AM/PM words come from one shared table.
 */
#include "core/format.h"

#include "core/clock.h"

#include <QLocale>

#include <array>

namespace veldra {

namespace {

constexpr qint64 kMsPerSecond = 1000;
constexpr qint64 kMsPerDay = 24LL * 60 * 60 * kMsPerSecond;

// en_US names, built once on first use: "d MMM", "EEEE, d MMMM yyyy" and "h:mm a" need no more.
struct Names {
    std::array<QString, 12> shortMonths;
    std::array<QString, 12> longMonths;
    std::array<QString, 7> longDays; // Monday first, as QDate::dayOfWeek counts
    QString am;
    QString pm;
};

const Names &names()
{
    static const Names n = [] {
        const QLocale en(QLocale::English, QLocale::UnitedStates);
        Names out;
        // QLocale counts months and days from 1, the arrays from 0, hence the - 1 here and at each
        // lookup.
        for (int m = 1; m <= 12; ++m) {
            out.shortMonths[m - 1] = en.monthName(m, QLocale::ShortFormat);
            out.longMonths[m - 1] = en.monthName(m, QLocale::LongFormat);
        }
        for (int d = 1; d <= 7; ++d)
            out.longDays[d - 1] = en.dayName(d, QLocale::LongFormat);
        out.am = en.amText();
        out.pm = en.pmText();
        return out;
    }();
    return n;
}

bool present(const std::optional<QDateTime> &t) { return t && t->isValid(); }

} // namespace

// Needs a valid date: an invalid one has month 0 and would index the array at -1. Both callers
// test present() first.
QString Fmt::shortDate(const QDateTime &t)
{
    const QDate d = t.date();
    return QString::number(d.day()) + QLatin1Char(' ') + names().shortMonths[d.month() - 1];
}

QString Fmt::relative(const std::optional<QDateTime> &t)
{
    if (!present(t))
        return {};
    // Integer division cuts toward zero, as every unit here must.
    const qint64 seconds = t->msecsTo(Clock::now()) / kMsPerSecond;
    // A time still ahead gives a negative count and lands here too.
    if (seconds < 45)
        return QStringLiteral("just now");
    const qint64 minutes = seconds / 60;
    if (minutes < 60)
        return QString::number(minutes) + QStringLiteral(" min ago");
    const qint64 hours = minutes / 60;
    if (hours < 24)
        return QString::number(hours) + QStringLiteral(" hr ago");
    const qint64 days = hours / 24;
    // Days are elapsed 24-hour spans, not calendar days: 23 hours reads "23 hr ago", while 24 to
    // 47 hours reads "yesterday".
    if (days == 1)
        return QStringLiteral("yesterday");
    if (days < 7)
        return QString::number(days) + QStringLiteral(" days ago");
    return shortDate(*t);
}

QString Fmt::dayHeading(const QDateTime &t)
{
    const QDate d = t.date();
    if (!d.isValid())
        return {};
    const Names &n = names();
    return n.longDays[d.dayOfWeek() - 1] + QStringLiteral(", ") + QString::number(d.day())
           + QLatin1Char(' ') + n.longMonths[d.month() - 1] + QLatin1Char(' ')
           + QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0'));
}

QString Fmt::time(const QDateTime &t)
{
    const QTime tm = t.time();
    if (!tm.isValid())
        return {};
    // Hours 0 and 12 both show as 12; 15 shows as 3.
    const int hour12 = tm.hour() % 12 == 0 ? 12 : tm.hour() % 12;
    return QString::number(hour12) + QLatin1Char(':')
           + QStringLiteral("%1").arg(tm.minute(), 2, 10, QLatin1Char('0')) + QLatin1Char(' ')
           + (tm.hour() < 12 ? names().am : names().pm);
}

QString Fmt::fileSize(std::optional<qint64> bytes)
{
    if (!bytes)
        return {};
    const qint64 n = *bytes;
    if (n < 1024)
        return QString::number(n) + QStringLiteral(" B");
    // 1536 bytes gives (1536 + 512) / 1024 = 2 KB. One byte under the limit still reads "1024 KB".
    if (n < 1024 * 1024)
        return QString::number((n + 512) / 1024) + QStringLiteral(" KB"); // halves up
    return QString::number(double(n) / (1024.0 * 1024.0), 'f', 1) + QStringLiteral(" MB");
}

QString Fmt::duration(std::optional<qint64> seconds)
{
    if (!seconds)
        return {};
    // The app never passes a negative length; show one as a signed length rather than "-1:-15".
    const qint64 s = *seconds;
    const qint64 a = s < 0 ? -s : s;
    return (s < 0 ? QStringLiteral("-") : QString()) + QString::number(a / 60) + QLatin1Char(':')
           + QStringLiteral("%1").arg(a % 60, 2, 10, QLatin1Char('0'));
}

QString Fmt::deadline(const std::optional<QDateTime> &t)
{
    if (!present(t))
        return QStringLiteral("No deadline");
    // Whole 24-hour spans, cut toward zero: 30 hours ahead is 1, "Tomorrow"; 30 hours past is -1,
    // "1d overdue"; less than a day either way is 0.
    const qint64 days = Clock::now().msecsTo(*t) / kMsPerDay;
    if (days < 0)
        return QString::number(-days) + QStringLiteral("d overdue");
    if (days == 0)
        return QStringLiteral("Today");
    if (days == 1)
        return QStringLiteral("Tomorrow");
    return shortDate(*t);
}

} // namespace veldra
