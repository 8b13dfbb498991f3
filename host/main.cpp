// The desktop program on Linux: finds the app library beside the program, creates the app's
// view through its C entry, and shows it in the "Veldra" window once its first frame is drawn.
#include "engine_entry.h"
#include "first_frame.h"

#include <QApplication>
#include <QEvent>
#include <QIcon>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct AppLibrary {
    decltype(&veldra_view_create) create = nullptr;
    decltype(&veldra_view_native_window) nativeWindow = nullptr;
    decltype(&veldra_view_set_next_frame_callback) setNextFrameCallback = nullptr;
    decltype(&veldra_view_force_redraw) forceRedraw = nullptr;
    decltype(&veldra_view_destroy) destroy = nullptr;
};

std::string programFolder()
{
    std::string path(4096, '\0');
    const ssize_t n = readlink("/proc/self/exe", path.data(), path.size() - 1);
    if (n <= 0)
        return ".";
    path.resize(static_cast<size_t>(n));
    return path.substr(0, path.find_last_of('/'));
}

template<typename F>
bool lookUp(void *handle, const char *name, F &function)
{
    function = reinterpret_cast<F>(dlsym(handle, name));
    return function != nullptr;
}

// Beside the program (a build tree), in data/ beside it, or in the installed lib folder.
bool loadAppLibrary(AppLibrary &library)
{
    const std::string folder = programFolder();
    const std::string file = "libveldra_app.so";
    for (const std::string &candidate : {folder + "/" + file, folder + "/data/" + file,
                                         folder + "/../" VELDRA_INSTALL_LIBDIR "/veldra/" + file}) {
        if (access(candidate.c_str(), F_OK) != 0)
            continue;
        // Lazy: of the library's thousand calls into Qt, start-up makes a few; the rest bind
        // when first made instead of all before the first frame.
        void *handle = dlopen(candidate.c_str(), RTLD_LAZY | RTLD_LOCAL);
        if (!handle) {
            std::fprintf(stderr, "%s\n", dlerror());
            return false;
        }
        return lookUp(handle, "veldra_view_create", library.create)
            && lookUp(handle, "veldra_view_native_window", library.nativeWindow)
            && lookUp(handle, "veldra_view_set_next_frame_callback", library.setNextFrameCallback)
            && lookUp(handle, "veldra_view_force_redraw", library.forceRedraw)
            && lookUp(handle, "veldra_view_destroy", library.destroy);
    }
    return false;
}

// Gives the window its icon once its first frame is drawn. Reading the SVG loads the icon engine,
// which the first frame does not need: a couple of milliseconds that the window would otherwise
// wait for before it appears.
class IconAfterFirstPaint : public QObject {
public:
    explicit IconAfterFirstPaint(QWidget *window) : QObject(window), m_window(window) { qApp->installEventFilter(this); }

protected:
    bool eventFilter(QObject *o, QEvent *e) override
    {
        if (e->type() == QEvent::Paint && o->isWidgetType() && static_cast<QWidget *>(o)->window() == m_window) {
            qApp->removeEventFilter(this);
            // After the whole paint pass, not inside one widget's paint event.
            QTimer::singleShot(0, this, [this] {
                m_window->setWindowIcon(QIcon(QStringLiteral(":/branding/veldra_mark.svg")));
                deleteLater();
            });
        }
        return false;
    }

private:
    QWidget *m_window;
};

} // namespace

int main(int argc, char **argv)
{
    AppLibrary library;
    VeldraView *view = loadAppLibrary(library) ? library.create(1280, 720, argc - 1, argv + 1) : nullptr;
    if (!view) {
        std::fputs("Failed to create view controller.\n", stderr);
        return 1;
    }

    int exitCode = 0;
    {
        QWidget window;
        window.setWindowTitle(QStringLiteral("Veldra"));
        auto *layout = new QVBoxLayout(&window);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->addWidget(reinterpret_cast<QWidget *>(library.nativeWindow(view)));
        window.move(10, 10);
        window.resize(1280, 720);
        library.setNextFrameCallback(
            view,
            [](void *context) {
                auto *w = static_cast<QWidget *>(context);
                FirstFrameReporter::install(w);
                new IconAfterFirstPaint(w);
                w->show();
            },
            &window);
        library.forceRedraw(view);
        exitCode = QApplication::exec();
    }
    library.destroy(view);
    return exitCode;
}
