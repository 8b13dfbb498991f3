// Dashboard replies: the summary and the activity list.
#include "fuzz_common.h"
#include "models/dashboard.h"

using namespace veldra;

// Pins the clock once, then decodes each input a single time and hands the same body to both
// readers, so a JsonTypeError from the summary does not keep the list from being read.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::pinClock();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const json::Value body = fuzz::replyBody(fuzz::bytes(data, size));
    fuzz::readRecord([&] { DashboardSummary::fromJson(json::object(body, "body")); });
    fuzz::readRecord([&] {
        for (const json::Value &item : json::objectList(json::Object(json::object(body, "body")), "data"))
            ActivityEvent::fromJson(item);
    });
    return 0;
}
