#pragma once

// Rules of the Windows host that need no Windows headers, so they are testable anywhere.

#include <cstdint>
#include <optional>

namespace veldra::host {

struct ScaledRect {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    friend bool operator==(const ScaledRect &, const ScaledRect &) = default;
};

// Logical placement scaled by dpi / 96; each product is cut toward zero.
inline ScaledRect scaleForDpi(int x, int y, int width, int height, unsigned dpi)
{
    const double scale = dpi / 96.0;
    return {static_cast<int>(x * scale), static_cast<int>(y * scale), static_cast<int>(width * scale),
            static_cast<int>(height * scale)};
}

// "AppsUseLightTheme" as read from the registry (none when the read failed) to the title bar's
// dark-mode flag; none means leave the title bar as the system has it.
inline std::optional<bool> darkTitleBar(std::optional<std::uint32_t> appsUseLightTheme)
{
    if (!appsUseLightTheme)
        return std::nullopt;
    return *appsUseLightTheme == 0;
}

} // namespace veldra::host
