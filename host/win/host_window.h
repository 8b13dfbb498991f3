#pragma once

#include "app_library.h"
#include "win32_window.h"

#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace veldra::host {

// What the host hands the app: where its library is and the entry arguments.
struct Project {
    std::wstring appLibrary; // full path of data\app.so
    std::vector<std::string> arguments;
};

// The top-level window that embeds the app's view and shows itself once the view has drawn.
class HostWindow : public Win32Window {
public:
    explicit HostWindow(Project project) : m_project(std::move(project)) {}
    ~HostWindow() override;

    // Throws what the app library threw while handling a message, which ended the message loop.
    void rethrowFailure() const;

protected:
    LRESULT messageHandler(HWND window, UINT message, WPARAM wparam, LPARAM lparam) noexcept override;
    bool onCreate() override;
    void onDestroy() override;

private:
    Project m_project;
    std::unique_ptr<AppLibrary> m_library;
    VeldraView *m_view = nullptr;
    std::exception_ptr m_failure;
};

} // namespace veldra::host
