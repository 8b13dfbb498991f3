// Notification replies: the list and one pushed notification.
#include "fuzz_common.h"
#include "models/app_notification.h"
#include "models/paginated.h"

using namespace veldra;

// After pinning the clock, reads one decoded body as a page of notifications, then as a single
// notification, each guarded apart.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::pinClock();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const json::Value body = fuzz::replyBody(fuzz::bytes(data, size));
    fuzz::readRecord([&] {
        for (const AppNotification &n : Paginated<AppNotification>::fromJson(body, &AppNotification::fromJson).data) {
            (void)n.taskId();
            (void)n.conversationId();
        }
    });
    // Here the record is the body itself, not its "data"; arrays and scalars are skipped.
    if (body.isObject())
        fuzz::readRecord([&] { AppNotification::fromJson(body); });
    return 0;
}
