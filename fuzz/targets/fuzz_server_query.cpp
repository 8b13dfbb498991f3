// The reference service's query strings: text filters, integers, paging and dates.
#include "http_types.h"
#include "json_helpers.h"

#include <QUrl>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace veldra::devserver;

// Puts the raw input behind a fixed path as a query string, then reads it through the request's
// text, paging and integer accessors. An ApiError is an accepted refusal; a text or paging value
// outside the checked bounds aborts.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray raw(reinterpret_cast<const char *>(data), qsizetype(size));
    Request request;
    request.method = "GET";
    request.path = QStringLiteral("/api/v1/tasks");
    // A # in the input starts the URL's fragment, so what follows it is not part of the query.
    request.query = QUrlQuery(QUrl::fromEncoded("/api/v1/tasks?" + raw));
    for (const QString &key : {QStringLiteral("search"), QStringLiteral("status"), QStringLiteral("sort"),
                               QStringLiteral("from"), QStringLiteral("department_id")}) {
        // Caught per key, so one refused filter does not keep the remaining keys from being read.
        try {
            const auto text = request.queryText(key);
            if (!text)
                continue;
            // Filters never reach the store with a control character (LIKE stops at a NUL).
            for (QChar c : *text) {
                if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                    std::abort();
            }
            (void)json::parseDateTime(*text);
        } catch (const ApiError &) {
        }
    }
    try {
        const Request::Paging paging = request.paging(20);
        if (paging.page < 1 || paging.perPage < 1 || paging.perPage > 100 || paging.offset() < 0)
            std::abort();
    } catch (const ApiError &) {
    }
    try {
        (void)request.queryInt(QStringLiteral("limit"), 30, 1, 100);
    } catch (const ApiError &) {
    }
    return 0;
}
