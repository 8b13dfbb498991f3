// The error built from a failed exchange. First byte: the failure's kind and whether a
// response arrived; next two: the status; the rest: the body as it came over the wire.
#include "core/api_exception.h"
#include "fuzz_common.h"

using namespace veldra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 3)
        return 0;
    HttpFailure failure;
    failure.kind = static_cast<HttpFailure::Kind>(data[0] % (int(HttpFailure::Kind::unknown) + 1));
    failure.hasResponse = data[0] & 0x80;
    const int status = data[1] << 8 | data[2];
    if (status != 0)
        failure.status = status % 1000;
    failure.rawBody = fuzz::bytes(data + 3, size - 3);
    failure.body = fuzz::errorBody(failure.rawBody);
    const ApiException error = ApiException::fromHttpError(failure);
    (void)error.what();
    (void)error.firstError();
    for (const QString &field : {QStringLiteral("email"), QStringLiteral("password"), QStringLiteral("title")})
        (void)error.firstErrorFor(field);
    return 0;
}
