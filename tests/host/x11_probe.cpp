/*
 * Looks at another program's window as a separate X client. The three public functions open their
 * own connection, search by title from the root window down, then read or send something and
 * disconnect. Nothing is kept between calls, so a caller can poll them. A display that cannot be
 * opened gives the same answer as a missing window: no rectangle, zero or false.
 */
#include "x11_probe.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

namespace veldra::test {

namespace {

// The first window below parent with this title, searched depth first (a window manager may
// put frames between the root and the app's window).
Window findWindow(Display *d, Window parent, const QByteArray &title, bool viewableOnly)
{
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    // Zero is never a valid window id, so it stands for "not found" throughout.
    if (!XQueryTree(d, parent, &root, &up, &children, &count))
        return 0;
    Window result = 0;
    for (unsigned i = 0; i < count && !result; ++i) {
        XTextProperty name{};
        if (XGetWMName(d, children[i], &name) && name.value) {
            // The title must match whole, byte for byte; the property's declared encoding is not
            // consulted.
            const bool same = QByteArray(reinterpret_cast<const char *>(name.value), int(name.nitems)) == title;
            XFree(name.value);
            XWindowAttributes a{};
            // IsViewable also requires every ancestor to be mapped, not just this window.
            if (same && XGetWindowAttributes(d, children[i], &a) && (!viewableOnly || a.map_state == IsViewable))
                result = children[i];
        }
        // Also reached when the title matched but the window was not viewable yet.
        if (!result)
            result = findWindow(d, children[i], title, viewableOnly);
    }
    if (children)
        XFree(children);
    return result;
}

} // namespace

std::optional<QRect> findViewableWindow(const QString &display, const QString &title)
{
    Display *d = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d)
        return std::nullopt;
    std::optional<QRect> rect;
    if (Window w = findWindow(d, DefaultRootWindow(d), title.toUtf8(), true)) {
        XWindowAttributes a{};
        XGetWindowAttributes(d, w, &a);
        int x = 0, y = 0;
        Window child = 0;
        // The attributes give a position relative to the parent, which may be a frame, so the
        // window's own origin is translated to root coordinates.
        XTranslateCoordinates(d, w, DefaultRootWindow(d), 0, 0, &x, &y, &child);
        rect = QRect(x, y, a.width, a.height);
    }
    XCloseDisplay(d);
    return rect;
}

int iconCount(const QString &display, const QString &title)
{
    Display *d = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d)
        return 0;
    int icons = 0;
    if (const Window w = findWindow(d, DefaultRootWindow(d), title.toUtf8(), false)) {
        Atom type = 0;
        int format = 0;
        unsigned long items = 0, left = 0;
        unsigned char *data = nullptr;
        if (XGetWindowProperty(d, w, XInternAtom(d, "_NET_WM_ICON", False), 0, 1 << 22, False, XA_CARDINAL, &type,
                               &format, &items, &left, &data) == Success && data) {
            // Each icon is its width, its height, then that many pixels.
            const auto *words = reinterpret_cast<const unsigned long *>(data);
            // Xlib returns 32-bit items as longs, hence the word type. For icons of 16x16 and
            // 32x32, at goes 0, 258, 1284; with 1284 items the loop ends there with two counted.
            for (unsigned long at = 0; at + 2 <= items && words[at] > 0 && words[at + 1] > 0;
                 at += 2 + words[at] * words[at + 1])
                ++icons;
            XFree(data);
        }
    }
    XCloseDisplay(d);
    return icons;
}

bool requestClose(const QString &display, const QString &title)
{
    Display *d = XOpenDisplay(display.toLocal8Bit().constData());
    if (!d)
        return false;
    const Window w = findWindow(d, DefaultRootWindow(d), title.toUtf8(), false);
    if (w) {
        XEvent e{};
        e.xclient.type = ClientMessage;
        e.xclient.window = w;
        e.xclient.message_type = XInternAtom(d, "WM_PROTOCOLS", False);
        e.xclient.format = 32;
        e.xclient.data.l[0] = long(XInternAtom(d, "WM_DELETE_WINDOW", False));
        e.xclient.data.l[1] = CurrentTime;
        // With an empty event mask the server delivers the event to the client that created the
        // window.
        XSendEvent(d, w, False, NoEventMask, &e);
        XFlush(d);
    }
    XCloseDisplay(d);
    // True means the request was sent, not that the window has closed; the caller must wait for
    // that.
    return w != 0;
}

} // namespace veldra::test
