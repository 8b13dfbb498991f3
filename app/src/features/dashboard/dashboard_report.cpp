/*
 * Turns dashboard figures into the wording the screen shows and into the bytes of the exported
 * report. The screen and the CSV share the helpers for percentages, target distance and task
 * totals, so the same summary reads alike in both. For the CSV, outside text passes through
 * textCell and cell, row joins the finished cells, and the whole string is encoded once at the
 * end. Building the bytes is separate from writeReport, the one function here that touches the
 * disk, so a caller can prepare a report before it knows where it will go.
 */
#include "features/dashboard/dashboard_report.h"

#include "models/enums.h"

#include <QRegularExpression>
#include <QSaveFile>
#include <QStringList>

#include <cmath>

namespace veldra::dashboard {

qint64 roundHalfAway(double value) { return std::llround(value); }

double shareOf(qint64 part, qint64 total) { return total == 0 ? 0.0 : double(part) / double(total); }

qint64 percentOf(qint64 part, qint64 total) { return total == 0 ? 0 : roundHalfAway(shareOf(part, total) * 100.0); }

// Compares the unrounded rate: 84.96 does not meet the target, though it would print as 85.0 with
// one decimal.
bool meetsTarget(double rate) { return rate >= kTargetRate; }

QString targetDistance(double rate)
{
    // A distance that rounds to zero from below keeps its sign: -0.0% says "not yet".
    return (meetsTarget(rate) ? QStringLiteral("+") : QString()) + QString::number(rate - kTargetRate, 'f', 1) +
           QLatin1Char('%');
}

namespace {

// The first character, keeping a surrogate pair whole.
QString firstCharacter(const QString &word)
{
    // A character outside the basic plane takes two units, and cutting after the first would leave
    // half of it. The size is tested first because at(1) needs a second unit.
    const int n = word.size() > 1 && word.at(0).isHighSurrogate() && word.at(1).isLowSurrogate() ? 2 : 1;
    return word.left(n);
}

} // namespace

QString nameInitials(const std::optional<QString> &name)
{
    static const QRegularExpression blanks(QStringLiteral("\\s+"), QRegularExpression::UseUnicodePropertiesOption);
    const QStringList words = name.value_or(QString()).trimmed().split(blanks, Qt::SkipEmptyParts);
    if (words.isEmpty())
        return QStringLiteral("—");
    // One word is its own first and last word, so without this case "Ops" would become "OO".
    if (words.size() == 1)
        return firstCharacter(words.first()).toUpper();
    return (firstCharacter(words.first()) + firstCharacter(words.last())).toUpper();
}

qint64 totalTasks(const DashboardCounts &c) { return c.assigned + c.inProgress + c.completed + c.approved + c.revision; }

namespace {

// A number or one of our own words: quoted only when the syntax needs it.
QString cell(const QString &text)
{
    static const QRegularExpression special(QStringLiteral("[\",\r\n]|^\\s|\\s$"));
    if (!text.contains(special))
        return text;
    return QLatin1Char('"') + QString(text).replace(QLatin1Char('"'), QStringLiteral("\"\"")) + QLatin1Char('"');
}

// Text from the service or a user: a spreadsheet must never read it as a formula.
QString textCell(const QString &text)
{
    // A leading character from this set gets an apostrophe before any quoting: =A1,B1 is written
    // as "'=A1,B1". Values such as -5 or @home are changed too.
    static const QString formulaStarts = QStringLiteral("=+-@\t\r");
    if (!text.isEmpty() && formulaStarts.contains(text.at(0)))
        return cell(QLatin1Char('\'') + text);
    return cell(text);
}

// Quotes nothing itself, so text that may hold a comma or a quote must be wrapped before it gets
// here.
QString row(const QStringList &cells) { return cells.join(QLatin1Char(',')) + QStringLiteral("\r\n"); }

QString number(qint64 n) { return QString::number(n); }

} // namespace

QByteArray reportCsv(const Report &r)
{
    const DashboardSummary &s = r.summary;
    const DashboardCounts &c = s.counts;
    QString out;
    out += row({cell(QStringLiteral("Manager Dashboard — Performance & Delivery"))});
    out += row({QStringLiteral("Department"), textCell(r.department)});
    out += row({QStringLiteral("Generated"), r.generatedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm"))});
    out += QStringLiteral("\r\n");

    out += row({QStringLiteral("Figure"), QStringLiteral("Value")});
    out += row({QStringLiteral("Open Tasks"), number(c.open)});
    out += row({QStringLiteral("In Progress"), number(c.inProgress)});
    out += row({QStringLiteral("Returned for revision"), number(c.revision)});
    // Approved tasks are counted in here and listed again below, so these rows overlap: 4
    // completed and 6 approved give 10, then 6.
    out += row({QStringLiteral("Completed"), number(c.completed + c.approved)});
    out += row({QStringLiteral("Approved"), number(c.approved)});
    out += row({QStringLiteral("Approved this period"), number(s.approvedInPeriod)});
    out += row({QStringLiteral("Overdue"), number(c.overdue)});
    out += row({QStringLiteral("Total tasks"), number(totalTasks(c))});
    out += row({QStringLiteral("Completion rate"),
                s.completionRate ? QString::number(*s.completionRate, 'f', 1) + QLatin1Char('%') : QString()});
    // Written without textCell, which would put an apostrophe before the sign.
    out += row({QStringLiteral("Distance to the 85% target"), s.completionRate ? targetDistance(*s.completionRate) : QString()});
    out += QStringLiteral("\r\n");

    out += row({QStringLiteral("Assignee"), QStringLiteral("Approved"), QStringLiteral("Total"), QStringLiteral("Completion"),
                QStringLiteral("Overdue")});
    for (const AssigneeStat &a : s.perAssignee)
        out += row({textCell(a.assignee.value_or(QStringLiteral("Unassigned"))), number(a.approved), number(a.total),
                    number(percentOf(a.approved, a.total)) + QLatin1Char('%'), number(a.overdue)});
    out += QStringLiteral("\r\n");

    out += row({QStringLiteral("When"), QStringLiteral("Who"), QStringLiteral("Status"), QStringLiteral("Task"),
                QStringLiteral("Title"), QStringLiteral("Note")});
    if (!r.activityUnavailable.isEmpty())
        out += row({cell(QStringLiteral("Recent activity is not available")), textCell(r.activityUnavailable)});
    // Missing fields become empty cells, which keeps the six columns in place.
    for (const ActivityEvent &e : r.activity)
        out += row({e.at ? e.at->toString(QStringLiteral("yyyy-MM-dd HH:mm")) : QString(),
                    textCell(e.actor.value_or(QStringLiteral("System"))), taskStatusLabel(taskStatusFromWire(e.newStatus)),
                    e.taskId ? QStringLiteral("#TASK-%1").arg(*e.taskId) : QString(), textCell(e.taskTitle.value_or(QString())),
                    textCell(e.note.value_or(QString()))});
    return QByteArray("\xEF\xBB\xBF") + out.toUtf8();
}

// The label keeps its trailing space, so its length is where the link starts. A label "Done" with
// task 7 titled "Menu" gives "Done #TASK-7 — Menu", start 5, length 14.
ActivityLine activityLine(const ActivityEvent &e)
{
    QString link = e.taskId ? QStringLiteral("#TASK-%1").arg(*e.taskId) : QString();
    if (e.taskTitle)
        link += (link.isEmpty() ? QStringLiteral("— ") : QStringLiteral(" — ")) + *e.taskTitle;
    const QString label = taskStatusLabel(taskStatusFromWire(e.newStatus)) + QLatin1Char(' ');
    return {label + link, label.size(), link.size()};
}

QString departmentLabel(const std::optional<qint64> &id, const QList<Department> &departments)
{
    if (!id)
        return QStringLiteral("All Departments");
    for (const Department &d : departments)
        if (d.id == *id)
            return d.name;
    return QStringLiteral("Department %1").arg(*id);
}

QString suggestedFileName(const QString &department, const QDate &day)
{
    static const QRegularExpression nonWord(QStringLiteral("[^a-z0-9]+"));
    // Lowercasing comes first because the pattern keeps only a-z and digits: "R&D / Sales" becomes
    // "r-d-sales".
    QString slug = department.toLower().replace(nonWord, QStringLiteral("-"));
    while (slug.startsWith(QLatin1Char('-')))
        slug.remove(0, 1);
    while (slug.endsWith(QLatin1Char('-')))
        slug.chop(1);
    // A name with no such letters or digits leaves nothing to build on.
    if (slug.isEmpty())
        slug = QStringLiteral("department");
    return QStringLiteral("veldra-dashboard-%1-%2.csv").arg(slug, day.toString(Qt::ISODate));
}

std::optional<QString> writeReport(const QString &path, const QByteArray &bytes)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    if (file.write(bytes) != bytes.size()) {
        // Taken before cancelWriting, which sets an error text of its own.
        const QString error = file.errorString();
        file.cancelWriting();
        return error;
    }
    // Buffered data and the rename can still fail here, after a successful write.
    if (!file.commit())
        return file.errorString();
    return std::nullopt;
}

} // namespace veldra::dashboard
