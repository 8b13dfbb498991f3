#pragma once

namespace veldra::host {

// Attaches to the parent process's console; without one, and only under a debugger, opens a new
// console and points standard output and standard error at it.
void attachConsole();

} // namespace veldra::host
