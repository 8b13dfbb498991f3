// The Windows program: one top-level window that embeds the app library's view.
#include "arguments.h"
#include "console.h"
#include "host_window.h"

#include <windows.h>
#include <objbase.h>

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

int APIENTRY wWinMain(HINSTANCE, HINSTANCE, wchar_t *, int)
{
    using namespace veldra::host;
    attachConsole();
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);

    Project project{appLibraryPath(), entryArguments(GetCommandLineW())};
    int exitCode = 0;
    {
        HostWindow window(std::move(project));
        if (!window.create(L"Veldra", {10, 10}, {1280, 720})) {
            window.destroy();
            exitCode = 1;
        } else {
            window.setQuitOnClose(true);
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        CoUninitialize();
    }
    return exitCode;
}
