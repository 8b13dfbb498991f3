#include "host_window.h"

#include <cstdio>
#include <utility>

namespace veldra::host {

HostWindow::~HostWindow()
{
    // The base destructor can no longer reach this class's hook.
    onDestroy();
}

bool HostWindow::onCreate()
{
    const RECT frame = clientArea();
    m_library = AppLibrary::load(m_project.appLibrary);
    if (m_library)
        m_view = m_library->createView(frame.right - frame.left, frame.bottom - frame.top, m_project.arguments);
    if (!m_view) {
        std::fputs("Failed to create view controller.\n", stderr);
        std::fflush(stderr);
        return false;
    }
    // The secure store is part of the app library itself, so there is no plug-in to register.
    setChildContent(m_library->nativeWindow(m_view));
    m_library->setNextFrameCallback(
        m_view, [](void *context) { ShowWindow(static_cast<HostWindow *>(context)->handle(), SW_SHOWNORMAL); }, this);
    // The first frame may have been drawn before the callback was set.
    m_library->forceRedraw(m_view);
    return true;
}

void HostWindow::onDestroy()
{
    if (!m_view)
        return;
    VeldraView *view = std::exchange(m_view, nullptr);
    try {
        m_library->destroyView(view);
    } catch (...) {
        if (!m_failure)
            m_failure = std::current_exception();
    }
}

void HostWindow::rethrowFailure() const
{
    if (m_failure)
        std::rethrow_exception(m_failure);
}

LRESULT HostWindow::messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept
{
    // An exception must not unwind through the system's message dispatch: it ends the loop and
    // wWinMain reports it.
    try {
        if (m_view) {
            LRESULT result = 0;
            if (m_library->handleTopLevelMessage(m_view, window, message, wparam, lparam, &result))
                return result;
        }
        if (message == WM_FONTCHANGE && m_view)
            m_library->reloadFonts(m_view);
    } catch (...) {
        if (!m_failure)
            m_failure = std::current_exception();
        PostQuitMessage(1);
        return 0;
    }
    return Win32Window::messageHandler(window, message, wparam, lparam);
}

} // namespace veldra::host
