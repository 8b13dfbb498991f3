// Chat replies: conversation lists, message lists and a sent message.
#include "fuzz_common.h"
#include "models/message.h"
#include "models/paginated.h"

using namespace veldra;

// Fixes the clock before the first input, then reads one decoded body in three shapes: a
// conversation list, a message list and a single message under "data". Each read has its own
// readRecord, so a type error in one still lets the next run.
extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    fuzz::pinClock();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const json::Value body = fuzz::replyBody(fuzz::bytes(data, size));
    fuzz::readRecord([&] {
        for (const Conversation &c : Paginated<Conversation>::listOf(body, &Conversation::fromJson)) {
            (void)c.titleFor(1);
            (void)c.otherParticipant(1);
        }
    });
    fuzz::readRecord([&] {
        for (const Message &m : Paginated<Message>::listOf(body, &Message::fromJson))
            for (const MessageAttachment &a : m.attachments)
                (void)(a.isImage() || a.isVoice());
    });
    fuzz::readRecord([&] { Message::fromJson(fuzz::dataObject(body)); });
    return 0;
}
