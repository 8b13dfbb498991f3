/*
 * Creates a top-level window, routes its messages to the C++ object behind the handle and keeps
 * one child window fitted to the client area. create() hands the object to CreateWindowExW,
 * windowProc stores it in the window's user data at WM_NCCREATE, and later messages go from there
 * to the virtual messageHandler. Teardown starts either in destroy() or with the system's
 * WM_DESTROY, and both run the onDestroy hook. The window class is shared between objects through
 * two globals without a lock, so objects should be created and destroyed on one thread.
 */
#include "win32_window.h"

#include "host_rules.h"
#include "resource.h"

#include <dwmapi.h>

namespace veldra::host {

namespace {

constexpr wchar_t kWindowClass[] = L"VELDRA_HOST_WINDOW";

#ifndef DWMWA_USE_IMMERSIVE_DARK_MODE
constexpr DWORD DWMWA_USE_IMMERSIVE_DARK_MODE = 20;
#endif

// Counts Win32Window objects, whether or not they have a window at the moment.
int g_liveWindows = 0;
bool g_classRegistered = false;

void registerClass(WNDPROC procedure)
{
    if (g_classRegistered)
        return;
    WNDCLASSW wc{};
    wc.hCursor = LoadCursorW(nullptr, IDC_ARROW);
    wc.lpszClassName = kWindowClass;
    wc.style = CS_HREDRAW | CS_VREDRAW;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.hIcon = LoadIconW(wc.hInstance, MAKEINTRESOURCEW(IDI_APP_ICON));
    wc.lpfnWndProc = procedure;
    // A failed registration leaves the flag false, so the next create() tries again.
    g_classRegistered = RegisterClassW(&wc) != 0;
}

void unregisterClass()
{
    if (g_classRegistered && UnregisterClassW(kWindowClass, GetModuleHandleW(nullptr)))
        g_classRegistered = false;
}

// GetDpiForMonitor lives in shcore.dll, which older systems lack; 96 stands in there.
unsigned monitorDpi(HMONITOR monitor)
{
    using GetDpiForMonitorFn = HRESULT(WINAPI *)(HMONITOR, int, UINT *, UINT *);
    if (HMODULE shcore = LoadLibraryW(L"Shcore.dll")) {
        auto getDpi = reinterpret_cast<GetDpiForMonitorFn>(
            reinterpret_cast<void *>(GetProcAddress(shcore, "GetDpiForMonitor")));
        UINT x = 0, y = 0;
        const bool ok = getDpi && SUCCEEDED(getDpi(monitor, 0 /* MDT_EFFECTIVE_DPI */, &x, &y));
        FreeLibrary(shcore);
        // A missing function, a failed call or a zero DPI ends at 96, which scales by 1.
        if (ok && x > 0)
            return x;
    }
    return 96;
}

// Scales the title bar and frame with the monitor on systems that offer it (not in the DPI v2
// manifest's behaviour before Windows 10 1607).
void enableNonClientDpiScaling(HWND window)
{
    // GetModuleHandleW takes no reference, so there is nothing to free.
    HMODULE user32 = GetModuleHandleW(L"User32.dll");
    if (!user32)
        return;
    using EnableFn = BOOL(WINAPI *)(HWND);
    if (auto enable = reinterpret_cast<EnableFn>(
            reinterpret_cast<void *>(GetProcAddress(user32, "EnableNonClientDpiScaling"))))
        enable(window);
}

} // namespace

void applyTitleBarTheme(HWND window)
{
    DWORD value = 0;
    DWORD size = sizeof value;
    const LSTATUS read = RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                                      L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &value, &size);
    const std::optional<bool> dark = darkTitleBar(read == ERROR_SUCCESS ? std::optional<std::uint32_t>(value) : std::nullopt);
    if (!dark)
        return;
    const BOOL flag = *dark ? TRUE : FALSE;
    DwmSetWindowAttribute(window, DWMWA_USE_IMMERSIVE_DARK_MODE, &flag, sizeof flag);
}

Win32Window::Win32Window()
{
    ++g_liveWindows;
}

Win32Window::~Win32Window()
{
    // Lowered before destroy(), so that the last object sees zero there and unregisters the class.
    --g_liveWindows;
    destroy();
}

bool Win32Window::create(const std::wstring &title, Point origin, Size size)
{
    destroy();
    registerClass(windowProc);

    const POINT target{origin.x, origin.y};
    const unsigned dpi = monitorDpi(MonitorFromPoint(target, MONITOR_DEFAULTTONEAREST));
    // At 144 DPI the scale is 1.5: origin 10,10 and size 1280 x 720 become 15,15 and 1920 x 1080.
    const ScaledRect r = scaleForDpi(origin.x, origin.y, size.width, size.height, dpi);

    // Messages already arrive during this call; m_window is set by WM_NCCREATE before it returns.
    HWND window = CreateWindowExW(0, kWindowClass, title.c_str(), WS_OVERLAPPEDWINDOW, r.x, r.y, r.width, r.height,
                                  nullptr, nullptr, GetModuleHandleW(nullptr), this);
    if (!window)
        return false;
    applyTitleBarTheme(window);
    // When the hook fails the window still exists; destroy() or the destructor removes it.
    return onCreate();
}

void Win32Window::destroy()
{
    // The hook runs while the window still exists. DestroyWindow then sends WM_DESTROY, whose
    // handler calls destroy() again, so an override of the hook must tolerate repeated calls.
    onDestroy();
    if (m_window) {
        DestroyWindow(m_window);
        m_window = nullptr;
    }
    if (g_liveWindows == 0)
        unregisterClass();
}

void Win32Window::setChildContent(HWND content)
{
    m_child = content;
    // Reparented before it is moved, because MoveWindow takes a child's position relative to its
    // parent's client area.
    SetParent(content, m_window);
    const RECT frame = clientArea();
    MoveWindow(content, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
    SetFocus(m_child);
}

RECT Win32Window::clientArea() const
{
    RECT frame{};
    GetClientRect(m_window, &frame);
    return frame;
}

Win32Window *Win32Window::fromHandle(HWND window)
{
    return reinterpret_cast<Win32Window *>(GetWindowLongPtrW(window, GWLP_USERDATA));
}

LRESULT CALLBACK Win32Window::windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    // WM_GETMINMAXINFO can come before this message; it finds no object yet and gets the default
    // handling.
    if (message == WM_NCCREATE) {
        auto *create = reinterpret_cast<CREATESTRUCTW *>(lparam);
        auto *that = static_cast<Win32Window *>(create->lpCreateParams);
        SetWindowLongPtrW(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(that));
        enableNonClientDpiScaling(window);
        that->m_window = window;
    } else if (Win32Window *that = fromHandle(window)) {
        return that->messageHandler(window, message, wparam, lparam);
    }
    // WM_NCCREATE must end here too: creation goes on only if it returns TRUE, as the default
    // handling does.
    return DefWindowProcW(window, message, wparam, lparam);
}

LRESULT Win32Window::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    switch (message) {
    case WM_DESTROY:
        // Cleared first, so that destroy() does not call DestroyWindow on a window already being
        // destroyed.
        m_window = nullptr;
        destroy();
        if (m_quitOnClose)
            PostQuitMessage(0);
        return 0;
    case WM_DPICHANGED: {
        // The system suggests a rectangle already scaled for the new DPI. The resize brings a
        // WM_SIZE, which refits the child.
        const auto *suggested = reinterpret_cast<const RECT *>(lparam);
        SetWindowPos(window, nullptr, suggested->left, suggested->top, suggested->right - suggested->left,
                     suggested->bottom - suggested->top, SWP_NOZORDER | SWP_NOACTIVATE);
        return 0;
    }
    case WM_SIZE: {
        const RECT frame = clientArea();
        if (m_child)
            MoveWindow(m_child, frame.left, frame.top, frame.right - frame.left, frame.bottom - frame.top, TRUE);
        return 0;
    }
    case WM_ACTIVATE:
        if (m_child)
            SetFocus(m_child);
        return 0;
    case WM_DWMCOLORIZATIONCOLORCHANGED:
        applyTitleBarTheme(window);
        return 0;
    default:
        return DefWindowProcW(window, message, wparam, lparam);
    }
}

} // namespace veldra::host
