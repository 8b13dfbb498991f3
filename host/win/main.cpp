// The Windows program: one top-level window that embeds the app library's view.
#include "arguments.h"
#include "com_apartment.h"
#include "console.h"
#include "host_window.h"

#include <windows.h>

#include <cstdio>
#include <exception>
#include <string>

namespace {

// data\app.so beside the program.
std::wstring appLibraryPath()
{
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (n == 0)
            return L"data\\app.so";
        if (n < path.size()) {
            path.resize(n);
            break;
        }
        path.resize(path.size() * 2);
    }
    path.erase(path.find_last_of(L"\\/") + 1);
    return path + L"data\\app.so";
}

} // namespace

namespace {

int run()
{
    using namespace veldra::host;
    const ComApartment com(COINIT_APARTMENTTHREADED);
    HostWindow window(Project{appLibraryPath(), entryArguments(GetCommandLineW())});
    if (!window.create(L"Veldra", {10, 10}, {1280, 720})) {
        window.destroy();
        return 1;
    }
    window.setQuitOnClose(true);
    MSG message;
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
    }
    window.rethrowFailure();
    return 0;
}

} // namespace

// Called by the C runtime: no exception may leave it (that would end in std::terminate).
int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t *, int)
{
    veldra::host::attachConsole();
    try {
        return run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fputs("Unknown error.\n", stderr);
    }
    std::fflush(stderr);
    return 1;
}
