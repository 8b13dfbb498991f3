// A task reply with its nested comments, status history, attachments and users.
#include "fuzz_common.h"
#include "models/task.h"

using namespace veldra;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::pinClock();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const json::Value body = fuzz::replyBody(fuzz::bytes(data, size));
    fuzz::readRecord([&] { Task::fromJson(fuzz::dataObject(body)); });
    // Nested lists and records on their own, as the comment and history readers see them.
    if (body.isObject()) {
        fuzz::readRecord([&] { Task::fromJson(body); });
        fuzz::readRecord([&] { TaskComment::fromJson(body); });
        fuzz::readRecord([&] { TaskStatusEvent::fromJson(body); });
        fuzz::readRecord([&] { TaskAttachment::fromJson(body); });
    }
    return 0;
}
