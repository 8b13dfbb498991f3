#pragma once

#include "engine_entry.h"

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

namespace veldra::host {

// The app library, loaded at run time, and its C entry.
class AppLibrary {
public:
    // Loads the library at path (its own folder is searched for the libraries it needs). None when
    // it is missing or lacks one of the entry's functions.
    static std::unique_ptr<AppLibrary> load(const std::wstring &path);
    ~AppLibrary();
    AppLibrary(const AppLibrary &) = delete;
    AppLibrary &operator=(const AppLibrary &) = delete;

    VeldraView *createView(int width, int height, const std::vector<std::string> &arguments) const;
    HWND nativeWindow(VeldraView *view) const;
    void setNextFrameCallback(VeldraView *view, VeldraFrameCallback callback, void *context) const;
    void forceRedraw(VeldraView *view) const;
    bool handleTopLevelMessage(VeldraView *view, HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                               LRESULT *result) const;
    void reloadFonts(VeldraView *view) const;
    void destroyView(VeldraView *view) const;

private:
    explicit AppLibrary(HMODULE module) : m_module(module) {}
    bool resolve();

    HMODULE m_module;
    decltype(&veldra_view_create) m_create = nullptr;
    decltype(&veldra_view_native_window) m_nativeWindow = nullptr;
    decltype(&veldra_view_set_next_frame_callback) m_setNextFrameCallback = nullptr;
    decltype(&veldra_view_force_redraw) m_forceRedraw = nullptr;
    decltype(&veldra_view_handle_top_level_message) m_handleTopLevelMessage = nullptr;
    decltype(&veldra_view_reload_fonts) m_reloadFonts = nullptr;
    decltype(&veldra_view_destroy) m_destroy = nullptr;
};

} // namespace veldra::host
