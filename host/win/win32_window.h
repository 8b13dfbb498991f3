#pragma once

#include <windows.h>

#include <string>

namespace veldra::host {

// A top-level window with one child content window that fills its client area. Subclasses hook
// creation, destruction and messages.
class Win32Window {
public:
    struct Point {
        int x;
        int y;
    };
    struct Size {
        int width;
        int height;
    };

    Win32Window();
    virtual ~Win32Window();
    Win32Window(const Win32Window &) = delete;
    Win32Window &operator=(const Win32Window &) = delete;

    // Creates the window hidden, origin and size in logical pixels scaled by the DPI of the monitor
    // nearest the origin. False when the window or the creation hook fails.
    bool create(const std::wstring &title, Point origin, Size size);
    void destroy();

    void setChildContent(HWND content);
    HWND handle() const { return m_window; }
    void setQuitOnClose(bool quit) { m_quitOnClose = quit; }
    RECT clientArea() const;

protected:
    virtual LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    virtual bool onCreate() { return true; }
    virtual void onDestroy() {}

private:
    static LRESULT CALLBACK windowProc(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept;
    static Win32Window *fromHandle(HWND window);

    HWND m_window = nullptr;
    HWND m_child = nullptr;
    bool m_quitOnClose = false;
};

// Sets the title bar's dark mode from the user's "AppsUseLightTheme"; leaves it when unreadable.
void applyTitleBarTheme(HWND window);

} // namespace veldra::host
