/*
 * Restores, shows and focuses the main window, setting main_shown beforehand.
 */
#include "main_window.h"

std::atomic<bool> main_shown{false};

void show_main_window(fw::App& app) {
    fw::Window* w = app.window("main");
    if (!w) return;
    main_shown = true;
    w->unminimize();
    w->show();
    w->focus();
}
