// Unit tests of the host's Win32-bound rules, run under Windows or wine:
// test_host_units.exe PATH-OF-veldra.exe
#include "arguments.h"
#include "com_apartment.h"
#include "console.h"

#include <windows.h>

#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace {

// Both counters feed the summary in wmain, and failed alone decides the exit code.
int passed = 0;
int failed = 0;

// A failed check is counted and printed but does not stop the run, so a caller has to test for
// itself anything it goes on to use.
void check(bool ok, const std::string &what)
{
    if (ok) {
        ++passed;
    } else {
        ++failed;
        std::printf("FAIL: %s\n", what.c_str());
    }
}

// The angle brackets keep empty arguments visible in a failure message: {"", "x"} prints as
// [<><x>].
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
    // The program name is never part of the expected list, so a bare veldra.exe gives no
    // arguments, while a quoted empty argument survives as an empty string. In the fourth case the
    // raw text a\"b carries an escaped quote and becomes a"b. In the last, U+1F600 is two UTF-16
    // units on Windows yet must come out as one four-byte UTF-8 sequence.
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
    // Each x takes one unit and one byte, so 40000 units in must give exactly 32767 bytes out.
    const std::wstring longText(40000, L'x');
    check(utf8FromUtf16(longText.c_str()) == std::string(32767, 'x'), "at most 32767 units are converted");
}

std::wstring versionString(const std::vector<char> &info, const wchar_t *name)
{
    // The key names a single language and code page pair; strings stored under another pair read
    // as missing.
    const std::wstring key = std::wstring(L"\\StringFileInfo\\040904e4\\") + name;
    void *value = nullptr;
    UINT size = 0;
    if (!VerQueryValueW(info.data(), key.c_str(), &value, &size) || size == 0)
        return L"<missing>";
    // The value points into info, so it is copied into the returned string while the caller's
    // buffer is still alive.
    return static_cast<const wchar_t *>(value);
}

void versionResource(const wchar_t *exe)
{
    DWORD handle = 0;
    const DWORD size = GetFileVersionInfoSizeW(exe, &handle);
    check(size > 0, "the program has a version resource");
    // The failure is already counted, and without a size there is no block to read strings from.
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
    // Mapping the program as data gives access to its resources without running its code.
    HMODULE module = LoadLibraryExW(exe, nullptr, LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE);
    // The module test matters because FindResourceW with a null module searches the running test
    // program instead.
    check(module && FindResourceW(module, MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14) /* RT_GROUP_ICON */),
          "icon 101 is in the program");
    check(module && FindResourceW(module, MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24) /* RT_MANIFEST */),
          "the manifest is in the program");
    if (module)
        FreeLibrary(module);
}

// On a thread of its own, already in the multithreaded apartment: joining a single-threaded one
// fails, and leaving that scope must not end the membership the thread already had.
DWORD WINAPI comApartmentThread(void *)
{
    // S_OK, not merely success, shows the new thread had no membership before, which the later
    // S_FALSE check relies on.
    check(CoInitializeEx(nullptr, COINIT_MULTITHREADED) == S_OK, "the thread joins the multithreaded apartment");
    {
        const veldra::host::ComApartment sta(COINIT_APARTMENTTHREADED);
        check(sta.result() == RPC_E_CHANGED_MODE, "joining another kind of apartment fails");
    }
    // S_FALSE: still a member. S_OK would mean the failed scope had left the apartment.
    const HRESULT again = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    check(again == S_FALSE, "the failed scope leaves the existing membership alone");
    // An S_FALSE result also counts as a successful join, so it needs its own CoUninitialize
    // besides the one for the first join.
    if (SUCCEEDED(again))
        CoUninitialize();
    CoUninitialize();
    return 0;
}

void comApartmentCases()
{
    HANDLE thread = CreateThread(nullptr, 0, comApartmentThread, nullptr, 0, nullptr);
    check(thread != nullptr, "a thread for the apartment cases");
    if (!thread)
        return;
    // The wait also protects the plain counters: the worker calls check too, and this thread
    // touches them again only once it has ended.
    WaitForSingleObject(thread, INFINITE);
    CloseHandle(thread);
}

// Gives the empty text when the file cannot be opened, so a comparison with expected content then
// fails. Binary mode keeps the bytes as written.
std::string fileText(const wchar_t *path)
{
    std::string text;
    if (FILE *f = _wfopen(path, L"rb")) {
        char buffer[256];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0)
            text.append(buffer, n);
        std::fclose(f);
    }
    return text;
}

// A stream that cannot be reopened falls back on an open descriptor, and reports failure without
// one (a closed stream's descriptor, -1, is no source).
void reopenStreamCases()
{
    using veldra::host::reopenStandardStream;
    wchar_t folder[MAX_PATH] = {};
    GetTempPathW(MAX_PATH, folder);
    // GetTempPathW ends the folder with a backslash, so the name is appended directly.
    const std::wstring target = std::wstring(folder) + L"veldra-reopen-target.txt";
    const wchar_t *nowhere = L"Z:\\no\\such\\folder\\stream.txt";

    FILE *lone = _wfopen(L"NUL", L"w");
    check(lone != nullptr, "a stream to reopen");
    if (lone)
        check(!reopenStandardStream(lone, _fileno(lone), nowhere, -1), "no device and no fallback: the stream writes nowhere");

    FILE *redirected = _wfopen(L"NUL", L"w");
    FILE *fallback = _wfopen(target.c_str(), L"wb");
    check(redirected && fallback, "a stream and a fallback file");
    if (!redirected || !fallback)
        return;
    const int fd = _fileno(redirected);
    // Success here means that fd, the redirected stream's own descriptor number, now leads to the
    // fallback's file. The next lines prove it by writing through fd and reading the target.
    check(reopenStandardStream(redirected, fd, nowhere, _fileno(fallback)), "no device: the fallback takes over");
    check(_write(fd, "via fallback", 12) == 12, "the descriptor writes");
    _close(fd);
    std::fclose(fallback);
    // The file is read only after both descriptors onto it are closed, and removed after that.
    check(fileText(target.c_str()) == "via fallback", "what is written reaches the fallback's file");
    _wremove(target.c_str());
}

} // namespace

// The resource checks need the path of the built program. Without it the other cases still run,
// but the missing argument counts as a failure, so the exit code is 1.
int wmain(int argc, wchar_t **argv)
{
    entryArgumentsCases();
    utf8Cases();
    comApartmentCases();
    reopenStreamCases();
    if (argc > 1)
        versionResource(argv[1]);
    else
        check(false, "usage: test_host_units PATH-OF-veldra.exe");
    std::printf("%d passed, %d failed\n", passed, failed);
    return failed == 0 ? 0 : 1;
}
