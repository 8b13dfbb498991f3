// The reference service's request bodies: JSON or a URL-encoded form, then the field
// validation every write goes through. First byte: which content type the client declared.
#include "http_types.h"
#include "json_helpers.h"

#include <cstddef>
#include <cstdint>

using namespace veldra::devserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    Request request;
    request.method = "POST";
    request.path = QStringLiteral("/api/v1/tasks");
    request.headers.insert("content-type", data[0] & 1 ? "application/x-www-form-urlencoded" : "application/json; charset=utf-8");
    request.body = QByteArray(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    // A refusal is an ApiError; anything else escaping is a finding.
    try {
        Validator v(request.input());
        v.requiredText(QStringLiteral("title"));
        v.requiredText(QStringLiteral("password"), 1024, false);
        v.optText(QStringLiteral("description"), 5000);
        v.optInt(QStringLiteral("assigned_to"));
        v.requiredInt(QStringLiteral("department_id"));
        v.optChoice(QStringLiteral("priority"), {QStringLiteral("low"), QStringLiteral("medium"), QStringLiteral("high"), QStringLiteral("urgent")});
        v.optDateTime(QStringLiteral("deadline"));
        v.throwIfFailed();
    } catch (const ApiError &) {
    }
    return 0;
}
