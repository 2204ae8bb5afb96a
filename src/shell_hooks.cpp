/*
 * Installs the shell first, then fills the hook table that lifecycle_hooks() returns by reference
 * with the tray, window, permission and hotkey functions.
 */
#include "shell_hooks.h"

#include "fit.h"
#include "lib.h"
#include "mod.h"

void install_shell_hooks(fw::App& app) {
    install_shell(app);
    auto& h = lifecycle_hooks();
    h.build_tray = build_tray;
    h.fit_main_window = fit_main_window;
    h.attach_permission_handler = [](fw::App&, fw::Window& w) { attach_permission_handler(w); };
    h.spawn_hotkey_apply = spawn_hotkey_apply;
    h.main_window_event = on_main_window_event;
}
