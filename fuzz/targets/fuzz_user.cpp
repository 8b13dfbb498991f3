// A user reply (/me, the directory) and a department.
#include "core/format.h"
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
        const User user = User::fromJson(fuzz::dataObject(body));
        // What the screens derive from a user read without fault.
        (void)user.initials();
        (void)user.isOnline();
        (void)Fmt::relative(user.lastSeenAt);
    });
    if (body.isObject()) {
        fuzz::readRecord([&] { User::fromJson(body); });
        fuzz::readRecord([&] { Department::fromJson(body); });
    }
    return 0;
}
