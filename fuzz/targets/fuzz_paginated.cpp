// Paged and plain list replies: tasks, users, departments.
#include "fuzz_common.h"
#include "models/paginated.h"
#include "models/task.h"
#include "models/user.h"

#include <cstdlib>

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
        const auto page = Paginated<Task>::fromJson(body, &Task::fromJson);
        // Without "meta" the total is the number of items read.
        if (body.value("meta").isUndefined() && page.total != page.data.size())
            std::abort();
    });
    fuzz::readRecord([&] { Paginated<User>::fromJson(body, &User::fromJson); });
    fuzz::readRecord([&] { Paginated<Department>::listOf(body, &Department::fromJson); });
    return 0;
}
