#pragma once

#include <QRect>
#include <QString>

#include <optional>

namespace veldra::test {

// Looks for a mapped top-level window with this title on the display; its geometry in root
// coordinates, or none when there is no such window yet.
std::optional<QRect> findViewableWindow(const QString &display, const QString &title);

// The number of icons the window with this title offers the window manager (_NET_WM_ICON).
int iconCount(const QString &display, const QString &title);

// Asks the window with this title to close, as a window manager's close button does.
bool requestClose(const QString &display, const QString &title);

} // namespace veldra::test
