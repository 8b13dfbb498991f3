// The reference service's multipart bodies. Up to the first newline: the Content-Type header
// the client sent; the rest: the body.
#include "http_types.h"
#include "multipart.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>

using namespace veldra::devserver;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    if (newline < 0)
        return 0;
    const QByteArray contentType = input.left(newline);
    const QByteArray body = input.mid(newline + 1);
    try {
        qsizetype total = 0;
        for (const MultipartPart &part : parseMultipart(contentType, body))
            total += part.data.size();
        // Parts are slices of the body: together never more than it.
        if (total > body.size())
            std::abort();
    } catch (const ApiError &) {
    }
    Request request;
    request.headers.insert("content-type", "multipart/form-data; " + contentType);
    request.body = body;
    try {
        (void)request.input();
    } catch (const ApiError &) {
    }
    return 0;
}
