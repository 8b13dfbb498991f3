/*
 * Turns the process command line into the app's UTF-8 argument list. An argument that fails
 * conversion stays in the list as an empty string, so the later ones keep their positions.
 */
#include "arguments.h"

#include <windows.h>
#include <shellapi.h>

#include <cwchar>

namespace veldra::host {

std::string utf8FromUtf16(const wchar_t *text)
{
    if (!text)
        return {};
    const int length = static_cast<int>(wcsnlen(text, 32767));
    if (length == 0)
        return {};
    // This call only measures. The length is passed explicitly, so size counts no terminator.
    const int size = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, nullptr, 0, nullptr, nullptr);
    if (size <= 0)
        return {};
    std::string utf8(static_cast<size_t>(size), '\0');
    if (WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text, length, utf8.data(), size, nullptr, nullptr) != size)
        return {};
    return utf8;
}

std::vector<std::string> entryArguments(const wchar_t *commandLine)
{
    int count = 0;
    wchar_t **argv = CommandLineToArgvW(commandLine, &count);
    if (!argv)
        return {};
    std::vector<std::string> arguments;
    for (int i = 1; i < count; ++i)
        arguments.push_back(utf8FromUtf16(argv[i]));
    // CommandLineToArgvW returns pointers and strings in one block, so one call frees both.
    LocalFree(argv);
    return arguments;
}

} // namespace veldra::host
