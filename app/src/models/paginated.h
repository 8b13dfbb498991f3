#pragma once

#include "models/json_read.h"

#include <QList>

#include <functional>

namespace veldra {

// A page of records from a list endpoint, with the service's paging figures.
template <class T>
struct Paginated {
    using ItemReader = std::function<T(const json::Value &)>;

    QList<T> data;
    qint64 currentPage = 1;
    qint64 lastPage = 1;
    qint64 total = 0;

    // Reads "data" and "meta"; throws JsonTypeError when the body or an element has the wrong kind.
    static Paginated fromJson(const json::Value &body, const ItemReader &itemFromJson)
    {
        const json::Value root = json::object(body, "body");
        Paginated page;
        page.data = items(root, itemFromJson);
        const json::Value metaValue = root.value("meta");
        const json::Object meta(metaValue.isAbsent() ? json::Value() : json::object(metaValue, "meta"));
        page.currentPage = json::optInt(meta, "current_page").value_or(1);
        page.lastPage = json::optInt(meta, "last_page").value_or(1);
        page.total = json::optInt(meta, "total").value_or(page.data.size());
        return page;
    }

    // Only the items, for list endpoints without paging figures.
    static QList<T> listOf(const json::Value &body, const ItemReader &itemFromJson)
    {
        return items(json::object(body, "body"), itemFromJson);
    }

private:
    static QList<T> items(const json::Value &root, const ItemReader &itemFromJson)
    {
        const QList<json::Value> objects = json::objectList(json::Object(root), "data");
        QList<T> out;
        out.reserve(objects.size());
        for (const json::Value &o : objects)
            out.append(itemFromJson(o));
        return out;
    }
};

} // namespace veldra
