#pragma once

#include <cstdio>

namespace veldra::host {

// Attaches to the parent process's console; without one, and only under a debugger, opens a new
// console and points standard output and standard error at it.
void attachConsole();

// Reopens stream, whose descriptor is fd, for writing on device. When that fails (the stream is
// closed then), fd becomes a copy of fallbackFd if that is open. False when fd writes nowhere.
bool reopenStandardStream(FILE *stream, int fd, const wchar_t *device, int fallbackFd);

} // namespace veldra::host
