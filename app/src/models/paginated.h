#pragma once

#include "models/json_read.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QList>

#include <functional>

namespace veldra {

// A page of records from a list endpoint, with the service's paging figures.
template <class T>
struct Paginated {
    using ItemReader = std::function<T(const QJsonObject &)>;

    QList<T> data;
    qint64 currentPage = 1;
    qint64 lastPage = 1;
    qint64 total = 0;

    // Reads "data" and "meta"; throws JsonTypeError when the body or an element has the wrong kind.
    static Paginated fromJson(const QJsonValue &body, const ItemReader &itemFromJson)
    {
        const QJsonObject root = json::object(body, "body");
        Paginated page;
        page.data = items(root, itemFromJson);
        const QJsonValue metaValue = root.value(QLatin1String("meta"));
        const QJsonObject meta = metaValue.isUndefined() || metaValue.isNull()
            ? QJsonObject()
            : json::object(metaValue, "meta");
        page.currentPage = json::optInt(meta, "current_page").value_or(1);
        page.lastPage = json::optInt(meta, "last_page").value_or(1);
        page.total = json::optInt(meta, "total").value_or(page.data.size());
        return page;
    }

    // Only the items, for list endpoints without paging figures.
    static QList<T> listOf(const QJsonValue &body, const ItemReader &itemFromJson)
    {
        return items(json::object(body, "body"), itemFromJson);
    }

private:
    static QList<T> items(const QJsonObject &root, const ItemReader &itemFromJson)
    {
        const QList<QJsonObject> objects = json::objectList(root, "data");
        QList<T> out;
        out.reserve(objects.size());
        for (const QJsonObject &o : objects)
            out.append(itemFromJson(o));
        return out;
    }
};

} // namespace veldra
