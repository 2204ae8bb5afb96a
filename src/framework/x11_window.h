#pragma once
// The few X11 window calls Qt does not offer. Every call is a no-op (or answers false) when the
// program does not run on an X11 display.
#include <QImage>
#include <QWindow>

namespace fw::x11 {

// Whether the program draws on an X11 display.
bool available();

// Whether a window manager announces itself on the root window.
bool window_manager_running();

// Whether the first mouse button is held, as the X server knows it now (Qt's own button state
// lags behind events still queued).
bool primary_button_down();

// An empty input shape on the window and on every window a window manager wrapped it in (its
// frame), so that the pointer falls through all of them; false puts the frames' default back.
void set_input_passthrough(const QWindow* w, bool passthrough);

// Has the X server fill the window with `picture` (its size in device pixels) the moment it is
// mapped, before the program's first drawing reaches it; false when that cannot be done.
bool set_background_picture(const QWindow* w, const QImage& picture);
// No background again: the window's contents are left to the program.
void clear_background(const QWindow* w);
// Whether a native event is an expose of the window `w`.
bool is_expose_of(const QWindow* w, const QByteArray& event_type, void* message);

// Whether a native event of the window may have changed the frames around it (it was mapped,
// reparented or reconfigured), so that its input shape has to be put on them again.
bool frames_may_have_changed(const QByteArray& event_type, void* message);

}  // namespace fw::x11
