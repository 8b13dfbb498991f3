#pragma once

#include <string>
#include <vector>

namespace veldra::host {

// One argument as UTF-8: at most 32767 UTF-16 units are read; text that cannot be converted
// (a lone surrogate) gives the empty text.
std::string utf8FromUtf16(const wchar_t *text);

// The entry arguments: commandLine split by the system's rules, the program name dropped, each
// argument as UTF-8. A command line that cannot be split gives no arguments.
std::vector<std::string> entryArguments(const wchar_t *commandLine);

} // namespace veldra::host
