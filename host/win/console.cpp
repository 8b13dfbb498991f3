#include "console.h"

#include <windows.h>

#include <cstdio>
#include <io.h>
#include <iostream>

namespace veldra::host {

bool reopenStandardStream(FILE *stream, int fd, const wchar_t *device, int fallbackFd)
{
    FILE *unused = nullptr;
    if (_wfreopen_s(&unused, device, L"w", stream) == 0)
        return true;
    // A stream whose reopening failed has no descriptor any more (-1): never a source for _dup2,
    // which would call the invalid parameter handler and end the program.
    return fallbackFd >= 0 && _dup2(fallbackFd, fd) == 0;
}

void attachConsole()
{
    if (AttachConsole(ATTACH_PARENT_PROCESS) || !IsDebuggerPresent())
        return;
    if (!AllocConsole())
        return;
    // Standard error goes where standard output went if the console cannot take it directly.
    const bool out = reopenStandardStream(stdout, 1, L"CONOUT$", -1);
    reopenStandardStream(stderr, 2, L"CONOUT$", out ? _fileno(stdout) : -1);
    std::ios::sync_with_stdio();
    // The app library is loaded later, so its runtime starts with these streams already in place.
}

} // namespace veldra::host
