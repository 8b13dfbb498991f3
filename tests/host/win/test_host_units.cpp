// Unit tests of the host's Win32-bound rules, run under Windows or wine:
// test_host_units.exe PATH-OF-veldra.exe
#include "arguments.h"

#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

int passed = 0;
int failed = 0;

void check(bool ok, const std::string &what)
{
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

std::string join(const std::vector<std::string> &parts)
{
    std::string out = "[";
    for (const std::string &p : parts)
        out += "<" + p + ">";
    return out + "]";
}

void entryArgumentsCases()
{
    struct Case {
        const wchar_t *commandLine;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {L"veldra.exe", {}},
        {L"\"C:\\Program Files\\Veldra\\veldra.exe\" --a b", {"--a", "b"}},
        {L"veldra.exe \"\" x \"\"", {"", "x", ""}},
        {L"veldra.exe \"two words\" a\\\"b", {"two words", "a\"b"}},
        {L"veldra.exe caf\u00e9 \u4e16\u754c \U0001F600", {"caf\xc3\xa9", "\xe4\xb8\x96\xe7\x95\x8c", "\xf0\x9f\x98\x80"}},
    };
    for (const Case &c : cases) {
        const std::vector<std::string> got = veldra::host::entryArguments(c.commandLine);
        check(got == c.expected, "entryArguments gave " + join(got) + ", expected " + join(c.expected));
    }
}

void utf8Cases()
{
    using veldra::host::utf8FromUtf16;
    const wchar_t loneSurrogate[] = {L'a', wchar_t(0xD800), L'b', 0};
    check(utf8FromUtf16(loneSurrogate).empty(), "a lone surrogate gives the empty text");
    check(utf8FromUtf16(nullptr).empty(), "no text gives the empty text");
    const std::wstring longText(40000, L'x');
    check(utf8FromUtf16(longText.c_str()) == std::string(32767, 'x'), "at most 32767 units are converted");
}

std::wstring versionString(const std::vector<char> &info, const wchar_t *name)
{
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    void *value = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(info.data(), key.c_str(), &value, &size) || size == 0)
        return L"<missing>";
    return static_cast<const wchar_t *>(value);
}

void versionResource(const wchar_t *exe)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe, &handle);
    check(size > 0, "the program has a version resource");
    if (size == 0)
        return;
    std::vector<char> info(size);
    check(GetFileVersionInfoW(exe, 0, size, info.data()) != 0, "the version resource reads");
    const std::pair<const wchar_t *, const wchar_t *> expected[] = {
        {L"ProductName", L"Veldra"},
        {L"InternalName", L"Veldra"},
        {L"FileDescription", L"Veldra - Orvanta Workspace"},
        {L"OriginalFilename", L"veldra.exe"},
        {L"FileVersion", L"1.0.0+1"},
        {L"ProductVersion", L"1.0.0+1"},
    };
    for (const auto &[name, value] : expected) {
        const std::wstring got = versionString(info, name);
        check(got == value, "version string " + veldra::host::utf8FromUtf16(name) + " is "
                                + veldra::host::utf8FromUtf16(got.c_str()));
    }
    HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    check(module && FindResourceW(module, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */),
          "icon 101 is in the program");
    check(module && FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */),
          "the manifest is in the program");
    if (module)
        FreeLibrary(module);
}

} // namespace

int wmain(int argc, wchar_t **argv)
{
    entryArgumentsCases();
    utf8Cases();
    if (argc > 1)
        versionResource(argv[1]);
    else
        check(false, "usage: test_host_units PATH-OF-veldra.exe");
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
