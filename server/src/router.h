#pragma once

#include "http_types.h"

#include <functional>

namespace veldra::devserver {

using Handler = std::function<Response(Request &)>;

enum class Access { Public, SignedIn };

// Method + path pattern ("/api/v1/tasks/{id}") to a handler.
class Router {
public:
    void add(const QByteArray &method, const QString &pattern, Access access, Handler handler);

    struct Route {
        QByteArray method;
        QStringList segments;
        Access access;
        Handler handler;
    };
    struct Match {
        const Route *route = nullptr;
        QHash<QString, QString> params;
        bool pathKnown = false; // some route has this path, maybe with another method
    };
    Match match(const QByteArray &method, const QString &path) const;

private:
    QList<Route> m_routes;
};

} // namespace veldra::devserver
