// A stand-in for the app library on Windows, plain Win32: its view is a child window that
// "draws" a frame when asked and reports what the host did to the log named by
// VELDRA_TEST_ENGINE_LOG. VELDRA_TEST_ENGINE_FAIL makes view creation fail;
// VELDRA_TEST_ENGINE_THROW makes it throw instead ("start"), or throw on the first top-level
// message it is offered ("message"); VELDRA_TEST_ENGINE_CLOSE closes the top-level window after
// the first frame.
#include "engine_entry.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <stdexcept>
#include <string>

struct VeldraView {
    HWND child = nullptr;
    VeldraFrameCallback callback = nullptr;
    void *context = nullptr;
    int offered = 0;
};

namespace {

constexpr UINT kFrameDrawn = WM_APP + 1;
constexpr wchar_t kViewClass[] = L"VeldraTestView";

bool throwsAt(const char *where)
{
    const char *value = std::getenv("VELDRA_TEST_ENGINE_THROW");
    return value && std::strcmp(value, where) == 0;
}

void logLine(const char *format, ...)
{
    const char *path = std::getenv("VELDRA_TEST_ENGINE_LOG");
    if (!path)
        return;
    FILE *f = std::fopen(path, "ab");
    if (!f)
        return;
    va_list args;
    va_start(args, format);
    std::vfprintf(f, format, args);
    va_end(args);
    std::fputc('\n', f);
    std::fclose(f);
}

void frameDrawn(VeldraView *view)
{
    if (!view->callback)
        return;
    HWND root = GetAncestor(view->child, GA_ROOT);
    RECT window{}, client{}, content{};
    GetWindowRect(root, &window);
    GetClientRect(root, &client);
    GetClientRect(view->child, &content);
    logLine("embedded %d", root != view->child && GetParent(view->child) == root);
    char title[64] = {};
    GetWindowTextA(root, title, sizeof title);
    logLine("title %s", title);
    logLine("window %ld %ld %ld %ld", window.left, window.top, window.right - window.left, window.bottom - window.top);
    logLine("client %ld %ld view %ld %ld", client.right, client.bottom, content.right, content.bottom);
    logLine("visible-before-callback %d", IsWindowVisible(root) ? 1 : 0);
    VeldraFrameCallback callback = view->callback;
    view->callback = nullptr;
    callback(view->context);
    logLine("visible-after-callback %d", IsWindowVisible(root) ? 1 : 0);
    logLine("offered-messages %d", view->offered > 0);

    // The host's handling of its own messages: the view follows a resize, a DPI change moves the
    // window to the suggested rectangle, and a font change reaches the engine.
    SetWindowPos(root, nullptr, 0, 0, 900, 700, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    GetClientRect(root, &client);
    GetClientRect(view->child, &content);
    logLine("resized client %ld %ld view %ld %ld", client.right, client.bottom, content.right, content.bottom);
    RECT suggested{100, 50, 1100, 850};
    SendMessageW(root, WM_DPICHANGED, MAKEWPARAM(120, 120), reinterpret_cast<LPARAM>(&suggested));
    GetWindowRect(root, &window);
    logLine("dpi-changed %ld %ld %ld %ld", window.left, window.top, window.right - window.left, window.bottom - window.top);
    SendMessageW(root, WM_FONTCHANGE, 0, 0);
    if (std::getenv("VELDRA_TEST_ENGINE_CLOSE"))
        PostMessageW(root, WM_CLOSE, 0, 0);
}

LRESULT CALLBACK viewProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam)
{
    if (message == kFrameDrawn) {
        frameDrawn(reinterpret_cast<VeldraView *>(GetWindowLongPtrW(window, GWLP_USERDATA)));
        return 0;
    }
    return DefWindowProcW(window, message, wparam, lparam);
}

std::string hex(const char *text)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char *p = reinterpret_cast<const unsigned char *>(text); *p; ++p) {
        out += digits[*p >> 4];
        out += digits[*p & 15];
    }
    return out.empty() ? "-" : out;
}

} // namespace

extern "C" {

VeldraView *veldra_view_create(int width, int height, int argc, const char *const *argv)
{
    logLine("create %d %d", width, height);
    logLine("argc %d", argc);
    for (int i = 0; i < argc; ++i)
        logLine("arg %s", hex(argv[i]).c_str());
    if (std::getenv("VELDRA_TEST_ENGINE_FAIL"))
        return nullptr;
    if (throwsAt("start"))
        throw std::runtime_error("The test engine cannot start.");
    WNDCLASSW wc{};
    wc.lpfnWndProc = viewProc;
    wc.hInstance = GetModuleHandleW(nullptr);
    wc.lpszClassName = kViewClass;
    RegisterClassW(&wc);
    auto *view = new VeldraView;
    view->child = CreateWindowExW(0, kViewClass, L"", WS_CHILD | WS_VISIBLE, 0, 0, width, height, HWND_MESSAGE,
                                  nullptr, wc.hInstance, nullptr);
    SetWindowLongPtrW(view->child, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(view));
    return view;
}

uintptr_t veldra_view_native_window(VeldraView *view)
{
    return reinterpret_cast<uintptr_t>(view->child);
}

void veldra_view_set_next_frame_callback(VeldraView *view, VeldraFrameCallback callback, void *context)
{
    view->callback = callback;
    view->context = context;
}

void veldra_view_force_redraw(VeldraView *view)
{
    // Like a real engine, the frame is finished later and reported on the UI thread.
    PostMessageW(view->child, kFrameDrawn, 0, 0);
}

int veldra_view_handle_top_level_message(VeldraView *view, uintptr_t, unsigned, uintptr_t, intptr_t, intptr_t *)
{
    if (throwsAt("message"))
        throw std::runtime_error("The test engine failed on a message.");
    ++view->offered;
    return 0;
}

void veldra_view_reload_fonts(VeldraView *)
{
    logLine("reload-fonts");
}

void veldra_view_destroy(VeldraView *view)
{
    logLine("destroy");
    if (IsWindow(view->child))
        DestroyWindow(view->child);
    delete view;
}
}
