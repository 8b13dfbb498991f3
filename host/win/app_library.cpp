#include "app_library.h"

#include <exception>
#include <stdexcept>

namespace veldra::host {

namespace {

template<typename F>
bool lookUp(HMODULE module, const char *name, F &function)
{
    function = reinterpret_cast<F>(reinterpret_cast<void *>(GetProcAddress(module, name)));
    return function != nullptr;
}

// The entry is C, but a library may still let an exception through. Its type and text live in
// the library's image, which is unloaded as the window goes, before anyone reads them: carry on
// with a copy of our own.
template<typename F>
auto ownExceptions(F &&call) -> decltype(call())
{
    try {
        return call();
    } catch (const std::exception &e) {
        throw std::runtime_error(e.what());
    } catch (...) {
        throw std::runtime_error("The app library failed.");
    }
}

} // namespace

std::unique_ptr<AppLibrary> AppLibrary::load(const std::wstring &path)
{
    // A full path with this flag makes the loader look for the toolkit's libraries beside the app
    // library rather than beside the program.
    HMODULE module = LoadLibraryExW(path.c_str(), nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!module)
        return nullptr;
    std::unique_ptr<AppLibrary> library(new AppLibrary(module));
    if (!library->resolve())
        return nullptr;
    return library;
}

AppLibrary::~AppLibrary()
{
    FreeLibrary(m_module);
}

bool AppLibrary::resolve()
{
    return lookUp(m_module, "veldra_view_create", m_create)
        && lookUp(m_module, "veldra_view_native_window", m_nativeWindow)
        && lookUp(m_module, "veldra_view_set_next_frame_callback", m_setNextFrameCallback)
        && lookUp(m_module, "veldra_view_force_redraw", m_forceRedraw)
        && lookUp(m_module, "veldra_view_handle_top_level_message", m_handleTopLevelMessage)
        && lookUp(m_module, "veldra_view_reload_fonts", m_reloadFonts)
        && lookUp(m_module, "veldra_view_destroy", m_destroy);
}

VeldraView *AppLibrary::createView(int width, int height, const std::vector<std::string> &arguments) const
{
    std::vector<const char *> argv;
    argv.reserve(arguments.size());
    for (const std::string &a : arguments)
        argv.push_back(a.c_str());
    return ownExceptions([&] { return m_create(width, height, static_cast<int>(argv.size()), argv.data()); });
}

HWND AppLibrary::nativeWindow(VeldraView *view) const
{
    return reinterpret_cast<HWND>(ownExceptions([&] { return m_nativeWindow(view); }));
}

void AppLibrary::setNextFrameCallback(VeldraView *view, VeldraFrameCallback callback, void *context) const
{
    ownExceptions([&] { m_setNextFrameCallback(view, callback, context); });
}

void AppLibrary::forceRedraw(VeldraView *view) const
{
    ownExceptions([&] { m_forceRedraw(view); });
}

bool AppLibrary::handleTopLevelMessage(VeldraView *view, HWND window, UINT message, WPARAM wparam, LPARAM lparam,
                                       LRESULT *result) const
{
    intptr_t r = 0;
    if (!ownExceptions([&] { return m_handleTopLevelMessage(view, reinterpret_cast<uintptr_t>(window), message, wparam, lparam, &r); }))
        return false;
    *result = r;
    return true;
}

void AppLibrary::reloadFonts(VeldraView *view) const
{
    ownExceptions([&] { m_reloadFonts(view); });
}

void AppLibrary::destroyView(VeldraView *view) const
{
    ownExceptions([&] { m_destroy(view); });
}

} // namespace veldra::host
