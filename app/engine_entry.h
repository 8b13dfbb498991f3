/* The app library's C entry: the only door between a host program and the app. A host loads the
 * library at run time, creates one view, embeds or shows it, and destroys it at the end. Plain C
 * so that a host built with another compiler (or none of the app's libraries) can call it. */
#ifndef VELDRA_ENGINE_ENTRY_H
#define VELDRA_ENGINE_ENTRY_H

#include <stdint.h>

#if defined(_WIN32)
#  if defined(VELDRA_ENGINE_BUILD)
#    define VELDRA_ENGINE_API __declspec(dllexport)
#  else
#    define VELDRA_ENGINE_API __declspec(dllimport)
#  endif
#else
#  define VELDRA_ENGINE_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

typedef struct VeldraView VeldraView;
typedef void (*VeldraFrameCallback)(void *context);

/* Starts the app (creating the toolkit's application object if the process has none) and its
 * view, width x height physical pixels, hidden. The arguments are UTF-8 texts without the program
 * name; they are copied. Returns NULL when the view cannot be made. */
VELDRA_ENGINE_API VeldraView *veldra_view_create(int width, int height, int argc, const char *const *argv);

/* The view's native window: the child window handle (HWND) to embed on Windows; elsewhere the
 * view's QWidget, which a Qt host puts into its own window. */
VELDRA_ENGINE_API uintptr_t veldra_view_native_window(VeldraView *view);

/* Runs callback(context) once, after the view's next frame has been drawn. */
VELDRA_ENGINE_API void veldra_view_set_next_frame_callback(VeldraView *view, VeldraFrameCallback callback,
                                                           void *context);

/* Schedules a frame even if the view has nothing new to draw (or is not on screen yet). */
VELDRA_ENGINE_API void veldra_view_force_redraw(VeldraView *view);

/* Offers a message of the host's top-level window. Returns 1 and sets *result when the view
 * handled it; 0 leaves it to the host. */
VELDRA_ENGINE_API int veldra_view_handle_top_level_message(VeldraView *view, uintptr_t window, unsigned message,
                                                           uintptr_t wparam, intptr_t lparam, intptr_t *result);

/* Re-reads the system's fonts after the system reports a change. */
VELDRA_ENGINE_API void veldra_view_reload_fonts(VeldraView *view);

/* Shuts the view down (and the application object, if veldra_view_create made it). */
VELDRA_ENGINE_API void veldra_view_destroy(VeldraView *view);

#ifdef __cplusplus
}
#endif

#endif
