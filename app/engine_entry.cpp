// The app library's C entry, implemented with Qt: the view is the app's root widget.
#include "engine_entry.h"

#include "core/application.h"
#include "core/graph/async.h"
#include "main.h"
#include "theme/app_theme.h"
#include "widgets/first_paint.h"

#include <QImage>
#include <QLayout>
#include <QPointer>
#include <QWidget>

#include <cstdio>
#include <memory>
#include <type_traits>

#ifdef Q_OS_WIN
#include <windows.h>
#endif

namespace {

// A C++ exception must not leave through the C entry (the host may not even be C++): it ends in
// the uncaught-error line and the call gives its neutral answer.
template<typename F>
auto guarded(F &&body) -> std::invoke_result_t<F>
{
    try {
        return body();
    } catch (...) {
        veldra::reportUncaught(std::current_exception());
    }
    return std::invoke_result_t<F>();
}

} // namespace

struct VeldraView {
    // Qt keeps references to argc and argv for the application object's lifetime. Only the
    // program name goes in, so no argument is ever taken as a Qt option.
    int appArgc = 1;
    char programName[7] = "veldra";
    char *appArgv[2] = {programName, nullptr};
    std::unique_ptr<veldra::Application> ownedApp;
    QPointer<QWidget> widget;
    QPointer<veldra::FirstPaint> watcher;
};

namespace {

VeldraView *createView(int width, int height, int argc, const char *const *argv)
{
    auto view = std::make_unique<VeldraView>();
#ifndef Q_OS_WIN
    // glibc re-reads /etc/localtime on every local-time conversion while TZ is unset; naming the
    // same zone file makes it read once. (Windows' C runtime would take it for a zone's name.)
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
#endif
    if (!QCoreApplication::instance()) {
        view->ownedApp = std::make_unique<veldra::Application>(view->appArgc, view->appArgv);
        QApplication::setApplicationName(QStringLiteral("Veldra"));
        QApplication::setApplicationDisplayName(QStringLiteral("Veldra"));
        QGuiApplication::setDesktopFileName(QStringLiteral("com.orvanta.Veldra"));
    } else if (!qobject_cast<QApplication *>(QCoreApplication::instance())) {
        return nullptr;
    }
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments.append(QString::fromUtf8(argv[i]));
    QWidget *widget = veldra::appMain(arguments);
    if (!widget)
        return nullptr;
    view->widget = widget;
    widget->setMinimumSize(960, 600);
#ifdef Q_OS_WIN
    // Physical pixels from the host; Qt sizes in device-independent ones.
    const qreal ratio = widget->devicePixelRatioF();
    widget->resize(qRound(width / ratio), qRound(height / ratio));
#else
    widget->resize(width, height);
#endif
    return view.release();
}

} // namespace

extern "C" {

VeldraView *veldra_view_create(int width, int height, int argc, const char *const *argv)
{
    try {
        return createView(width, height, argc, argv);
    } catch (const std::exception &e) {
        // The host says it could not make the view; this says why.
        std::fprintf(stderr, "%s\n", e.what());
    } catch (...) {
        std::fputs("Unknown error while starting the app.\n", stderr);
    }
    return nullptr;
}

uintptr_t veldra_view_native_window(VeldraView *view)
{
    return guarded([&]() -> uintptr_t {
#ifdef Q_OS_WIN
        // A borderless native window that the host makes its child.
        view->widget->setWindowFlags(Qt::FramelessWindowHint);
        const HWND window = reinterpret_cast<HWND>(view->widget->winId());
        SetWindowLongPtrW(window, GWL_STYLE, (GetWindowLongPtrW(window, GWL_STYLE) & ~WS_POPUP) | WS_CHILD);
        return reinterpret_cast<uintptr_t>(window);
#else
        // A Qt host in the same process embeds the widget itself.
        return reinterpret_cast<uintptr_t>(view->widget.data());
#endif
    });
}

void veldra_view_set_next_frame_callback(VeldraView *view, VeldraFrameCallback callback, void *context)
{
    guarded([&] {
        delete view->watcher.data();
        view->watcher = new veldra::FirstPaint(view->widget, veldra::FirstPaint::Where::anywhere,
                                               [callback, context] { callback(context); });
    });
}

void veldra_view_force_redraw(VeldraView *view)
{
    guarded([&] {
        QWidget *widget = view->widget;
        if (widget->isVisible() && widget->window()->isVisible()) {
            widget->update();
            return;
        }
#ifdef Q_OS_WIN
        // Embedded by now: showing it inside the still hidden top-level puts nothing on screen.
        widget->show();
#endif
        // Not on screen yet (the host shows its window only after a frame): polish and lay out
        // everything, so the first on-screen paint is ready, then draw one pixel of it off screen.
        // That pixel is the frame the callback waits for; drawing all of it would paint the window
        // twice before it appears.
        widget->ensurePolished();
        if (QLayout *layout = widget->layout())
            layout->activate();
        QImage frame(1, 1, QImage::Format_ARGB32_Premultiplied);
        widget->render(&frame, QPoint(), QRegion(0, 0, 1, 1));
    });
}

int veldra_view_handle_top_level_message(VeldraView *, uintptr_t, unsigned, uintptr_t, intptr_t, intptr_t *)
{
    // Qt takes the messages of its own window; it needs none of the host's top-level window.
    return 0;
}

void veldra_view_reload_fonts(VeldraView *)
{
    guarded([&] {
        // Re-applying the theme resets the application font, so every widget resolves its font
        // again against the system's font list and lays out anew.
        veldra::AppTheme::apply(*qApp);
    });
}

void veldra_view_destroy(VeldraView *view)
{
    guarded([&] {
        delete view->widget.data();
        delete view;
    });
}
}
