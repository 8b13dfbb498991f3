// The sign-in reply: a token and the signed-in user, read whole before anything is kept.
// Mirrors AuthController::login's reading, which has no function of its own to call.
#include "fuzz_common.h"
#include "models/user.h"

using namespace veldra;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::pinClock();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const json::Value body = fuzz::replyBody(fuzz::bytes(data, size));
    fuzz::readRecord([&] {
        const json::Record record("sign-in reply");
        const json::Value reply = json::object(body, "body");
        (void)json::requiredString(json::Object(reply), "token");
        User::fromJson(json::object(reply.value("user"), "user"));
    });
    return 0;
}
