#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace veldra {

// Every time, date, age, deadline, file size and duration text the screens show, in en_US.
// Date-times are formatted as given (records hold local time); now comes from Clock::now().
// An invalid QDateTime counts as none.
class Fmt {
public:
    // "just now", "5 min ago", "3 hr ago", "yesterday", "4 days ago", then "5 Mar"; "" for none.
    static QString relative(const std::optional<QDateTime> &t);
    // "Tuesday, 5 March 2024".
    static QString dayHeading(const QDateTime &t);
    // "3:07 PM".
    static QString time(const QDateTime &t);
    // "1023 B", "2 KB", "1.5 MB"; "" for none.
    static QString fileSize(std::optional<qint64> bytes);
    // "m:ss", minutes not padded or capped; "" for none.
    static QString duration(std::optional<qint64> seconds);
    // "3d overdue", "Today", "Tomorrow", then "5 Mar"; "No deadline" for none.
    static QString deadline(const std::optional<QDateTime> &t);

private:
    static QString shortDate(const QDateTime &t);
};

} // namespace veldra
