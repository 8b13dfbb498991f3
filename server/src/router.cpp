/*
 * Finds the handler for a request by comparing path segments in the order routes were added, so
 * the first full match wins.
 */
#include "router.h"

namespace veldra::devserver {

void Router::add(const QByteArray &method, const QString &pattern, Access access, Handler handler)
{
    m_routes.append({method, pattern.split(QLatin1Char('/'), Qt::SkipEmptyParts), access, std::move(handler)});
}

// Empty segments are dropped, so "/tasks/7/" matches "/tasks/{id}" with id "7". If only the method
// differs, route stays null but pathKnown is true.
Router::Match Router::match(const QByteArray &method, const QString &path) const
{
    const QStringList segments = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    Match result;
    for (const Route &route : m_routes) {
        if (route.segments.size() != segments.size())
            continue;
        QHash<QString, QString> params;
        bool same = true;
        for (qsizetype i = 0; i < segments.size() && same; ++i) {
            const QString &want = route.segments.at(i);
            if (want.startsWith(QLatin1Char('{')) && want.endsWith(QLatin1Char('}')))
                params.insert(want.mid(1, want.size() - 2), segments.at(i));
            else
                same = want == segments.at(i);
        }
        if (!same)
            continue;
        result.pathKnown = true;
        if (route.method == method) {
            // Points into m_routes, so a later add() may leave it dangling.
            result.route = &route;
            result.params = params;
            return result;
        }
    }
    return result;
}

} // namespace veldra::devserver
